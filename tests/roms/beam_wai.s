; Sleeps in WAI with interrupts enabled while a V-IRQ on line 100 wakes it
; once a frame. The IRQ handler latches the beam position and leaves it in
; WRAM; NMI counts. With the NMI on ($4200 bit 7) from the first IRQ on.
;   $0010/$0011  V counter at the IRQ (low, high bit)
;   $0012/$0013  H counter at the IRQ (low, high bit)
;   $0014        wake-ups after WAI
;   $0015        IRQs taken
;   $0016        NMIs taken
.include "header.inc"
.p816
.smart -

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    .i16
    ldx #$1FFF
    txs
    sep #$30
    .a8
    .i8
    ldx #$10
@clear:
    stz $00,x
    inx
    cpx #$20
    bne @clear
    lda #100
    sta $4209                       ; VTIME = 100
    stz $420A
    lda #$20
    sta $4200                       ; V-IRQ only
    cli
sleep:
    wai
    inc $14
    bra sleep

irq:
    sep #$20
    pha
    lda $4211                       ; acknowledge
    lda $2137                       ; latch H and V
    lda $213F                       ; reset the read flip-flops
    lda $213D
    sta $10
    lda $213D
    and #1
    sta $11
    lda $213C
    sta $12
    lda $213C
    and #1
    sta $13
    inc $15
    lda #$A0
    sta $4200                       ; NMI on from now
    pla
    rti

nmi:
    sep #$20
    pha
    lda $4210
    inc $16
    pla
    rti

CART_HEADER "ARDENFALL BEAM WAI   ", $20, $00, $08, $00, $33, $00, $FFFF, $0000

.segment "VECTORS"
    .word 0, 0, 0, 0, 0, nmi, 0, irq
    .word 0, 0, 0, 0, 0, nmi, reset, irq
