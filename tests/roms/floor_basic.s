; Guest routines for the interpreter floor's tests, LoROM, bank $00. The
; table at $8000 lists their entry points (two bytes each, in this order), so
; the tests find them without a map file. Results go to WRAM $0300-$03FF.
.include "header.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr spin_write        ; 0  writes WRAM forever
    .addr wai_main          ; 1  NMI and V-IRQ on, WAI, then more work
    .addr nmi_handler       ; 2
    .addr irq_handler       ; 3
    .addr jsl_main          ; 4  JSL routine_a, then a store, RTS
    .addr routine_a         ; 5  the JSL target: stores, RTL
    .addr jsl_inline        ; 6  JSL routine_b with two inline bytes
    .addr routine_b         ; 7  RTL
    .addr spin_quiet        ; 8  polls a bank $7E byte forever
    .addr call_main         ; 9  JSR sub, store, RTS
    .addr forever           ; 10 BRA to itself
    .addr hook_main         ; 11 four stores; the third is hooked
    .addr poll_low          ; 12 polls a low-RAM byte forever
    .addr ipl_upload        ; 13 uploads an SPC700 program through the IPL
    .addr poll_4212         ; 14 polls HVBJOY forever
    .addr wait_flag         ; 15 LDA $0040; BNE -5 (the scheduler's wait loop)
    .addr irq_main          ; 16 V-IRQ on, I clear, spins writing WRAM
    .addr clock_probe       ; 17 PHA; PLA; RTS
    .addr joypad_wait       ; 18 waits for a button (LDA $4218/BNE/LDA $4219/BEQ)
    .addr dma_probe         ; 19 a general DMA of 256 bytes, then RTS

; 0: a loop that makes progress every pass.
spin_write:
    sep #$30
@loop:
    inc $0300
    bra @loop

; 1: enables NMI and the V-IRQ at line 100, waits; the code after WAI runs
; when the scheduler resumes there.
wai_main:
    sep #$30
    lda #100
    sta $4209
    stz $420A
    lda #$A0
    sta $4200
    cli
    wai
    lda #$5A
    sta $0302
    wai
    bra wai_main

nmi_handler:
    sep #$20
    pha
    inc $0310
    lda $4210
    pla
    rti

irq_handler:
    sep #$20
    pha
    inc $0311
    lda $4211
    pla
    rti

; 4/5: a JSL into a routine that has a generated function.
jsl_main:
    jsl routine_a
    lda #$42
    sta $0321
    rts

routine_a:
    sep #$20
    lda #$77
    sta $0320
    rtl

; 6/7: a JSL whose callee takes two inline bytes (NOPs when interpreted).
jsl_inline:
    jsl routine_b
    .byte $EA, $EA
    lda #$43
    sta $0322
    rts

routine_b:
    rtl

; 8: no write, no live read: quiescent.
spin_quiet:
    sep #$20
@loop:
    lda f:$7E0010
    beq @loop
    rts

; 9: a nested call that returns into the run.
call_main:
    jsr @sub
    lda #$99
    sta $0330
    rts
@sub:
    lda #$98
    sta $0331
    rts

; 10
forever:
    bra forever

; 11: the hook at the third LDA redirects to the RTS.
hook_main:
    sep #$20
    lda #1
    sta $0340
    lda #2
    sta $0341
    lda #3
    sta $0342
    rts

; 12: an idle poll: reads low RAM only.
poll_low:
    sep #$20
@loop:
    lda $10
    beq @loop
    rts

; 13: the IPL handshake: copy spc_code to APU RAM $0200, run it, wait for
; its answer on ports 0 and 1.
ipl_upload:
    php
    sep #$30
    IPL_UPLOAD spc_code, spc_code_end
@answer:
    lda $2140
    cmp #$5A
    bne @answer
    lda $2141
    sta $0350
    lda #1
    sta $0351
    plp
    rts

; SPC700: MOV $F5,#$A5; MOV $F4,#$5A; BRA $-2 (port 1 first: the CPU
; reads it once port 0 shows $5A).
spc_code:
    .byte $8F, $A5, $F5
    .byte $8F, $5A, $F4
    .byte $2F, $FE
spc_code_end:

; 14
poll_4212:
    sep #$20
@loop:
    lda $4212
    bpl @loop
    bra @loop

; 15: the canonical yield-flag wait loop.
wait_flag:
    lda a:$0040
    bne wait_flag
    rts

; 16: IRQ at line 100 with I clear while the main code works.
irq_main:
    sep #$30
    lda #100
    sta $4209
    stz $420A
    lda #$20
    sta $4200
    cli
@loop:
    inc $0360
    bra @loop

; 17: 8-bit PHA: one opcode fetch and one stack write plus one internal cycle.
clock_probe:
    pha
    pla
    rts

; 18: the game's joypad wait shape.
joypad_wait:
    sep #$20
@loop:
    lda $4218
    bne @pressed
    lda $4219
    beq @loop
@pressed:
    rts

; 19: the first 256 bytes of this bank to WRAM $0400 through WMDATA by
; general DMA on channel 0.
dma_probe:
    sep #$20
    rep #$10
    stz $2181
    lda #$04
    sta $2182
    stz $2183
    stz $4300
    lda #$80
    sta $4301
    ldx #$8000
    stx $4302
    stz $4304
    ldx #256
    stx $4305
    lda #$01
    sta $420B
    nop
    sep #$10
    rts

reset:
    NATIVE_START
    jmp spin_write

CART_HEADER "ARDENFALL FLOOR TEST ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
