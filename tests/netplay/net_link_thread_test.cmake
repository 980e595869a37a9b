# The link serviced on its own thread beside the UI thread: also under ThreadSanitizer.
set(TEST_TSAN ON)
set(TEST_LIBS ardenfall_libs)
