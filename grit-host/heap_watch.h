// SPDX-License-Identifier: MIT
/* heap_watch: counts the C heap calls of one stretch of a grit-host process,
 * for the no-allocation check.
 *
 * The watcher is a small library of its own (grit-heapwatch.so, built beside
 * grit-host) that defines the allocation functions and hands every call on to
 * the C library. grit-host never links it: the check starts a second grit-host
 * process with the library in LD_PRELOAD, so that its definitions come before
 * the C library's for the executable and for the module it loads, and that
 * process looks the two entry points below up by name and counts the calls
 * between them. The first grit-host process keeps the C library's allocator
 * throughout, and the second one counts only between start and stop.
 *
 * Plain C, so that both the library and the tool can include it.
 */
#ifndef GRIT_HOST_HEAP_WATCH_H
#define GRIT_HOST_HEAP_WATCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum HeapWatchCall {
  kHeapWatchMalloc,
  kHeapWatchCalloc,
  kHeapWatchRealloc,
  kHeapWatchAligned, /* aligned_alloc, posix_memalign, memalign */
  kHeapWatchFree
};

typedef struct HeapWatchEvent {
  int32_t call; /* a HeapWatchCall */
  size_t size;  /* bytes asked for; 0 for free */
} HeapWatchEvent;

#define GRIT_HEAP_WATCH_EVENTS_KEPT 8

typedef struct HeapWatchCounts {
  int32_t calls;                                    /* every call since the start */
  HeapWatchEvent events[GRIT_HEAP_WATCH_EVENTS_KEPT]; /* the first ones, in order */
} HeapWatchCounts;

/* The entry points, found with dlsym(RTLD_DEFAULT, name). Counting is for the
 * thread that starts it: start, the calls under test, stop. */
typedef void (*HeapWatchStartProc)(void);
typedef void (*HeapWatchStopProc)(HeapWatchCounts *counts);
#define GRIT_HEAP_WATCH_START_NAME "gritHeapWatchStart"
#define GRIT_HEAP_WATCH_STOP_NAME "gritHeapWatchStop"

/* The library's file name, beside the grit-host executable. */
#define GRIT_HEAP_WATCH_LIBRARY "grit-heapwatch.so"

#ifdef __cplusplus
}
#endif

#endif /* GRIT_HOST_HEAP_WATCH_H */
