; LoROM test cartridge of 96 KiB with no save RAM; banks start with their
; number and $A5.
.segment "CODE"
reset:
    sei
loop:
    bra loop

.segment "HEADER"
    .byte "ARDENFALL ODD SIZE   "       ; title, 21 bytes
    .byte $20                           ; map: slow, mode 0 (LoROM)
    .byte $00                           ; ROM only
    .byte $07                           ; 128 KiB
    .byte $00                           ; no save RAM
    .byte $01                           ; region
    .byte $00                           ; maker
    .byte $00                           ; version
    .word $FFFF                         ; checksum complement
    .word $0000                         ; checksum

.segment "VECTORS"
    .res 28, $00
    .word reset
    .word $0000

.segment "BANKS"
.repeat 2, I
    .byte I + 1, $A5
    .res $7FFE, $00
.endrepeat
