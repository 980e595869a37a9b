; A small program for coverage capture, LoROM, bank $00. From reset it runs
; a main loop that calls a routine once a frame (a call the floor sees
; without compiled code) and waits for the NMI. The table at $8000 lists
; routines the tests enter as gaps (two bytes each, in this order).
.include "header.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr gap_routine       ; 0  returns, or spins forever while WRAM $0400 is set
    .addr reset             ; 1

; 0: 8-bit A.
gap_routine:
    lda $0400
    bne @spin
    inc $0401
    rts
@spin:
    bra @spin

reset:
    NATIVE_START
    lda #$80
    sta $4200               ; NMI on
@frame:
    jsr work
    wai
    bra @frame

work:
    inc $0410
    lda $0410
    sta $0411
    rts

nmi:
    rti
irq:
    rti

CART_HEADER "ARDENFALL COVERAGE   ", $20, $00, $05, $00, $00, $00, $FFFF, $0000
VECTORS_NMI_IRQ_RESET nmi, irq, reset
