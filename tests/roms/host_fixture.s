; A minimal LoROM program with a complete internal header: the ROM that the
; host's start-up, ROM resolution and identity tests load.
.include "header.inc"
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

CART_HEADER "ARDENFALL HOST TEST  ", $20, $00, $08, $00, $33, $02, $FFFF, $0000

.segment "VECTORS"
    .word 0, 0, 0, 0, 0, nmi, 0, 0  ; native mode
    .word 0, 0, 0, 0, 0, 0, reset, 0 ; emulation mode
