; LoROM test cartridge of 96 KiB with no save RAM; banks start with their
; number and $A5.
.include "header.inc"
.segment "CODE"
reset:
    sei
loop:
    bra loop

CART_HEADER "ARDENFALL ODD SIZE   ", $20, $00, $07, $00, $00, $00, $FFFF, $0000

.segment "VECTORS"
    .res 28, $00
    .word reset
    .word $0000

.segment "BANKS"
.repeat 2, I
    .byte I + 1, $A5
    .res $7FFE, $00
.endrepeat
