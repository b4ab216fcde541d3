# SPDX-License-Identifier: MIT
# Flags shared by every target of our own.
#
# grit_strict(target): the warnings we hold the code to, and the signal-code
# rules that keep the output bits identical on every compiler and platform: no
# fused multiply-add, no fast-math.
#
# GRIT_WARNINGS_AS_ERRORS makes those warnings errors. The presets (and so
# tools/test.sh and every script built on them) turn it on; a plain build
# leaves it off, so that a packager's own flags or a newer compiler's new
# warnings are reported without stopping the build.
# GRIT_WERROR holds the compiler's flag for it, or nothing, also for the
# compile commands that are not targets (tests/macho's fixtures).
option(GRIT_WARNINGS_AS_ERRORS "Make compiler warnings errors (on in the presets)" OFF)

set(GRIT_WERROR "")
if(GRIT_WARNINGS_AS_ERRORS)
  if(MSVC)
    set(GRIT_WERROR /WX)
  else()
    set(GRIT_WERROR -Werror)
  endif()
endif()

function(grit_strict target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 ${GRIT_WERROR} /fp:precise)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
      ${GRIT_WERROR} -ffp-contract=off -fno-fast-math)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Sanitizers.cmake)
