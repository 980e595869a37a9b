# Starts the ROM runner and Brightwick with the launcher.
set(TEST_LABELS window)
