# Two rooms drawn headless over the lobby server, then the match played by two ROM runners.
set(TEST_LIBS ardenfall_libs)
