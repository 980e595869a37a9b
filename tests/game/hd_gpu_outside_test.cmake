set(TEST_LABELS window outside)
# The host library calls the setup build's SnesInit: link it in as the executable does.
set(TEST_LIBS ardenfall_setup_init)
