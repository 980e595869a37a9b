; A 4 MiB HiROM image of ours with the game's layout where the game layer
; reaches into it: routines at the addresses it hooks or calls, the tables it
; reads, and the bytes its patches restore at their offsets. Mostly zeros.
;
; As a program it plays a small "room": mode 1 with 16x16 tiles, a room map of
; 64 x 32 cells in bank $7F, the game in gameplay, the camera moving right one
; pixel a frame and the room changing from 1 to 5 at frame 120. Its sound
; driver (zeph_spc_driver.inc) is uploaded by the first call of a sound
; routine, which then sets WRAM $0E4B.
;
; Logs written for the tests (bank $7F, after the room map):
;   $7F:EFFB  $A5 once the sound driver runs
;   $7F:EFFC  the sound driver's last command counter
;   $7F:EFFE  index of the next sound-call entry (bytes)
;   $7F:F000  sound calls: A, Y, routine (three words each)
;   $7F:E000  ring-menu loop: radius and angle per pass
.p816
.include "header.inc"

; The game's own program keeps a room map whose tiles differ from what it
; writes into the tilemap (palette 1, grey, over palette 0, green), so that
; which of the two a picture shows can be seen.
.ifdef GAME_HEADER_TITLE
ROOM_BG1_TILE = $0402
.else
ROOM_BG1_TILE = $0002
.endif

; Pads from inside a block that starts at `origin` (its first label `base`)
; up to the address `target`: with NOPs in code, with zeros in data.
.macro AT base, origin, target
    .res (target) - (origin) - (* - base), $EA
.endmacro
.macro ZAT base, origin, target
    .res (target) - (origin) - (* - base), $00
.endmacro

; ---------------------------------------------------------------------------
; Bank $80

.segment "JUKEBOX80A"                   ; $80:8207, $80:8211: JSL $8C:81FD
j80a:
    .byte $22, $FD, $81, $8C
    ZAT j80a, $8207, $8211
    .byte $22, $FD, $81, $8C

.segment "IDLE"                         ; $80:858F: wait for the next frame
idle:
    lda a:$0300
    beq idle
    jmp frame_body

.segment "NMI"                          ; $80:867A: the NMI handler
nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    phb
    phd
    sep #$20
    .a8
    lda #$00
    pha
    plb
    lda a:$4210
    lda a:$010E
    sta a:$210D
    lda a:$010F
    sta a:$210D
    lda a:$0110
    sta a:$210E
    lda a:$0111
    sta a:$210E
    lda a:$0112
    sta a:$210F
    lda a:$0113
    sta a:$210F
    lda a:$0114
    sta a:$2110
    lda a:$0115
    sta a:$2110
.ifdef GAME_HEADER_TITLE
    jsr scene_nmi
.endif
    lda #$01
    sta a:$0300
    rep #$30
    .a16
    pld
    plb
    ply
    plx
    pla
    rti

.segment "SPRLIMITS"                    ; the game's sprite culling limits
spr:
    .byte $B0, $03                      ; $9053
    ZAT spr, $9053, $9130
    .word $FFF9                         ; -7
    ZAT spr, $9053, $9135
    .word 256
    ZAT spr, $9053, $91E1
    .byte $24, $17, $10
    ZAT spr, $9053, $920F
    .word $FFF1                         ; -15
    ZAT spr, $9053, $9214
    .word 256
    ZAT spr, $9053, $92CB
    .byte $24, $17, $10

.segment "SPRTILE"                      ; $80:A4FB: the game's 16x16 tile copy
    .a8
    php
    sep #$20
    lda #$5A
    sta a:$0310
    plp
    jmp $A7F9
.segment "SPRTILEEND"                   ; $80:A7F9
    rtl

.segment "JUKEBOX80B"                   ; $80:DDB9, $80:DE41
j80b:
    .byte $22, $FD, $81, $8C
    ZAT j80b, $DDB9, $DE41
    .byte $22, $FD, $81, $8C

