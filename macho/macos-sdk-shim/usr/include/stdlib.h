// SPDX-License-Identifier: MIT
// Stand-in for the macOS SDK's <stdlib.h>: the heap and realpath.
#ifndef GRIT_SHIM_STDLIB_H
#define GRIT_SHIM_STDLIB_H

#include <stddef.h>  // size_t, from the compiler

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void free(void *pointer);

// The SDK declares realpath with __DARWIN_EXTSN, so every program built for
// x86_64 without strict POSIX binds to the extended variant. Only that one
// allocates the result when the buffer is null, which the module relies on;
// the plain _realpath is the old one that insists on a buffer.
char *realpath(const char *__restrict path, char *__restrict resolved)
    __asm("_realpath$DARWIN_EXTSN");

#ifdef __cplusplus
}
#endif

#endif
