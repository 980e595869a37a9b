# Shared build helpers: one static library per source folder, linked together
# as one group so that the folders may call each other freely.

set(ARDENFALL_ROOT ${CMAKE_SOURCE_DIR})
set_property(GLOBAL PROPERTY ARDENFALL_LIBRARIES "")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(nlohmann_json 3 REQUIRED)

# Flags every target of ours gets.
add_library(ardenfall_flags INTERFACE)
target_include_directories(ardenfall_flags INTERFACE ${ARDENFALL_ROOT} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(ardenfall_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-class-memaccess>)
target_compile_definitions(ardenfall_flags INTERFACE _GNU_SOURCE)
if(ARDENFALL_TSAN)
  target_compile_options(ardenfall_flags INTERFACE -fsanitize=thread -g -O1)
  target_link_options(ardenfall_flags INTERFACE -fsanitize=thread)
endif()
if(ARDENFALL_FUZZ)
  target_compile_options(ardenfall_flags INTERFACE -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -g -O1
    -fsanitize-coverage-ignorelist=${ARDENFALL_ROOT}/tests/fuzz/coverage_ignore.txt)
  target_link_options(ardenfall_flags INTERFACE -fsanitize=address,undefined)
endif()

# Third-party libraries, one interface target so every folder sees the same set.
add_library(ardenfall_thirdparty INTERFACE)
target_include_directories(ardenfall_thirdparty INTERFACE /usr/include/imgui/backends)
target_link_libraries(ardenfall_thirdparty INTERFACE
  PkgConfig::SDL2 PkgConfig::IMGUI PkgConfig::STB PkgConfig::SNDFILE
  PkgConfig::LIBZIP PkgConfig::LIBARCHIVE PkgConfig::TOMLPP PkgConfig::ZLIB PkgConfig::LIBDEFLATE nlohmann_json::nlohmann_json
  OpenGL::OpenGL Threads::Threads ${CMAKE_DL_LIBS})

# ardenfall_library(<name> [EXCLUDE file...])
# Builds every *.c / *.cpp directly in the current folder into the static
# library <name>. Files listed in EXCLUDE (names relative to the folder) are
# left out, e.g. a process entry that only an executable compiles.
function(ardenfall_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ardenfall_flags ardenfall_thirdparty)
  set_property(GLOBAL APPEND PROPERTY ARDENFALL_LIBRARIES ${name})
endfunction()

# After every folder: one interface target that links all our libraries as a
# group (they reference each other in cycles).
function(ardenfall_finish_libraries)
  get_property(libs GLOBAL PROPERTY ARDENFALL_LIBRARIES)
  add_library(ardenfall_libs INTERFACE)
  if(libs)
    list(JOIN libs "," joined)
    target_link_libraries(ardenfall_libs INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  endif()
  target_link_libraries(ardenfall_libs INTERFACE ardenfall_flags ardenfall_thirdparty)
endfunction()
