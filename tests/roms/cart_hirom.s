; HiROM test cartridge: 64 KiB, 2 KiB of battery-backed save RAM.
.include "header.inc"
.segment "LOWDATA"
    .byte $C0, $5A                  ; first bytes of the image

.segment "CODE"
reset:
    sei
    clc
    xce
loop:
    bra loop

CART_HEADER "ARDENFALL HIROM TEST ", $21, $02, $06, $01, $00, $00, $A55A, $5AA5

.segment "VECTORS"
    .res 28, $00
    .word reset                     ; $FFFC
    .word $0000
