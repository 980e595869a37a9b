; A backdrop that flashes, for the flash guard: no layer is on, so the whole
; picture is CGRAM colour 0, which each NMI sets from a table by the NMI
; count: black, black to white and back (a flash going back inside the
; hold it arms), a fade, channel changes that cancel out, then magenta for
; good. The count (16 bits at $0300) and its copy at $0302 keep the work RAM
; changing every frame.
.include "header.inc"
.p816
.smart +

COUNT = $0300

.segment "CODE"
reset:
    NATIVE_START
    lda #$80
    sta $2100                       ; forced blank
    stz $2105                       ; mode 0
    stz $212C                       ; no layer on the main screen
    stz $212D
    stz $2130
    stz $2131                       ; no colour math
    rep #$20
    stz COUNT
    stz COUNT + 2
    sep #$20
    jsr set_colour
    lda #$0F
    sta $2100                       ; screen on, full brightness
    lda #$80
    sta $4200                       ; NMI on
@idle:
    wai
    bra @idle

; CGRAM colour 0 from the table entry of min(COUNT, last).
set_colour:
    rep #$30
    lda COUNT
    cmp #(table_end - table) / 2 - 1
    bcc :+
    lda #(table_end - table) / 2 - 1
:   asl
    tax
    sep #$20
    stz $2121
    lda table,x
    sta $2122
    lda table + 1,x
    sta $2122
    sep #$30
    rts

nmi:
    PUSH_A16
    phx
    phy
    phb
    phd
    sep #$20
    lda $4210                       ; acknowledge
    rep #$20
    inc COUNT
    lda COUNT
    sta COUNT + 2
    sep #$20
    jsr set_colour
    rep #$30
    pld
    plb
    ply
    plx
    PULL_A16_RTI

.define GREY(v) ((v) | ((v) << 5) | ((v) << 10))
.define RGB(r, g, b) ((r) | ((g) << 5) | ((b) << 10))

table:
    .repeat 10
    .word $0000                     ; 0-9: black
    .endrep
    .repeat 4
    .word $7FFF                     ; 10-13: white
    .endrep
    .word $0000                     ; 14: back to black
    .repeat 3
    .word $7FFF                     ; 15-17: white again, inside the hold
    .endrep
    .repeat 3
    .word $0000                     ; 18-20
    .endrep
    .repeat 20, i
    .word GREY(i + 1)               ; 21-40: a fade up
    .endrep
    .repeat 10
    .word GREY(20)                  ; 41-50
    .endrep
    .word RGB(26, 20, 14)           ; 51: red up, blue down by as much
    .word RGB(31, 20, 9)            ; 52
    .word RGB(14, 20, 26)           ; 53: the other way
    .word GREY(20)                  ; 54
    .repeat 6
    .word RGB(31, 0, 0)             ; 55-60: red
    .endrep
    .word RGB(0, 0, 31)             ; 61: blue, as bright
    .word RGB(31, 0, 31)            ; 62 on: magenta
table_end:

CART_HEADER "ARDENFALL FLASH TEST ", $20, $00, $08, $00, $33, $00, $FFFF, $0000
VECTORS_NMI_IRQ_RESET nmi, 0, reset
