// SPDX-License-Identifier: MIT
// Exact comparisons for GoogleTest: bytes and doubles by their bits, with a
// message that shows the first difference.
#ifndef GRIT_TESTS_SUPPORT_EXACT_H
#define GRIT_TESTS_SUPPORT_EXACT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include "tests/support/bits.h"

namespace grit::test {

// Bytes compared one by one; a failure names the first offset that differs.
inline ::testing::AssertionResult sameBytes(const void *got, const void *want, size_t size) {
  const auto *g = static_cast<const unsigned char *>(got);
  const auto *w = static_cast<const unsigned char *>(want);
  for (size_t i = 0; i < size; ++i) {
    if (g[i] != w[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "first difference at byte %zu of %zu: got 0x%02X, want 0x%02X",
                    i, size, g[i], w[i]);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Two doubles with the same bits (so -0.0 is not 0.0 and NaN equals itself),
// shown exactly when they differ.
inline ::testing::AssertionResult sameDouble(double got, double want) {
  if (bitsOf(got) == bitsOf(want)) return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text, "got %.17g (%a, 0x%016llX), want %.17g (%a, 0x%016llX)", got,
                got, (unsigned long long)bitsOf(got), want, want,
                (unsigned long long)bitsOf(want));
  return ::testing::AssertionFailure() << text;
}

}  // namespace grit::test

#endif  // GRIT_TESTS_SUPPORT_EXACT_H
