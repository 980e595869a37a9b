# The renderers read the descriptor beside the desktop entry, which calls the
# setup build's SnesInit: link that one in as the executable does.
set(TEST_SOURCES ${ARDENFALL_ROOT}/execution/setup_snes_init.cpp)
