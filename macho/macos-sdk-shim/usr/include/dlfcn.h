// SPDX-License-Identifier: MIT
// Stand-in for the macOS SDK's <dlfcn.h>: dladdr, with which the module finds
// its own file. Dl_info is four pointers in this order on macOS, as on Linux.
#ifndef GRIT_SHIM_DLFCN_H
#define GRIT_SHIM_DLFCN_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dl_info {
  const char *dli_fname;  // path of the image that holds the address
  void *dli_fbase;        // where that image is loaded
  const char *dli_sname;  // nearest symbol at or below the address, or null
  void *dli_saddr;        // that symbol's address
} Dl_info;

int dladdr(const void *address, Dl_info *info);

#ifdef __cplusplus
}
#endif

#endif
