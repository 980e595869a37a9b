; The 65816's instruction families from reset, each case leaving what the
; hardware gives in a 16-byte record at $7E:0400 + 16 * case: addressing
; modes and their wrap rules (emulation mode's direct page, bank crossings),
; indirect jumps, calls and returns, PEA/PEI/PER, block moves, BRK and COP in
; both modes, WAI woken by NMI and by a masked IRQ, decimal arithmetic, BIT
; immediate, XBA, TSB/TRB, the emulation-mode stack at the edge of page 1,
; and every conditional branch. Where the right value is an address of this
; program, the program stores its difference from the label (0 when right).
; $7E:03FF = $A5 once every case has run.
.include "header.inc"
.p816
.smart +

RESULTS = $7E0400
SCRATCH = $0003E0         ; handler records, bank 0
NMI_COUNT = $0003F0
IRQ_COUNT = $0003F1

; Native, D = 0, DB = 0, S = $1FEF, A = $ABCD, X = $1234, Y = $5678 and
; every flag clear (16-bit registers, interrupts enabled: no source is on).
.macro BEGIN
    clc
    xce
    rep #$30
    lda #$0000
    tcd
    ldx #$1FEF
    txs
    sep #$20
    pha
    plb
    rep #$20
    lda #$ABCD
    ldx #$1234
    ldy #$5678
    rep #$FF
.endmacro

.macro SET8 addr, value
    sep #$20
    lda #value
    sta f:addr
.endmacro

.macro SET16 addr, value
    rep #$20
    lda #value
    sta f:addr
.endmacro

.macro SETDB bank
    sep #$20
    lda #bank
    pha
    plb
.endmacro

.macro SETD value
    rep #$20
    lda #value
    tcd
.endmacro

; A's low byte or all of A to byte k of the case's record.
.macro PUT8 slot, k
    sep #$20
    sta f:RESULTS + slot * 16 + k
.endmacro

.macro PUT16 slot, k
    rep #$20
    sta f:RESULTS + slot * 16 + k
.endmacro

; P as it stands to byte k.
.macro PUTP slot, k
    php
    sep #$20
    pla
    sta f:RESULTS + slot * 16 + k
.endmacro

; The byte at addr to byte k.
.macro COPY8 slot, k, addr
    sep #$20
    lda f:addr
    sta f:RESULTS + slot * 16 + k
.endmacro

.macro EMULATION
    sec
    xce
    .a8
    .i8
.endmacro

.macro NATIVE
    clc
    xce
    .a8
    .i8
.endmacro

; One conditional branch with the flags set by `on` and cleared by `off`:
; byte k is 1 when it was taken, 0 when not.
.macro BRANCH slot, k, insn, off, on
.scope
    sep #$20
    lda #$01
    rep #off
    sep #on
    insn taken
    lda #$00
taken:
    sta f:RESULTS + slot * 16 + k
.endscope
.endmacro

; BRK or COP in native mode with P = $38; the handler's record is copied
; to the case's: P pushed, return address - the address after the
; instruction (0), PB pushed, P inside, S after the RTI.
.macro SOFTWARE_INTERRUPT_NATIVE slot, insn
.scope
    BEGIN
    sep #$38
    insn
after:
    cld
    rep #$30
    lda f:SCRATCH + 1
    sec
    sbc #after
    sta f:SCRATCH + 1
    tsc
    sta f:SCRATCH + 5
    COPY_SCRATCH slot, 7
.endscope
.endmacro

; The same in emulation mode at S = $01F0: P pushed, return address - the
; address after the instruction (0), P inside, S inside, S after the RTI.
.macro SOFTWARE_INTERRUPT_EMULATION slot, insn
.scope
    BEGIN
    ldx #$01F0
    txs
    EMULATION
    sed
    insn
after:
    cld
    tsx
    stx SCRATCH + 5
    NATIVE
    rep #$30
    lda f:SCRATCH + 1
    sec
    sbc #after
    sta f:SCRATCH + 1
    COPY_SCRATCH slot, 6
.endscope
.endmacro

; The first n bytes of SCRATCH to the case's record.
.macro COPY_SCRATCH slot, n
.repeat n, k
    COPY8 slot, k, SCRATCH + k
.endrepeat
.endmacro

.segment "CODE"
reset:
    sei
    clc
    xce
    rep #$30
    ldx #$1FEF
    txs
    sep #$20
    stz NMI_COUNT
    stz IRQ_COUNT

    ; 0: emulation mode, D = $0200: LDA $F0,X with X = $15 wraps in the
    ; direct page to $0205.
    BEGIN
    SET8 $000205, $11
    SET8 $000305, $22
    SETD $0200
    sep #$30
    ldx #$15
    EMULATION
    lda z:$F0,x
    NATIVE
    PUT8 0, 0

    ; 1: emulation mode, D = $0201 (DL != 0): $0201 + $F0 + $14 = $0305.
    BEGIN
    SET8 $000205, $44
    SET8 $000305, $33
    SETD $0201
    sep #$30
    ldx #$14
    EMULATION
    lda z:$F0,x
    NATIVE
    PUT8 1, 0

    ; 2: emulation mode, D = $0200: LDA ($F0,X) with X = $0F takes its
    ; pointer from $02FF and $0200.
    BEGIN
    SET8 $0002FF, $FF
    SET8 $000200, $20
    SET8 $000300, $30
    SET8 $7E20FF, $55
    SET8 $7E30FF, $66
    SETD $0200
    SETDB $7E
    sep #$30
    ldx #$0F
    EMULATION
    lda ($F0,x)
    NATIVE
    PUT8 2, 0

    ; 3: emulation mode, D = $0200: LDA ($FF),Y takes its pointer from $02FF
    ; and $0200 ($FFFF); with Y = 2 the data is at $7E:FFFF + 2 = $7F:0001.
    BEGIN
    SET8 $0002FF, $FF
    SET8 $000200, $FF
    SET8 $000300, $30
    SET8 $7F0001, $77
    SET8 $7E3101, $66
    SETD $0200
    SETDB $7E
    sep #$30
    ldy #$02
    EMULATION
    lda ($FF),y
    NATIVE
    PUT8 3, 0

    ; 4: emulation mode, D = $0200: LDA [$FE] reads its pointer from $02FE,
    ; $02FF and $0300 (no wrap for the 65816's own mode).
    BEGIN
    SET8 $0002FE, $00
    SET8 $0002FF, $21
    SET8 $000300, $7E
    SET8 $000200, $7F
    SET8 $7E2100, $88
    SET8 $7F2100, $99
    SETD $0200
    EMULATION
    lda [$FE]
    NATIVE
    PUT8 4, 0

    ; 5: emulation mode, D = $0200, DB = $7F: LDA ($FF) takes its pointer
    ; from $02FF and $0200.
    BEGIN
    SET8 $0002FF, $FF
    SET8 $000200, $20
    SET8 $000300, $30
    SET8 $7F20FF, $AA
    SET8 $7F30FF, $BB
    SETD $0200
    SETDB $7F
    EMULATION
    lda ($FF)
    NATIVE
    PUT8 5, 0

    ; 6: emulation mode, D = $0200: LDX $F8,Y with Y = $0A reads $0202.
    BEGIN
    SET8 $000202, $5C
    SET8 $000302, $5D
    SETD $0200
    sep #$30
    ldy #$0A
    EMULATION
    ldx z:$F8,y
    NATIVE
    txa
    PUT8 6, 0

    ; 7: LDA $FFFF,X (16-bit, DB = $7E, X = 2) reads $7F:0001 and $7F:0002.
    BEGIN
    SET8 $7F0001, $77
    SET8 $7F0002, $78
    SETDB $7E
    rep #$30
    ldx #$0002
    lda a:$FFFF,x
    PUT16 7, 0

    ; 8: STA $0F (16-bit) with D = $FFF0 writes its high byte to $00:0000.
    BEGIN
    SET8 $000000, $00
    SETD $FFF0
    rep #$20
    lda #$BEEF
    sta z:$0F
    SETD $0000
    COPY8 8, 0, $000000

    ; 9: LDA ($10),Y (16-bit, DB = $7E, pointer $FFF0, Y = $11) reads
    ; $7F:0001 and $7F:0002.
    BEGIN
    SET16 $000010, $FFF0
    SET8 $7F0001, $77
    SET8 $7F0002, $78
    SETDB $7E
    rep #$30
    ldy #$0011
    lda ($10),y
    PUT16 9, 0

    ; 10: LDA (1,S),Y (16-bit, DB = $7E) through a pointer pushed by PEA.
    BEGIN
    SET8 $7E2102, $C1
    SET8 $7E2103, $C2
    SETDB $7E
    rep #$30
    pea $2100
    ldy #$0002
    lda (1,s),y
    ply
    PUT16 10, 0

    ; 11: LDA 1,S (16-bit) reads what PEA pushed.
    BEGIN
    rep #$30
    pea $BEEF
    lda 1,s
    ply
    PUT16 11, 0

    ; 12: LDA [$20],Y (16-bit) through $7E:FFFF with Y = 1: $7F:0000.
    BEGIN
    SET16 $000020, $FFFF
    SET8 $000022, $7E
    SET8 $7F0000, $12
    SET8 $7F0001, $77
    rep #$30
    ldy #$0001
    lda [$20],y
    PUT16 12, 0

    ; 13: JMP (abs,X) reads its table from the program bank, not from DB
    ; (a decoy table stands at the same offset of bank $7E).
    BEGIN
    SET16 $7E0000 + jtab + 2, jt_bad
    SETDB $7E
    rep #$30
    ldx #$0002
    jmp (jtab,x)
jt_bad:
    lda #$0BAD
    bra jt_done
jt_ok:
    lda #$600D
jt_done:
    PUT16 13, 0

    ; 14: JSR (abs,X) from the program bank; the subroutine finds the
    ; address of the JSR's last byte on the stack: byte 0-1 = 0.
    BEGIN
    SET16 $7E0000 + stab + 2, sub_bad
    SETDB $7E
    rep #$30
    ldx #$0002
    jsr (stab,x)
ret14:
    PUT16 14, 0

    ; 15: JSL into bank $80 pushes PB ($00) and the address of its last
    ; byte; RTL comes back. Bytes: PB pushed, return address - label (0),
    ; PB inside.
    BEGIN
    jsl $800000 + far_sub
ret15:
    COPY_SCRATCH 15, 4

    ; 16: RTI in native mode pulls P, PC (no +1) and PB: P = $C3 (16-bit
    ; registers), back at the pushed address, S as before the pushes.
    BEGIN
    rep #$30
    phk
    pea rti16
    sep #$20
    lda #$C3
    pha
    rti
rti16:
    .a16
    .i16
    PUTP 16, 2
    rep #$20
    tsc
    PUT16 16, 0

    ; 17: RTS returns to the pulled address + 1.
    BEGIN
    rep #$30
    pea rts17 - 1
    rts
    lda #$0BAD
    bra rec17
rts17:
    lda #$1717
rec17:
    PUT16 17, 0

    ; 18: PER pushes its target: 0 when right.
    BEGIN
    rep #$30
    per per18
per18:
    pla
    sec
    sbc #per18
    PUT16 18, 0

    ; 19: PEI ($30) with D = $0001 pushes the word at $0031.
    BEGIN
    SET16 $000031, $CAFE
    SETD $0001
    pei ($30)
    rep #$20
    pla
    PUT16 19, 0

    ; 20: MVN $7E -> $7F of 4 bytes (16-bit indexes): A, X, Y, DB, data.
    BEGIN
    SET16 $7E2200, $0201
    SET16 $7E2202, $0403
    rep #$30
    lda #$0003
    ldx #$2200
    ldy #$2300
    mvn #$7E, #$7F
    PUT16 20, 0
    txa
    PUT16 20, 2
    tya
    PUT16 20, 4
    phb
    sep #$20
    pla
    PUT8 20, 6
    COPY8 20, 8, $7F2300
    COPY8 20, 9, $7F2301
    COPY8 20, 10, $7F2302
    COPY8 20, 11, $7F2303

    ; 21: MVP $7E -> $7F of 3 bytes from the top down.
    BEGIN
    SET16 $7E2200, $0201
    SET8 $7E2202, $03
    rep #$30
    lda #$0002
    ldx #$2202
    ldy #$2402
    mvp #$7E, #$7F
    PUT16 21, 0
    txa
    PUT16 21, 2
    tya
    PUT16 21, 4
    phb
    sep #$20
    pla
    PUT8 21, 6
    COPY8 21, 8, $7F2400
    COPY8 21, 9, $7F2401
    COPY8 21, 10, $7F2402

    ; 22: MVN with 8-bit indexes: X wraps from $FF to $00.
    BEGIN
    SET8 $7E00FE, $A1
    SET8 $7E00FF, $A2
    SET8 $7E0000, $A3
    rep #$20
    sep #$10
    lda #$0002
    ldx #$FE
    ldy #$10
    mvn #$7E, #$7F
    PUT16 22, 0
    rep #$10
    txa
    PUT16 22, 2
    tya
    PUT16 22, 4
    COPY8 22, 8, $7F0010
    COPY8 22, 9, $7F0011
    COPY8 22, 10, $7F0012

    ; 23: BRK in native mode: the handler records P pushed, the return
    ; address - label (0), PB pushed, P inside; RTI comes back with S
    ; as before.
    SOFTWARE_INTERRUPT_NATIVE 23, {brk $42}

    ; 24: COP in native mode, the same record.
    SOFTWARE_INTERRUPT_NATIVE 24, {cop $12}

    ; 25: BRK in emulation mode (S = $01F0): P pushed, return address -
    ; label (0), P inside, S inside (low byte), S after the RTI.
    SOFTWARE_INTERRUPT_EMULATION 25, {brk $42}

    ; 26: COP in emulation mode, the same record.
    SOFTWARE_INTERRUPT_EMULATION 26, {cop $12}

    ; 27: WAI with the NMI on: an NMI wakes it and its handler runs
    ; (byte 0 = 1 once it has). WAI with I = 1 and a V-IRQ on line 230 (in
    ; the blank): the IRQ wakes it without its handler (byte 1 = TIMEUP bit
    ; 7, byte 2 = IRQ handler runs).
    BEGIN
    sep #$30
    sei
    lda $4210
    stz NMI_COUNT
    stz IRQ_COUNT
    lda #$80
    sta $4200
    wai
    stz $4200
    lda NMI_COUNT
    beq :+
    lda #$01
:   PUT8 27, 0
    lda $4211
    rep #$20
    lda #230
    sta $4209
    sep #$20
    lda #$20
    sta $4200
    wai
    lda $4211
    and #$80
    PUT8 27, 1
    stz $4200
    lda IRQ_COUNT
    PUT8 27, 2

    ; 28: decimal mode. 8-bit $58 + $46 + 1, 16-bit $1999 + $0001,
    ; 16-bit $1000 - $0001, 8-bit $0F + $01 (an invalid digit), 16-bit
    ; $0000 - $0001: each result and the P after it.
    BEGIN
    sep #$20
    sed
    sec
    lda #$58
    adc #$46
    PUT8 28, 0
    PUTP 28, 1
    rep #$20
    clc
    lda #$1999
    adc #$0001
    PUT16 28, 2
    PUTP 28, 4
    rep #$20
    sec
    lda #$1000
    sbc #$0001
    PUT16 28, 5
    PUTP 28, 7
    sep #$20
    clc
    lda #$0F
    adc #$01
    PUT8 28, 8
    PUTP 28, 9
    rep #$20
    sec
    lda #$0000
    sbc #$0001
    PUT16 28, 10
    PUTP 28, 12
    cld

    ; 29: BIT immediate changes only Z (8-bit with N and V set; 16-bit).
    BEGIN
    sep #$20
    lda #$0F
    sep #$C0
    bit #$F0
    PUTP 29, 0
    rep #$20
    clv
    lda #$7FFF
    bit #$8000
    PUTP 29, 1

    ; 30: XBA sets N and Z from the new low byte.
    BEGIN
    rep #$20
    lda #$00FF
    xba
    PUT16 30, 0
    PUTP 30, 2
    rep #$20
    lda #$8000
    xba
    PUT16 30, 3
    PUTP 30, 5

    ; 31: TSB and TRB: memory after each and the P (Z) after each.
    BEGIN
    SET8 $000030, $0F
    sep #$20
    lda #$F1
    tsb $30
    PUTP 31, 1
    COPY8 31, 0, $000030
    lda #$F0
    trb $30
    PUTP 31, 3
    COPY8 31, 2, $000030
    lda #$F0
    trb $30
    PUTP 31, 5
    COPY8 31, 4, $000030
    SET16 $000032, $00FF
    rep #$20
    lda #$FF00
    tsb $32
    PUTP 31, 8
    rep #$20
    lda $32
    PUT16 31, 6

    ; 32: emulation mode, S = $0100: PEA $1234 writes $0100 and $00FF
    ; (not $01FF) and leaves S = $01FE.
    BEGIN
    SET8 $0000FF, $00
    SET8 $000100, $00
    SET8 $0001FF, $00
    rep #$10
    ldx #$0100
    txs
    EMULATION
    pea $1234
    tsx
    NATIVE
    txa
    PUT8 32, 0
    COPY8 32, 1, $0000FF
    COPY8 32, 2, $000100
    COPY8 32, 3, $0001FF

    ; 33: emulation mode, S = $01FF: PLB reads $0200 and leaves S = $0100.
    BEGIN
    SET8 $000200, $7E
    SET8 $000100, $55
    rep #$10
    ldx #$01FF
    txs
    EMULATION
    plb
    tsx
    NATIVE
    txa
    PUT8 33, 0
    phb
    pla
    PUT8 33, 1

    ; 34: emulation mode, S = $0100: PHA writes $0100 and leaves S = $01FF.
    BEGIN
    SET8 $000100, $00
    rep #$10
    ldx #$0100
    txs
    EMULATION
    lda #$99
    pha
    tsx
    NATIVE
    txa
    PUT8 34, 0
    COPY8 34, 1, $000100

    ; 35: emulation mode: TCS with A = $1234 gives S = $0134.
    BEGIN
    rep #$20
    lda #$1234
    EMULATION
    tcs
    tsc
    NATIVE
    PUT16 35, 0

    ; 36: emulation mode, S = $01FF: RTS pulls $0100 and $0101.
    BEGIN
    SET16 $000100, ret36 - 1
    SET16 $000200, $0BAD
    rep #$10
    ldx #$01FF
    txs
    EMULATION
    rts
    lda #$BA
    bra rec36
ret36:
    lda #$36
rec36:
    tsx
    NATIVE
    PUT8 36, 0
    txa
    PUT8 36, 1

    ; 37: emulation mode, S = $0100: JSL writes PB at $0100 and its return
    ; address at $00FF/$00FE, and leaves S = $01FD. Bytes: S low, PB
    ; pushed, return address - label (0).
    BEGIN
    SET8 $000100, $FF
    rep #$10
    ldx #$0100
    txs
    EMULATION
    jsl $800000 + sub37
ret37:
back37:
    NATIVE
    COPY8 37, 0, SCRATCH
    COPY8 37, 1, $000100
    rep #$20
    lda f:$0000FE
    sec
    sbc #ret37 - 1
    PUT16 37, 2

    ; 38: INC $FFFF (16-bit, DB = $7E) carries into $7F:0000.
    BEGIN
    SET8 $7EFFFF, $FF
    SET8 $7F0000, $00
    SETDB $7E
    rep #$20
    inc a:$FFFF
    COPY8 38, 0, $7EFFFF
    COPY8 38, 1, $7F0000

    ; 39: STA $FFFF (16-bit, DB = $7E) writes its high byte to $7F:0000.
    BEGIN
    SETDB $7E
    rep #$20
    lda #$BEEF
    sta a:$FFFF
    COPY8 39, 0, $7EFFFF
    COPY8 39, 1, $7F0000

    ; 40: JML [$0040] takes PC and PB from bank 0: PB = $80 there.
    BEGIN
    SET16 $000040, jml40
    SET8 $000042, $80
    jml [$0040]
back40:
    PUT8 40, 0

    ; 41: JMP ($0050) from bank $80 keeps PB: PB = $80 at its target.
    BEGIN
    SET16 $000050, jmp41
    jml $800000 + go41
back41:
    PUT8 41, 0

    ; 42: every conditional branch with its flag set (even bytes) and clear
    ; (odd bytes): 1 = taken.
    BEGIN
    BRANCH 42, 0, bmi, $80, $80
    BRANCH 42, 1, bmi, $80, $00
    BRANCH 42, 2, bpl, $80, $80
    BRANCH 42, 3, bpl, $80, $00
    BRANCH 42, 4, bvs, $40, $40
    BRANCH 42, 5, bvs, $40, $00
    BRANCH 42, 6, bvc, $40, $40
    BRANCH 42, 7, bvc, $40, $00
    BRANCH 42, 8, bcs, $01, $01
    BRANCH 42, 9, bcs, $01, $00
    BRANCH 42, 10, bcc, $01, $01
    BRANCH 42, 11, bcc, $01, $00
    BRANCH 42, 12, beq, $02, $02
    BRANCH 42, 13, beq, $02, $00
    BRANCH 42, 14, bne, $02, $02
    BRANCH 42, 15, bne, $02, $00

    ; 43: emulation mode, S = $01FF: PLD reads $0200 and $0201 and leaves
    ; S = $0101. Bytes: D, S low.
    BEGIN
    SET16 $000200, $1234
    rep #$10
    ldx #$01FF
    txs
    EMULATION
    pld
    tsx
    NATIVE
    txa
    PUT8 43, 2
    rep #$20
    tdc
    PUT16 43, 0

    ; 44: BRL backward and forward, BRA.
    BEGIN
    rep #$20
    lda #$0000
    brl fwd44
back44:
    ora #$0010
    bra done44
    ora #$0BAD
fwd44:
    ora #$0001
    brl back44
done44:
    PUT16 44, 0

    sep #$20
    lda #$A5
    sta f:$7E03FF
done:
    bra done

; ---------------------------------------------------------------------------
; Subroutines and handlers.

jtab:
    .addr jt_bad, jt_ok

stab:
    .addr sub_bad, sub_ok

sub_ok:
    .a16
    .i16
    lda 1,s
    sec
    sbc #ret14 - 1
    rts
sub_bad:
    lda #$0BAD
    rts

; Runs in bank $80 (the mirror of this program).
far_sub:
    sep #$20
    lda 3,s
    sta f:SCRATCH
    rep #$20
    lda 1,s
    sec
    sbc #ret15 - 1
    sta f:SCRATCH + 1
    sep #$20
    phk
    pla
    sta f:SCRATCH + 3
    rtl

; Emulation mode, entered by JSL at S = $0100: S low after it, then back.
sub37:
    .a8
    .i8
    tsx
    stx SCRATCH
    jml back37

jml40:
    .a16
    .i16
    sep #$20
    phk
    pla
    jml back40

go41:
    jmp ($0050)
jmp41:
    sep #$20
    phk
    pla
    jml back41

; BRK and COP in native mode: P pushed, PC pushed, PB pushed, P inside.
brk_n:
cop_n:
    php
    sep #$20
    pla
    sta f:SCRATCH + 4
    lda 1,s
    sta f:SCRATCH
    lda 4,s
    sta f:SCRATCH + 3
    rep #$20
    lda 2,s
    sta f:SCRATCH + 1
    rti

; BRK and COP in emulation mode: P pushed, PC pushed, P inside, S inside.
brk_e:
cop_e:
    .a8
    .i8
    php
    pla
    sta SCRATCH + 3
    lda 1,s
    sta SCRATCH
    lda 2,s
    sta SCRATCH + 1
    lda 3,s
    sta SCRATCH + 2
    tsx
    stx SCRATCH + 4
    rti

nmi_n:
    .a8
    .i8
    php
    sep #$20
    pha
    lda $4210
    lda f:NMI_COUNT
    inc
    sta f:NMI_COUNT
    pla
    plp
    rti

irq_n:
    php
    sep #$20
    pha
    lda $4211
    lda f:IRQ_COUNT
    inc
    sta f:IRQ_COUNT
    pla
    plp
    rti

nmi_e:
    rti

CART_HEADER "ARDENFALL CPU FAMILY ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

.segment "VECTORS"
    .res 4, $00
    .addr cop_n                     ; $FFE4 COP
    .addr brk_n                     ; $FFE6 BRK
    .addr $0000                     ; $FFE8 ABORT
    .addr nmi_n                     ; $FFEA NMI
    .addr $0000
    .addr irq_n                     ; $FFEE IRQ
    .res 4, $00
    .addr cop_e                     ; $FFF4 COP
    .addr $0000
    .addr $0000                     ; $FFF8 ABORT
    .addr nmi_e                     ; $FFFA NMI
    .addr reset                     ; $FFFC
    .addr brk_e                     ; $FFFE IRQ/BRK
