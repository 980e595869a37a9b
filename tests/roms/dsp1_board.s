; A DSP-1 board the way games drive it: the program writes a command byte to
; the DSP-1's data register ($6000) and waits until its status register
; ($7000) asks for the parameters (RQM, bit 7). $7E:0010-0011 count the
; polls, $7E:0012 is $A5 once the chip answered. Without the chip's firmware
; the wait never ends.
.include "header.inc"
.p816
.smart +

.segment "CODE"
reset:
    NATIVE_START
    stz $10
    stz $11
    stz $12
    lda #$80
    sta $4200                       ; NMI on
    lda #$00
    sta $6000                       ; command $00 (multiply)
wait:
    inc $10
    bne :+
    inc $11
:   lda $7000
    bpl wait
    lda #$A5
    sta $12
done:
    bra done

nmi:
    rti

CART_HEADER "ARDENFALL DSP-1 BOARD", $20, $03, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi, nmi, reset
