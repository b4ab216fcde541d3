// SPDX-License-Identifier: MIT
// bit_cast.h: a value's bits read as another type of the same size.
//
//   uint32_t u = bitCast<uint32_t>(1.0f);   // 0x3F800000
//   double d = bitCast<double>(u64);
//
// The one bit cast of the signal code and of crmath: fast_math.h's float
// helpers and crmath.h's double helpers are both this. A fixed-size memcpy
// compiles to a register move; a union or a pointer cast is not valid C++,
// and std::bit_cast needs C++20, which the headers do not ask for.
//
// Pure and safe on any thread.
#ifndef GRIT_CRMATH_BIT_CAST_H
#define GRIT_CRMATH_BIT_CAST_H

#include <string.h>

template <typename To, typename From>
static inline To bitCast(From x) {
  static_assert(sizeof(To) == sizeof(From), "a bit cast keeps the size");
  To y;
  memcpy(&y, &x, sizeof y);
  return y;
}

#endif  // GRIT_CRMATH_BIT_CAST_H
