# The game's match session against the hub: the machine and the runtime too.
set(TEST_LIBS ardenfall_libs)
