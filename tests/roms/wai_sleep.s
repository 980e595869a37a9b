; Sleeps in WAI with I set while a V-IRQ on line 230 (in the blank, never
; drawn) wakes it once a frame: the request ends the WAI without the
; handler. $7E:0010 counts the wake-ups, $7E:0011 the IRQ handler's runs
; (none).
.include "header.inc"
.p816
.smart +

.segment "CODE"
reset:
    NATIVE_START
    stz $10
    stz $11
    lda #230
    sta $4209                       ; VTIME = 230
    stz $420A
    lda #$20
    sta $4200                       ; V-IRQ only
sleep:
    wai
    lda $4211                       ; acknowledge
    inc $10
    bra sleep

irq:
    sep #$20
    inc $11
    lda $4211
    rti

nmi:
    rti

CART_HEADER "ARDENFALL WAI SLEEP  ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi, irq, reset
