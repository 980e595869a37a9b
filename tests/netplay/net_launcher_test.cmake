# The launcher's pages' operations (launcher/ui) over the backend.
set(TEST_LIBS ardenfall_libs)
