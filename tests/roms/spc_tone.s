; Uploads an SPC700 program through the APU ports with the IPL protocol and
; starts it: voice 0 plays a looped 16-sample square wave (8 samples high, 8
; low) at pitch $0400, that is 32,040 x 1/4 / 16 = 500.625 Hz.
.include "header.inc"
.p816
.smart -

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    sep #$20
    .i16
    .a8
    ldx #$1FFF
    txs
    lda #$80
    sta $2100                       ; forced blank
@ready:
    lda $2140
    cmp #$AA
    bne @ready
    lda $2141
    cmp #$BB
    bne @ready
    ldx #$0200
    stx $2142                       ; destination
    lda #$01
    sta $2141
    lda #$CC
    sta $2140
@ack:
    cmp $2140
    bne @ack
    ldx #$0000
@byte:
    lda spc_image,x
    sta $2141
    txa
    sta $2140
@echo:
    cmp $2140
    bne @echo
    inx
    cpx #spc_size
    bne @byte
    ldx #$0200
    stx $2142                       ; entry
    stz $2141
    lda #<(spc_size + 1)
    sta $2140
@started:
    cmp $2140
    bne @started
@idle:
    bra @idle

nmi:
    rti

.segment "RODATA"
; SPC700 program at $0200: MOV $F2,#reg / MOV $F3,#value pairs, then BRA $.
spc_image:
.macro dspw reg, val
    .byte $8F, reg, $F2, $8F, val, $F3
.endmacro
    dspw $6C, $20                   ; FLG: unmuted, echo writes off
    dspw $0C, $7F                   ; main volume
    dspw $1C, $7F
    dspw $2C, $00                   ; echo volume
    dspw $3C, $00
    dspw $4D, $00                   ; no echo, noise or pitch modulation
    dspw $3D, $00
    dspw $2D, $00
    dspw $5D, $03                   ; sample directory at $0300
    dspw $00, $7F                   ; voice 0 volume
    dspw $01, $7F
    dspw $02, $00                   ; pitch $0400
    dspw $03, $04
    dspw $04, $00                   ; sample 0
    dspw $05, $00                   ; ADSR off: direct gain
    dspw $07, $7F
    dspw $5C, $00                   ; key off none
    dspw $4C, $01                   ; key on voice 0
    .byte $2F, $FE                  ; BRA $
    .res $0100 - (* - spc_image), $00
    .byte $04, $03, $04, $03        ; directory: start and loop $0304
    .byte $B3                       ; BRR: range 11, filter 0, loop, end
    .byte $77, $77, $77, $77, $88, $88, $88, $88
spc_size = * - spc_image

CART_HEADER "ARDENFALL SPC TONE   ", $20, $00, $08, $00, $33, $00, $FFFF, $0000

.segment "VECTORS"
    .word 0, 0, 0, 0, 0, nmi, 0, 0
    .word 0, 0, 0, 0, 0, 0, reset, 0
