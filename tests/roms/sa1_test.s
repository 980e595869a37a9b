; SA-1 test cartridge (map $23, chip byte $34, 256 KiB of BW-RAM). Bank $00
; holds routines for both CPUs: the S-CPU's table at $8000, the SA-1's at
; the start of the SA1CODE segment ($8100 or later; the S-CPU table's last
; entry points at it). SA-1 routines run in native mode with 8-bit A and
; 16-bit index registers, enable every I-RAM page for themselves and end by
; writing $A5 to I-RAM $07FF (the S-CPU's $37FF) and stopping.
.include "header.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr run_sa1           ; 0  start the SA-1 routine at WRAM $00-$01, wait for it, hold it
    .addr wait_for_irq      ; 1  SA-1 IRQs on ($2201), I clear, spin
    .addr s_irq_handler     ; 2  reads SFR into WRAM $0320, acknowledges
    .addr run_sa1_free      ; 3  start it and return at once (it keeps running)
    .addr signal_sa1        ; 4  CCNT = WRAM $02 (IRQ/NMI and message)
    .addr dma_bwram_to_vram ; 5  DMA $40:(WRAM $04-$05) to VRAM 0, WRAM $06-$07 bytes
    .addr sa1_table         ; 6  where the SA-1's table is

; The SA-1 held in reset, its reset vector set, then let go.
.a8
.i16
start_sa1:
    lda #$FF
    sta $2229               ; the S-CPU may write every I-RAM page
    lda #$20
    sta $2200               ; held in reset
    ldx $00
    stx $2203               ; CRV
    stz $37FF               ; the done marker
    stz $2200               ; runs from CRV
    rts

; 0
run_sa1:
    php
    sep #$20
    rep #$10
    jsr start_sa1
@wait:
    lda $37FF
    cmp #$A5
    bne @wait
    lda #$20
    sta $2200
    plp
    rts

; 3
run_sa1_free:
    php
    sep #$20
    rep #$10
    jsr start_sa1
    plp
    rts

; 1
wait_for_irq:
    sep #$20
    lda #$80
    sta $2201               ; the SA-1's IRQ reaches the S-CPU
    cli
@spin:
    inc $0310
    bra @spin

; 2
s_irq_handler:
    sep #$20
    pha
    lda $2300               ; SFR: message in bits 0-3
    sta $0320
    inc $0321
    lda #$80
    sta $2202               ; acknowledged
    pla
    rti

; 4
signal_sa1:
    php
    sep #$20
    lda $02
    sta $2200
    plp
    rts

; 5
dma_bwram_to_vram:
    php
    sep #$20
    rep #$10
    lda #$80
    sta $2115
    ldx #$0000
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx $04
    stx $4302
    lda #$40
    sta $4304
    ldx $06
    stx $4305
    lda #$01
    sta $420B
    plp
    rts

s_reset:
    NATIVE_START
@idle:
    bra @idle

CART_HEADER "ARDENFALL SA-1 TEST  ", $23, $34, $09, $08, $00, $00, $EDCB, $1234
; The ROM's own NMI and IRQ vectors lead nowhere useful: the S-CPU reaches
; its handlers only through the SA-1's SNV/SIV switches.
VECTORS_NMI_IRQ_RESET s_reset, s_reset, s_reset

; ---------------------------------------------------------------------------
; SA-1 routines.
.segment "SA1CODE"
sa1_table:
    .addr sa1_hello         ; 0  I-RAM $10 = $42, $11 = DB, $12 = PB
    .addr sa1_math          ; 1  $00 entries of 5 input bytes at $100 -> 6 result bytes at $400
    .addr sa1_bits          ; 2  bit reader operations at $100 -> results at $500
    .addr sa1_cc2           ; 3  type-2 conversion of 16 rows of 8 pixels at $100, DCNT/CDMA from $02/$03
    .addr sa1_dcnt          ; 4  DCNT = $00
    .addr sa1_signal        ; 5  SNV/SIV from $04-$07, SCNT = $00
    .addr sa1_wait_irq      ; 6  CIV, CNV: counts its IRQs at $20 and NMIs at $21, messages at $22/$23
    .addr sa1_irq           ; 7  the IRQ handler
    .addr sa1_nmi           ; 8  the NMI handler
    .addr sa1_timer         ; 9  TMC/HCNT/VCNT from $02-$06, waits for 3 timer IRQs
    .addr sa1_dma           ; 10 DCNT $02, SDA $03-$05, DDA $06-$08, DTC $09-$0A, started through $0B ($36 or $37)
    .addr sa1_spin          ; 11 loops on BW-RAM and arithmetic (for snapshots)
    .addr sa1_timer_irq     ; 12 the timer's IRQ handler

.macro SA1_START
    sei
    clc
    xce
    sep #$20
    rep #$10
    lda #$FF
    sta $222A               ; CIWP: every I-RAM page
.endmacro
.macro SA1_DONE
    lda #$A5
    sta $07FF
    stp
.endmacro

.a8
.i16
sa1_hello:
    SA1_START
    lda #$42
    sta $10
    phb
    pla
    sta $11
    phk
    pla
    sta $12
    SA1_DONE

; 1: for each entry: control (bit 7 set: keep the unit's mode and sum),
; MA low/high, MB low/high; results: MR bytes 0-4 and the overflow byte.
sa1_math:
    SA1_START
    ldx #$0000
    ldy #$0000
@next:
    lda $00
    beq @done
    lda $0100,x
    bmi @keep
    sta $2250
@keep:
    lda $0101,x
    sta $2251
    lda $0102,x
    sta $2252
    lda $0103,x
    sta $2253
    lda $0104,x
    sta $2254
    lda $2306
    sta $0400,y
    lda $2307
    sta $0401,y
    lda $2308
    sta $0402,y
    lda $2309
    sta $0403,y
    lda $230A
    sta $0404,y
    lda $230B
    sta $0405,y
    inx
    inx
    inx
    inx
    inx
    iny
    iny
    iny
    iny
    iny
    iny
    dec $00
    bra @next
@done:
    SA1_DONE

; 2: operations of 4 bytes: 1 a b c: VDA = cba; 2 a: $2258 = a; 3: read
; $230C then $230D, both bytes to the results; 0: end.
sa1_bits:
    SA1_START
    ldx #$0000
    ldy #$0000
@next:
    lda $0100,x
    beq @done
    cmp #$01
    bne @not_vda
    lda $0101,x
    sta $2259
    lda $0102,x
    sta $225A
    lda $0103,x
    sta $225B
    bra @step
@not_vda:
    cmp #$02
    bne @read
    lda $0101,x
    sta $2258
    bra @step
@read:
    lda $230C
    sta $0500,y
    lda $230D
    sta $0501,y
    iny
    iny
@step:
    inx
    inx
    inx
    inx
    bra @next
@done:
    SA1_DONE

; 3: DCNT = $02, CDMA = $03, DDA = $0300; rows 0-7 through $2240-$2247,
; rows 8-15 through $2248-$224F.
sa1_cc2:
    SA1_START
    lda $02
    sta $2230
    lda $03
    sta $2231
    lda #$00
    sta $2235
    lda #$03
    sta $2236
    lda #$00
    sta $2237
    ldx #$0000
@first:                             ; rows 0-7: the first half of BRF
    ldy #$0000
@first_pixel:
    lda $0100,x
    sta $2240,y
    inx
    iny
    cpy #$0008
    bne @first_pixel
    cpx #$0040
    bne @first
@second:                            ; rows 8-15: the second half
    ldy #$0000
@second_pixel:
    lda $0100,x
    sta $2248,y
    inx
    iny
    cpy #$0008
    bne @second_pixel
    cpx #$0080
    bne @second
    stz $2230
    SA1_DONE

; 4
sa1_dcnt:
    SA1_START
    lda $00
    sta $2230
    SA1_DONE

; 5: the S-CPU's vectors from $04-$07, then SCNT.
sa1_signal:
    SA1_START
    ldx $04
    stx $220C
    ldx $06
    stx $220E
    lda $00
    sta $2209
    SA1_DONE

; 6: IRQ and NMI enabled; waits until $24 events have come.
sa1_wait_irq:
    SA1_START
    stz $20
    stz $21
    lda #$90
    sta $220A               ; CIE: IRQ and NMI from the S-CPU
    cli
@wait:
    wai
    lda $20
    clc
    adc $21
    cmp $24
    bcc @wait
    SA1_DONE

; 7
sa1_irq:
    pha
    lda $2301               ; CFR
    sta $22
    inc $20
    lda #$80
    sta $220B               ; CIC: IRQ
    pla
    rti

; 8
sa1_nmi:
    pha
    lda $2301
    sta $23
    inc $21
    lda #$10
    sta $220B               ; CIC: NMI
    pla
    rti

; 9: the timer's IRQ, three times; H/V counters latched at each.
sa1_timer:
    SA1_START
    stz $20
    stz $21
    lda $02
    sta $2210
    ldx $03
    stx $2212
    ldx $05
    stx $2214
    sta $2211               ; counters to 0
    lda #$40
    sta $220A               ; CIE: timer
    ldy #$0000
    cli
@wait:
    wai
    lda $2302               ; latch H and V
    sta $0040,y
    lda $2303
    sta $0041,y
    lda $2304
    sta $0042,y
    lda $2305
    sta $0043,y
    iny
    iny
    iny
    iny
    lda $20
    cmp #$03
    bcc @wait
    sei
    stz $220A
    SA1_DONE

sa1_timer_irq:
    pha
    inc $20
    lda #$40
    sta $220B
    pla
    rti

; 10
sa1_dma:
    SA1_START
    lda $02
    sta $2230
    lda $03
    sta $2232
    lda $04
    sta $2233
    lda $05
    sta $2234
    ldx $09
    stx $2238
    lda $06
    sta $2235
    lda $0B
    cmp #$36
    beq @via_2236
    lda $07
    sta $2236
    lda $08
    sta $2237
    bra @end
@via_2236:
    lda $08
    sta $2237
    lda $07
    sta $2236
@end:
    SA1_DONE

; 11: a loop of BW-RAM traffic and arithmetic that never ends.
sa1_spin:
    SA1_START
    lda #$80
    sta $2226               ; (S-CPU only; ignored here)
    sta $2227               ; CBWE
    ldx #$0000
@loop:
    lda $400000,x
    inc a
    sta $400000,x
    stx $2251
    stx $2253
    lda $2306
    sta $30
    inx
    bra @loop
