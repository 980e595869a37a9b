set(TEST_LABELS window)
set(TEST_TSAN ON)
# The renderer reads the descriptor beside the desktop entry, which calls the
# setup build's SnesInit: link that one in as the executable does.
set(TEST_LIBS ardenfall_setup_init)
