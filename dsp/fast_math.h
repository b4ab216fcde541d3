// SPDX-License-Identifier: MIT
// fast_math.h: bit-level single-precision helpers for the signal stages.
//
//   float a = fastAbs(x);              // sign bit cleared, NaN payload kept
//   float c = clip(x, lo, hi);         // max with lo first, then min with hi
//   float f = fastFloor(x);            // exact for every finite x
//   float p = fastPow2(e);             // exact 2^e for the integers 0..15
//   float r = fastRcp(s);              // two Newton steps, slightly below 1/s
//
// Every helper reads and writes the binary32 pattern directly, uses no table
// and calls nothing. Each arithmetic step is one binary32 operation rounded
// to nearest-even, in exactly the order written: the output of the plug-in
// must be the same to the bit on every compiler, platform and -march, so
// these must be built with -ffp-contract=off and never with -ffast-math.
// All helpers are pure and safe on any thread.
#ifndef GRIT_DSP_FAST_MATH_H
#define GRIT_DSP_FAST_MATH_H

#include <stdint.h>
#include <string.h>

#include "crmath/bit_cast.h"

// The instruction set the vector loops of the stages are written for: SSE2
// on x86-64, Advanced SIMD (NEON) on AArch64, and plain scalar code anywhere
// else or when GRIT_DSP_SCALAR is defined. Every form gives the same bits.
#if !defined(GRIT_DSP_SCALAR) && (defined(__x86_64__) || defined(_M_X64))
#define GRIT_DSP_SSE2 1
#elif !defined(GRIT_DSP_SCALAR) && (defined(__aarch64__) || defined(_M_ARM64))
#define GRIT_DSP_NEON 1
#endif

// The 32 bits of x read as an unsigned integer, and back (crmath/bit_cast.h,
// shared with crmath's double helpers).
static inline uint32_t fastMathBits(float x) { return bitCast<uint32_t>(x); }
static inline float fastMathFromBits(uint32_t u) { return bitCast<float>(u); }

// Four 32-bit words moved as bits in one 16-byte register (SSE or Advanced
// SIMD): a fixed-size memcpy into a local is a register load, not a call.
// The sample-rate reducer's copy and its holds' fills use it.
#if defined(__GNUC__)
typedef uint32_t FastMathWords4 __attribute__((vector_size(16)));
#else
struct FastMathWords4 {
  uint32_t w[4];
};
#endif

// x truncated toward zero to a 32-bit integer, with the answer of x86's
// cvttss2si wherever the integer does not exist: 0x80000000 for NaN and for
// every value outside [-2^31, 2^31). A C cast is undefined there, and AArch64's
// fcvtzs saturates instead (NaN to 0), so the range is tested first and the
// same bits come out on every platform.
static inline int32_t fastMathTruncate(float x) {
  return x >= -2147483648.0f && x < 2147483648.0f ? (int32_t)x : INT32_MIN;
}

// Clearing the sign bit, rather than fabsf, keeps the result independent of
// the C library and leaves a NaN's payload alone.
static inline float fastAbs(float x) {
  return fastMathFromBits(fastMathBits(x) & 0x7FFFFFFFu);
}

// The lower bound is applied first and with a greater-than test, so a NaN x
// (every comparison false) comes out as lo. This is exactly the operand
// order of the SSE max and min instructions, which the SSE2 loop uses.
static inline float clip(float x, float lo, float hi) {
  float m = x > lo ? x : lo;
  return m < hi ? m : hi;
}

// Truncate toward zero by clearing the fraction bits that lie below the
// binary point, then step down by one for a negative non-integer.
static inline float fastFloor(float x) {
  uint32_t u = fastMathBits(x);
  int32_t e = (int32_t)((u >> 23) & 0xFFu);
  // 150 = 127 + 23: the number of fraction bits below the binary point.
  // From 2^23 up (and for inf and NaN) nothing is cleared.
  int32_t n = 150 - e;
  n = n < 0 ? 0 : n;
  n = n > 23 ? 23 : n;
  // Below 1 in magnitude the truncation is a zero that keeps the sign of x,
  // so that -0.0 and -0.25 both truncate to -0.0.
  uint32_t t = e >= 127 ? (u & (0xFFFFFFFFu << n)) : (u & 0x80000000u);
  float tr = fastMathFromBits(t);
  // d is the part that was cut off; both signs set means x was negative and
  // not an integer (x - tr is +0.0 for an integer, even a negative one).
  float d = x - tr;
  return ((fastMathBits(tr) & fastMathBits(d)) >> 31) != 0u ? tr - 1.0f : tr;
}

// 2^x as 2^i times a cubic in the fraction f, where i is the integer below x.
// For an integer x (f = 0) the cubic term is exactly zero and the result is
// exactly 2^i. Defined for x up to 127; larger x is never passed.
static inline float fastPow2(float x) {
  if (x < -126.0f) {
    return 0.0f;
  }
  int32_t i = fastMathTruncate(x);
  // One below the truncation whenever the sign bit is set, also for -0.0 and
  // negative integers: there f comes out as 1.0, which the cubic handles.
  i = (int32_t)((uint32_t)i - (fastMathBits(x) >> 31));
  float p = fastMathFromBits(((uint32_t)i + 127u) << 23);
  float f = x - (float)i;
  // p + ((c3 f + c2) f + c1) (f p), in exactly this order. The constants are
  // the binary32 values 0x3DA2B23F, 0x3E68DE81 and 0x3F317218 (ln 2).
  float a = 0.07944154f * f;
  a = a + 0.22741129f;
  a = a * f;
  float b = f * p;
  a = a + 0.6931472f;
  a = a * b;
  return a + p;
}

// A first guess from the bit pattern (subtracting the bits of x from
// 0x7EF0E840 mirrors its exponent about 1.0; the guess is within about 6 %),
// then two Newton-Raphson steps r' = 2r - x r r with no final correction.
// Each step squares the relative error and leaves it on the low side, so the
// result stays a little below 1/x: for 2^k it is 2^-k times 0x3F7FFF35.
static inline float fastRcp(float x) {
  float r0 = fastMathFromBits(0x7EF0E840u - fastMathBits(x));
  float r1 = (r0 + r0) - r0 * (x * r0);
  float r2 = (r1 + r1) - (x * r1) * r1;
  return r2;
}

#endif  // GRIT_DSP_FAST_MATH_H
