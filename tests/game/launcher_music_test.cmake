set(TEST_LIBS sndfile)
set(TEST_LABELS slow)
