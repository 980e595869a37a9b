; SuperFX checks: GSU routines written with the fx_ macros, and an S-CPU side
; that runs a list of them as jobs from work RAM while the GSU holds ROM and
; RAM, copying R0-R15 and SFR of each into WRAM, then takes the GSU's IRQ.
;
; The table at $8000 lists the GSU routines (two bytes each) in the order the
; tests name them. Every routine ends with STOP and a NOP. Inputs come in
; R1 and R2 (and the registers a routine names); results go to R3 and R4.
.include "header.inc"
.include "gsu.inc"
.p816
.smart +

.segment "TABLE"
    .addr g_stop        ; 0
    .addr g_add         ; 1  R3 = R1 + R2
    .addr g_adc         ; 2  R3 = R1 + R2 + CY
    .addr g_addi        ; 3  R3 = R1 + 9
    .addr g_sub         ; 4  R3 = R1 - R2
    .addr g_sbc         ; 5  R3 = R1 - R2 - !CY
    .addr g_subi        ; 6  R3 = R1 - 9
    .addr g_cmp         ; 7  flags of R1 - R2
    .addr g_and         ; 8  R3 = R1 & R2
    .addr g_bic         ; 9  R3 = R1 & ~R2
    .addr g_or          ; 10 R3 = R1 | R2
    .addr g_xor         ; 11 R3 = R1 ^ R2
    .addr g_andi        ; 12 R3 = R1 & 12
    .addr g_xori        ; 13 R3 = R1 ^ 5
    .addr g_mult        ; 14 R3 = s8(R1) * s8(R2)
    .addr g_umult       ; 15 R3 = u8(R1) * u8(R2)
    .addr g_multi       ; 16 R3 = s8(R1) * 11
    .addr g_fmult       ; 17 R3 = (R1 * R2) >> 16
    .addr g_lmult       ; 18 R3:R4 = R1 * R2
    .addr g_lsr         ; 19
    .addr g_rol         ; 20
    .addr g_asr         ; 21
    .addr g_div2        ; 22
    .addr g_ror         ; 23
    .addr g_swap        ; 24
    .addr g_not         ; 25
    .addr g_sex         ; 26
    .addr g_lob         ; 27
    .addr g_hib         ; 28
    .addr g_merge       ; 29 R7 = R1, R8 = R2, R3 = MERGE
    .addr g_inc         ; 30 R1 += 1
    .addr g_dec         ; 31 R1 -= 1
    .addr g_move        ; 32 MOVE R3, R1
    .addr g_moves       ; 33 MOVES R3, R1
    .addr g_ibt         ; 34 R3 = $85 sign-extended, R4 = $7F
    .addr g_iwt         ; 35 R3 = $BEEF
    .addr g_prefix_mix  ; 36 ALT1 before FROM/TO: R3 = ADC; then R0 = R0 + R2
    .addr g_alt2_with   ; 37 ALT2 then WITH R1: R1 += 3
    .addr g_bra         ; 38 branches after CMP R1, R2: R4 = 2 taken, 1 not;
    .addr g_bge         ; 39 the delay slot adds 1 to R3 either way
    .addr g_blt         ; 40
    .addr g_bne         ; 41
    .addr g_beq         ; 42
    .addr g_bpl         ; 43
    .addr g_bmi         ; 44
    .addr g_bcc         ; 45
    .addr g_bcs         ; 46
    .addr g_bvc         ; 47
    .addr g_bvs         ; 48
    .addr g_mem         ; 49 word at (R5) = R1; R3 = it; SBK R2; R4 = it
    .addr g_byte        ; 50 byte at (R5) = R1; R3 = it
    .addr g_lm_sm       ; 51 [$0200] = R1, R3 = [$0200]; [$0010] = R2, R4 = [$0010]
    .addr g_ramb        ; 52 word at 1:(R5) = R1, RAM bank 0 again
    .addr g_getb        ; 53 ROM buffer at R14: R3 GETB, R4 GETBS, R5 GETBH, R9 GETBL
    .addr g_romb        ; 54 ROM bank = R2, R14 = R1, R3 = GETB
    .addr g_link        ; 55 LINK/IWT R15 call, JMP R11 return: R3 = $42, R4 = 7
    .addr g_loop        ; 56 R3 = 5 through LOOP
    .addr g_cache       ; 57 CACHE, R3 = 1
    .addr g_ljmp        ; 58 LJMP R8 (bank) to R9
    .addr g_ljmp_target ; 59 R3 = $66
    .addr g_plot_all    ; 60 R4 rows of 256 pixels, colour x + y
    .addr g_plot_one    ; 61 COLOR R3, PLOT
    .addr g_rpix        ; 62 R3 = RPIX
    .addr g_cmode       ; 63 CMODE R3
    .addr g_forever     ; 64 never stops
    .addr g_hooked      ; 65 R3 = 1, 2, 3 in turn, R4 = 9
    .addr g_plot_row    ; 66 CMODE R5, COLOR R3, 16 pixels from (R1, R2)
    .addr t_nops        ; 67 ten NOPs (from the cache when run as $01xx)
    .addr t_mult        ; 68 R0 = R0 * R2
    .addr t_fmult       ; 69 R0 = R0 * R6 >> 16
    .addr t_load        ; 70 R3 = word at (R5)
    .addr t_store2      ; 71 word at (R5) and (R6) = R1
    .addr t_rombuf      ; 72 R14 = $8001, R3 = GETB
    .addr t_getb        ; 73 R3 = GETB (R14 from the S-CPU)
    .addr g_ws_job      ; 74 R4 rows from x = 0 to [$0102], colour x - [$0100] + [$0104]
    .addr g_ws_spin     ; 75 the same parameters; spins while [$0106] is 0

