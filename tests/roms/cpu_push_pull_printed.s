; The push and pull instructions run the way the public CPU test ROMs run a
; case: SlowROM in bank $00 with DB = 0, native mode with 8-bit A and 16-bit
; index, S = $1FFF, D = 0, NMI off; work RAM, VRAM and CGRAM cleared by DMA;
; the display on; one wait for vertical blank with BIT $4210; a title written
; to VRAM. Then each case: REP #$08 / SEP #$20, the instructions, the result
; to $00 and P to $02 through PHP/PLA, both printed to VRAM by the same
; routines those ROMs use (a hex print that needs 16-bit X, a flags print
; through JSR/RTS), the result compared. A case that leaves the widths wrong
; runs the print off the rails.
;
; The first case reads back the flags the start-up left: V from BIT $4210
; (bit 6 of RDNMI is open bus: the operand's high byte $42 was last on the
; bus), Z and C from the title loop's last CPX.
;
; The passes run back to back (the program loops). Results:
;   $7E:0600 + 4 * case  result low, result high, P after, PASS ($01) / FAIL ($FF)
;   $7E:0500/01          passes completed
;   $7E:0502             cases compared wrong over all passes (saturating)
.include "header.inc"
.p816
.smart +

RESULT = $00
FLAGS = $02
PEI_WORD = $30
SAVED_S = $10
RESULTS = $0600
PASSES = $0500
WRONG = $0502
MAP = $7C00                         ; BG1 map (word address)

; The hex print of the byte at $00 (or the word at $00 when `bytes` is 2),
; as the test ROMs write it: X walks the bytes from the top, Y the nibbles.
.macro PRINT_HEX at, bytes
.scope
    stz $2115
    ldx #MAP + at
    stx $2116
    lda #'$'
    sta $2118
    ldx #bytes
byte:
    dex
    ldy #$0002
    lda a:RESULT,x
    lsr
    lsr
    lsr
    lsr
nibble:
    cmp #$0A
    clc
    bpl letter
    adc #$30
    sta $2118
    bra next
letter:
    adc #$37
    sta $2118
next:
    lda a:RESULT,x
    and #$0F
    dey
    bne nibble
    cpx #$0000
    bne byte
.endscope
.endmacro

; Each case but the first starts from P = $24 (8-bit A, 16-bit index, I).
; After a case: the result (8- or 16-bit by M) to $00, P to $02, the index
; back to 16 bits, DB and D back to 0 (after P was read), both printed on
; row `row`, then compared with the hand-worked values and recorded.
.macro REPORT case, row, lo, hi, p
.scope
    sta RESULT
    php
    sep #$20
    pla
    sta FLAGS
    rep #$10
    phk
    plb
    pea $0000
    pld
    .a8
    .i16
    PRINT_HEX row * 32 + 1, 2
    stz $2115
    ldx #MAP + row * 32 + 8
    stx $2116
    lda #$80
    jsr print_flag
    lda #$40
    jsr print_flag
    lda #$02
    jsr print_flag
    lda #$01
    jsr print_flag
    lda RESULT
    sta RESULTS + case * 4
    lda RESULT + 1
    sta RESULTS + case * 4 + 1
    lda FLAGS
    sta RESULTS + case * 4 + 2
    lda RESULT
    cmp #lo
    bne fail
    lda RESULT + 1
    cmp #hi
    bne fail
    lda FLAGS
    cmp #p
    bne fail
    lda #$01
    bra done
fail:
    lda WRONG
    inc
    beq :+
    sta WRONG
:   lda #$FF
done:
    sta RESULTS + case * 4 + 3
.endscope
.endmacro

.macro CASE_START
    rep #$CB
    sep #$20
    stz RESULT + 1                  ; the high byte of an 8-bit result
.endmacro