.segment "CODE"                         ; $80:E000
reset:
    sei
    clc
    xce
    rep #$30
    .a16
    .i16
    ldx #$1FF0
    txs
    lda #$0000
    tcd
    sep #$20
    .a8
    lda #$00
    pha
    plb
    lda #$80
    sta a:$2100                         ; forced blank
    stz a:$4200
    lda #$31
    sta a:$2105                         ; mode 1, BG1 and BG2 16x16
    lda #$20
    sta a:$2107                         ; BG1 map at $2000
    lda #$24
    sta a:$2108                         ; BG2 map at $2400
    lda #$28
    sta a:$2109                         ; BG3 map at $2800
    stz a:$210B                         ; BG1 and BG2 characters at 0
    lda #$03
    sta a:$212C                         ; BG1 and BG2 on the main screen
    lda #$80
    sta a:$2115                         ; VRAM: word steps after the high byte
    ; Characters 2, 3, 18 and 19: solid colour 1.
    ldx #$0020
    jsr solid_pair
    ldx #$0120
    jsr solid_pair
    ; BG1 map: the 16x16 tile 2 everywhere; BG2 map: tile 0 (blank).
    ldx #$2000
    stx a:$2116
    rep #$20
    .a16
    ldy #$0400
@bg1:
    lda #$0002
    sta a:$2118
    dey
    bne @bg1
    ldy #$0400
