set(TEST_LABELS window slow)
