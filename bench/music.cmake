# Test files are written by the format libraries themselves.
set(BENCH_LIBS FLAC vorbisenc vorbis ogg sndfile ardenfall_test_support)
