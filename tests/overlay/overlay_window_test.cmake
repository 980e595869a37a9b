set(TEST_LABELS window slow)
set(TEST_TIMEOUT 300)
