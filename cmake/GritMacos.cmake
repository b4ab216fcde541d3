# SPDX-License-Identifier: MIT
# The oldest macOS each slice of the macOS module runs on, written once: the
# toolchain file builds each slice for it (the target triple), Info.plist
# names the lowest, the Mach-O loader plays it by default and grit-macho and
# tools/check-binaries.sh check that the built slices declare it.
#
# x86_64 from 10.13; arm64 from 11.0, the first macOS on Apple silicon.
set(GRIT_MACOS_MIN_X86_64 10.13)
set(GRIT_MACOS_MIN_ARM64 11.0)

# grit_macos_packed(<out-var> <version>): X.Y[.Z] as the Mach-O load commands
# write it, X<<16 | Y<<8 | Z, in hexadecimal for a compile definition.
function(grit_macos_packed out version)
  string(REPLACE "." ";" parts "${version}.0.0")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  list(GET parts 2 patch)
  math(EXPR packed "(${major} << 16) | (${minor} << 8) | ${patch}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${packed} PARENT_SCOPE)
endfunction()

# grit_macos_definitions(<target>): the two as GRIT_MACOS_MIN_X86_64_PACKED
# and GRIT_MACOS_MIN_ARM64_PACKED, for the Mach-O loader's sources.
function(grit_macos_definitions target)
  grit_macos_packed(x86_64 ${GRIT_MACOS_MIN_X86_64})
  grit_macos_packed(arm64 ${GRIT_MACOS_MIN_ARM64})
  target_compile_definitions(${target} PRIVATE
    GRIT_MACOS_MIN_X86_64_PACKED=${x86_64} GRIT_MACOS_MIN_ARM64_PACKED=${arm64})
endfunction()

# `cmake -P cmake/GritMacos.cmake` prints them as shell assignments for the
# scripts under tools/: eval "$(cmake -P cmake/GritMacos.cmake)".
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(fact MIN_X86_64 MIN_ARM64)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "grit_MACOS_${fact}='${GRIT_MACOS_${fact}}'")
  endforeach()
endif()
