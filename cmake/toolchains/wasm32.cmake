# SPDX-License-Identifier: MIT
# WebAssembly (wasm32) with Debian's clang 14 and lld, for the web build of the
# core (the web preset, build/web). The module imports nothing: it is linked
# with -nostdlib against wasi-libc's libc.a (only memcpy, memset, strlen and
# the like are taken from it) and the compiler's builtins library (crmath's
# 128-bit multiplications need __multi3). Packages: clang-14 lld-14 wasi-libc
# libclang-rt-14-dev-wasm32 (tools/install-deps.sh web).
#
#   cmake --preset web && cmake --build build/web

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

find_program(CMAKE_C_COMPILER NAMES clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 REQUIRED)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

# wasi-libc's headers alone: -nostdlibinc drops /usr/include and
# /usr/local/include (the machine's own C library) and keeps the compiler's.
set(GRIT_WASI_INCLUDE /usr/include/wasm32-wasi)
set(GRIT_WASI_LIBC /usr/lib/wasm32-wasi/libc.a)
execute_process(COMMAND ${CMAKE_C_COMPILER} --target=wasm32-wasi -print-resource-dir
                OUTPUT_VARIABLE _grit_resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(GRIT_WASM_BUILTINS "${_grit_resource_dir}/lib/wasi/libclang_rt.builtins-wasm32.a")

set(CMAKE_C_FLAGS_INIT "-nostdlibinc -isystem ${GRIT_WASI_INCLUDE}")
set(CMAKE_CXX_FLAGS_INIT "-nostdlibinc -isystem ${GRIT_WASI_INCLUDE}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -Wno-unused-command-line-argument")

# The compiler checks link a program with a main; a module has none.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
