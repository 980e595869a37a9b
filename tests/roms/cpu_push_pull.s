; Push and pull instructions in a loop, as a test ROM's main program runs
; them, with the NMI and a V-IRQ (line 100) on, so that interrupt entries and
; their RTIs fall between every pair of instructions over the passes (each
; pass ends with a delay that changes from pass to pass). The main program
; runs in bank $80, the handlers in bank $00. Each pass leaves its results
; at RESULTS and compares them with EXPECTED, worked out by hand:
;   $7E:0010/11  passes (16-bit)
;   $7E:0012     passes whose results differed from EXPECTED
;   $7E:0013     offset of the first differing byte ($FF: none)
;   $7E:0014/15  NMIs taken, $7E:0016/17 IRQs taken
;   $7E:0600     the last pass's results (RESULT_BYTES)
.include "header.inc"
.p816
.smart +

PASSES = $0010
ERRORS = $0012
FIRST_BAD = $0013
NMI_COUNT = $0014
IRQ_COUNT = $0016
RESULTS = $0600

; P = p0 saved by PHP, N V Z C cleared, 8-bit A and index set, P pulled
; back (8-bit A, 16-bit index): what a PHP/PLA then reads goes to
; RESULTS + at, the P after that PLA to the next byte.
.macro PLP_ROUND_TRIP p0, at
    rep #$FF
    sep #p0
    php
    rep #$C3
    sep #$20
    sep #$10
    plp
    .a8
    .i16
    php
    pla
    sta RESULTS + at
    php
    pla
    sta RESULTS + at + 1
.endmacro

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sta PASSES
    sta NMI_COUNT
    sta IRQ_COUNT
    lda #$CAFE
    sta $30                         ; for PEI
    sep #$20
    stz ERRORS
    lda #$FF
    sta FIRST_BAD
    lda #100
    sta $4209                       ; VTIME = 100
    stz $420A
    lda $4210
    lda $4211
    lda #$A0
    sta $4200                       ; NMI and V-IRQ
    jml $800000 + main

main:
    cli
pass:
    ; PHA/PLA, 8-bit: A = $7F, P = $20.
    rep #$CB
    sep #$20
    rep #$10
    lda #$7F
    pha
    lda #$00
    pla
    sta RESULTS + 0
    php
    pla
    sta RESULTS + 1

    ; PHA/PLA, 16-bit: A = $8001, P = $80.
    rep #$CB
    rep #$30
    lda #$8001
    pha
    lda #$0000
    pla
    sta RESULTS + 2
    php
    sep #$20
    pla
    sta RESULTS + 4

    ; PHX/PLX, 8-bit: X = $FF, P = $B0.
    rep #$CB
    sep #$30
    ldx #$FF
    phx
    ldx #$01
    plx
    stx RESULTS + 5
    php
    pla
    sta RESULTS + 6

    ; PHY/PLY, 16-bit: Y = 0, P = $02.
    rep #$CB
    rep #$30
    ldy #$0000
    phy
    ldy #$1234
    ply
    sty RESULTS + 7
    php
    sep #$20
    pla
    sta RESULTS + 9

    ; PHP, clear N V Z C, 8-bit A and index, PLP, then PHP/PLA: P = $27
    ; (8-bit A, 16-bit index, I Z C) comes back; PLA of it leaves $25; the
    ; index high bytes stay clear.
    rep #$30
    ldx #$1234
    ldy #$5678
    PLP_ROUND_TRIP $27, 10
    stx RESULTS + 12
    cli

    ; The same with P = $E3 (I clear): $E3 back, $E1 after its PLA.
    PLP_ROUND_TRIP $E3, 14

    ; PLP of $31 (8-bit index) clears the index high bytes; REP #$10 does
    ; not bring them back.
    rep #$CB
    rep #$30
    ldx #$1234
    ldy #$5678
    sep #$20
    lda #$31
    pha
    plp
    .a8
    .i8
    php
    pla
    sta RESULTS + 20
    stx RESULTS + 16
    sty RESULTS + 17
    rep #$10
    stx RESULTS + 18
    clc

    ; PHB/PLB: $7E pulled and pushed again; PLB of 0 sets Z (P = $32).
    rep #$CB
    sep #$30
    lda #$7E
    pha
    plb
    phb
    pla
    sta f:RESULTS + 21
    lda #$00
    pha
    plb
    php
    pla
    sta RESULTS + 22

    ; PHD/PLD: D = $8001 (PEA), pushed back by PHD; PLD of 0 sets Z
    ; (P = $02).
    rep #$CB
    rep #$30
    pea $8001
    pld
    tdc
    sta RESULTS + 23
    phd
    pla
    sta RESULTS + 25
    pea $0000
    pld
    php
    sep #$20
    pla
    sta RESULTS + 27

    ; PHK in bank $80.
    sep #$20
    phk
    pla
    sta RESULTS + 28

    ; PEA, PEI ($30) = $CAFE, PER (0 when right).
    rep #$30
    pea $BEEF
    pla
    sta RESULTS + 29
    pei ($30)
    pla
    sta RESULTS + 31
    per per_target
