# Shared build helpers: one static library per source folder. The folders
# stand on floors (cmake/floors.txt, which the include check reads too): a
# folder's library links the folders below it that it uses and the
# third-party libraries it uses, nothing else.

set(ARDENFALL_ROOT ${CMAKE_SOURCE_DIR})
set_property(GLOBAL PROPERTY ARDENFALL_LIBRARIES "")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The X error handler that keeps a window another program destroys from
# ending the program at once.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
pkg_check_modules(HOGWEED REQUIRED IMPORTED_TARGET hogweed)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
pkg_check_modules(ENET REQUIRED IMPORTED_TARGET libenet)
find_package(nlohmann_json 3 REQUIRED)

# gold links the few hundred programs several times faster than BFD ld and,
# like it, searches each static library only where it stands on the line, so
# an upward call between floors still fails to link (lld would resolve it).
# The sanitizer builds link with lld, as fast, which takes the sanitizer
# runtimes without gold's warnings; the plain builds keep the floor check.
include(CheckLinkerFlag)
if(ARDENFALL_TSAN OR ARDENFALL_FUZZ)
  set(ardenfall_linker lld)
else()
  set(ardenfall_linker gold)
endif()
check_linker_flag(CXX -fuse-ld=${ardenfall_linker} ARDENFALL_LINKER_${ardenfall_linker})
if(ARDENFALL_LINKER_${ardenfall_linker})
  add_link_options(-fuse-ld=${ardenfall_linker})
endif()

# Flags every target of ours gets.
add_library(ardenfall_flags INTERFACE)
target_include_directories(ardenfall_flags INTERFACE ${ARDENFALL_ROOT} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(ardenfall_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-class-memaccess>)
# CI's builds stop at a warning in our own code (third-party code is never
# compiled with these flags); a player's build only prints it, since another
# compiler may warn where this one does not.
option(ARDENFALL_WERROR "Treat compiler warnings in our own code as errors" OFF)
if(ARDENFALL_WERROR)
  target_compile_options(ardenfall_flags INTERFACE -Werror)
endif()
# SDL's headers pull in every x86 intrinsics header (about 2 MB of text, a
# second of compile per file that includes SDL); nothing of ours takes its
# intrinsics from there.
target_compile_definitions(ardenfall_flags INTERFACE _GNU_SOURCE SDL_DISABLE_IMMINTRIN_H)
# The sanitizer builds carry line tables only: a report's stacks still name
# each function, file and line, and the objects compile faster and link
# smaller than with whole debug info.
# ThreadSanitizer's build compiles at -O0: on two cores it compiles in about
# four fifths of the processor time of -O1 (the launcher's pages are most of
# it) and its cases run some seconds longer; -O0 keeps every memory access,
# so no race it would see at -O1 goes unseen.
if(ARDENFALL_TSAN)
  target_compile_options(ardenfall_flags INTERFACE -fsanitize=thread -gline-tables-only -O0)
  # At -O0 every object carries its own copies of the standard library's
  # inline functions, and lld takes an archive member for such a copy even
  # when the library has it: a test's GoogleTest then pulls in the desktop
  # main and the game it calls. The library named first answers them.
  target_link_options(ardenfall_flags INTERFACE -fsanitize=thread LINKER:--push-state,--no-as-needed,-lstdc++,--pop-state)
endif()
# The fuzz build compiles at -O0: on two cores the whole product compiles in
# about a seventh of the time it takes at -O1, while the fixed number of
# inputs per target runs about twice as long; the sanitizers see the same
# faults either way.
if(ARDENFALL_FUZZ)
  target_compile_options(ardenfall_flags INTERFACE -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -gline-tables-only -O0
    -fsanitize-coverage-ignorelist=${ARDENFALL_ROOT}/tests/fuzz/coverage_ignore.txt)
  target_link_options(ardenfall_flags INTERFACE -fsanitize=address,undefined)
  # Ninja does not read the ignore list: its digest in the flags compiles
  # every object again when the list changes (the compiler cache hashes the
  # list itself, see CMakeLists.txt).
  set(ignore_list ${ARDENFALL_ROOT}/tests/fuzz/coverage_ignore.txt)
  set_property(DIRECTORY ${ARDENFALL_ROOT} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignore_list})
  file(MD5 ${ignore_list} ignore_list_md5)
  target_compile_definitions(ardenfall_flags INTERFACE ARDENFALL_COVERAGE_IGNORE=${ignore_list_md5})