; Routines meant for the cache: each at a 32-byte step from $8100, so that
; started as $0100 + 32n (with CBR 0) they run from the cache.
.macro TIMED label
    .res (32 - ((* - cached_start) & 31)) & 31, $01
label:
.endmacro

.segment "CACHED"
cached_start:
TIMED t_nops
    .repeat 10
    fx_nop
    .endrepeat
    fx_stop
    fx_nop
TIMED t_mult
    fx_mult 2
    fx_stop
    fx_nop
TIMED t_fmult
    fx_fmult
    fx_stop
    fx_nop
TIMED t_load
    fx_to 3
    fx_ldw 5
    fx_stop
    fx_nop
TIMED t_store2
    fx_from 1
    fx_stw 5
    fx_from 1
    fx_stw 6
    fx_stop
    fx_nop
TIMED t_rombuf
    fx_iwt 14, $8001
    fx_to 3
    fx_getb
    fx_stop
    fx_nop
TIMED t_getb
    fx_to 3
    fx_getb
    fx_stop
    fx_nop

.segment "CODE"

; One operation from R1 (and R2) to R3.
.macro BINARY label, op, arg
label:
    fx_from 1
    fx_to 3
    op arg
    fx_stop
    fx_nop
.endmacro
.macro UNARY label, op
label:
    fx_from 1
    fx_to 3
    op
    fx_stop
    fx_nop
.endmacro

g_stop:
    fx_stop
    fx_nop

BINARY g_add, fx_add, 2
BINARY g_adc, fx_adc, 2
BINARY g_addi, fx_addi, 9
BINARY g_sub, fx_sub, 2
BINARY g_sbc, fx_sbc, 2
BINARY g_subi, fx_subi, 9
g_cmp:
    fx_from 1
    fx_cmp 2
    fx_stop
    fx_nop
BINARY g_and, fx_and, 2
BINARY g_bic, fx_bic, 2
BINARY g_or, fx_or, 2
BINARY g_xor, fx_xor, 2
BINARY g_andi, fx_andi, 12
BINARY g_xori, fx_xori, 5
BINARY g_mult, fx_mult, 2
BINARY g_umult, fx_umult, 2
BINARY g_multi, fx_multi, 11
g_fmult:
    fx_move 6, 2
    fx_from 1
    fx_to 3
    fx_fmult
    fx_stop
    fx_nop
g_lmult:
    fx_move 6, 2
    fx_from 1
    fx_to 3
    fx_lmult
    fx_stop
    fx_nop
UNARY g_lsr, fx_lsr
UNARY g_rol, fx_rol
UNARY g_asr, fx_asr
UNARY g_div2, fx_div2
UNARY g_ror, fx_ror
UNARY g_swap, fx_swap
UNARY g_not, fx_not
UNARY g_sex, fx_sex
UNARY g_lob, fx_lob
UNARY g_hib, fx_hib
g_merge:
    fx_move 7, 1
    fx_move 8, 2
    fx_to 3
    fx_merge
    fx_stop
    fx_nop
g_inc:
    fx_inc 1
    fx_stop
    fx_nop
g_dec:
    fx_dec 1
    fx_stop
    fx_nop
g_move:
    fx_move 3, 1
    fx_stop
    fx_nop
g_moves:
    fx_moves 3, 1
    fx_stop
    fx_nop
g_ibt:
    fx_ibt 3, $85
    fx_ibt 4, $7F
    fx_stop
    fx_nop
