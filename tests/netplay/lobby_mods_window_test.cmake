# Two launchers under X over the lobby server: the lobby's mods, a download, then their match.
set(TEST_LABELS window)
