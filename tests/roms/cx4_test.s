; Cx4 test cartridge (chip byte $F3, sub-type $10 at $FFBF), LoROM. Bank $00
; holds the S-CPU routines, bank $01 the HG51B programs (512-byte pages,
; program ROM base $01:8000), bank $02 data. The table at $8000 lists the
; routines. WRAM $00-$01: page, $02: PC, $04-$09: R0 and R1 (3 bytes each,
; little-endian) handed to the program; its results are copied from $6000
; into WRAM $0300-$031F.
.include "header.inc"
.include "hg51b.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr run_program       ; 0  start the program and wait until it stops
    .addr start_and_spin    ; 1  start it with IRQs on, then spin
    .addr irq_handler       ; 2

; Program ROM base, page, R0/R1, then the PC, which starts the Cx4. Called
; with 8-bit A and 16-bit index registers.
.a8
.i16
start:
    lda #$00
    sta $7F49
    lda #$80
    sta $7F4A
    lda #$01
    sta $7F4B
    ldx #$0000
@regs:
    lda $04,x
    sta $7F80,x
    inx
    cpx #$0006
    bne @regs
    lda $00
    sta $7F4D
    lda $01
    sta $7F4E
    lda $02
    sta $7F4F
    rts

; 0: run it; status bits 7-6 stay set while it runs or holds the bus.
run_program:
    php
    sep #$20
    rep #$10
    jsr start
@wait:
    lda $7F5E
    and #$C0
    bne @wait
    ldx #$0000
@copy:
    lda $6000,x
    sta $0300,x
    inx
    cpx #$0020
    bne @copy
    plp
    rts

; 1: the Cx4's IRQ comes while the S-CPU spins with I clear.
start_and_spin:
    sep #$20
    rep #$10
    jsr start
    cli
@spin:
    inc $0310
    bra @spin

; 2: counts the IRQ and acknowledges it through $7F51.
irq_handler:
    sep #$20
    pha
    inc $0311
    lda #$01
    sta $7F51
    pla
    rti

reset:
    NATIVE_START
@idle:
    bra @idle

.segment "SUBTYPE"
    .byte $10                       ; Cx4

.segment "HEADER"
    .byte "ARDENFALL CX4 TEST  ", $00   ; title byte 21 is 0: the sub-type counts
    .byte $20, $F3, $09, $00, $01, $00, $00
    .word $EDCB, $1234

VECTORS_NMI_IRQ_RESET reset, irq_handler, reset

; ---------------------------------------------------------------------------
; HG51B programs. ALU blocks of 16 instructions: A = R0, the operation with
; R1 or an immediate, A stored as 24 bits at RAM $000, STOP. The test reads
; the flags from the processor afterwards.
.segment "HGPROG"
hg_base:

; Pads to the next multiple of `size` bytes from the first page.
.macro hg_align size
    .res (size - ((* - hg_base) .mod size)) .mod size, $00
.endmacro

.macro alu_head
    hg_clear                        ; DPR = 0
    hg_ld_r 0, $60                  ; A = R0
.endmacro
.macro product_tail                ; low half to $000, high half to $003
    hg_ld_r 0, $02
    hg_st_a $0C
    hg_wrram_d 2, 0
    hg_ld_r 0, $01
    hg_st_a $0C
    hg_wrram_d 2, 3
    hg_stop
    hg_align 32
.endmacro
.macro alu_tail
    hg_st_a $0C                     ; RAM data = A
    hg_wrram_d 2, 0                 ; 24 bits to RAM $000
    hg_stop
    hg_align 32
.endmacro

page0:                              ; page 0: blocks at PC 0, 16, 32, ...
    alu_head
    hg_add_r 0, $61                 ; 0: A + R1
    alu_tail
    alu_head
    hg_add_r 1, $61                 ; 1: A<<1 + R1
    alu_tail
    alu_head
    hg_add_r 2, $61                 ; 2: A<<8 + R1
    alu_tail
    alu_head
    hg_add_r 3, $61                 ; 3: A<<16 + R1
    alu_tail
    alu_head
    hg_sub_r 0, $61                 ; 4: A - R1
    alu_tail
    alu_head
    hg_subr_r 0, $61                ; 5: R1 - A
    alu_tail
    alu_head
    hg_cmp_r 0, $61                 ; 6: flags of A - R1, A kept
    alu_tail
    alu_head
    hg_xnor_r 0, $61                ; 7
    alu_tail
    alu_head
    hg_xor_r 0, $61                 ; 8
    alu_tail
    alu_head
    hg_and_r 0, $61                 ; 9
    alu_tail
    alu_head
    hg_or_r 2, $61                  ; 10: A<<8 | R1
    alu_tail
    alu_head
    hg_shr_r $61                    ; 11: logical, by R1 & 31
    alu_tail
    alu_head
    hg_asr_r $61                    ; 12: arithmetic
    alu_tail
    alu_head
    hg_ror_r $61                    ; 13: rotate within 24 bits
    alu_tail
    alu_head
    hg_shl_r $61                    ; 14
    alu_tail
    alu_head
    hg_sxb                          ; 15: sign-extend the low byte
    alu_tail