endif()

# Dear ImGui with the back ends' headers (the UI folders).
add_library(ardenfall_imgui INTERFACE)
target_include_directories(ardenfall_imgui INTERFACE /usr/include/imgui/backends)
target_link_libraries(ardenfall_imgui INTERFACE PkgConfig::IMGUI)

# The floors, bottom to top: ARDENFALL_FLOOR_<folder> is the floor's number
# (folder names with '/' turned into '_').
file(STRINGS ${ARDENFALL_ROOT}/cmake/floors.txt floor_lines)
set(floor 0)
foreach(line IN LISTS floor_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  separate_arguments(folders UNIX_COMMAND "${line}")
  foreach(f IN LISTS folders)
    string(REPLACE "/" "_" key ${f})
    set(ARDENFALL_FLOOR_${key} ${floor})
  endforeach()
  math(EXPR floor "${floor} + 1")
endforeach()

# The floor of the folder that defines the library target <lib>.
function(ardenfall_floor_of lib out)
  get_target_property(folder ${lib} ARDENFALL_FOLDER)
  string(REPLACE "/" "_" key "${folder}")
  set(${out} "${ARDENFALL_FLOOR_${key}}" PARENT_SCOPE)
endfunction()

# ardenfall_library(<name> [EXCLUDE file...] [USES lib...] [LIBS lib...])
# Builds every *.c / *.cpp directly in the current folder into the static
# library <name>. Files listed in EXCLUDE (names relative to the folder) are
# left out, e.g. a process entry that only an executable compiles. USES names
# the libraries of lower floors (or of other folders of the same floor) it
# calls, LIBS the third-party libraries; the library links exactly those.
function(ardenfall_library name)
  cmake_parse_arguments(A "" "" "EXCLUDE;USES;LIBS" ${ARGN})
  file(RELATIVE_PATH folder ${ARDENFALL_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" key "${folder}")
  if(NOT DEFINED ARDENFALL_FLOOR_${key})
    message(FATAL_ERROR "${folder}/ stands on no floor: add it to cmake/floors.txt")
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  set_target_properties(${name} PROPERTIES ARDENFALL_FOLDER "${folder}")
  if(ARDENFALL_PRODUCT_CCACHE)
    set_target_properties(${name} PROPERTIES C_COMPILER_LAUNCHER "${ARDENFALL_PRODUCT_CCACHE}"
                                             CXX_COMPILER_LAUNCHER "${ARDENFALL_PRODUCT_CCACHE}")
  endif()
  foreach(lib IN LISTS A_USES)
    ardenfall_floor_of(${lib} lib_floor)
    if(lib_floor GREATER ARDENFALL_FLOOR_${key})
      message(FATAL_ERROR "${folder}/ (floor ${ARDENFALL_FLOOR_${key}}) may not use ${lib} (floor ${lib_floor})")
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ardenfall_flags ${A_USES} ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY ARDENFALL_LIBRARIES ${name})
endfunction()

# What a test program of tests/<folder>/ links: the folder's library, and
# through it the floors below.
function(ardenfall_folder_libs folder out)
  string(REPLACE "/" "_" lib ${folder})
  if(NOT TARGET ${lib})
    message(FATAL_ERROR "tests/${folder}/ has no library ${lib} to link")
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# After every folder: ardenfall_libs links the libraries of the top floor,
# and through them every floor below, each after the floors above it, so
# that a call upward that does not go through a hook table fails to link.
# For programs that may use anything (benchmarks, fuzz targets).
function(ardenfall_finish_libraries)
  get_property(libs GLOBAL PROPERTY ARDENFALL_LIBRARIES)
  set(top -1)
  foreach(lib IN LISTS libs)
    ardenfall_floor_of(${lib} f)
    if(f GREATER top)
      set(top ${f})
    endif()
  endforeach()
  add_library(ardenfall_libs INTERFACE)
  foreach(lib IN LISTS libs)
    ardenfall_floor_of(${lib} f)
    if(f EQUAL top)
      target_link_libraries(ardenfall_libs INTERFACE ${lib})
    endif()
  endforeach()
endfunction()
