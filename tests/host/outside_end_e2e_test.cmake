set(TEST_LABELS window)
# Another X program destroying a window is a connection of the test's own.
set(TEST_LIBS X11)
