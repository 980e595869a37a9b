; Block graphics of a synthetic side-scrolling level, LoROM, bank $00. The
; table at $8000 holds, per 16 x 16-pixel block, its four 8 x 8 tile words:
; top left, top right, bottom left, bottom right.
;   blocks 0-63   plain blocks: $0100 + 4 x block + (0, 1, 2, 3), palette 1
;                 from block 32 on ($0400 set)
;   blocks 64-66  a door, top to bottom: six tile rows whose right tiles
;                 mirror the left ones ($4000), the lower three rows repeating
;                 the upper three flipped vertically ($8000)
;   block 67      an empty block (tile word $0000)
; The program itself only idles.
.include "header.inc"
.p816
.smart +

.segment "CODE"
blocks:
.repeat 64, b
    .word $0100 + 4 * b + (b / 32) * $0400
    .word $0101 + 4 * b + (b / 32) * $0400
    .word $0102 + 4 * b + (b / 32) * $0400
    .word $0103 + 4 * b + (b / 32) * $0400
.endrepeat
    .word $0010, $4010, $0011, $4011    ; door rows 1 and 2
    .word $0012, $4012, $8012, $C012    ; rows 3 and 4 (4 = 3 flipped)
    .word $8011, $C011, $8010, $C010    ; rows 5 and 6 (from 2 and 1)
    .word $0000, $0000, $0000, $0000    ; empty

reset:
    NATIVE_START
idle:
    bra idle

nmi_handler:
irq_handler:
    rti

CART_HEADER "ARDENFALL HALVARD LVL", $20, $00, $05, $00, $00, $00, $FFFF, $0000

VECTORS_NMI_IRQ_RESET nmi_handler, irq_handler, reset
