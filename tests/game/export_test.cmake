set(TEST_LIBS sndfile)
