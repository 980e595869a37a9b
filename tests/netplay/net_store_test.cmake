# The tests of the store's reports and of its accounts' names live in files
# of their own beside it (net_store_fixture.h for what they share).
set(TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_store_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_store_reports.cpp)
