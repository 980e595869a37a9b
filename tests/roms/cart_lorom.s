; LoROM test cartridge: 512 KiB, 8 KiB of battery-backed save RAM. Each bank
; starts with its own number and $A5, so the mapping can be checked.
.segment "CODE"
reset:
    sei
    clc
    xce
loop:
    bra loop

.segment "HEADER"
    .byte "ARDENFALL LOROM TEST "   ; title, 21 bytes
    .byte $20                       ; map: slow, mode 0 (LoROM)
    .byte $02                       ; ROM + RAM + battery
    .byte $09                       ; 512 KiB
    .byte $03                       ; 8 KiB of save RAM
    .byte $01                       ; region
    .byte $00                       ; maker
    .byte $00                       ; version
    .word $EDCB                     ; checksum complement
    .word $1234                     ; checksum

.segment "VECTORS"
    .res 28, $00
    .word reset                     ; $FFFC
    .word $0000

.segment "BANKS"
.repeat 15, I
    .byte I + 1, $A5
    .res $7FFE, $00
.endrepeat
