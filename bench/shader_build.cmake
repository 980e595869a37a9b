# The renderer reads the descriptor beside the desktop entry, which calls the
# setup build's SnesInit: link that one in as the executable does.
set(BENCH_LIBS ardenfall_setup_init ardenfall_test_support)
