; The game-layer image of zeph_hirom.s under the game's own header title
; ("ARDENFALL", the game_title of vantra/bank00.cfg): the generator takes it
; for the game's ROM, so a rebuilt game runs it with the game's frame driver,
; hooks, exports, slide menu and mods rather than as a content variant. Its
; room map differs from its tilemap, and a test may shake its picture or turn
; it into a mode-7 plane through WRAM (see zeph_hirom.s).
GAME_HEADER_TITLE = 1
.include "zeph_hirom.s"
