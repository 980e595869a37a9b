set(TEST_LIBS overlay ardenfall_setup_init)
