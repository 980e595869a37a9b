; Guest routines for the floor's diagnostic rings, LoROM, bank $00. The table
; at $8000 lists their entry points (two bytes each, in this order).
.include "header.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr counted_loop      ; 0  a backward branch taken 1,000 times, then WAI
    .addr nine_edges        ; 1  three passes over nine distinct transfers
    .addr eight_edges       ; 2  three passes over eight distinct transfers
    .addr far_jump          ; 3  JML into bank $C0

; 0
counted_loop:
    rep #$10
    ldx #1001
@loop:
    dex
    bne @loop
    sep #$10
    wai
    rts

; 1: seven BRAs, a JMP and the BNE back; each jump skips a byte, so none
; lands on its own fall-through.
nine_edges:
    sep #$30
    ldy #3
@n0:
    bra @n1
    nop
@n1:
    bra @n2
    nop
@n2:
    bra @n3
    nop
@n3:
    bra @n4
    nop
@n4:
    bra @n5
    nop
@n5:
    bra @n6
    nop
@n6:
    bra @n7
    nop
@n7:
    jmp @n8
    nop
@n8:
    dey
    bne @n0
    rts

; 2: the same without the JMP.
eight_edges:
    sep #$30
    ldy #3
@e0:
    bra @e1
    nop
@e1:
    bra @e2
    nop
@e2:
    bra @e3
    nop
@e3:
    bra @e4
    nop
@e4:
    bra @e5
    nop
@e5:
    bra @e6
    nop
@e6:
    bra @e7
    nop
@e7:
    dey
    bne @e0
    rts

; 3
far_jump:
    jml $C08000

nmi:
irq:
    rti

CART_HEADER "ARDENFALL FLOOR RINGS", $20, $00, $05, $00, $00, $00, $FFFF, $0000
VECTORS_NMI_IRQ_RESET nmi, irq, counted_loop
