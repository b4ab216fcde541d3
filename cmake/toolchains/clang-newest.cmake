# SPDX-License-Identifier: MIT
# The newest clang on the machine, for the stages that need a recent one:
# libFuzzer and RealtimeSanitizer (clang 20 or later). The version is found,
# not named: the highest clang-N / clang++-N pair on the search path, or plain
# clang when there is no versioned one.
#
#   cmake --preset fuzz      (build/fuzz)
#   cmake --preset rtsan     (build/rtsan)

set(_grit_clangs)
foreach(_grit_dir IN LISTS CMAKE_SYSTEM_PROGRAM_PATH ITEMS /usr/bin /usr/local/bin)
  file(GLOB _grit_found "${_grit_dir}/clang++-[0-9]*")
  list(APPEND _grit_clangs ${_grit_found})
endforeach()
set(_grit_best "")
set(_grit_best_version 0)
foreach(_grit_cxx IN LISTS _grit_clangs)
  if(_grit_cxx MATCHES "clang\\+\\+-([0-9]+)$")
    set(_grit_version ${CMAKE_MATCH_1})
    string(REGEX REPLACE "clang\\+\\+-([0-9]+)$" "clang-\\1" _grit_cc "${_grit_cxx}")
    if(_grit_version GREATER _grit_best_version AND EXISTS "${_grit_cc}")
      set(_grit_best "${_grit_cxx}")
      set(_grit_best_cc "${_grit_cc}")
      set(_grit_best_version ${_grit_version})
    endif()
  endif()
endforeach()

if(_grit_best)
  set(CMAKE_C_COMPILER "${_grit_best_cc}")
  set(CMAKE_CXX_COMPILER "${_grit_best}")
else()
  find_program(CMAKE_C_COMPILER NAMES clang REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES clang++ REQUIRED)
endif()
