; Writes to the CPU's APU ports for the mod runtime's write filters: $11 to
; $2140, $22 to $2141 and $33 to $2142 once, then counts its frames in $0300
; (NMI) while it idles. No save RAM in the header.
.include "header.inc"
.p816
.smart +

.segment "CODE"
reset:
    NATIVE_START
    lda #$11
    sta $2140
    lda #$22
    sta $2141
    lda #$33
    sta $2142
    lda #$80
    sta $4200                       ; NMI on
idle:
    bra idle

nmi_handler:
    PUSH_A16
    sep #$20
    lda $4210
    inc $0300
    PULL_A16_RTI

irq_handler:
    rti

CART_HEADER "ARDENFALL APU PORTS  ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
