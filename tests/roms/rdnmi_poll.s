; RDNMI wait loops (BIT $4210 / BPL and LDA $4210 / BPL, in turn), frame
; after frame, with NMI and one IRQ per frame (V 100, H 50) on and I clear.
; Each wait's end and each IRQ latch the beam's counters, so where they fell
; is kept in WRAM:
;   $0300 waits ended, $0301 NMIs, $0302 IRQs
;   $0400 + 4 x (wait & 63): H low, H high, V low, V high at the wait's end
;   $0500 + 4 x (IRQ & 63): the same at the IRQ handler's start
.include "header.inc"
.p816
.smart +

.segment "CODE"
reset:
    NATIVE_START
    lda #$0F
    sta $2100
    lda #100
    sta $4209
    stz $420A
    lda #50
    sta $4207
    stz $4208
    lda #$B0                        ; NMI, V-IRQ and H-IRQ
    sta $4200
    cli
main:
@bit_wait:
    bit $4210
    bpl @bit_wait
    jsr wait_latch
@lda_wait:
    lda $4210
    bpl @lda_wait
    jsr wait_latch
    bra main

wait_latch:
    lda #$04
    sta $01
    lda $0300
    jsr latch
    inc $0300
    rts

; Latches the counters and stores them at ($00) + 4 x (A & 63).
latch:
    and #$3F
    asl a
    asl a
    tay
    stz $00
    lda $2137
    lda $213C
    sta ($00),y
    iny
    lda $213C
    sta ($00),y
    iny
    lda $213D
    sta ($00),y
    iny
    lda $213D
    sta ($00),y
    lda $213F                       ; the read toggles back to the low byte
    rts

nmi_handler:
    rep #$30
    pha
    sep #$20
    inc $0301
    rep #$30
    pla
    rti

irq_handler:
    rep #$30
    pha
    phx
    phy
    sep #$30
    lda $00
    pha
    lda $01
    pha
    lda $4211
    lda #$05
    sta $01
    lda $0302
    jsr latch
    inc $0302
    pla
    sta $01
    pla
    sta $00
    rep #$30
    ply
    plx
    pla
    rti

CART_HEADER "ARDENFALL RDNMI TEST ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
