; A game-shaped frame for the floor's fast-forwards: HiROM, FastROM, code in
; bank $C0 with the wait loops at this game's addresses.
;
; Each frame: the NMI handler latches the beam and turns the V-IRQ (line 216)
; on; the main code waits on $D9 (set by the IRQ handler) at $C0:84B2, then
; for the vertical blank at $C0:849E and for its end at $C0:84A3, notes what
; it saw, turns the V-IRQ off and waits for the next NMI. WRAM $1F00 = 1 runs
; the same loops at other addresses ($C0:9000 on).
.include "header.inc"
.p816
.smart +

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FFF
    txs
    lda #$0000
    tcd
    sep #$30
    lda #$01
    sta $420D                       ; FastROM
    jml $C00000 + main

main:
    lda #216
    sta $4209
    stz $420A
    lda #$80
    sta $4200                       ; NMI only until the first frame
    cli
    wai
frame:
    lda $1F00
    bne @other
    jmp $84B2
@other:
    jmp other_d9

; After the $D9 wait: note the line, then wait for the vertical blank.
after_d9:
    lda $2137
    lda $213D
    sta $0402
    stz $D9
    lda $1F00
    bne @other
    jmp $849E
@other:
    jmp other_vblank

after_vblank:
    lda $2137
    lda $213D
    sta $0403
    inc $0401
    lda #$80
    sta $4200                       ; V-IRQ off until the next NMI; A = $80
    wai
    jmp frame

nmi_handler:
    pha
    lda $2137
    lda $213C
    sta $0404
    lda $213D
    sta $0405
    lda $4210
    inc $0400
    lda #$A0
    sta $4200                       ; NMI and V-IRQ
    pla
    rti

irq_handler:
    pha
    lda $4211
    lda #1
    sta $D9
    pla
    rti

.segment "WAITS"
vblank_start:                       ; $C0:849E
    lda $4212
    bpl vblank_start
vblank_end:                         ; $C0:84A3
    lda $4212
    bmi vblank_end
    jmp after_vblank                ; $C0:84A8
    .res 7, $EA
d9_wait:                            ; $C0:84B2
    lda $D9
    beq d9_wait
    jmp after_d9                    ; $C0:84B6

.segment "CODE2"
; The same loops at addresses the fast-forwards do not know.
other_d9:
    lda $D9
    beq other_d9
    jmp after_d9
other_vblank:
    lda $4212
    bpl other_vblank
@end:
    lda $4212
    bmi @end
    jmp after_vblank

CART_HEADER "ARDENFALL FLOOR FF   ", $31, $00, $06, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
