// SPDX-License-Identifier: MIT
// Stand-in for the macOS SDK's <string.h>: what the module and the signal
// stages use, with the C signatures (libc++ would add const overloads of
// strrchr; the module never passes it a const string).
#ifndef GRIT_SHIM_STRING_H
#define GRIT_SHIM_STRING_H

#include <stddef.h>  // size_t, from the compiler

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *__restrict to, const void *__restrict from, size_t size);
void *memset(void *to, int byte, size_t size);
int memcmp(const void *a, const void *b, size_t size);
size_t strlen(const char *text);
char *strrchr(const char *text, int c);
char *strdup(const char *text);

#ifdef __cplusplus
}
#endif

#endif
