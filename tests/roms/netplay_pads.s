; Folds both pads into a WRAM checksum every frame, so that one different
; input changes every later frame's state. NMI and the joypad auto read are on;
; after each vertical blank, once the auto read is done:
;   $0300  c = (c * 5 + pad 1) xor (pad 2 with its bytes swapped)  (16 bits)
;   $0302  frames handled (16 bits)
.include "header.inc"
.p816
.smart -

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
    stz $0300
    stz $0301
    stz $0302
    stz $0303
    lda #$81
    sta $4200                       ; NMI and auto joypad read
main:
    wai
@busy:
    lda $4212                       ; wait for the auto read to finish
    lsr
    bcs @busy
    rep #$20
    .a16
    lda $0300
    asl
    asl
    clc
    adc $0300
    clc
    adc $4218
    sta $0300
    lda $421A
    xba
    eor $0300
    sta $0300
    inc $0302
    sep #$20
    .a8
    bra main

nmi:
    sep #$20
    pha
    lda $4210
    pla
    rti

CART_HEADER "ARDENFALL NETPLAY PAD", $20, $00, $08, $00, $33, $00, $FFFF, $0000

.segment "VECTORS"
    .word 0, 0, 0, 0, 0, nmi, 0, 0
    .word 0, 0, 0, 0, 0, nmi, reset, 0
