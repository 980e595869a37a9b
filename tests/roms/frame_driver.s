; Programs for the generic frame driver's tests, LoROM, bank $00. The table at
; $8000 lists their entry points (two bytes each, in this order); a test picks
; one through the driver's boot policy. Every program shows only the backdrop
; (TM = 0) at full brightness and then idles in a loop.
;   0 order_main     HDMA channel 0 gives every line its own backdrop colour
;                    (red = line & 31, green = line >> 5); V-IRQ at line 100
;                    with I set; the IRQ handler adds blue 31 to the
;                    backdrop, the NMI handler takes that off again
;   1 hdma_direct    channel 1, mode 1 to WH0/WH1: entries $85 (five pairs),
;                    $02 (one pair), $81 (one pair), $00; the colour window
;                    clips the white backdrop to black between WH0 and WH1
;   2 hdma_indirect  the same window through channel 2 in indirect mode:
;                    $83 -> three pairs, $01 -> one pair, $00
;   3 hdma_idle      channel 3 reads its table at $7F:FFFD: $81 and one pair
;                    end the WRAM; a second entry waits at $7F:0000
;   4 slices_main    H-IRQ on every line, I clear; the IRQ handler never
;                    acknowledges it and counts its runs in $0310
;   5 marker_main    stores $A5 at $0300 (the reset program stores $5A)
.include "header.inc"
.p816
.smart +

.segment "CODE"
table:
    .addr order_main
    .addr hdma_direct
    .addr hdma_indirect
    .addr hdma_idle
    .addr slices_main
    .addr marker_main

; Native mode, 8-bit registers, stack at $01FF, picture on, backdrop only.
.macro INIT
    NATIVE_START
    lda #$0F
    sta $2100
    stz $212C
    stz $212D
.endmacro

; The colour window over window 1 clips the backdrop to black inside it.
.macro WINDOW_CLIP
    stz $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122                       ; backdrop white
    lda #$20
    sta $2125                       ; colour window: window 1
    lda #$80
    sta $2130                       ; clip to black inside
.endmacro

reset:
    INIT
    lda #$5A
    sta $0300
idle:
    bra idle

order_main:
    INIT
    stz $0310
    lda #$03                        ; mode 3: CGADD, CGADD, CGDATA, CGDATA
    sta $4300
    lda #$21
    sta $4301
    lda #<order_table
    sta $4302
    lda #>order_table
    sta $4303
    stz $4304
    lda #$01
    sta $420C
    lda #100
    sta $4209
    stz $420A
    lda #$A0                        ; NMI and V-IRQ
    sta $4200
    bra idle                        ; I stays set

hdma_direct:
    INIT
    WINDOW_CLIP
    lda #$01                        ; mode 1: WH0, WH1
    sta $4310
    lda #$26
    sta $4311
    lda #<direct_table
    sta $4312
    lda #>direct_table
    sta $4313
    stz $4314
    lda #$02
    sta $420C
    jmp idle

hdma_indirect:
    INIT
    WINDOW_CLIP
    lda #$41                        ; indirect, mode 1
    sta $4320
    lda #$26
    sta $4321
    lda #<indirect_table
    sta $4322
    lda #>indirect_table
    sta $4323
    stz $4324
    stz $4327                       ; data bank $00
    lda #$04
    sta $420C
    jmp idle

hdma_idle:
    INIT
    WINDOW_CLIP
    lda #$81
    sta f:$7FFFFD
    lda #10
    sta f:$7FFFFE
    lda #20
    sta f:$7FFFFF
    lda #$81
    sta f:$7F0000
    lda #200
    sta f:$7F0001
    lda #210
    sta f:$7F0002
    lda #$01
    sta $4330
    lda #$26
    sta $4331
    lda #$FD
    sta $4332
    lda #$FF
    sta $4333
    lda #$7F
    sta $4334
    lda #$08
    sta $420C
    jmp idle

slices_main:
    INIT
    stz $0310
    lda #10
    sta $4207
    stz $4208
    lda #$10                        ; H-IRQ alone
    sta $4200
    cli
    jmp idle

marker_main:
    INIT
    lda #$A5
    sta $0300
    jmp idle

nmi_handler:
    PUSH_A16
    sep #$20
    stz $2131
    PULL_A16_RTI

irq_handler:
    PUSH_A16
    sep #$20
    inc $0310
    lda #$9F                        ; fixed colour: blue 31
    sta $2132
    lda #$20                        ; add to the backdrop
    sta $2131
    PULL_A16_RTI

; Entry k is shown on line k + 1.
order_table:
    .byte $80 | 112
    .repeat 112, k
        .byte 0, 0
        .word ((k + 1) & 31) | (((k + 1) >> 5) << 5)
    .endrep
    .byte $80 | 112
    .repeat 112, k
        .byte 0, 0
        .word ((k + 113) & 31) | (((k + 113) >> 5) << 5)
    .endrep
    .byte 0

direct_table:
    .byte $85, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100
    .byte $02, 110, 120
    .byte $81, 130, 140
    .byte 0

indirect_table:
    .byte $83
    .addr indirect_a
    .byte $01
    .addr indirect_b
    .byte 0
indirect_a:
    .byte 10, 20, 30, 40, 50, 60
indirect_b:
    .byte 70, 80

CART_HEADER "ARDENFALL FRAME TEST ", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
