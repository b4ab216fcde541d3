// SPDX-License-Identifier: MIT
// The heap counter: on glibc, replacement allocation functions in the test
// executable that forward to the C library's own and count while armed.
//
// glibc lets a program replace malloc, calloc, realloc and free, and then uses
// the replacements for its own allocations too (strdup, realpath), and the
// dynamic linker binds a loaded module's calls to the executable's
// definitions first. This unit must not include <stdlib.h>: its declarations
// of the four would clash with the definitions here.

#include "tests/support/heap_counter.h"

// A sanitizer's runtime replaces the allocator itself; a second replacement
// here would hand its blocks to the C library. The counter stands down then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRIT_HEAP_OWNED_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define GRIT_HEAP_OWNED_BY_SANITIZER 1
#endif
#endif

namespace grit::test {

#if defined(__GLIBC__) && !defined(GRIT_HEAP_OWNED_BY_SANITIZER)

namespace {

bool armed = false;
int32_t failAtNumber = -1;
int32_t allocationNumber = 0;
HeapCounts counts;

void note(HeapCall call, void *pointer, size_t size) {
  if (counts.eventCount < kHeapEventsKept) counts.events[counts.eventCount] = {call, pointer, size};
  counts.eventCount++;
}

// True when this allocation is the one to fail.
bool failThisAllocation() {
  if (allocationNumber++ != failAtNumber) return false;
  counts.failed++;
  return true;
}

}  // namespace

bool heapCounterAvailable() { return true; }

void heapCounterStart(int32_t failAt) {
  counts = HeapCounts{};
  failAtNumber = failAt;
  allocationNumber = 0;
  armed = true;
}

HeapCounts heapCounterStop() {
  armed = false;
  return counts;
}

}  // namespace grit::test

using grit::test::counts;
using grit::test::HeapCall;

extern "C" {

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);

void *malloc(size_t size) {
  if (!grit::test::armed) return __libc_malloc(size);
  counts.mallocs++;
  void *block = grit::test::failThisAllocation() ? nullptr : __libc_malloc(size);
  if (block) counts.blocksLeft++;
  grit::test::note(HeapCall::malloc, block, size);
  return block;
}

void *calloc(size_t count, size_t size) {
  if (!grit::test::armed) return __libc_calloc(count, size);
  counts.callocs++;
  void *block = grit::test::failThisAllocation() ? nullptr : __libc_calloc(count, size);
  if (block) counts.blocksLeft++;
  grit::test::note(HeapCall::calloc, block, count * size);
  return block;
}

void *realloc(void *block, size_t size) {
  if (!grit::test::armed) return __libc_realloc(block, size);
  counts.reallocs++;
  const bool fail = grit::test::failThisAllocation();
  void *moved = fail ? nullptr : __libc_realloc(block, size);
  if (!block && moved) counts.blocksLeft++;              // realloc of null is a malloc
  if (block && size == 0 && !fail) counts.blocksLeft--;  // and glibc's realloc to 0 a free
  grit::test::note(HeapCall::realloc, moved, size);
  return moved;
}

void free(void *block) {
  if (grit::test::armed) {
    counts.frees++;
    if (block) counts.blocksLeft--;
    grit::test::note(HeapCall::free, block, 0);
  }
  __libc_free(block);
}

}  // extern "C"

#else  // no way to replace the allocator here, or a sanitizer's runtime has

bool heapCounterAvailable() { return false; }
void heapCounterStart(int32_t) {}
HeapCounts heapCounterStop() { return HeapCounts{}; }

}  // namespace grit::test

#endif