per_target:
    pla
    sec
    sbc #per_target
    sta RESULTS + 33

    ; PLA (16-bit) of two bytes pushed one by one: $1234.
    sep #$20
    lda #$12
    pha
    lda #$34
    pha
    rep #$20
    pla
    sta RESULTS + 35

    ; PLX (16-bit) of a PEA: $5678.
    pea $5678
    rep #$10
    plx
    stx RESULTS + 37

    ; Check the pass against EXPECTED.
    sep #$20
    rep #$10
    ldx #$0000
check:
    lda RESULTS,x
    cmp f:$800000 + expected,x
    bne bad
    inx
    cpx #RESULT_BYTES
    bne check
    bra counted
bad:
    lda FIRST_BAD
    cmp #$FF
    bne :+
    txa
    sta FIRST_BAD
:   lda ERRORS
    inc
    beq counted
    sta ERRORS
counted:
    rep #$20
    inc PASSES
    ; A delay that changes from pass to pass: the interrupts land
    ; elsewhere next time.
    lda PASSES
    and #$003F
    tax
delay:
    dex
    bpl delay
    jmp pass

expected:
    .byte $7F, $20                  ; PHA/PLA 8-bit
    .byte $01, $80, $80             ; PHA/PLA 16-bit
    .byte $FF, $B0                  ; PHX/PLX 8-bit
    .byte $00, $00, $02             ; PHY/PLY 16-bit
    .byte $27, $25, $34, $00        ; PLP round trip of $27, X
    .byte $E3, $E1                  ; PLP round trip of $E3
    .byte $34, $78, $34, $00, $31   ; PLP of $31: X, Y, X after REP, P
    .byte $7E, $32                  ; PHB/PLB
    .byte $01, $80, $01, $80, $02   ; PHD/PLD
    .byte $80                       ; PHK
    .byte $EF, $BE, $FE, $CA, $00, $00  ; PEA, PEI, PER
    .byte $34, $12                  ; PLA of two pushes
    .byte $78, $56                  ; PLX of a PEA
expected_end:
RESULT_BYTES = expected_end - expected

; Both handlers keep every register, acknowledge their request and count in
; bank $00.
.macro COUNTING_HANDLER ack, counter
    rep #$30
    pha
    phx
    phy
    phb
    phd
    lda #$0000
    tcd
    sep #$20
    pha
    plb
    lda ack
    rep #$20
    inc counter
    pld
    plb
    ply
    plx
    pla
    rti
.endmacro

nmi:
    COUNTING_HANDLER $4210, NMI_COUNT
irq:
    COUNTING_HANDLER $4211, IRQ_COUNT

CART_HEADER "ARDENFALL PUSH PULL  ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi, irq, reset
