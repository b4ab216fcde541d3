# SPDX-License-Identifier: MIT
# Build for macOS with clang, from Linux or from a Mac: the x86_64 slice is
# this toolchain's own target, the arm64 slice is built beside it.
#
#   cmake --preset macos && cmake --build --preset macos
#
# The module comes out as tb_demo_grit.vst3/Contents/MacOS/tb_demo_grit, a
# universal Mach-O dylib (x86_64 and arm64 slices, joined by lipo) that binds
# to /usr/lib/libSystem.B.dylib only. The linker signs the arm64 slice ad hoc
# (ld64.lld and Apple's ld64 both do for arm64), as Apple silicon requires.
#
# Which headers and libSystem it builds against:
#  - on a Mac: the SDK named by CMAKE_OSX_SYSROOT, or the one CMake finds
#    through Xcode.
#  - elsewhere, when CMAKE_OSX_SYSROOT (or SDKROOT) names a real SDK (it has
#    SDKSettings.json or SDKSettings.plist at its top): that SDK.
#  - elsewhere, with no SDK named: macho/macos-sdk-shim, our own stand-in
#    with the few C declarations the module uses and a text stub of libSystem.
#
# On Linux the link is done by lld in its Mach-O flavour (ld64.lld); on a Mac
# by the system's ld64.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "")
# The deployment target lives in the triple; a second -mmacosx-version-min
# would only draw a warning.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")

# The oldest macOS of each slice (GRIT_MACOS_MIN_X86_64, _ARM64).
include(${CMAKE_CURRENT_LIST_DIR}/../GritMacos.cmake)
set(GRIT_MACOS_TRIPLE x86_64-apple-macos${GRIT_MACOS_MIN_X86_64})
# The slices of the universal module, the toolchain's own first: x86_64, and
# arm64 for Apple silicon. cmake/GritBundle.cmake builds one module per slice
# and joins them with lipo; a single triple here gives a thin x86_64 module.
set(GRIT_MACOS_SLICES "${GRIT_MACOS_TRIPLE};arm64-apple-macos${GRIT_MACOS_MIN_ARM64}" CACHE STRING
  "Target triples of the slices of the macOS module, the first one the toolchain's own")
find_program(CMAKE_C_COMPILER NAMES clang-14 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER_TARGET ${GRIT_MACOS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${GRIT_MACOS_TRIPLE})

if(NOT CMAKE_HOST_APPLE)
  # clang picks the linker by name: -fuse-ld=lld on a Darwin triple runs
  # ld64.lld from clang's own folder, lld's ld64 flavour, which takes ld64's
  # command line. (--ld-path would hide from clang that the linker is lld, and
  # clang would then pass the old -macosx_version_min that lld refuses.)
  get_filename_component(_grit_clang_dir "${CMAKE_C_COMPILER}" REALPATH)
  get_filename_component(_grit_clang_dir "${_grit_clang_dir}" DIRECTORY)
  if(NOT EXISTS "${_grit_clang_dir}/ld64.lld")
    message(FATAL_ERROR "No ld64.lld beside ${CMAKE_C_COMPILER}: install lld (Debian: lld-14)")
  endif()
  foreach(_grit_kind EXE SHARED MODULE)
    set(CMAKE_${_grit_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
  endforeach()
  find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
  find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
  find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool llvm-install-name-tool-14)
endif()
find_program(GRIT_LIPO NAMES llvm-lipo llvm-lipo-14 lipo)

# A real SDK announces itself with its settings file; our shim has none.
get_filename_component(GRIT_MACOS_SDK_SHIM
  "${CMAKE_CURRENT_LIST_DIR}/../../macho/macos-sdk-shim" ABSOLUTE)
set(_grit_sysroot "${CMAKE_OSX_SYSROOT}")
if(NOT _grit_sysroot AND DEFINED ENV{SDKROOT})
  set(_grit_sysroot "$ENV{SDKROOT}")  # CMake takes the SDK from there too
endif()
if(CMAKE_HOST_APPLE)
  set(_grit_use_shim FALSE)  # Xcode's SDK, found by CMake when none is named
elseif(NOT _grit_sysroot OR _grit_sysroot STREQUAL GRIT_MACOS_SDK_SHIM)
  set(_grit_use_shim TRUE)
elseif(EXISTS "${_grit_sysroot}/SDKSettings.json" OR EXISTS "${_grit_sysroot}/SDKSettings.plist")
  set(_grit_use_shim FALSE)
else()
  message(FATAL_ERROR "CMAKE_OSX_SYSROOT=${_grit_sysroot} is not a macOS SDK "
    "(no SDKSettings.json); leave it unset to build with macho/macos-sdk-shim")
endif()

if(_grit_use_shim)
  # The shim is a sysroot: usr/include for clang (-isysroot), usr/lib for the
  # linker (-syslibroot, where -lSystem finds libSystem.tbd).
  set(CMAKE_OSX_SYSROOT "${GRIT_MACOS_SDK_SHIM}" CACHE PATH "" FORCE)
  # No C++ library in the shim: keep libc++ headers out of the search, and
  # -lc++ off the programs CMake links to test the compilers. (The module is
  # linked by the C driver and never asks for libc++.)
  set(CMAKE_CXX_FLAGS_INIT "-nostdinc++")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -nostdlib++")
endif()

# Search the sysroot for libraries and headers, the host for programs.
set(CMAKE_FIND_ROOT_PATH "${CMAKE_OSX_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
