# cmake -DFROM=<linked file> -DTO=<published path> -P publish_file.cmake
# Copies FROM to TO.tmp and renames it over TO. On failure (a full disk, say)
# TO stays as it was, and FROM is removed so that the next build links again.
if(NOT FROM OR NOT TO)
  message(FATAL_ERROR "publish_file.cmake needs FROM and TO")
endif()
file(COPY_FILE ${FROM} ${TO}.tmp RESULT copied)
if(copied EQUAL 0)
  file(RENAME ${TO}.tmp ${TO} RESULT renamed)
endif()
if(NOT copied EQUAL 0 OR NOT renamed EQUAL 0)
  file(REMOVE ${TO}.tmp ${FROM})
  message(FATAL_ERROR "could not publish ${TO}: ${copied}${renamed}")
endif()
