set(TEST_LABELS window)
# The pad test moves the keyboard focus away from the window itself.
set(TEST_LIBS X11)
