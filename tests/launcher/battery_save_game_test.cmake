set(TEST_LABELS slow)
