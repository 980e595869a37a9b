# Two launchers under X over the lobby server, then their match.
set(TEST_LABELS window)