g_iwt:
    fx_iwt 3, $BEEF
    fx_stop
    fx_nop
g_prefix_mix:
    fx_alt1                     ; ALT1 stays through FROM and TO: ADC
    fx_from 1
    fx_to 3
    fx_add 2
    fx_add 2                    ; prefixes are gone: R0 = R0 + R2
    fx_stop
    fx_nop
g_alt2_with:
    fx_alt2                     ; ALT2 stays through WITH: ADD #3
    fx_with 1
    fx_add 3
    fx_stop
    fx_nop

; CMP R1, R2, then the branch: R3 + 1 from the delay slot either way (one
; byte: the bytes after it come from the target once the branch is taken),
; R4 = 2 when taken, 1 when not.
.macro BRANCH label, op
label:
    fx_from 1
    fx_cmp 2
    op :+
    fx_inc 3
    fx_ibt 4, 1
    fx_stop
    fx_nop
:   fx_ibt 4, 2
    fx_stop
    fx_nop
.endmacro
BRANCH g_bra, fx_bra
BRANCH g_bge, fx_bge
BRANCH g_blt, fx_blt
BRANCH g_bne, fx_bne
BRANCH g_beq, fx_beq
BRANCH g_bpl, fx_bpl
BRANCH g_bmi, fx_bmi
BRANCH g_bcc, fx_bcc
BRANCH g_bcs, fx_bcs
BRANCH g_bvc, fx_bvc
BRANCH g_bvs, fx_bvs

g_mem:
    fx_from 1
    fx_stw 5
    fx_to 3
    fx_ldw 5
    fx_from 2
    fx_sbk
    fx_to 4
    fx_ldw 5
    fx_stop
    fx_nop
g_byte:
    fx_from 1
    fx_stb 5
    fx_to 3
    fx_ldb 5
    fx_stop
    fx_nop
g_lm_sm:
    fx_sm $0200, 1
    fx_lm 3, $0200
    fx_sms $0010, 2
    fx_lms 4, $0010
    fx_stop
    fx_nop
g_ramb:
    fx_from 2
    fx_ramb
    fx_from 1
    fx_stw 5
    fx_ibt 0, 0
    fx_ramb
    fx_stop
    fx_nop
g_getb:
    fx_to 3
    fx_getb
    fx_to 4
    fx_getbs
    fx_from 7
    fx_to 5
    fx_getbh
    fx_from 7
    fx_to 9
    fx_getbl
    fx_stop
    fx_nop
g_romb:
    fx_from 2
    fx_romb
    fx_move 14, 1
    fx_to 3
    fx_getb
    fx_stop
    fx_nop
g_link:
    fx_link 4
    fx_iwt 15, @sub
    fx_nop                      ; delay slot
    fx_ibt 4, 7                 ; R11 points here
    fx_stop
    fx_nop
@sub:
    fx_ibt 3, $42
    fx_jmp 11
    fx_nop
g_loop:
    fx_ibt 3, 0
    fx_iwt 12, 5
    fx_iwt 13, @again
@again:
    fx_inc 3
    fx_loop
    fx_nop
    fx_stop
    fx_nop
g_cache:
    fx_cache
    fx_ibt 3, 1
    fx_stop
    fx_nop
g_ljmp:
    fx_from 9
    fx_ljmp 8
    fx_nop
    fx_ibt 3, $11               ; never reached
    fx_stop
    fx_nop
g_ljmp_target:
    fx_ibt 3, $66
    fx_stop
    fx_nop

; The end of a row loop: the next row (R2) until R4, then STOP.
.macro NEXT_ROW row
    fx_inc 2
    fx_from 2
    fx_cmp 4
    fx_bne row
    fx_nop
    fx_stop
    fx_nop
.endmacro

; R4 rows of 256 pixels from (0, 0), each coloured x + y.
g_plot_all:
    fx_ibt 2, 0
@row:
    fx_ibt 1, 0
    fx_iwt 12, 256
    fx_iwt 13, @pixel
@pixel:
    fx_from 1
    fx_add 2
    fx_color
    fx_loop
    fx_plot                     ; delay slot: once per pass
    NEXT_ROW @row
g_plot_one:
    fx_from 3
    fx_color
    fx_plot
    fx_stop
    fx_nop
g_rpix:
    fx_to 3
    fx_rpix
    fx_stop
    fx_nop
g_cmode:
    fx_from 3
    fx_cmode
    fx_stop
    fx_nop
g_forever:
    fx_bra g_forever
    fx_nop
g_hooked:
    fx_ibt 3, 1
    fx_ibt 3, 2
    fx_ibt 3, 3
    fx_ibt 4, 9
    fx_stop
    fx_nop
