set(TEST_LABELS window slow outside)
# A whole build of the game from the copied tree (the compiler cache serves it).
set(TEST_TIMEOUT 1800)
