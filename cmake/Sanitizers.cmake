# SPDX-License-Identifier: MIT
# Sanitized builds of the whole tree: every target, the module included.
#
#   cmake -DGRIT_SANITIZE="address;undefined" ...   (the asan preset)
#   cmake -DGRIT_SANITIZE=thread ...                (the tsan preset)
#
# The flags go on every target of every directory, not only on the test
# programs: the module is a shared object that the tests dlopen, and a bug in
# it is only found if its own code is instrumented. GCC links the shared
# sanitizer runtimes (libasan, libubsan, libtsan) into the module as well, so
# its undefined __asan_* and __ubsan_* references are resolved at link time
# and the module keeps its -z defs check.
#
# Every report is fatal (-fno-sanitize-recover=all): the first one stops the
# test program, and CTest sees the failure. The runtime options that go with
# it are in the test presets.

set(GRIT_SANITIZE "" CACHE STRING
  "Sanitizers for every target: empty for none, \"address;undefined\" or \"thread\"")

if(GRIT_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "GRIT_SANITIZE is for GCC and Clang builds")
  endif()
  set(_grit_sanitizers ${GRIT_SANITIZE})
  # An out-of-range float-to-integer conversion is undefined behaviour, and
  # the parameter rules convert on purpose; GCC does not check it as part of
  # "undefined" (Clang does), so it is named on its own.
  if("undefined" IN_LIST _grit_sanitizers AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _grit_sanitizers float-cast-overflow)
  endif()
  list(JOIN _grit_sanitizers "," _grit_sanitize_list)
  # Frame pointers for whole stack traces in every report; the build type
  # gives the line tables (the presets use Debug).
  add_compile_options(-fsanitize=${_grit_sanitize_list} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_grit_sanitize_list})
  unset(_grit_sanitizers)
  unset(_grit_sanitize_list)
endif()

# GRIT_SANITIZED: this build is sanitized, through GRIT_SANITIZE or through
# the caller's own flags (-DCMAKE_CXX_FLAGS=-fsanitize=address). Test code
# reads it as GRIT_SANITIZE_BUILD, e.g. to skip a check that a sanitizer's
# runtime makes meaningless (it owns the allocator).
string(TOUPPER "${CMAKE_BUILD_TYPE}" _grit_config)
set(_grit_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_grit_config}}")
set(GRIT_SANITIZED OFF)
if(GRIT_SANITIZE OR _grit_flags MATCHES "(^| )-fsanitize=")
  set(GRIT_SANITIZED ON)
  add_compile_definitions(GRIT_SANITIZE_BUILD=1)
endif()
unset(_grit_config)
unset(_grit_flags)

# GRIT_SANITIZER_RUNTIME_FROM_PROGRAM: the module's sanitizer calls are left
# for the program that loads it, so the bundle recipe cannot ask the linker
# (-z defs) to prove the module needs nothing but its listed libraries. Clang
# links a sanitizer's runtime into executables only; GCC links its shared
# runtimes into the module too, as above.
set(GRIT_SANITIZER_RUNTIME_FROM_PROGRAM OFF)
if(GRIT_SANITIZED AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(GRIT_SANITIZER_RUNTIME_FROM_PROGRAM ON)
endif()