g_plot_row:
    fx_from 5
    fx_cmode
    fx_from 3
    fx_color
    fx_iwt 12, 16
    fx_iwt 13, @pixel
@pixel:
    fx_loop
    fx_plot
    fx_stop
    fx_nop

; A job with the parameter words of a widescreen re-render: the left
; column A at RAM $0100, the right column B at $0102 (drawn inclusive), a
; colour offset at $0104. R4 rows, each x from 0 to B coloured x - A + offset.
g_ws_job:
    fx_lm 5, $0100
    fx_lm 6, $0102
    fx_lm 7, $0104
    fx_ibt 2, 0
@row:
    fx_ibt 1, 0
    fx_move 12, 6
    fx_inc 12
    fx_iwt 13, @pixel
@pixel:
    fx_from 1
    fx_sub 5
    fx_add 7
    fx_color
    fx_loop
    fx_plot
    NEXT_ROW @row
; Stops at once unless the word at $0106 is 0: then it never stops.
g_ws_spin:
    fx_lm 3, $0106
@spin:
    fx_from 3
    fx_or 3
    fx_beq @spin
    fx_nop
    fx_stop
    fx_nop

; --- S-CPU side ---------------------------------------------------------------

; Jobs: GSU routine, R1, R2; a routine of 0 ends the list.
jobs:
    .addr g_add, $1234, $4321
    .addr g_sub, $0001, $0002
    .addr g_and, $F0F0, $3C3C
    .addr g_xor, $FFFF, $00FF
    .addr g_mult, $00FE, $0003
    .addr g_umult, $00FE, $0003
    .addr g_fmult, $4000, $C000
    .addr g_lsr, $8001, $0000
    .addr g_swap, $1234, $0000
    .addr g_hib, $8001, $0000
    .addr g_merge, $AB12, $CD34
    .addr g_ibt, $0000, $0000
    .addr g_link, $0000, $0000
    .addr g_loop, $0000, $0000
    .addr g_bne, $0005, $0005
    .addr g_bcs, $0005, $0003
    .addr 0

kResults = $7E1000                  ; 34 bytes a job: R0-R15, SFR
kIrqSeen = $7E0FFE                  ; what the IRQ handler read from $3031
kDone    = $7E0FFF                  ; $A5 when everything ran

reset:
    NATIVE_START
    rep #$10
    lda #$00
    pha
    plb                             ; data bank 0: $30xx is the GSU
    lda #$01
    sta $3039                       ; fast clock
    lda #$80
    sta $3037                       ; IRQ masked
    stz $3038
    stz $3034
    lda #$18
    sta $303A                       ; RON and RAN: the GSU holds ROM and RAM
    ; the long pointer at $10 to the results
    stz $10
    lda #>kResults
    sta $11
    lda #^kResults
    sta $12
    ; copy the job runner to WRAM $7E:0400 and run it there
    ldx #0
:   lda runner, x
    sta f:$7E0400, x
    inx
    cpx #runner_end - runner
    bne :-
    jml $7E0400

; Position-independent: only relative branches and long or bank-0 data.
runner:
    ldx #0                          ; job table offset
    ldy #0                          ; results offset
@job:
    rep #$20
    lda f:jobs, x
    beq @jobs_done
    pha
    lda f:jobs + 2, x
    sta $3002                       ; R1
    lda f:jobs + 4, x
    sta $3004                       ; R2
    pla
    sta $301E                       ; R15: the write of $301F starts the GSU
    sep #$20
@wait:
    lda $3030
    and #$20
    bne @wait
    phx
    ldx #0
@copy:
    lda $3000, x
    sta [$10], y
    iny
    inx
    cpx #32
    bne @copy
    lda $3030
    sta [$10], y
    iny
    lda $3031
    sta [$10], y
    iny
    plx
    inx
    inx
    inx
    inx
    inx
    inx
    bra @job
@jobs_done:
    sep #$20
    stz $3037                       ; IRQ unmasked
    cli
    rep #$20
    lda #g_stop
    sta $301E
    sep #$20
@wait_irq:
    lda f:kIrqSeen
    beq @wait_irq
    sei
    lda #$A5
    sta f:kDone
@forever:
    bra @forever
runner_end:

irq:
    sep #$20
    pha
    lda f:$003031                   ; takes the GSU's IRQ down
    sta f:kIrqSeen
    pla
    rti

nmi:
    rti

CART_HEADER "ARDENFALL GSU CHECKS ", $20, $13, $08, $06, $00, $00, $FFFF, $0000
VECTORS_NMI_IRQ_RESET nmi, irq, reset
