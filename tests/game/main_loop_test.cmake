set(TEST_LABELS window)
set(TEST_TIMEOUT 180)
# The window's close is sent as a window manager sends it.
set(TEST_LIBS X11)
