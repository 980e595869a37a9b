# Two rooms drawn headless over the lobby server.
set(TEST_LIBS ardenfall_libs)
