// SPDX-License-Identifier: MIT
// The bit patterns of floats and doubles, for tests that compare exactly.
// No test framework here: the fuzzers use it too.
#ifndef GRIT_TESTS_SUPPORT_BITS_H
#define GRIT_TESTS_SUPPORT_BITS_H

#include <cstdint>
#include <cstring>

namespace grit::test {

inline uint32_t bitsOf(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline uint64_t bitsOf(double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

inline float floatFromBits(uint32_t u) {
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

inline double doubleFromBits(uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

}  // namespace grit::test

#endif  // GRIT_TESTS_SUPPORT_BITS_H
