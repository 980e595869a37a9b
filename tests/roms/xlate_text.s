; Text for the translation patcher, in a byte code of our own: $00 space,
; $01-$1A A-Z, $1B ! $1C . $1D , $1E ', and $1F n an accented capital drawn
; with tile $20 + n (1 E acute, 2 E grave, 3 A grave, 4 C cedilla, 5 E
; circumflex). Tile n is the picture of code n; the font (1 bit a pixel,
; 8 bytes a tile, tiles $00-$25) lies at file offset $0060.
; At boot the font goes into VRAM as 2-bit tiles at word $0000, the string at
; $0040 into work RAM at $7E1000, and the string at $0050 into the tile map
; of BG1 (word $0400) once, at row 12, column 2, as tile numbers. Each NMI
; draws the ROM string at $0020 at row 4 and the work-RAM string at row 8,
; 16 cells each (blank cells after the text).
.include "header.inc"
.p816
.smart +

.charmap ' ', $00
.charmap 'A', $01
.charmap 'B', $02
.charmap 'C', $03
.charmap 'D', $04
.charmap 'E', $05
.charmap 'F', $06
.charmap 'G', $07
.charmap 'H', $08
.charmap 'I', $09
.charmap 'J', $0A
.charmap 'K', $0B
.charmap 'L', $0C
.charmap 'M', $0D
.charmap 'N', $0E
.charmap 'O', $0F
.charmap 'P', $10
.charmap 'Q', $11
.charmap 'R', $12
.charmap 'S', $13
.charmap 'T', $14
.charmap 'U', $15
.charmap 'V', $16
.charmap 'W', $17
.charmap 'X', $18
.charmap 'Y', $19
.charmap 'Z', $1A
.charmap '!', $1B
.charmap '.', $1C
.charmap ',', $1D
.charmap $27, $1E

WRAM_TEXT = $1000
CELLS = $0010                       ; cells left in the row being drawn
TILEMAP = $0400
ROW1 = TILEMAP + 4 * 32 + 2
ROW2 = TILEMAP + 8 * 32 + 2
ROW3 = TILEMAP + 12 * 32 + 2
FONT_TILES = $26

.segment "CODE"
    .res 32, $EA
rom_text:                           ; $0020
    .byte "A SWORD IS HERE "
    .res 16, $EA
wram_text_source:                   ; $0040
    .assert * - $8000 = $0040, error, "layout"
    .byte "GOOD MORNING ALL"
vram_text:                          ; $0050
    .byte "GAME SAVED   "
vram_text_end:
    .res 3, $EA
