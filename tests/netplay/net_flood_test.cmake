# Hostile clients against the lobby server as a child process.
set(TEST_TIMEOUT 300)
