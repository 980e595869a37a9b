; LoROM test cartridge: 512 KiB, 8 KiB of battery-backed save RAM. Each bank
; starts with its own number and $A5, so the mapping can be checked.
.include "header.inc"
.segment "CODE"
reset:
    sei
    clc
    xce
loop:
    bra loop

CART_HEADER "ARDENFALL LOROM TEST ", $20, $02, $09, $03, $00, $00, $EDCB, $1234

.segment "VECTORS"
    .res 28, $00
    .word reset                     ; $FFFC
    .word $0000

.segment "BANKS"
.repeat 15, I
    .byte I + 1, $A5
    .res $7FFE, $00
.endrepeat
