; Programs for frame-level picture checks that every frame driver must pass,
; LoROM, bank $00. A test stores the program number at $1FF0 before the first
; frame; the reset and NMI handlers dispatch on it. Every program sets up its
; picture in forced blank, turns the screen on, enables NMI and idles.
;   0 oam_reload     the OAM port is set to sprite 0 once; each NMI writes
;                    sprite 0 (8x8, white) at X = 2 x frame count, Y = 16
;                    through $2104 without setting the address again
;   1 hdma_vblank    BG1 (mode 0) shows a white column every 8 pixels; each
;                    NMI sets BG1HOFS to 0, while HDMA channel 0 sets it to 4
;                    for line 1 and back to 0 for line 2
;   2 mosaic_origin  BG1 (mode 0) white on odd BG lines, black on even ones,
;                    vertical mosaic of 2 set again in every NMI
;   3 status_flags   128 sprites on lines 1-8 (OAM left at zero); each NMI
;                    stores STAT77 at $0320 + n and STAT78 at $0340 + n
;                    (n = NMI count, from 1); the fourth NMI forces blank
.include "header.inc"
.p816
.smart +

SELECT = $1FF0
COUNT  = $0310

.segment "CODE"
reset:
    NATIVE_START
    lda #$80
    sta $2100
    stz COUNT
    lda SELECT
    asl
    tax
    jmp (main_table,x)

idle:
    bra idle

; Screen on at full brightness, NMI on, then idle.
screen_on:
    lda #$0F
    sta $2100
    lda #$80
    sta $4200
    bra idle

; White at CGRAM index A.
.macro WHITE_AT index
    lda #index
    sta $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122
.endmacro

; BG1 of mode 0: map at word $0400 filled with tile 1, characters at 0.
bg1_tile1_map:
    stz $2105
    lda #$04
    sta $2107
    stz $210B
    lda #$01
    sta $212C
    lda #$80
    sta $2115
    stz $2116
    lda #$04
    sta $2117
    rep #$10
    ldx #1024
:   lda #$01
    sta $2118
    stz $2119
    dex
    bne :-
    sep #$10
    WHITE_AT 1
    rts

; The eight rows of 2bpp tile 1 (VRAM word 8), plane 0 from `rows`, by X.
.macro TILE1_ROWS rows
    lda #$80
    sta $2115
    lda #$08
    sta $2116
    stz $2117
    ldx #0
:   lda rows,x
    sta $2118
    stz $2119
    inx
    cpx #8
    bne :-
.endmacro

oam_reload:
    lda #$80
    sta $2115
    stz $2116
    stz $2117
    ldx #8
:   lda #$FF                        ; 4bpp tile 0: pixel 1 everywhere
    sta $2118
    stz $2119
    dex
    bne :-
    WHITE_AT 129
    stz $2102
    stz $2103
    ldx #128
:   stz $2104                       ; X
    lda #240
    sta $2104                       ; Y: below the picture
    stz $2104
    stz $2104
    dex
    bne :-
    ldx #32
:   stz $2104
    dex
    bne :-
    stz $2102                       ; the port at sprite 0, never set again
    stz $2103
    stz $2101
    lda #$01
    sta $2105
    lda #$10
    sta $212C
    jmp screen_on

nmi_oam:
    inc COUNT
    lda COUNT
    asl
    sta $2104                       ; X
    lda #16
    sta $2104                       ; Y
    stz $2104
    stz $2104
    rts

column_rows:
    .byte $80, $80, $80, $80, $80, $80, $80, $80

hdma_vblank:
    jsr bg1_tile1_map
    TILE1_ROWS column_rows
    lda #$02                        ; mode 2: the register twice
    sta $4300
    lda #$0D
    sta $4301
    lda #<hofs_table
    sta $4302
    lda #>hofs_table
    sta $4303
    stz $4304
    lda #$01
    sta $420C
    jmp screen_on

nmi_hofs:
    stz $210D
    stz $210D
    lda #$01
    sta $420C
    rts

hofs_table:
    .byte $01, 4, 0
    .byte $01, 0, 0
    .byte $00

odd_rows:
    .byte $00, $FF, $00, $FF, $00, $FF, $00, $FF

mosaic_origin:
    jsr bg1_tile1_map
    TILE1_ROWS odd_rows
    lda #$11
    sta $2106
    jmp screen_on

nmi_mosaic:
    lda #$11
    sta $2106
    rts

status_flags:
    lda #$01
    sta $2105
    lda #$10
    sta $212C
    jmp screen_on

nmi_status:
    inc COUNT
    ldx COUNT
    cpx #$10
    bcs :+
    lda $213E
    sta $0320,x
    lda $213F
    sta $0340,x
:   cpx #4
    bne :+
    lda #$8F
    sta $2100
:   rts

nmi_handler:
    rep #$30
    pha
    phx
    sep #$30
    lda SELECT
    asl
    tax
    jsr (nmi_table,x)
    rep #$30
    plx
    pla
    rti

irq_handler:
    rti

main_table:
    .addr oam_reload
    .addr hdma_vblank
    .addr mosaic_origin
    .addr status_flags

nmi_table:
    .addr nmi_oam
    .addr nmi_hofs
    .addr nmi_mosaic
    .addr nmi_status

CART_HEADER "ARDENFALL PPU FRAMES ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
