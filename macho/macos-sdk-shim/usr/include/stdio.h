// SPDX-License-Identifier: MIT
// Stand-in for the macOS SDK's <stdio.h>, for cross builds on a machine
// without the SDK. It declares only the two formatting functions the module
// calls there (sprintf is the Windows build's). On x86_64 neither carries a
// variant suffix: the $UNIX2003 aliases exist for i386 only.
#ifndef GRIT_SHIM_STDIO_H
#define GRIT_SHIM_STDIO_H

#include <stddef.h>  // size_t, from the compiler

#ifdef __cplusplus
extern "C" {
#endif

int vsprintf(char *__restrict buffer, const char *__restrict format, __builtin_va_list args)
    __attribute__((format(printf, 2, 0)));
int vsnprintf(char *__restrict buffer, size_t size, const char *__restrict format,
              __builtin_va_list args) __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif
