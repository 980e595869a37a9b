; Keeps a count of its frames in battery-backed save RAM, as a game keeps its
; saves: 8 KiB of SRAM at $70:0000; after each vertical blank the program
; adds one to the 16-bit word at $70:0000 (WRAM $0000 holds the same count),
; and at start it writes the 4-byte text "SAVE" at $70:0010.
.include "header.inc"
.p816
.smart +

.segment "CODE"
reset:
    NATIVE_START
    ldx #0
@text:
    lda signature,x
    sta $700010,x
    inx
    cpx #4
    bne @text
    lda #$80
    sta $2100                       ; forced blank
    sta $4200                       ; NMI on
main:
    wai
    rep #$20
    lda $700000
    inc
    sta $700000
    sta $0000
    sep #$20
    bra main

nmi:
    pha
    lda $4210                       ; acknowledge
    pla
    rti

signature:
    .byte "SAVE"

CART_HEADER "ARDENFALL SRAM COUNT ", $20, $02, $08, $03, $33, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi, nmi, reset