page1:                              ; page 1
    alu_head
    hg_sxw                          ; 0: sign-extend the low word
    alu_tail
    alu_head                        ; 16: the 48-bit product, low half at
    hg_mul_r $61                    ;     $000 and high half at $003
    product_tail
    alu_head
    hg_add_i 0, $7F                 ; 32: A + $7F
    alu_tail
    alu_head
    hg_sub_i 3, $01                 ; 48: A<<16 - 1
    alu_tail
    alu_head
    hg_cmp_i 0, $10                 ; 64: flags of A - $10
    alu_tail
    alu_head
    hg_and_i 1, $F0                 ; 80: A<<1 & $F0
    alu_tail
    alu_head
    hg_shl_i 4                      ; 96: A << 4
    alu_tail
    alu_head
    hg_mul_i $FE                    ; 112: A * $FE as signed 24-bit values
    product_tail
    hg_align $200

page2:                              ; page 2: data ROM and RAM transfers
    hg_clear
    hg_rdrom_i 0                    ; entry 0 -> $000
    hg_ld_r 0, $08
    hg_st_a $0C
    hg_wrram_d 2, 0
    hg_rdrom_i 257                  ; entry 257 -> $003
    hg_ld_r 0, $08
    hg_st_a $0C
    hg_wrram_d 2, 3
    hg_ld_i 0, $03                  ; A = $3C0 (960): entry 960 -> $006
    hg_shl_i 8
    hg_or_i 0, $C0
    hg_rdrom_a
    hg_ld_r 0, $08
    hg_st_a $0C
    hg_wrram_d 2, 6
    hg_ld_i 0, $BC                  ; RAM data = $BC9A78
    hg_shl_i 8
    hg_or_i 0, $9A
    hg_shl_i 8
    hg_or_i 0, $78
    hg_st_a $0C
    hg_ld_i 0, $10                  ; byte at A = $010
    hg_wrram_a 0
    hg_ld_i 0, $14                  ; word at A = $014
    hg_wrram_a 1
    hg_wrram_d 2, $18               ; long at DPR + $18
    hg_ld_i 0, $0C                  ; byte at A = $C05, which is $805
    hg_shl_i 8
    hg_or_i 0, $05
    hg_wrram_a 0
    hg_ld_i 0, $14                  ; 24 bits read from $014 -> $009
    hg_rdram_a 2
    hg_wrram_d 2, 9
    hg_stop
    hg_align $200

page3:                              ; page 3: a loop of 1 + 3 cycles
@loop:
    hg_add_i 0, 1
    hg_jmp (@loop - page3) / 2
    hg_align $200

page4:                              ; page 4: external read and write
    hg_clear                        ; DPR = 0
    hg_ld_i 0, $02                  ; MAR = $028003 (ROM)
    hg_shl_i 8
    hg_or_i 0, $80
    hg_shl_i 8
    hg_or_i 0, $03
    hg_st_a $13
    hg_st_a $2E                     ; the read starts
    hg_wait
    hg_ld_r 0, $03                  ; its byte -> RAM $000
    hg_st_a $0C
    hg_wrram_d 0, 0
    hg_ld_i 1, $5A                  ; MDR = $5A
    hg_ld_i 0, $70                  ; MAR = $700010 (save RAM)
    hg_shl_i 16
    hg_or_i 0, $10
    hg_st_a $13
    hg_st_a $2F                     ; the write starts
    hg_wait
    hg_stop
    hg_align $200

page5:                              ; page 5: one ROM-speed read, then STOP
    hg_ld_r 2, $58                  ; MAR = $008000, ROM
    hg_ld_r 0, $2E                  ; reading $2E starts the read
    hg_wait
    hg_stop
    hg_align $200

page6:                              ; pages 6-8: far jumps through three pages
    hg_ld_pl 7
    hg_ld_ph 0
    hg_jmp_far 4
    hg_nop
    hg_stop                         ; 4 on page 6 is never reached
    hg_align $200
page7:
    hg_nop
    hg_nop
    hg_nop
    hg_nop
    hg_ld_pl 8                      ; 4
    hg_jmp_far 0
    hg_align $200
page8:
    hg_ld_i 0, $42
    hg_st_a $0C
    hg_clear
    hg_ld_i 0, $42
    hg_st_a $0C
    hg_wrram_d 0, 0                 ; $42 at RAM $000 marks the end
    hg_stop
    hg_align $200

page9:                              ; page 9: STOP at once
    hg_stop
    hg_align $200

page10:                             ; page 10: calls, skips, conditional jumps
    hg_clear
    hg_jsr (@sub - page10) / 2      ; A = 5
    hg_ld_i 0, 1                    ; A = 1
    hg_sub_i 0, 1                   ; A = 0, Z set, C set
    hg_skip 2, 1                    ; Z is 1: the next is skipped
    hg_ld_i 0, $EE
    hg_jeq (@eq - page10) / 2
    hg_ld_i 0, $DD
@eq:
    hg_add_i 0, $20                 ; A = $20
    hg_sub_i 0, $21                 ; A = -1: N set, C clear
    hg_jge (@bad - page10) / 2
    hg_jmi (@neg - page10) / 2
@bad:
    hg_ld_i 0, $BB
    hg_st_a $0C
    hg_wrram_d 2, 0
    hg_stop
@neg:
    hg_ld_i 0, $66
    hg_st_a $0C
    hg_wrram_d 2, 0
    hg_stop
@sub:
    hg_ld_i 0, 5
    hg_st_a $0C
    hg_wrram_d 2, 3                 ; 5 at $003
    hg_rts
    hg_align $200

.segment "DATA"
    .byte $11, $22, $33, $44, $55, $66, $77, $88
    .byte $99, $AA, $BB, $CC, $DD, $EE, $F0, $0F
    .repeat 16, I
    .byte I * 7 + 3
    .endrepeat
