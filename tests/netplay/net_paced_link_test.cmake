# A launcher's backend hosts the friend's room.
set(TEST_LIBS ardenfall_libs)
