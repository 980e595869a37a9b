; Wait loops of the shapes the floor charges without interpreting, frame
; after frame, with NMI and one IRQ per frame (V 100, H 50) on and I clear:
; RDNMI waits (BIT $4210 / BPL, LDA $4210 / BPL), APU port waits (LDA /
; AND / BNE, CMP $2140 / BEQ, LDA / EOR / AND / BNE) on an SPC700 program that
; counts in port 0, one step every few lines, and beam waits (LDA $2137 /
; LDA $213D / CMP / BNE for line 200, and the five steps LDA $2137 / LDA $213D
; / AND / CMP / BNE for a line 8 past a multiple of 32); an RDNMI wait and a
; beam wait for a line that is a multiple of 16 also run from a copy in work
; RAM. The IPL
; upload's handshake waits are such loops too. Each wait's end and each IRQ
; latch the beam's counters:
;   $0300 waits ended, $0301 NMIs, $0302 IRQs
;   $0400 + 4 x (wait & 63): H low, H high, V low, V high at the wait's end
;   $0500 + 4 x (IRQ & 63): the same at the IRQ handler's start
;   $0600 + (wait & 63): port 0 at the wait's end
.include "header.inc"
.p816
.smart +

RAM_WAITS = $7E1000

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
    jsr ipl_upload
    ldx #0
@copy:
    lda ram_waits,x
    sta f:RAM_WAITS,x
    inx
    cpx #ram_waits_end - ram_waits
    bne @copy
    lda #$B0                        ; NMI, V-IRQ and H-IRQ
    sta $4200
    cli
main:
@bit_wait:
    bit $4210
    bpl @bit_wait
    jsr wait_latch
@nibble_wait:                       ; port 0 a multiple of 16
    lda $2140
    and #$0F
    bne @nibble_wait
    jsr wait_latch
    lda $2140
@change_wait:                       ; port 0 moves on
    cmp $2140
    beq @change_wait
    jsr wait_latch
@lda_wait:
    lda $4210
    bpl @lda_wait
    jsr wait_latch
@pattern_wait:                      ; port 0 = 1 or 5 in its low bits
    lda $2140
    eor #$55
    and #$03
    bne @pattern_wait
    jsr wait_latch
@line_wait:                         ; the beam on line 200
    lda $2137
    lda $213D
    cmp #200
    bne @line_wait
    jsr wait_latch
    jsl RAM_WAITS
    jsr wait_latch
    jsl RAM_WAITS + (ram_line_wait - ram_waits)
    jsr wait_latch
@masked_line_wait:                  ; a line that is 8 past a multiple of 32
    lda $2137
    lda $213D
    and #$1F
    cmp #$08
    bne @masked_line_wait
    jsr wait_latch
    jmp main

; Copied to work RAM at RAM_WAITS: an RDNMI wait, and a wait for a line that
; is a multiple of 16, each returning with RTL.

ram_waits:
    lda $4210
    bpl ram_waits
    rtl
ram_line_wait:
    lda $2137
    lda $213D
    and #$0F
    bne ram_line_wait
    rtl
ram_waits_end:

wait_latch:
    lda $0300
    and #$3F
    tax
    lda $2140
    sta $0600,x
    lda #$04
    sta $01
    txa
    jsr latch
    inc $0300
    rts

; The IPL's transfer protocol: the counting program to $0200, then a jump
; there.
ipl_upload:
    IPL_UPLOAD spc_code, spc_code_end
@started:
    cmp $2140
    beq @started
    rts

; SPC700 at $0200: A counts up in port 0, one step every 64 passes of a
; delay loop.
spc_code:
    .byte $E8, $00                  ; MOV A,#0
    .byte $C4, $F4                  ; MOV $F4,A
    .byte $CD, $40                  ; MOV X,#$40
    .byte $1D                       ; DEC X
    .byte $D0, $FD                  ; BNE -3
    .byte $BC                       ; INC A
    .byte $2F, $F6                  ; BRA $0202
spc_code_end:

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
    PUSH_A16
    sep #$20
    inc $0301
    PULL_A16_RTI

irq_handler:
    PUSH_A16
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
    PULL_A16_RTI

CART_HEADER "ARDENFALL POLL LOOPS ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
