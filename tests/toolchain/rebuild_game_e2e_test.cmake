set(TEST_LABELS window slow)
# A whole build of the game from the copied tree (the compiler cache serves it).
# The rebuilds run one after the other: the second finds what the first
# compiled in the cache, rather than both compiling it side by side.
set(TEST_RESOURCE_LOCK game_rebuild)
set(TEST_TIMEOUT 1800)
