# SPDX-License-Identifier: MIT
# Cross build for Linux on 64-bit ARM with Debian's GCC (g++-aarch64-linux-gnu).
#
#   cmake --preset linux-arm64 && cmake --build --preset linux-arm64
#
# The module comes out as tb_demo_grit.vst3/Contents/aarch64-linux/tb_demo_grit.so
# and needs libc.so.6 only, as on x86-64.
#
# Programs built here (the test suites of the linux-arm64-tests preset) run
# on this machine under qemu's user-mode emulator, which CMake and CTest
# put in front of them (CMAKE_CROSSCOMPILING_EMULATOR). -L points it at the
# aarch64 sysroot that Debian's cross packages install: the dynamic loader
# and the C and C++ libraries come from there.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(GRIT_AARCH64_PREFIX aarch64-linux-gnu CACHE STRING "Prefix of the aarch64 cross tools")
set(GRIT_AARCH64_SYSROOT /usr/${GRIT_AARCH64_PREFIX} CACHE PATH
  "The aarch64 libraries that Debian's cross packages install")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GRIT_AARCH64_PREFIX GRIT_AARCH64_SYSROOT)
find_program(CMAKE_C_COMPILER NAMES ${GRIT_AARCH64_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GRIT_AARCH64_PREFIX}-g++ REQUIRED)

# Libraries and headers from the cross tree only; build tools from the host.
# Google Benchmark for aarch64 has no cross package: tools/install-deps.sh
# unpacks Debian's arm64 packages under /usr/local/aarch64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH ${GRIT_AARCH64_SYSROOT} /usr/local/${GRIT_AARCH64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(GRIT_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(GRIT_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GRIT_QEMU_AARCH64} -L ${GRIT_AARCH64_SYSROOT} CACHE STRING
    "How the aarch64 test programs run on this machine")
endif()
