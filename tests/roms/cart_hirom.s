; HiROM test cartridge: 64 KiB, 2 KiB of battery-backed save RAM.
.segment "LOWDATA"
    .byte $C0, $5A                  ; first bytes of the image

.segment "CODE"
reset:
    sei
    clc
    xce
loop:
    bra loop

.segment "HEADER"
    .byte "ARDENFALL HIROM TEST "   ; title, 21 bytes
    .byte $21                       ; map: slow, mode 1 (HiROM)
    .byte $02                       ; ROM + RAM + battery
    .byte $06                       ; 64 KiB
    .byte $01                       ; 2 KiB of save RAM
    .byte $01                       ; region
    .byte $00                       ; maker
    .byte $00                       ; version
    .word $A55A                     ; checksum complement
    .word $5AA5                     ; checksum

.segment "VECTORS"
    .res 28, $00
    .word reset                     ; $FFFC
    .word $0000