@bg2:
    stz a:$2118
    dey
    bne @bg2
    sep #$20
    .a8
    ; Colours: 0 black, 1 green, 16-31 greys (a room's palettes loaded).
    stz a:$2121
    stz a:$2122
    stz a:$2122
    lda #$E0
    sta a:$2122
    lda #$03
    sta a:$2122
    lda #16
    sta a:$2121
    ldx #$0010
@grey:
    lda #$21
    sta a:$2122
    lda #$04
    sta a:$2122
    dex
    bne @grey
    ; The room: in gameplay, room 1, a 64 x 32 map of one metatile.
    rep #$20
    .a16
    lda #$0003
    sta a:$0B29
    lda #$0001
    sta a:$0ADB
    lda #$0040
    sta a:$08EE
    lda #$0020
    sta a:$08F0
    lda #$0080
    sta a:$0F46
    lda #$0100
    sta a:$010E
    sta a:$0112
    stz a:$0110
    stz a:$0114
    lda #$1000
    sta a:$0F3E
    sta a:$0F40
    lda #$0180
    sta a:$101A
    lda #$0060
    sta a:$101C
    lda #ROOM_BG1_TILE
    sta f:$7F8000                       ; metatile: BG1 tile 2, BG2 void
    lda #$A800
    sta f:$7F8002
    ldx #$0000
@map:
    lda #$8000
    sta f:$7F0000,x
    inx
    inx
    cpx #$1000
    bne @map
    sep #$20
    .a8
    lda #$0F
    sta a:$2100                         ; display on
    lda #$81
    sta a:$4200                         ; NMI and the auto joypad read
    jmp idle

; One frame of the "game": the camera moves right, the room changes once.
frame_body:
    .a8
    stz a:$0300
    rep #$20
    .a16
    inc a:$0302
    inc a:$010E
    inc a:$0112
    lda a:$0302
    cmp #120
    bne @same_room
    lda #$0005
    sta a:$0ADB
@same_room:
    sep #$20
    .a8
    jmp idle

; Two characters of solid colour 1 from VRAM word X: plane 0 set, the rest 0.
solid_pair:
    .a8
    .i16
    stx a:$2116
    ldy #$0002
@char:
    phy
    ldy #$0008
@row:
    lda #$FF
    sta a:$2118
    stz a:$2119
    dey
    bne @row
    ldy #$0008
@upper:
    stz a:$2118
    stz a:$2119
    dey
    bne @upper
    ply
    dey
    bne @char
    rts

irq:
    rti

.ifdef GAME_HEADER_TITLE
; Scenes a test asks for through WRAM, read in vertical blank: the word at
; $0320 moves BG1's and BG2's vertical scroll off the camera (a shake); a
; non-zero $0322 turns the picture into a mode-7 plane for good ($0324 says
; it did).
scene_nmi:
    .a8
    .i16
    lda a:$0324
    bne @plane
    lda a:$0322
    beq @shake
    jsr mode7_setup
    lda #$01
    sta a:$0324
@plane:
    stz a:$210D
    stz a:$210D
    stz a:$210E
    stz a:$210E
    rts
@shake:
    rep #$20
    .a16
    lda a:$0110
    clc
    adc a:$0320
    sep #$20
    .a8
    sta a:$210E
    xba
    sta a:$210E
    rep #$20
    .a16
    lda a:$0114
    clc
    adc a:$0320
    sep #$20
    .a8
    sta a:$2110
    xba
    sta a:$2110
    rts

; The mode-7 plane, written in forced blank: tile 0 over the 16 x 14 tiles
; that a plane zoomed in twice shows, tile 0 a checkerboard of 2 x 2 blocks in
; colours 1 (green) and 17 (grey).
mode7_setup:
    .a8
    .i16
    lda #$80
    sta a:$2100
    stz a:$2115                         ; word steps after the low byte
    ldx #$0000
@row:
    stx a:$2116
    ldy #$0010
@cell:
    stz a:$2118
    dey
    bne @cell
    rep #$20
    .a16
    txa
    clc
    adc #$0080
    tax
    sep #$20
    .a8
    cpx #$0800
    bne @row
    lda #$80
    sta a:$2115                         ; word steps after the high byte
    ldx #$0000
    stx a:$2116
@pixel:
    txa
    lsr a
    sta a:$0326
    txa
    lsr a
    lsr a
    lsr a
    lsr a
    eor a:$0326
    and #$01
    beq @grey
    lda #$01
    bra @put
@grey:
    lda #$11
@put:
    sta a:$2119
    inx
    cpx #$0040
    bne @pixel
    stz a:$211A                         ; wrap, no flips
    lda #$80                            ; A = D = 0.5
    sta a:$211B
    stz a:$211B
    stz a:$211C
    stz a:$211C
    stz a:$211D
    stz a:$211D
    sta a:$211E
    stz a:$211E
    stz a:$211F
    stz a:$211F
    stz a:$2120
    stz a:$2120
    lda #$07
    sta a:$2105
    lda #$01
    sta a:$212C                         ; BG1 alone
    lda #$0F
    sta a:$2100
    rts
.endif

.include "zeph_spc_driver.inc"

; Uploads the sound driver through the IPL to $0900 and starts it (from any
; bank, 8-bit A, 16-bit index): the driver's command counter begins at the
; IPL's last one; $7F:EFFB and WRAM $0E4B say that the driver runs. Without
; an IPL answering, nothing.
upload_driver:
    .a8
    .i16
    ldy #$0000
@ready0:
    dey
    beq @gone
    lda a:$2140
    cmp #$AA
    bne @ready0
@ready1:
    lda a:$2141
    cmp #$BB
    bne @ready1
    ldx #SPC_BASE
    stx a:$2142
    lda #$01
    sta a:$2141
    lda #$CC
    sta a:$2140
@kick:
    cmp a:$2140
    bne @kick
    ldx #$0000
@byte:
    lda f:spc_driver,x
    sta a:$2141
    txa
    sta a:$2140
@echo:
    cmp a:$2140
    bne @echo
    inx
    cpx #SPC_DRIVER_SIZE
    bne @byte
    ldx #SA(spc_entry)
    stx a:$2142
    stz a:$2141
    lda #<(SPC_DRIVER_SIZE + 1)
    sta a:$2140
@started:
    cmp a:$2140
    bne @started
    sta f:$7FEFFC
    lda #$01
    sta a:$0E4B
    lda #$A5
    sta f:$7FEFFB
@gone:
    rtl

.ifdef GAME_HEADER_TITLE
CART_HEADER "ARDENFALL            ", $21, $02, $0C, $03, $00, $00, $A55A, $5AA5
.else
CART_HEADER "ARDENFALL GAME LAYER ", $21, $02, $0C, $03, $00, $00, $A55A, $5AA5
.endif
VECTORS_NMI_IRQ_RESET nmi, irq, reset

; ---------------------------------------------------------------------------
; Banks $01-$0B: tables at file offsets.

.segment "WALKWALLS"                    ; 0x198D0: unpatched
    .res 24, $FF

.segment "SONGS"                        ; 0x19900: the music tables
    .byte 2                             ; b: three record blocks
    .byte 5                             ; n: five songs
    .byte 0
    .faraddr $01A000, $01A100, $01A200  ; 0x19903: blocks 0-2
    .byte 0, 1, 2, 3, 0                 ; 0x1990C: the block of songs 0-4

; A record of a block: length, data address and bank, key.
.macro SONG_RECORD length, address, bank, key
    .word length, address
    .byte bank
    .word key
.endmacro

.segment "SONGDATA"                     ; 0x1A000
songs:
    .word 3                             ; block 0: songs 0 and 4 qualify
    SONG_RECORD 2, $A400, $01, $2EB8
    SONG_RECORD 2, $A400, $01, $2EC0
    SONG_RECORD 4, $A410, $01, $0200
    ZAT songs, $A000, $A100
    .word 2                             ; block 1: song 1 has no $F5
    SONG_RECORD 2, $A400, $01, $2EBA
    SONG_RECORD 2, $A420, $01, $0300
    ZAT songs, $A000, $A200
    .word 2                             ; block 2: song 2's data crosses a bank
    SONG_RECORD 2, $A400, $01, $2EBC
    SONG_RECORD 4, $FFFE, $01, $0300
    ZAT songs, $A000, $A400
    .word $0100                         ; the limit
    ZAT songs, $A000, $A410
    .byte $10, $F5, $00, $00
    ZAT songs, $A000, $A420
    .byte $C8, $C9
.segment "SONGWRAP"                     ; $01:FFFE, continued at $02:8000
    .byte $05, $00
.segment "SONGWRAP2"
    .byte $F5, $00

.segment "DOGSTEP7"                     ; 0x40000 + $0AA2 ($0010)
    .word $1234
    .byte $56

; A tileset block: type, size, data.
.macro TILESET type, size, first
    .byte type
    .word size
    .repeat size, i
        .byte <(first + i)
    .endrepeat
.endmacro

.segment "TILESEEDS"                    ; $C6:0100
    TILESET 0, 16, $10
.segment "TILESEED2"                    ; $C6:174D
    TILESET 3, 8, $40
.segment "TILESEED3"                    ; $C6:19ED: type 5 is not a tileset
    TILESET 5, 8, $60

; ---------------------------------------------------------------------------
; Bank $8C: sound and decompression.

; Appends A, Y and the routine's address to the sound-call log.
.macro LOG_CALL id
    php
    rep #$30
    phx
    pha
    lda f:$7FEFFE
    tax
    pla
    sta f:$7FF000,x
    pha
    tya
    sta f:$7FF002,x
    lda #id
    sta f:$7FF004,x
    txa
    clc
    adc #6
    sta f:$7FEFFE
    pla
    plx
    plp
.endmacro

.segment "SOUND"
    .a16
    .i16
sound:                                  ; $8C:81FD: a song command (A, Y)
    LOG_CALL $81FD
    php
    rep #$10
    sep #$20
    .a8
    ldx #$0001
    jsr send
    plp
    rtl
    .a16
    AT sound, $81FD, $828F
    rep #$30                            ; $8C:828F: play song A
    LOG_CALL $828F
    php
    sep #$20
    .a8
    sta a:$0E4D                         ; the song the game plays
    sta a:$009F                         ; what the driver answers on port 2
    ldx #$0002
    jsr send
    plp
    rtl
    .a16
    AT sound, $81FD, $82E3
    LOG_CALL $82E3                      ; $8C:82E3: sound effect A
    php
    rep #$10
    sep #$20
    .a8
    ldx #$0003
    jsr send
    plp
    rtl

; Sends a command to the sound driver (uploaded first when it is not
; running): A (8-bit) the value, Y the argument, X the kind; waits (bounded)
; for the driver's answer.
send:
    .a8
    .i16
    pha
    lda f:$7FEFFB
    cmp #$A5
    beq @running
    phx
    phy
    jsl $800000 + upload_driver         ; bank $80
    ply
    plx
    lda f:$7FEFFB
    cmp #$A5
    bne @off
@running:
    pla
    sta a:$2141
    tya
    sta a:$2142
    txa
    sta a:$2143
    lda f:$7FEFFC
    inc a
    sta f:$7FEFFC
    sta a:$2140
    ldx #$4000
@wait:
    cmp a:$2140
    beq @done
    dex
    bne @wait
@done:
    rts
@off:
    pla
    rts
    .assert * <= $83DA, error, "the sound routines run into the toaster table"

.segment "TOASTER"                      ; $8C:83DA
    .word 34
.segment "MUSICBMI"                     ; $8C:8623
    .byte $30, $16
.segment "SPRBOUNDS"                    ; $8C:8667, $8C:866C
bounds:
    .word $FFF8                         ; -8
    ZAT bounds, $8667, $866C
    .word 264
.segment "COOPENTITY"                   ; $CC:8B2E
    rtl

.segment "DOGEXP"                       ; 0xC8CF9: experience by level
    .repeat 100, level
        .faraddr level * 1000
    .endrepeat

.segment "DECOMP"                       ; $8C:988D: the game's decompression
    .a16
    .i16
    php
    rep #$30
    ldy #$0001
    lda [$36],y                         ; size
    sta $34
    lda $36
    clc
    adc #$0003
    sta $36
    ldy #$0000
    sep #$20
    .a8
@copy:
    cpy $34
    beq @done
    lda [$36],y
    sta [$3A],y
    iny
    bra @copy
@done:
    plp
    rtl

.segment "MUSICPEA"                     ; $8C:D6DD
    .byte $F4, $80
.segment "MUSICSEP"                     ; $8C:DC74
    .byte $E2, $20

; ---------------------------------------------------------------------------
; Bank $8E: the ring menu and the rewards.

.segment "RING"
ring:                                   ; $8E:B0DC: the ring menu opens
    .a8
    .i16
    php
    sep #$20
    rep #$10
    lda #$08
    sta a:$0700                         ; the game's own passes
    ldx #$0000
    stx a:$0702
    AT ring, $B0DC, $B10C
ring_top:                               ; $8E:B10C
    ldx a:$0702
    lda a:$0619
    sta f:$7FE000,x
    lda a:$061B
    sta f:$7FE001,x
    inx
    inx
    stx a:$0702
    dec a:$0700
    AT ring, $B0DC, $B128
    bne ring_top                        ; $8E:B128
    bra ring_after
    AT ring, $B0DC, $B146
ring_after:                             ; $8E:B146
    lda #$01
    sta a:$0704
    bra ring_settle
    AT ring, $B0DC, $B178
ring_settle:                            ; $8E:B178
    lda a:$0619
    sta a:$0705
    plp
    rtl

.segment "REWARDS"                      ; X = $C000, $C100, $C200: +35, +37
rewards:
    ZAT rewards, $C000, $C023
    .word 50, 0
    ZAT rewards, $C000, $C123
    .word 0, 0
    ZAT rewards, $C000, $C223
    .word $2345, $0001

.segment "JUKEBOX8E"
j8e:
    .byte $22, $FD, $81, $8C            ; $8E:E4E9
    ZAT j8e, $E4E9, $E4F3
    .byte $22, $FD, $81, $8C
    ZAT j8e, $E4E9, $E592
    .byte $AD, $06
    ZAT j8e, $E4E9, $E5AA
    .byte $22, $FD, $81, $8C
    ZAT j8e, $E4E9, $E5CA
    .byte $22, $FD, $81, $8C
    ZAT j8e, $E4E9, $E5D4
    .byte $22, $FD, $81, $8C

; ---------------------------------------------------------------------------
; Bank $8F: experience, dog forms, patched routines.

.segment "EXP"
exp:                                    ; $8F:8292: the boy gains a reward
    .a16
    .i16
    php
    rep #$30
    clc
    lda f:$8E0023,x
    adc a:$0A49
    sta a:$0A49
    lda f:$8E0025,x
    adc a:$0A4B
    sta a:$0A4B
    plp
    rtl
    AT exp, $8292, $82D4
    php                                 ; $8F:82D4: the dog gains a reward
    rep #$30
    clc
    lda f:$8E0023,x
    adc a:$0A93
    sta a:$0A93
    lda f:$8E0025,x
    adc a:$0A95
    sta a:$0A95
    plp
    rtl

.segment "DOGLEVEL"                     ; 0xF82F6
    .byte $30

.segment "DOGTABLE"                     ; 0xF945D + form: the form records
    .word 0, $A000, $A030, $A060, $A090, $A0C0, $A0F0

; A form record: three bytes, three bytes, palette offset, ten words, six
; words (40 bytes; records are 48 bytes apart).
.macro DOG_RECORD b0, b1, b2, b3, b4, b5, palette, base
    .byte b0, b1, b2, b3, b4, b5
    .word palette
    .word base + 1, $0010, base + 3, base + 4, base + 5, base + 6, base + 7, base + 8, base + 9, base + 10
    .word base + 11, base + 12, base + 13, base + 14, base + 15, base + 16
    .res 8, 0
.endmacro

.segment "DOGRECORDS"                   ; 0xFA000
    DOG_RECORD $11, $12, $13, $21, $22, $23, $0100, $0200   ; form 2
    DOG_RECORD $14, $15, $16, $24, $25, $26, $0100, $0300   ; form 4
    DOG_RECORD $17, $18, $19, $27, $28, $29, $0100, $0400   ; form 6
    DOG_RECORD $1A, $1B, $1C, $2A, $2B, $2C, $0100, $0500   ; form 8
    DOG_RECORD $00, $00, $00, $8E, $3C, $CC, $0100, $0600   ; form 10
    DOG_RECORD $1D, $1E, $1F, $2D, $2E, $2F, $0100, $0700   ; form 12

.segment "PREAMBLE"
pre:
    .byte $00                           ; 0xFA458: not yet patched
    ZAT pre, $A458, $AE70
    .byte $03
    ZAT pre, $A458, $AF0E
    .byte $B9
    ZAT pre, $A458, $AF48
    .byte $B9, $18, $00, $85, $44       ; walking through walls off

.segment "HPPATCH"                      ; 0xFC237: infinite HP off
    .byte $B9, $2A, $00, $38, $F9, $76, $00, $10, $01, $7B, $99, $2A, $00

.segment "SPRLIMITS2"
s2:
    .word $FFD0                         ; 0xFC437: -48
    ZAT s2, $C437, $C43C
    .word 304
    ZAT s2, $C437, $C495
    .word $FFF0                         ; -16
    ZAT s2, $C437, $C49A
    .word 272
.segment "SPRLIMITS3"
s3:
    .word $FFD0                         ; 0xFDE0B
    ZAT s3, $DE0B, $DE10
    .word 304
    ZAT s3, $DE0B, $DE32
    .word $FFF0
    ZAT s3, $DE0B, $DE37
    .word 272

; ---------------------------------------------------------------------------
; Banks $10-$3F.

.segment "DOGPALETTE"                   ; 0x100002 + $0100: fifteen colours
    .repeat 15, i
        .word $0421 * (i + 1)
    .endrepeat

.segment "STAMINA"                      ; 0x1082B2: infinite stamina off
    .byte $B9, $16, $00

.segment "SPRDATA32"                    ; $D1:0100 and $D1:0200
spr32:
    .repeat 32, i
        .byte i + 1
    .endrepeat
    ZAT spr32, $0100, $0200
    .byte %10101010                     ; first half: words 0, 2, 4, 6 given
    .byte $A0, $A1, $A2, $A3, $A4, $A5, $A6, $A7
    .byte $00                           ; second half: all eight given
    .repeat 16, i
        .byte $B0 + i
    .endrepeat

.segment "SPRTAB32"                     ; 0x180000: 6,266 entries
    .faraddr $000100                    ; 0: plain, $D1:0100
    .faraddr $800200                    ; 1: compressed, $D1:0200
    .res 3 * 6263, 0
    .faraddr $000100                    ; 6265: plain, $D1:0100

.segment "SPRDATA128"                   ; $D9:0100 and $D9:0200
spr128:
    .repeat 128, i
        .byte <(i * 3 + 7)
    .endrepeat
    ZAT spr128, $0100, $0200
    .repeat 8, g
        .byte $F0                       ; words 0-3 given, 4-7 zero
        .byte $C0 + g, $C1, $C2, $C3, $C4, $C5, $C6, $C7
    .endrepeat

; A room header: x, y, w, h, then the walk of the tileset pointers: three
; tilesets of sizes s1, s2 and s3 at offsets 21, 29 + s1 and 36 + s1 + s2.
.macro ROOM_HEADER rx, ry, rw, rh, s1, s2, s3, first
    .byte rx, ry, rw, rh
    .res 9, 0
    .word 0                             ; +13: A
    .word 0                             ; +15: B
    .byte 0, 0                          ; +17, +18
    .word s1 + 2                        ; +19: E
    TILESET 0, s1, first                ; +21
    .word 0                             ; F
    .byte 0
    .word s2 + 3                        ; H
    TILESET 0, s2, first + $40          ; +29 + s1
    .word 0                             ; the third tileset's skip
    .word 0
    TILESET 0, s3, first + $80          ; +36 + s1 + s2
.endmacro

.segment "ROOMTABLE"                    ; 0x1FFDE7: rooms 0-127
    .repeat 128, room
        .if room = 1 || room = 127
            .faraddr $A08000
        .elseif room = 2
            .faraddr $A08100
        .elseif room = 5
            .faraddr $A08200
        .elseif room < 10
            .faraddr $A08000
        .elseif room = 30
            .faraddr $C00000            ; outside $80-$BF: no data
        .elseif room = 40
            .faraddr $BFFFFE            ; a header past the image's end
        .else
            .faraddr 0
        .endif
        .byte 0
    .endrepeat

.segment "ROOMS"                        ; $A0:8000 (0x208000)
rooms:
    ROOM_HEADER 5, 6, 40, 30, 12, 10, 6, $01
    ZAT rooms, $8000, $8100
    ROOM_HEADER 0, 99, 3, 50, 20, 4, 9, $11
    ZAT rooms, $8000, $8200
    ROOM_HEADER 10, 10, 20, 20, 7, 7, 7, $21

.segment "SPRTAB128"                    ; 0x2C0000: 4,854 entries
    .faraddr $000100                    ; 0: plain, $D9:0100
    .faraddr $800200                    ; 1: compressed, $D9:0200