.segment "CODE"
reset:
    sei
    clc
    xce
    phk
    plb
    rep #$38
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sep #$20
    stz $420D                       ; SlowROM
    lda #$8F
    sta $2100
    stz $4200
    ; Work RAM: a fixed zero byte to WMDATA, 64 KiB twice.
    ldy #$0000
    sty $2181
    stz $2183
    ldx #$8008
    stx $4300
    ldx #zero
    stx $4302
    stz $4304
    sty $4305
    lda #$01
    sta $420B
    nop
    sta $420B
    ; VRAM (64 KiB) and CGRAM (512 bytes) from the same byte.
    lda #$80
    sta $2115
    sty $2116
    sty $4305
    ldx #$1809
    stx $4300
    lda #$01
    sta $420B
    stz $2121
    ldx #$0200
    stx $4305
    ldx #$2208
    stx $4300
    sta $420B
    ; White text colour, BG1 from the map at $7C00, mode 0, on.
    lda #$01
    sta $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122
    stz $2105
    lda #$FC
    sta $2107
    stz $210B
    lda #$01
    sta $212C
    lda #$0F
    sta $2100
    rep #$20
    lda #$0000
    sta PASSES
    sep #$20
    stz WRONG

    ; The start-up's wait for vertical blank.
:   bit $4210
    bpl :-

pass:
    ; Each pass reads RDNMI as that wait did, then waits a time that changes
    ; from pass to pass (so that frames end, and snapshots are taken, all
    ; over the cases) and writes the title.
    bit $4210
    rep #$20
    lda PASSES
    xba
    and #$1F00
    lsr
    tax
    inx                             ; 1 to 3,969 turns
    sep #$20
:   dex
    bne :-
    stz $2115
    ldx #MAP + 1
    stx $2116
    ldx #$0000
:   lda title,x
    sta $2118
    inx
    cpx #title_end - title
    bne :-

    stz RESULT + 1

    ; 0: P left by the start-up (N clear, V from BIT $4210, 8-bit A,
    ; 16-bit index, I, Z and C from CPX) saved, N V Z C cleared, 8-bit A
    ; and index set, P pulled back; PHP/PLA reads $67, after which PLA
    ; leaves N and Z clear: $65.
    rep #$08
    sep #$20
    php
    rep #$C3
    sep #$20
    sep #$10
    plp
    php
    pla
    REPORT 0, 2, $67, $00, $65

    ; 1: the same round trip of $E7 (N V Z C set): $E7 back, $E5 after PLA.
    CASE_START
    sep #$C3
    php
    rep #$C3
    sep #$30
    plp
    php
    pla
    REPORT 1, 3, $E7, $00, $E5

    ; 2: SEP #$10 cleared X's high byte before PLP gave back 16-bit X:
    ; TXA (16-bit) gives $0034, N and Z clear; P = $04.
    CASE_START
    ldx #$1234
    php
    sep #$10
    plp
    rep #$20
    txa
    REPORT 2, 4, $34, $00, $04

    ; 3: PHA/PLA 8-bit: $7F, P = $24.
    CASE_START
    clc
    clv
    lda #$7F
    pha
    lda #$00
    pla
    REPORT 3, 5, $7F, $00, $24

    ; 4: PHA/PLA 16-bit: $8001, N; P = $84.
    CASE_START
    rep #$21
    lda #$8001
    pha
    lda #$0000
    pla
    REPORT 4, 6, $01, $80, $84

    ; 5: PHX/PLX 8-bit: $FF, N; TXA keeps the flags; P = $B4 (8-bit
    ; index when P was pushed).
    CASE_START
    clc
    sep #$10
    ldx #$FF
    phx
    ldx #$01
    plx
    txa
    REPORT 5, 7, $FF, $00, $B4

    ; 6: PHY/PLY 16-bit: 0, Z; P = $06.
    CASE_START
    clc
    rep #$20
    ldy #$0000
    phy
    ldy #$1234
    ply
    tya
    REPORT 6, 8, $00, $00, $06

    ; 7: PHB/PLB: $7E pulled into DB and pushed back; P = $24.
    CASE_START
    lda #$7E
    pha
    plb
    lda #$00
    phb
    pla
    REPORT 7, 9, $7E, $00, $24

    ; 8: PLB of 0 sets Z; PHB/PLA reads it back: P = $26.
    CASE_START
    lda #$00
    pha
    lda #$55
    plb
    phb
    pla
    REPORT 8, 10, $00, $00, $26

    ; 9: PLD $8001, PHD, D back to 0 by PEA/PLD, PLA of the pushed D:
    ; $8001, N; P = $84.
    CASE_START
    rep #$20
    pea $8001
    pld
    phd
    pea $0000
    pld
    pla
    REPORT 9, 11, $01, $80, $84

    ; 10: PLD of 0 sets Z and leaves A: $1234, P = $06.
    CASE_START
    rep #$20
    lda #$1234
    pea $0000
    pld
    REPORT 10, 12, $34, $12, $06

    ; 11: PHK in bank 0: $00, Z; P = $26.
    CASE_START
    lda #$55
    phk
    pla
    REPORT 11, 13, $00, $00, $26

    ; 12: PEA $BEEF, PLA 16-bit: N; P = $84.
    CASE_START
    rep #$20
    pea $BEEF
    pla
    REPORT 12, 14, $EF, $BE, $84

    ; 13: PEI ($30) of $CAFE, PLA 16-bit: N; P = $84.
    CASE_START
    rep #$20
    lda #$CAFE
    sta PEI_WORD
    lda #$0000
    pei (PEI_WORD)
    pla
    REPORT 13, 15, $FE, $CA, $84

    ; 14: PER of the next instruction, less its address: 0, Z and C
    ; (SBC without borrow); P = $07.
    CASE_START
    rep #$20
    per per_target
