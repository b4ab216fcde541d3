# SPDX-License-Identifier: MIT
# Cross build for Windows on ARM64 (native ARM64 hosts) with Debian's clang
# and lld, for the aarch64-w64-windows-gnu target (Debian: clang, lld, llvm,
# mingw-w64-x86-64-dev).
#
#   cmake --preset windows-arm64 && cmake --build --preset windows-arm64
#
# The module comes out as tb_demo_grit.vst3/Contents/arm64-win/tb_demo_grit.vst3,
# a PE32+ DLL for machine ARM64 that imports from kernel32.dll and msvcrt.dll
# only, the same names as the x64 module.
#
# Debian has no MinGW-w64 runtime for aarch64, and the module needs none:
#  - the headers are the x86_64 MinGW-w64 ones (the same files serve every
#    processor), reached through the sysroot below; clang's own stdint.h,
#    stdarg.h and arm_neon.h come first;
#  - the import libraries are made by llvm-dlltool -m arm64 from the small
#    .def files in cmake/windows-arm64/ (cmake/GritBundle.cmake), which list
#    exactly what the module may import; anything else fails the link;
#  - no start-up objects and no libgcc (-nostdlib): DllMain is the DLL's
#    entry point itself. So nothing provides __chkstk, and a stack frame
#    over 4 KiB, which would call it, fails the link instead of shipping;
#  - __USE_MINGW_ANSI_STDIO=0 keeps sprintf msvcrt's own (MinGW's headers
#    would route it to __mingw_vsprintf, which lives in libmingwex).
#
# The test build (windows-arm64-tests) adds the C test host of
# tests/windows-arm64, run under Debian's arm64 wine in qemu-aarch64.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(GRIT_WINDOWS_ARM64_TRIPLE aarch64-w64-windows-gnu)
find_program(CMAKE_C_COMPILER NAMES clang-14 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${GRIT_WINDOWS_ARM64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${GRIT_WINDOWS_ARM64_TRIPLE})
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES llvm-windres-14 llvm-windres llvm-rc-14 llvm-rc)
find_program(GRIT_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool REQUIRED)

set(GRIT_MINGW_HEADERS_ROOT /usr/x86_64-w64-mingw32 CACHE PATH
  "The MinGW-w64 headers (Debian: mingw-w64-x86-64-dev); the same for every processor")
if(NOT EXISTS ${GRIT_MINGW_HEADERS_ROOT}/include/windows.h)
  message(FATAL_ERROR "No MinGW-w64 headers in ${GRIT_MINGW_HEADERS_ROOT}/include: "
    "install the Debian package mingw-w64-x86-64-dev")
endif()
set(CMAKE_SYSROOT ${GRIT_MINGW_HEADERS_ROOT})
# The import definitions of the module (cmake/GritBundle.cmake makes the
# import libraries from them) and the C runtime choice they stand for.
get_filename_component(GRIT_WINDOWS_IMPORT_DEFS_DIR
  "${CMAKE_CURRENT_LIST_DIR}/../windows-arm64" ABSOLUTE)
set(GRIT_WINDOWS_IMPORT_DEFS
  ${GRIT_WINDOWS_IMPORT_DEFS_DIR}/kernel32.def ${GRIT_WINDOWS_IMPORT_DEFS_DIR}/msvcrt.def)
set(GRIT_WINDOWS_IMPORT_MACHINE arm64)  # llvm-dlltool's name for the machine
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GRIT_MINGW_HEADERS_ROOT)

foreach(_grit_lang C CXX)
  set(CMAKE_${_grit_lang}_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=0")
endforeach()
foreach(_grit_kind EXE SHARED MODULE)
  set(CMAKE_${_grit_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
# Nothing links without the runtime Debian does not have: the compiler checks
# build a static library instead of a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH ${GRIT_MINGW_HEADERS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
