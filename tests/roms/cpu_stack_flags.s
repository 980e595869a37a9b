; The status and stack instructions from reset, as the CPU test ROMs drive
; them: PHP/PLP (with a second PHP reading the result back), PHB/PLB,
; PHD/PLD, PHK, REP/SEP and the rule that X = 1 clears the index high bytes,
; in native and emulation mode. Each case starts from the same registers and
; leaves a 16-byte record at $7E:0400 + 16 * case:
;   +0 A, +2 X, +4 Y, +6 S, +8 D (words), +10 P, +11 DB
; (S and P as a PHP at the end of the case sees them). $7E:03FF = $A5 once
; every case has run.
.include "header.inc"
.p816
.smart +

RESULTS = $7E0400

; Native, D = 0, DB = 0, S = $1FEF with $5A in the byte above it,
; A = $ABCD, X = $1234, Y = $5678, every flag clear (16-bit registers).
.macro BEGIN_CASE
    clc
    xce
    rep #$30
    lda #$0000
    tcd
    ldx #$1FEF
    txs
    sep #$20
    pha
    plb
    lda #$5A
    sta $1FF0
    rep #$20
    lda #$ABCD
    ldx #$1234
    ldy #$5678
    rep #$FF
.endmacro

.macro RECORD slot
    php
    rep #$30
    sta f:RESULTS + slot * 16 + 0
    txa
    sta f:RESULTS + slot * 16 + 2
    tya
    sta f:RESULTS + slot * 16 + 4
    tsc
    sta f:RESULTS + slot * 16 + 6
    tdc
    sta f:RESULTS + slot * 16 + 8
    sep #$20
    pla
    sta f:RESULTS + slot * 16 + 10
    phb
    pla
    sta f:RESULTS + slot * 16 + 11
.endmacro

; P saved, cleared and set to 8-bit registers, then pulled back and read
; through a second PHP; PLA pulls one or two bytes by the restored M.
.macro PLP_ROUND_TRIP slot, p0
    BEGIN_CASE
    sep #p0
    php
    rep #$C3
    sep #$20
    sep #$10
    plp
    php
    pla
    RECORD slot
.endmacro

; PLP of a byte pushed with PHA.
.macro PLP_CONSTANT slot, value
    BEGIN_CASE
    sep #$20
    lda #value
    pha
    plp
    RECORD slot
.endmacro

.segment "CODE"
reset:
    sei
    PLP_ROUND_TRIP 0, $27
    PLP_ROUND_TRIP 1, $25
    PLP_ROUND_TRIP 2, $00
    PLP_ROUND_TRIP 3, $C3
    PLP_ROUND_TRIP 4, $F7
    PLP_ROUND_TRIP 5, $1A
    PLP_CONSTANT 6, $00
    PLP_CONSTANT 7, $10
    PLP_CONSTANT 8, $20
    PLP_CONSTANT 9, $FF
    PLP_CONSTANT 10, $C7

    ; 11: SEP #$10 clears the index high bytes; REP #$10 does not bring
    ; them back.
    BEGIN_CASE
    sep #$10
    rep #$10
    RECORD 11

    ; 12: PLB sets N from the bank byte.
    BEGIN_CASE
    sep #$20
    lda #$80
    pha
    plb
    RECORD 12

    ; 13: PLB of 0 sets Z.
    BEGIN_CASE
    sep #$20
    lda #$00
    pha
    lda #$01
    plb
    RECORD 13

    ; 14: PHB pushes the data bank.
    BEGIN_CASE
    sep #$20
    lda #$7F
    pha
    plb
    lda #$00
    phb
    pla
    RECORD 14

    ; 15: PLD sets N from bit 15.
    BEGIN_CASE
    pea $8001
    pld
    RECORD 15

    ; 16: PLD of 0 sets Z.
    BEGIN_CASE
    pea $0000
    pld
    RECORD 16

    ; 17: PHD pushes both bytes of D.
    BEGIN_CASE
    pea $1234
    pld
    lda #$0000
    phd
    pla
    RECORD 17

    ; 18: PHK in bank $80 pushes $80.
    BEGIN_CASE
    jml $800000 + phk_high
phk_high:
    phk
    sep #$20
    pla
    RECORD 18
    jml phk_back
phk_back:

    ; 19: the round trip in emulation mode (PHP pushes bits 4 and 5 set,
    ; PLP cannot clear M or X there), back to native mode to record.
    BEGIN_CASE
    ldx #$01F0
    txs
    ldx #$1234
    sec
    xce
    .a8
    .i8
    php
    rep #$C3
    sep #$20
    sep #$10
    plp
    php
    pla
    clc
    xce
    RECORD 19

    ; 20: PLP in emulation mode of a byte with bits 4 and 5 clear.
    BEGIN_CASE
    ldx #$01F0
    txs
    sec
    xce
    .a8
    .i8
    lda #$C3
    pha
    plp
    php
    pla
    clc
    xce
    RECORD 20

    ; 21: XCE into emulation mode clears the index high bytes and puts S
    ; in page 1; back in native mode M and X stay set.
    BEGIN_CASE
    ldx #$1FEF
    txs
    sec
    xce
    clc
    xce
    .a8
    .i8
    RECORD 21

    sep #$20
    lda #$A5
    sta f:$7E03FF
done:
    bra done

nmi:
irq:
    rti

CART_HEADER "ARDENFALL CPU STACK  ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi, irq, reset
