# SPDX-License-Identifier: MIT
# Cross build for Windows x64 with the MinGW-w64 GCC (Debian: g++-mingw-w64-x86-64).
#
#   cmake --preset windows && cmake --build --preset windows
#
# The module comes out as tb_demo_grit.vst3/Contents/x86_64-win/tb_demo_grit.vst3
# and depends on KERNEL32.dll and msvcrt.dll only: libgcc is linked statically
# (vst3/CMakeLists.txt), and nothing in the module needs libstdc++ or winpthread.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(GRIT_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Prefix of the MinGW-w64 tools")

# The compiler's thread model. The win32 flavour, which the module ships with,
# uses the native Windows threads and never reaches for libwinpthread. The
# posix flavour adds std::mutex and std::thread through winpthreads; the test
# build (the windows-tests preset) takes it for GoogleTest, which needs
# std::mutex on MinGW. The module starts no threads and links no C++ runtime,
# so it comes out the same from either, and tests/cross checks its imports in
# the test build too. The plain name is whatever the system's alternatives chose.
set(GRIT_MINGW_THREADS win32 CACHE STRING "Thread model of the MinGW-w64 compiler: win32 or posix")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GRIT_MINGW_PREFIX GRIT_MINGW_THREADS)
find_program(CMAKE_C_COMPILER
  NAMES ${GRIT_MINGW_PREFIX}-gcc-${GRIT_MINGW_THREADS} ${GRIT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER
  NAMES ${GRIT_MINGW_PREFIX}-g++-${GRIT_MINGW_THREADS} ${GRIT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${GRIT_MINGW_PREFIX}-windres)

# Libraries and headers come from the MinGW tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${GRIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
