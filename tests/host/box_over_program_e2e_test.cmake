set(TEST_LABELS window)
