set(TEST_LABELS window)
set(TEST_TSAN ON)
