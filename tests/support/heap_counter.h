// SPDX-License-Identifier: MIT
// heap_counter: counts the C heap calls made between two points of a test,
// and can make one allocation fail.
//
//   heapCounterStart();
//   factory->lpVtbl->createInstance(factory, cid, iid, &obj);
//   HeapCounts counts = heapCounterStop();
//   EXPECT_EQ(counts.mallocs, 1);
//
// On Linux (glibc) the executable itself defines malloc, calloc, realloc and
// free, forwarding to the C library's own; link the object library
// grit::heapcount into the test executable (not into a shared library) so
// that the loaded module's calls land here too. Elsewhere the counter is
// unavailable: heapCounterAvailable() says so and a test should skip.
//
// Counting is for one thread: start, the calls under test, stop.
#ifndef GRIT_TESTS_SUPPORT_HEAP_COUNTER_H
#define GRIT_TESTS_SUPPORT_HEAP_COUNTER_H

#include <stddef.h>
#include <stdint.h>

namespace grit::test {

enum class HeapCall : int32_t { malloc, calloc, realloc, free };

struct HeapEvent {
  HeapCall call;
  void *pointer;  // the block returned (null when it failed), or the one freed
  size_t size;    // bytes asked for; 0 for free
};

inline constexpr int32_t kHeapEventsKept = 64;

struct HeapCounts {
  int32_t mallocs;
  int32_t callocs;
  int32_t reallocs;
  int32_t frees;
  int32_t failed;      // allocations made to fail on purpose
  int32_t blocksLeft;  // blocks allocated since start and not yet freed
  int32_t eventCount;  // events in order; only the first kHeapEventsKept kept
  HeapEvent events[kHeapEventsKept];
};

bool heapCounterAvailable();

// Zeroes the counts and starts counting. With failAt = n >= 0 the allocation
// numbered n (malloc, calloc or realloc, counted from 0) returns null.
void heapCounterStart(int32_t failAt = -1);

// Stops counting and returns what happened since the start.
HeapCounts heapCounterStop();

}  // namespace grit::test

#endif  // GRIT_TESTS_SUPPORT_HEAP_COUNTER_H
