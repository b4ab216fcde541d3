// SPDX-License-Identifier: MIT
/* The heap watcher library (grit-heapwatch.so): allocation functions that
 * forward to glibc's own and count while armed. heap_watch.h says how
 * grit-host uses it.
 *
 * glibc lets a preloaded library replace malloc, calloc, realloc and free; the
 * dynamic linker then binds every later object's calls, the module's among
 * them, to these. The aligned allocations are replaced too, so that none
 * slips past uncounted. <stdlib.h> is left out: nothing here needs it, and
 * these are the definitions it would declare. */

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "grit-host/heap_watch.h"

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

/* Only the thread under test runs while armed (the counting process starts no
 * other), so plain variables do. */
static int armed;
static HeapWatchCounts counts;

static void note(int32_t call, size_t size) {
  if (!armed) return;
  if (counts.calls < GRIT_HEAP_WATCH_EVENTS_KEPT) {
    counts.events[counts.calls].call = call;
    counts.events[counts.calls].size = size;
  }
  counts.calls++;
}

__attribute__((visibility("default"))) void gritHeapWatchStart(void) {
  counts = (HeapWatchCounts){0};
  armed = 1;
}

__attribute__((visibility("default"))) void gritHeapWatchStop(HeapWatchCounts *out) {
  armed = 0;
  *out = counts;
}

__attribute__((visibility("default"))) void *malloc(size_t size) {
  note(kHeapWatchMalloc, size);
  return __libc_malloc(size);
}

__attribute__((visibility("default"))) void *calloc(size_t count, size_t size) {
  note(kHeapWatchCalloc, count * size);
  return __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void *realloc(void *block, size_t size) {
  note(kHeapWatchRealloc, size);
  return __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void free(void *block) {
  note(kHeapWatchFree, 0);
  __libc_free(block);
}

__attribute__((visibility("default"))) void *memalign(size_t alignment, size_t size) {
  note(kHeapWatchAligned, size);
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void *aligned_alloc(size_t alignment, size_t size) {
  note(kHeapWatchAligned, size);
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void **block, size_t alignment,
                                                          size_t size) {
  note(kHeapWatchAligned, size);
  /* A power of two and a multiple of the pointer size, or EINVAL. */
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *block = p;
  return 0;
}
