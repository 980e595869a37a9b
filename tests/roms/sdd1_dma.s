; S-DD1 test cartridge (chip byte $43, maker $33): routines that expand a
; compressed block the test places at ROM offset $8000, i.e. $C0:8000. WRAM
; $0000-$0001 holds the byte count. The table at $8000 lists the entries.
.include "header.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr dma_to_vram       ; 0
    .addr stream_to_wram    ; 1

; 0: channel 2 moves the block into VRAM from word 0, the decompressor armed
; for it through $4800/$4801.
dma_to_vram:
    php
    sep #$20
    rep #$10
    lda #$80                ; VMAIN: step after the high byte
    sta $2115
    ldx #$0000
    stx $2116
    lda #$01                ; mode 1, A to B, incrementing
    sta $4320
    lda #$18
    sta $4321
    ldx #$8000
    stx $4322
    lda #$C0
    sta $4324
    ldx $00
    stx $4325
    lda #$04
    sta $4800
    sta $4801
    sta $420B
    plp
    rts

; 1: channel 1's registers name the block and its size; with the channel
; armed, reads of $C0:8000 stream it into WRAM $7E:2000.
stream_to_wram:
    php
    sep #$20
    rep #$10
    ldx #$8000
    stx $4312
    lda #$C0
    sta $4314
    ldx $00
    stx $4315
    lda #$02
    sta $4800
    sta $4801
    ldx #$0000
@loop:
    lda $C08000
    sta $7E2000,x
    inx
    cpx $00
    bne @loop
    plp
    rts

reset:
    sei
    clc
    xce
@idle:
    bra @idle

CART_HEADER "ARDENFALL SDD1 TEST  ", $22, $43, $09, $00, $33, $00, $EDCB, $1234

.segment "VECTORS"
    .res 28, $00
    .word reset                     ; $FFFC
    .word $0000
