set(TEST_LABELS outside window)
set(TEST_TIMEOUT 300)
# The viewport check reads the renderers' fit beside the desktop entry, which
# calls the setup build's SnesInit: link that one in as the executable does.
set(TEST_LIBS ardenfall_setup_init)