per_target:
    pla
    sec
    sbc #per_target
    REPORT 14, 16, $00, $00, $07

    ; 15: two 8-bit pushes pulled by one 16-bit PLA: $1234; P = $04.
    CASE_START
    lda #$12
    pha
    lda #$34
    pha
    rep #$20
    pla
    REPORT 15, 17, $34, $12, $04

    ; 16: PLX 16-bit of a PEA: $5678, TXA 16-bit; P = $04.
    CASE_START
    pea $5678
    plx
    rep #$20
    txa
    REPORT 16, 18, $78, $56, $04

    ; 17: PLP of $30 (8-bit A and index, I clear) clears X's high byte;
    ; REP #$10 and TXA give $34; P = $20. SEI after the report.
    CASE_START
    ldx #$1234
    lda #$30
    pha
    plp
    rep #$10
    txa
    REPORT 17, 19, $34, $00, $20
    sei

    ; 18: emulation mode: PHP pushes bits 5 and 4 set: from N V Z C clear,
    ; I set, $34; XCE back sets C; P = $25 (8-bit A, 16-bit index again).
    CASE_START
    ldx #$1FFF
    stx SAVED_S
    rep #$C3
    sec
    xce
    php
    pla
    clc
    xce
    rep #$10
    ldx SAVED_S
    txs
    REPORT 18, 20, $34, $00, $25

    ; 19: emulation mode: PLP of 0 leaves M and X set (PHP reads $30) and
    ; clears C, so XCE goes back to native mode with C set; P = $25 after
    ; SEI.
    CASE_START
    ldx #$1FFF
    stx SAVED_S
    sec
    xce
    lda #$00
    pha
    plp
    php
    pla
    xce
    sei
    rep #$10
    ldx SAVED_S
    txs
    REPORT 19, 21, $30, $00, $25

    rep #$20
    inc PASSES
    sep #$20
    jmp pass

print_flag:
    bit FLAGS
    bne :+
    lda #'0'
    sta $2118
    rts
:   lda #'1'
    sta $2118
    rts

zero:
    .byte $00
title:
    .byte "PUSH PULL PLP"
title_end:

CART_HEADER "ARDENFALL PUSH PRINT ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET 0, 0, reset
