# Test files are written by the format libraries themselves.
set(TEST_LIBS FLAC vorbisenc vorbis ogg)
set(TEST_TSAN ON)
