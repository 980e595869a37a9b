set(TEST_LABELS outside)
