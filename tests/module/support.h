// SPDX-License-Identifier: MIT
// Small helpers shared by the module tests: byte-exact comparisons and
// scratch folders for bundles laid out by a test.
#ifndef GRIT_TESTS_MODULE_SUPPORT_H
#define GRIT_TESTS_MODULE_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tests/support/heap_counter.h"
#include "tests/support/exact.h"

namespace grit::test {

namespace fs = std::filesystem;

// Whether this build can watch the heap (not on Windows, nor under a
// sanitizer, whose own leak and use-after-free checks stand in then).
inline const bool kHeapWatched = heapCounterAvailable();

inline int32_t heapCalls(const HeapCounts &c) {
  return c.mallocs + c.callocs + c.reallocs + c.frees;
}

// Blocks asked for. The module asks with malloc; clang makes a Darwin build's
// malloc followed by zeroing into one calloc, so the macOS module's objects
// come from calloc.
inline int32_t allocations(const HeapCounts &c) { return c.mallocs + c.callocs; }

// A new, empty folder under the system's temporary folder; empty on failure.
inline fs::path makeScratchDir(const std::string &tag) {
  std::random_device seed;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
    const fs::path dir = base / ("grit-" + tag + "-" + std::to_string(seed()));
    if (fs::create_directory(dir, ec)) return dir;
  }
  return {};
}

inline void removeScratchDir(const fs::path &dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace grit::test

#endif  // GRIT_TESTS_MODULE_SUPPORT_H
