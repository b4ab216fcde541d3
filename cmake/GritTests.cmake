# SPDX-License-Identifier: MIT
# What every test folder needs, the same way on every platform the test
# programs are built for: GoogleTest, a way to run the programs, and the
# bundle folder spelled so that the program can open it.
#
# Included by tests/CMakeLists.txt. The cross builds run their test programs
# through CMAKE_CROSSCOMPILING_EMULATOR: a MinGW build (the windows-tests
# preset) under wine through tools/wine-run.sh, set here; a Linux aarch64
# build (the linux-arm64-tests preset) under qemu-aarch64, set by its
# toolchain file.
#
#   cmake --workflow --preset windows-tests     configure, build, test
#
# After the include:
#   grit_add_gtest(<name> ...)         a GoogleTest program and its tests (below)
#   grit_test_uses_bundle(<target>)    any other program that opens the built
#                                      bundle: GRIT_BUNDLE_DIR names it, and the
#                                      module is built first
#   GRIT_BUNDLE_DIR_FOR_TESTS          the built bundle, spelled for a C string
#   grit_path_for_tests(<var> <path>)  the same conversion for any other path

include(GoogleTest)

set(GRIT_TESTS_FOR_MINGW OFF)
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(GRIT_TESTS_FOR_MINGW ON)
endif()
# Debian packages GoogleTest built for the machine's own processor only: a
# cross build (MinGW, or Linux on another processor) builds it from the
# sources that the package googletest installs.
set(GRIT_TESTS_BUILD_GOOGLETEST ${CMAKE_CROSSCOMPILING})

# grit_path_for_tests(<out-var> <path>): a path of the build machine as the
# test program opens it, escaped to go between the quotes of a C string
# literal. A program under wine sees the Unix root as drive Z: (every prefix
# maps it so), and Windows code wants backslashes: /work/x becomes Z:\work\x,
# written Z:\\work\\x.
function(grit_path_for_tests out path)
  cmake_path(ABSOLUTE_PATH path NORMALIZE)
  if(GRIT_TESTS_FOR_MINGW AND CMAKE_HOST_UNIX)
    string(REPLACE "/" "\\" path "Z:${path}")
  endif()
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

grit_path_for_tests(GRIT_BUNDLE_DIR_FOR_TESTS "${GRIT_BUNDLE_DIR}")

function(grit_test_uses_bundle target)
  target_compile_definitions(${target} PRIVATE GRIT_BUNDLE_DIR="${GRIT_BUNDLE_DIR_FOR_TESTS}")
  add_dependencies(${target} tb_demo_grit)
endfunction()

# grit_add_gtest(<name>
#   SOURCES <file>...          the program's sources
#   [LIBRARIES <target>...]    linked besides GoogleTest's main
#   [BUNDLE]                   it opens the built bundle (grit_test_uses_bundle)
#   [CXX_STANDARD <n>]         compiled as C++<n> rather than the tree's C++20
#   [TEST_PREFIX <prefix>])    put before each test's name, for a second program
#                              built from the same suites
#
# The program gets the tree's strict flags, and CTest one test per GoogleTest
# case. The cases are listed when ctest starts, not after each link: a build
# never runs what it made, and a cross-built program started under its
# emulator while the build keeps the machine busy could miss GoogleTest's
# five-second limit for a listing.
function(grit_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BUNDLE" "CXX_STANDARD;TEST_PREFIX" "SOURCES;LIBRARIES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "grit_add_gtest(${name}): SOURCES missing or unknown arguments "
      "\"${arg_UNPARSED_ARGUMENTS}\"")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_BUNDLE)
    grit_test_uses_bundle(${name})
  endif()
  if(arg_CXX_STANDARD)
    set_target_properties(${name} PROPERTIES
      CXX_STANDARD ${arg_CXX_STANDARD} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  endif()
  grit_strict(${name})
  set(prefix "")
  if(arg_TEST_PREFIX)
    set(prefix TEST_PREFIX ${arg_TEST_PREFIX})
  endif()
  gtest_discover_tests(${name} ${prefix} DISCOVERY_MODE PRE_TEST)
endfunction()

if(NOT GRIT_TESTS_BUILD_GOOGLETEST)
  find_package(GTest REQUIRED)
  return()
endif()

# --- GoogleTest from its sources, for a cross build ------------------------------

# Built with the same compiler as the module and the tests, without Google
# Mock, nothing installed.
set(GRIT_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources for the cross-built tests (Debian: googletest)")
if(NOT EXISTS ${GRIT_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${GRIT_GOOGLETEST_SOURCE_DIR}: "
    "install the Debian package googletest or set GRIT_GOOGLETEST_SOURCE_DIR")
endif()
# On MinGW GoogleTest needs std::mutex, which GCC 12 has only in its posix
# thread model: the windows-tests preset picks that one (GRIT_MINGW_THREADS in
# the toolchain file).
if(GRIT_TESTS_FOR_MINGW)
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <mutex>\nstd::mutex m;\nint main() {}" GRIT_MINGW_HAS_STD_MUTEX)
  if(NOT GRIT_MINGW_HAS_STD_MUTEX)
    message(FATAL_ERROR "The MinGW test build needs the posix thread model for GoogleTest: "
      "configure with -DGRIT_MINGW_THREADS=posix (the windows-tests preset does)")
  endif()
endif()
set(BUILD_GMOCK OFF)
set(INSTALL_GTEST OFF)
add_subdirectory(${GRIT_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(NOT GRIT_TESTS_FOR_MINGW)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "No emulator for the ${CMAKE_SYSTEM_PROCESSOR} test programs "
      "(CMAKE_CROSSCOMPILING_EMULATOR): they build, but ctest cannot run them here")
  endif()
  return()
endif()

# --- the MinGW build -----------------------------------------------------------

# Test programs carry their C++ runtime and winpthreads inside, so that wine
# (or a Windows machine) needs no MinGW DLLs beside them. Executables only: the module is a
# MODULE library and keeps its own link line, and its import check.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# Every program that links GoogleTest's main writes its output unbuffered
# (see the source file for why): an interface source is compiled into each
# program, where a member of the static library would never be linked.
target_sources(gtest_main INTERFACE ${PROJECT_SOURCE_DIR}/tests/support/unbuffered_output.cpp)

# Each test program runs under wine, in a prefix of this build's own. The
# build makes the prefix beside the compiling, so that the first listing finds
# it ready; the wrapper would make a missing one itself, but not within the
# listing's limit.
if(CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(GRIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine-run.sh --prefix=${GRIT_WINEPREFIX})
  add_custom_command(OUTPUT ${GRIT_WINEPREFIX}/.grit-prefix-ready
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
    COMMENT "Making the wine prefix for the test programs"
    VERBATIM)
  add_custom_target(grit_wineprefix ALL DEPENDS ${GRIT_WINEPREFIX}/.grit-prefix-ready)
endif()
