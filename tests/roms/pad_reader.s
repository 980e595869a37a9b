; Reads the controllers every frame the way games do and leaves what it saw in
; WRAM. NMI and the joypad auto read are on ($4200 = $81); after each vertical
; blank the program waits for the auto read to finish, then:
;   $0200-$0207  $4218-$421F (auto-read words of both ports, data 1 and 2)
;   $0208/$0209  $4016/$4017 read while the latch is high (bit 1 set = multitap)
;   $0210 + $10 * pair + 8 * port: a manual read after the latch ($4016 = 1,
;                then 0), pair 0 with both select lines ($4201 bits 6, 7) high,
;                pair 1 with both low. Each holds the data-1 word, the
;                data-2 word (16 reads, the first bit in bit 15, as in $4218)
;                and the 17th read's bits 0-1 (what follows the 16 bits).
;   $0230-$0237  $4218-$421F of the first auto read, before the program ever
;                wrote $4201 (the select lines as they come out of reset)
;   $023F        frames handled
.include "header.inc"
.p816
.smart -

.zeropage
d1:     .res 2
d2:     .res 2
count:  .res 1

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$10
    .i16
    ldx #$1FFF
    txs
    sep #$30
    .a8
    .i8
    lda #$80
    sta $2100                       ; forced blank
    stz $0240                       ; first auto read not stored yet
    lda #$81
    sta $4200                       ; NMI and auto joypad read
main:
    wai
@busy:
    lda $4212                       ; wait for the auto read to finish
    lsr
    bcs @busy
    ldx #0
@copy:
    lda $4218,x
    sta $0200,x
    inx
    cpx #8
    bne @copy
    lda $0240
    bne @manual
    inc $0240
    ldx #0
@first:
    lda $0200,x
    sta $0230,x
    inx
    cpx #8
    bne @first
@manual:
    lda #1
    sta $4016                       ; latch high
    lda $4016
    sta $0208
    lda $4017
    sta $0209
    stz $4016                       ; latch low: the pads hold their bits
    lda #$FF                        ; select lines high: first pair
    sta $4201
    ldx #0
    ldy #$10
    jsr read_port
    ldx #1
    ldy #$18
    jsr read_port
    lda #$3F                        ; select lines low: second pair
    sta $4201
    ldx #0
    ldy #$20
    jsr read_port
    ldx #1
    ldy #$28
    jsr read_port
    lda #$FF                        ; back high for the next auto read
    sta $4201
    inc $023F
    bra main

; Shifts 16 bits out of the port at $4016 + X, data 1 (bit 0) and data 2
; (bit 1) at once, then reads once more; stores the five bytes at $0200 + Y.
read_port:
    lda #16
    sta count
@bit:
    lda $4016,x
    lsr
    rol d1
    rol d1+1
    lsr
    rol d2
    rol d2+1
    dec count
    bne @bit
    lda d1
    sta $0200,y
    lda d1+1
    sta $0201,y
    lda d2
    sta $0202,y
    lda d2+1
    sta $0203,y
    lda $4016,x
    and #3
    sta $0204,y
    rts

nmi:
    sep #$20
    pha
    lda $4210
    pla
    rti

CART_HEADER "ARDENFALL PAD READER ", $20, $00, $08, $00, $33, $00, $FFFF, $0000

.segment "VECTORS"
    .word 0, 0, 0, 0, 0, nmi, 0, 0
    .word 0, 0, 0, 0, 0, nmi, reset, 0
