; A minimal LoROM program with a complete internal header: the ROM that the
; host's start-up, ROM resolution and identity tests load.
.p816
.smart -

.segment "CODE"
reset:
    sei
    clc
    xce
@idle:
    wai
    bra @idle

nmi:
    rti

.segment "HEADER"
    .byte "ARDENFALL HOST TEST  "   ; 21-byte title
    .byte $20                       ; LoROM, slow
    .byte $00                       ; ROM only
    .byte $08                       ; 256 KiB declared
    .byte $00                       ; no SRAM
    .byte $01                       ; North America
    .byte $33                       ; extended header marker
    .byte $02                       ; version 1.2
    .word $FFFF                     ; checksum complement (not computed)
    .word $0000                     ; checksum

.segment "VECTORS"
    .word 0, 0, 0, 0, 0, nmi, 0, 0  ; native mode
    .word 0, 0, 0, 0, 0, 0, reset, 0 ; emulation mode
