# The game's match session against the hub: the machine and the runtime too.
set(TEST_LIBS ardenfall_libs)
# The rows of its table of hostile clients, and the tests of each concern,
# live in files of their own beside it (net_limits_fixture.h for what they
# share).
set(TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_limits_chat_reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_limits_connects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_limits_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_limits_packages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_limits_peers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_limits_rooms.cpp)
