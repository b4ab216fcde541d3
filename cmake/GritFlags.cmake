# Flags shared by every target of our own.
#
# grit_strict(target): warnings as errors, and the signal-code rules that keep
# the output bits identical on every compiler and platform: no fused
# multiply-add, no fast-math.
function(grit_strict target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /fp:precise)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
      -Werror -ffp-contract=off -fno-fast-math)
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Sanitizers.cmake)