font:
    .assert * - $8000 = $0060, error, "the font lies at $0060"
    .byte $00, $00, $00, $00, $00, $00, $00, $00  ; $00 space
    .byte $38, $44, $44, $7C, $44, $44, $44, $00  ; $01 A
    .byte $78, $44, $44, $78, $44, $44, $78, $00  ; $02 B
    .byte $38, $44, $40, $40, $40, $44, $38, $00  ; $03 C
    .byte $78, $44, $44, $44, $44, $44, $78, $00  ; $04 D
    .byte $7C, $40, $40, $78, $40, $40, $7C, $00  ; $05 E
    .byte $7C, $40, $40, $78, $40, $40, $40, $00  ; $06 F
    .byte $38, $44, $40, $5C, $44, $44, $3C, $00  ; $07 G
    .byte $44, $44, $44, $7C, $44, $44, $44, $00  ; $08 H
    .byte $38, $10, $10, $10, $10, $10, $38, $00  ; $09 I
    .byte $1C, $08, $08, $08, $08, $48, $30, $00  ; $0A J
    .byte $44, $48, $50, $60, $50, $48, $44, $00  ; $0B K
    .byte $40, $40, $40, $40, $40, $40, $7C, $00  ; $0C L
    .byte $44, $6C, $54, $54, $44, $44, $44, $00  ; $0D M
    .byte $44, $64, $54, $4C, $44, $44, $44, $00  ; $0E N
    .byte $38, $44, $44, $44, $44, $44, $38, $00  ; $0F O
    .byte $78, $44, $44, $78, $40, $40, $40, $00  ; $10 P
    .byte $38, $44, $44, $44, $54, $48, $34, $00  ; $11 Q
    .byte $78, $44, $44, $78, $50, $48, $44, $00  ; $12 R
    .byte $3C, $40, $40, $38, $04, $04, $78, $00  ; $13 S
    .byte $7C, $10, $10, $10, $10, $10, $10, $00  ; $14 T
    .byte $44, $44, $44, $44, $44, $44, $38, $00  ; $15 U
    .byte $44, $44, $44, $44, $44, $28, $10, $00  ; $16 V
    .byte $44, $44, $44, $54, $54, $54, $28, $00  ; $17 W
    .byte $44, $44, $28, $10, $28, $44, $44, $00  ; $18 X
    .byte $44, $44, $28, $10, $10, $10, $10, $00  ; $19 Y
    .byte $7C, $04, $08, $10, $20, $40, $7C, $00  ; $1A Z
    .byte $10, $10, $10, $10, $10, $00, $10, $00  ; $1B !
    .byte $00, $00, $00, $00, $00, $30, $30, $00  ; $1C .
    .byte $00, $00, $00, $00, $30, $10, $20, $00  ; $1D ,
    .byte $10, $10, $20, $00, $00, $00, $00, $00  ; $1E '
    .res 8, $FF                     ; $1F: the accent prefix has no picture
    .byte $AA, $55, $AA, $55, $AA, $55, $AA, $55  ; $20: no code draws it
    .byte $08, $10, $7C, $40, $78, $40, $7C, $00  ; $21 É
    .byte $20, $10, $7C, $40, $78, $40, $7C, $00  ; $22 È
    .byte $20, $10, $38, $44, $7C, $44, $44, $00  ; $23 À
    .byte $38, $44, $40, $44, $38, $10, $30, $00  ; $24 Ç
    .byte $10, $28, $7C, $40, $78, $40, $7C, $00  ; $25 Ê

reset:
    NATIVE_START
    rep #$10
    lda #$80
    sta $2100                       ; forced blank
    stz $2105                       ; mode 0
    lda #TILEMAP >> 8
    sta $2107                       ; BG1 map at word $0400, 32x32
    stz $210B                       ; BG1 tiles at word 0
    lda #$FF                        ; scroll up a line: the picture's first
    sta $210E                       ; line is the map's first
    lda #$03
    sta $210E
    lda #$01
    sta $212C                       ; BG1 on the main screen
    stz $212D
    stz $2130
    stz $2131
    stz $2121                       ; colour 0 black, colour 1 white
    stz $2122
    stz $2122
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122
    lda #$80
    sta $2115                       ; step after the high byte
    ldx #$0000
    stx $2116
:   lda font,x                      ; plane 0 from the font, plane 1 clear
    sta $2118
    stz $2119
    inx
    cpx #FONT_TILES * 8
    bne :-
    ldx #$0000
:   lda wram_text_source,x
    sta WRAM_TEXT,x
    inx
    cpx #16
    bne :-
    ldx #ROW3
    stx $2116
    ldx #$0000
:   lda vram_text,x
    sta $2118
    stz $2119
    inx
    cpx #vram_text_end - vram_text
    bne :-
    lda #$0F
    sta $2100
    lda #$80
    sta $4200                       ; NMI on
@idle:
    wai
    bra @idle

; The string at X, Y bytes long, as 16 cells from the VRAM address set.
draw:
    lda #16
    sta CELLS
@next:
    cpy #0
    beq @pad
    lda a:$0000,x
    inx
    dey
    cmp #$1F
    bne @cell
    lda a:$0000,x
    inx
    dey
    clc
    adc #$20
@cell:
    sta $2118
    stz $2119
    dec CELLS
    bne @next
    rts
@pad:
    stz $2118
    stz $2119
    dec CELLS
    bne @pad
    rts

nmi:
    rep #$30
    pha
    phx
    phy
    sep #$20
    lda $4210                       ; acknowledge
    lda #$80
    sta $2115
    ldx #ROW1
    stx $2116
    ldx #rom_text
    ldy #16
    jsr draw
    ldx #ROW2
    stx $2116
    ldx #WRAM_TEXT
    ldy #16
    jsr draw
    rep #$30
    ply
    plx
    pla
    rti

CART_HEADER "ARDENFALL XLATE TEST ", $20, $00, $08, $00, $33, $00, $FFFF, $0000
VECTORS_NMI_IRQ_RESET nmi, 0, reset
