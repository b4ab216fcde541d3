// SPDX-License-Identifier: MIT
// crmath.h: correctly rounded exp and log for 64-bit floats.
//
//   double y = crExp(x);   // e^x, the double nearest the exact value
//   double z = crLog(x);   // ln x, the double nearest the exact value
//
// Both round to nearest for every finite input (a tie cannot occur: e^x is
// irrational for every double x but 0, ln x for every double x but 1), so
// every compiler and platform gives the same bits, and they are the bits of
// any other correctly rounded library. Special values are those of C: a NaN comes back
// as a NaN; crExp overflows to +inf above 709.78 and underflows through the
// subnormals to +0; crLog gives -inf for +-0, NaN below zero, +inf for +inf.
//
// Each call first evaluates in double-double arithmetic from a table, with a
// proven bound on its error, and keeps that result when the bound leaves only
// one double within reach (a rounding test). About one input of crExp in
// ten thousand, and far fewer of crLog except right around 1, fail the test
// and are evaluated again in 256-bit fixed point, exactly up to truncations
// that are counted, to an error far below the published hard-to-round cases
// (at hundreds of times the cost of the first evaluation; bench/README.md has
// the figures). The bounds are derived beside the
// code that they cover, and tests/crmath/crmath_mpfr_test.cpp measures the
// errors against them.
//
// Pure functions of their argument: static const tables only, no allocation,
// no lock, no state, no library call, so they are safe on the audio thread.
// Plain operations only, never a fused multiply-add: build with
// -ffp-contract=off and never with -ffast-math. The rounding mode must be the
// default, round to nearest. Flush-to-zero and denormals-are-zero do not
// change an answer: under DAZ a subnormal input reads as zero and gives the
// answer for zero (crLog tests for zero by comparison, before it reads any
// bits), no intermediate value is ever subnormal, and crExp builds its
// subnormal results from their bits, so they are the same in every mode.
#ifndef GRIT_CRMATH_CRMATH_H
#define GRIT_CRMATH_CRMATH_H

#include <stdint.h>
#include <string.h>

#include "crmath/bit_cast.h"

#if defined(__FAST_MATH__)
#error "crmath.h needs IEEE arithmetic: do not build it with -ffast-math"
#endif

// ===========================================================================
// Bits and error-free transformations
// ===========================================================================

// The bits of a double, and back (bit_cast.h, shared with dsp/fast_math.h).
static inline uint64_t crBits(double x) { return bitCast<uint64_t>(x); }
static inline double crFromBits(uint64_t u) { return bitCast<double>(u); }

// 2^e for a normal exponent, -1022 <= e <= 1023.
static inline double crPow2(int32_t e) { return crFromBits((uint64_t)(e + 1023) << 52); }

// s + e = a + b exactly, s = a + b rounded, when a is zero or |a| >= |b|
// (Dekker).
static inline void crFastTwoSum(double a, double b, double *s, double *e) {
  const double t = a + b;
  *e = b - (t - a);
  *s = t;
}

// s + e = a - b exactly, s = a - b rounded, when a is zero or |a| >= |b|.
static inline void crFastTwoDiff(double a, double b, double *s, double *e) {
  const double t = a - b;
  *e = (a - t) - b;
  *s = t;
}

// ===========================================================================
// 256-bit fixed point for the accurate evaluations
// ===========================================================================
//
// A CrFix holds the integer W = w[3] 2^192 + w[2] 2^128 + w[1] 2^64 + w[0]
// and stands for W 2^-240: 240 bits after the point, 16 before it. Values
// are non-negative, except in the reduction of crExpAccurate, which reads
// them as two's complement. Every operation is exact or truncates, and the
// evaluations count one unit (2^-240) per truncation.

typedef struct CrFix {
  uint64_t w[4];
} CrFix;

enum { crFixFractionBits = 240 };

static const CrFix crFixOne = {{0, 0, 0, (uint64_t)1 << 48}};
// ln 2 rounded to the nearest unit: off by less than 2^-241.
static const CrFix crFixLn2 = {
    {0xb62d8a0d175b8babu, 0xf6af40f343267298u, 0x79abc9e3b39803f2u, 0x0000b17217f7d1cfu}};

// The 128-bit product of two 64-bit words from four 32-bit products; the
// portable form of crMul64, kept so that a test can hold the two together.
static inline void crMul64Portable(uint64_t a, uint64_t b, uint64_t *hi, uint64_t *lo) {
  const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
  const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  // The middle column: at most 3 (2^32 - 1), no overflow.
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  *lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
  *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

static inline void crMul64(uint64_t a, uint64_t b, uint64_t *hi, uint64_t *lo) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 CrU128;
  const CrU128 p = (CrU128)a * b;
  *hi = (uint64_t)(p >> 64);
  *lo = (uint64_t)p;
#else
  crMul64Portable(a, b, hi, lo);
#endif
}

static inline CrFix crFixAdd(CrFix a, CrFix b) {
  CrFix s;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = a.w[i] + carry;
    const uint64_t c1 = t < carry;
    s.w[i] = t + b.w[i];
    carry = c1 + (s.w[i] < t);
  }
  return s;
}

// a - b modulo 2^256.
static inline CrFix crFixSub(CrFix a, CrFix b) {
  CrFix d;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = a.w[i] - borrow;
    const uint64_t b1 = a.w[i] < borrow;
    d.w[i] = t - b.w[i];
    borrow = b1 + (t < b.w[i]);
  }
  return d;
}

// -1, 0 or 1 as a is below, equal to or above b, both read as unsigned.
static inline int crFixCompare(CrFix a, CrFix b) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

static inline bool crFixIsNegative(CrFix a) { return (a.w[3] >> 63) != 0; }

// a n modulo 2^256, for a 32-bit n.
static inline CrFix crFixMulSmall(CrFix a, uint32_t n) {
  CrFix p;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t hi, lo;
    crMul64(a.w[i], n, &hi, &lo);
    p.w[i] = lo + carry;
    carry = hi + (p.w[i] < lo);
  }
  return p;
}

// a / d truncated, for a 32-bit d > 0: long division in 32-bit digits, so
// that every step is one 64-by-32-bit division of the machine.
static inline CrFix crFixDivSmall(CrFix a, uint32_t d) {
  CrFix q;
  uint64_t rem = 0;
  for (int i = 3; i >= 0; --i) {
    const uint64_t high = (rem << 32) | (a.w[i] >> 32);
    const uint64_t qh = high / d;
    rem = high % d;
    const uint64_t low = (rem << 32) | (a.w[i] & 0xFFFFFFFFu);
    const uint64_t ql = low / d;
    rem = low % d;
    q.w[i] = (qh << 32) | ql;
  }
  return q;
}

// a b 2^-240 truncated (a b below 2^496): the full 512-bit product, then the
// 256 bits that start at bit 240.
static inline CrFix crFixMul(CrFix a, CrFix b) {
  uint64_t p[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      uint64_t hi, lo;
      crMul64(a.w[i], b.w[j], &hi, &lo);
      // hi is at most 2^64 - 2, so adding both carries cannot overflow it.
      uint64_t s = p[i + j] + lo;
      hi += s < lo;
      s += carry;
      hi += s < carry;
      p[i + j] = s;
      carry = hi;
    }
    p[i + 4] = carry;
  }
  CrFix r;
  for (int i = 0; i < 4; ++i) r.w[i] = (p[i + 3] >> 48) | (p[i + 4] << 16);
  return r;
}

// num 2^240 / den truncated, for num < den < 2^254: one quotient bit per
// step, the remainder staying below den.
static inline CrFix crFixDiv(CrFix num, CrFix den) {
  CrFix q = {{0, 0, 0, 0}};
  CrFix rem = num;
  for (int bit = crFixFractionBits - 1; bit >= 0; --bit) {
    for (int i = 3; i > 0; --i) rem.w[i] = (rem.w[i] << 1) | (rem.w[i - 1] >> 63);
    rem.w[0] <<= 1;
    if (crFixCompare(rem, den) >= 0) {
      rem = crFixSub(rem, den);
      q.w[bit / 64] |= (uint64_t)1 << (bit % 64);
    }
  }
  return q;
}

// The integer m 2^shift as a CrFix, for m < 2^64 and m 2^shift < 2^256.
static inline CrFix crFixFromInteger(uint64_t m, int32_t shift) {
  CrFix v = {{0, 0, 0, 0}};
  const int32_t limb = shift / 64, bit = shift % 64;
  v.w[limb] = m << bit;
  if (bit != 0 && limb < 3) v.w[limb + 1] = m >> (64 - bit);
  return v;
}

// The 64 bits of v that start at bit index (0 to 256), zeros above the top.
static inline uint64_t crFixBitsFrom(CrFix v, int32_t index) {
  const int32_t limb = index / 64, bit = index % 64;
  if (limb > 3) return 0;
  uint64_t m = v.w[limb] >> bit;
  if (bit != 0 && limb < 3) m |= v.w[limb + 1] << (64 - bit);
  return m;
}

// The double nearest v 2^(scale - 240), ties to even, for v > 0: normal,
// subnormal (rounded at 2^-1074), zero or infinity as the value asks. The
// subnormal results are built from their bits, not by an operation that
// flush-to-zero would change.
static inline double crFixToDouble(CrFix v, int32_t scale) {
  int32_t top = 3;
  while (top > 0 && v.w[top] == 0) --top;
  // The index of the leading bit.
  const int32_t lead = 64 * top + 63 - __builtin_clzll(v.w[top]);
  const int32_t exponent = lead - crFixFractionBits + scale;
  if (exponent > 1023) return crFromBits(0x7FF0000000000000u);
  // The bits that the result keeps: 53, fewer below 2^-1022, none below 2^-1075.
  const int32_t keep = exponent >= -1022 ? 53 : exponent + 1075;
  if (keep < 0) return 0.0;
  const int32_t cut = lead + 1 - keep;  // index of the lowest bit kept
  uint64_t m;
  if (cut <= 0) {
    m = v.w[0] << -cut;  // every bit fits: nothing to round
  } else {
    m = crFixBitsFrom(v, cut);
    // The bit below the cut decides; a tie (nothing set below it) goes to even.
    const int32_t half = cut - 1;
    const bool halfSet = (crFixBitsFrom(v, half) & 1u) != 0;
    bool below = (v.w[half / 64] & (((uint64_t)1 << (half % 64)) - 1u)) != 0;
    for (int32_t i = 0; i < half / 64; ++i) below = below || v.w[i] != 0;
    if (halfSet && (below || (m & 1u) != 0)) ++m;
  }
  if (keep < 53) return crFromBits(m);  // m 2^-1074; m = 2^52 is 2^-1022 itself
  int32_t e = exponent;
  if (m == (uint64_t)1 << 53) {
    m >>= 1;
    ++e;
    if (e > 1023) return crFromBits(0x7FF0000000000000u);
  }
  return crFromBits(((uint64_t)(e + 1023) << 52) | (m & 0x000FFFFFFFFFFFFFu));
}

// ===========================================================================
// exp
// ===========================================================================
//
// x = k ln2/128 + r with k the integer nearest x 128/ln2, so |r| <= ln2/256
// (below 0.0027077), and with k = 128 e + j (0 <= j < 128):
//
//   e^x = 2^e 2^(j/128) e^r
//
// 2^(j/128) comes from the table below as a pair hi + lo, e^r - 1 from its
// Taylor polynomial.

// 2^(j/128) for j = 0..127 as hi + lo: hi with 26 bits, so that hi times a
// number of 27 bits is exact, and lo the double nearest the rest, so that
// hi + lo is within 2^-79 of 2^(j/128).
static const double crExpTable[128][2] = {
    {0x1p+0, 0x0p+0}, {0x1.0163da8p+0, 0x1.fb33356d84a67p-28},
    {0x1.02c9a4p+0, -0x1.887f9f1190835p-28}, {0x1.04315e8p+0, 0x1.b9fe12f5ce3e7p-30},
    {0x1.059b0dp+0, 0x1.8ac2ba1d73e2ap-27}, {0x1.0706b28p+0, 0x1.ddf6ddc6dc404p-28},
    {0x1.0874518p+0, 0x1.d66f20230d7c9p-30}, {0x1.09e3ec8p+0, 0x1.6379c1a290f03p-27},
    {0x1.0b5587p+0, -0x1.833b784eb3a37p-27}, {0x1.0cc9228p+0, 0x1.b923fba03db83p-27},
    {0x1.0e3ec3p+0, 0x1.69e8d10103a17p-27}, {0x1.0fb66bp+0, -0x1.2ce50dcdf6e22p-36},
    {0x1.11301dp+0, 0x1.25b50a4ebbf1bp-32}, {0x1.12abdcp+0, 0x1.b0c72fee4aeb5p-30},
    {0x1.1429abp+0, -0x1.56d2204cbefe7p-28}, {0x1.15a98c8p+0, 0x1.4b1ca24901aaep-29},
    {0x1.172b84p+0, -0x1.c15742919041cp-27}, {0x1.18af938p+0, 0x1.191bd3777ee17p-29},
    {0x1.1a35be8p+0, 0x1.b7e5ba9e5b4c8p-27}, {0x1.1bbe088p+0, -0x1.fdd19632a70c7p-27},
    {0x1.1d4873p+0, 0x1.68b9aa7805b8p-28}, {0x1.1ed502p+0, 0x1.7e6c8e5c40dp-27},
    {0x1.2063b88p+0, 0x1.8a3358ee3bac1p-30}, {0x1.21f499p+0, 0x1.7ddc962552fd3p-28},
    {0x1.2387a7p+0, -0x1.8a9dc7993e052p-28}, {0x1.251ce5p+0, -0x1.35670329f5521p-30},
    {0x1.26b4568p+0, -0x1.0ec1916d42cc6p-27}, {0x1.284dfep+0, 0x1.f5638096cf15dp-28},
    {0x1.29e9df8p+0, -0x1.70108f69ed175p-27}, {0x1.2b87fdp+0, 0x1.b5b31ffbbd48dp-29},
    {0x1.2d285a8p+0, -0x1.1bfcf4bff6e2bp-28}, {0x1.2ecafa8p+0, 0x1.3e2f5611ca0f4p-28},
    {0x1.306fe08p+0, 0x1.18db8a96f46adp-27}, {0x1.32171p+0, -0x1.d993e76563187p-27},
    {0x1.33c08bp+0, 0x1.320b7fa64e431p-27}, {0x1.356c56p+0, -0x1.b5803cdae772ep-30},
    {0x1.371a738p+0, -0x1.8aac6ab1d756p-29}, {0x1.38cae7p+0, -0x1.7d13cd3d2b1a8p-27},
    {0x1.3a7db38p+0, -0x1.8d30048af21b7p-27}, {0x1.3c32dcp+0, 0x1.89d47242000f9p-27},
    {0x1.3dea65p+0, -0x1.f6e5eee525f6fp-27}, {0x1.3fa4508p+0, -0x1.a9bff22fa047fp-27},
    {0x1.4160a2p+0, 0x1.f72e29f84325cp-28}, {0x1.431f5d8p+0, 0x1.50a896dc70444p-28},
    {0x1.44e086p+0, 0x1.8624b40c4dbdp-30}, {0x1.46a41fp+0, -0x1.717fd446d7686p-27},
    {0x1.486a2b8p+0, -0x1.1f6197f61f2e2p-27}, {0x1.4a32afp+0, 0x1.afa7bcce5b17ap-29},
    {0x1.4bfdad8p+0, -0x1.64eaec715e343p-27}, {0x1.4dcb298p+0, 0x1.fddd0d63b36efp-28},
    {0x1.4f9b278p+0, -0x1.62d35952cc275p-28}, {0x1.516daap+0, 0x1.67b320e0897a9p-27},
    {0x1.5342b58p+0, -0x1.62b07e20f57c4p-28}, {0x1.551a4c8p+0, 0x1.2ec9076297631p-27},
    {0x1.56f4738p+0, -0x1.4ad82599135p-28}, {0x1.58d12d8p+0, -0x1.b41c016d6a1eap-27},
    {0x1.5ab07ep+0, -0x1.5bd5eb539b67fp-27}, {0x1.5c92688p+0, 0x1.2ca35b80e258ep-27},
    {0x1.5e76f18p+0, -0x1.296f5bc8b20dap-27}, {0x1.605e1b8p+0, 0x1.76dc08b076f59p-28},
    {0x1.6247ebp+0, 0x1.d2ac258f87d03p-31}, {0x1.6434638p+0, -0x1.999e701c483c7p-27},
    {0x1.662388p+0, 0x1.2a91124893ecfp-27}, {0x1.68155d8p+0, -0x1.d9ab467bf1d47p-27},
    {0x1.6a09e68p+0, -0x1.80c4336f74d05p-28}, {0x1.6c01278p+0, -0x1.7a12a08944ab3p-27},
    {0x1.6dfb24p+0, -0x1.cd72e886ef8eap-27}, {0x1.6ff7df8p+0, 0x1.519483cf87e1bp-28},
    {0x1.71f75e8p+0, 0x1.d8bee7ba46e1ep-29}, {0x1.73f9a48p+0, 0x1.4b02e77ab934ap-29},
    {0x1.75feb58p+0, -0x1.bd98374091656p-28}, {0x1.780695p+0, -0x1.0d1604f328fecp-31},
    {0x1.7a1147p+0, 0x1.f580c36bea881p-27}, {0x1.7c1edp+0, 0x1.30c1327c49334p-28},
    {0x1.7e2f338p+0, -0x1.30b19defa2fd4p-28}, {0x1.8042758p+0, -0x1.e0f2f724f90ccp-27},
    {0x1.8258998p+0, 0x1.4cce128acf88bp-28}, {0x1.8471a48p+0, -0x1.dc385331ad094p-28},
    {0x1.868d998p+0, 0x1.a2497640720edp-27}, {0x1.88ac7d8p+0, 0x1.8a669966530bdp-28},
    {0x1.8ace54p+0, 0x1.15506dadd3e2bp-27}, {0x1.8cf3218p+0, -0x1.4abb7410d55e3p-28},
    {0x1.8f1ae98p+0, 0x1.1577362b98274p-28}, {0x1.9145b08p+0, 0x1.c8ffe2c4530dap-27},
    {0x1.93737bp+0, 0x1.9b8bc9e8a0388p-29}, {0x1.95a44c8p+0, 0x1.e4290774da41bp-27},
    {0x1.97d82ap+0, -0x1.0d8d83a30b6f8p-31}, {0x1.9a0f17p+0, 0x1.940f737462137p-29},
    {0x1.9c4918p+0, 0x1.51f8480e3e236p-27}, {0x1.9e86318p+0, 0x1.e323231824ca8p-28},
    {0x1.a0c6678p+0, 0x1.aef2b2594d6d4p-27}, {0x1.a309bfp+0, -0x1.dae966539f47p-27},
    {0x1.a5503bp+0, 0x1.1f12ae45a1225p-27}, {0x1.a799e1p+0, 0x1.9859ac3796fd9p-27},
    {0x1.a9e6b58p+0, -0x1.4301205e0a6dep-27}, {0x1.ac36bcp+0, -0x1.606431f9234cbp-31},
    {0x1.ae89f98p+0, 0x1.5ad3ad5e8734dp-28}, {0x1.b0e0728p+0, 0x1.8db66590842adp-28},
    {0x1.b33a2b8p+0, 0x1.3c57ebdaff43ap-30}, {0x1.b59729p+0, -0x1.0d536338e3bf7p-27},
    {0x1.b7f76fp+0, 0x1.7daf237553d84p-27}, {0x1.ba5b03p+0, 0x1.420c930819679p-29},
    {0x1.bcc1e9p+0, 0x1.2f074891ee83dp-30}, {0x1.bf2c258p+0, 0x1.eb8f0442046b8p-27},
    {0x1.c199bep+0, -0x1.3d56b1eeef9a7p-27}, {0x1.c40ab6p+0, -0x1.7c2c975903ef8p-39},
    {0x1.c67f13p+0, -0x1.a82eb4b5dec8p-28}, {0x1.c8f6d98p+0, -0x1.fc8c257729a1ep-27},
    {0x1.cb720ep+0, -0x1.8837cb757e1a1p-27}, {0x1.cdf0b58p+0, -0x1.511e031dd83b5p-27},
    {0x1.d072d48p+0, 0x1.03c4bdc687918p-27}, {0x1.d2f8708p+0, 0x1.b13e315bc2473p-33},
    {0x1.d5818ep+0, -0x1.822dbc6d12fd3p-27}, {0x1.d80e318p+0, -0x1.367c68447b063p-28},
    {0x1.da9e6p+0, 0x1.ed9942b84600dp-27}, {0x1.dd321fp+0, 0x1.80da3025b4aefp-27},
    {0x1.dfc973p+0, 0x1.bdcdaf5cb4656p-27}, {0x1.e264618p+0, -0x1.852f6baf6c4fp-27},
    {0x1.e502ee8p+0, -0x1.d30027630bb4p-30}, {0x1.e7a51f8p+0, 0x1.e3a641a5aa459p-27},
    {0x1.ea4afap+0, 0x1.52486cc2c7b9dp-27}, {0x1.ecf483p+0, -0x1.38cc07b927e77p-27},
    {0x1.efa1bfp+0, -0x1.9ea5d888e02dep-28}, {0x1.f252b38p+0, -0x1.288ad162f2d2p-29},
    {0x1.f507658p+0, 0x1.b722a033a7c26p-27}, {0x1.f7bfdbp+0, -0x1.31a0f63b7625ap-27},
    {0x1.fa7c18p+0, 0x1.9e90d82e90a7ep-28}, {0x1.fd3c228p+0, 0x1.c7b8f884badd2p-27},
};

// 128/ln2, the double nearest it.
static const double crExpInvLn2By128 = 0x1.71547652b82fep+7;
// ln2/128 = crExpLn2By128A + B + C: A and B with 35 bits each, so that k A and
// k B are exact for every |k| < 2^18; C the double nearest the rest. The sum
// is within 2^-136 of ln2/128.
static const double crExpLn2By128A = 0x1.62e42fefcp-8;
static const double crExpLn2By128B = -0x1.c610ca86cp-44;
static const double crExpLn2By128C = -0x1.c4c67fc0d0951p-83;

// The double-double evaluation: e^x = 2^e (hi + lo), the e returned, with
// the error bound below; then crExpFast, true when hi + lo certainly rounds
// to the correctly rounded e^x, which it then writes.
//
// For 2^-54 <= |x| < 707. Then |k| < 2^17, 2^e is normal, and:
// - t1 = x - k A is exact: k A is a multiple of 2^-42 and so of ulp(x), and
//   the difference is a multiple of ulp(x) >= 2^-61 below 2^-8 (k = 0 is
//   trivial). k B is exact by the width of B; rh + rl = t1 - k B exactly
//   (Dekker's sum, also where |t1| < |k B| <= 2^-26: both are multiples of
//   2^-78 then, the difference lies below 2^-25 and is exact, and rl is 0),
//   and rl - k C loses under 2^-114: r is known to better than 2^-111, and
//   |rl| < 2^-61.8.
// - e^r - 1 = r + r^2/2 + ... + r^6/720 + R7 with |R7| < 2^-72.0. It is taken
//   as rh + v, v = z/2 + z rh/6 + z^2 (1/24 + rh/120 + z/720) + rl with z =
//   rh^2: z and the last addition into v each cost 2^-71.06 (of terms below
//   2^-18.06), the smaller parts add under 2^-79, rh rl left out is below
//   2^-70.36, and the terms beyond it below 2^-78.
// - rh = rq + rt with rq a multiple of 2^-35, so of at most 27 bits, and rt
//   exact. With T = hi + lo from the table and t = T rounded: T (1 + rh + v)
//   = hi + hi rq + lo + lo rq + T (rt + v). hi rq is exact, hi + hi rq is
//   split exactly (crFastTwoSum). T (rt + v) as t (rt + v) costs 2^-71.06 of
//   T for t and as much for the product, and the last addition into yl as
//   much again, as every operand lies below 2^-18.04 T; the other additions
//   into yl, near 2^-27 T, and the table cost 2^-79 of T.
// - All in all the result y = yh + yl is within (5 2^-71.06 + 2^-70.36 +
//   2^-72.0 + 2^-78) T e^r < 2^-68.2 y of e^x 2^-e.
// The test: with d = yh 2^-67, which exceeds that bound plus the rounding of
// yl +- d (2^-71.04 y) by a factor of two, yh + (yl - d) and yh + (yl + d)
// round below and above the correct result (rounding is monotonic), so when
// the two agree they are the correct result.
static inline int32_t crExpApprox(double x, double *hi, double *lo) {
  const double shift = 0x1.8p52;  // adding it rounds to an integer
  const double kd = (x * crExpInvLn2By128 + shift) - shift;
  const int32_t k = (int32_t)kd;
  const uint32_t j = (uint32_t)k & 127u;
  const int32_t e = (k - (int32_t)j) / 128;

  const double t1 = x - kd * crExpLn2By128A;
  double rh, rl;
  crFastTwoSum(t1, -(kd * crExpLn2By128B), &rh, &rl);
  rl = rl - kd * crExpLn2By128C;

  const double qshift = 0x1.8p17;  // adding it rounds to a multiple of 2^-35
  const double rq = (rh + qshift) - qshift;
  const double rt = rh - rq;
  // The sums as a tree rather than a chain: the polynomial in Estrin's order,
  // and yl waiting for v only in its last product and sum.
  const double z = rh * rh;
  const double b = (rh * 0x1.1111111111111p-7 + 0x1.5555555555555p-5) + z * 0x1.6c16c16c16c17p-10;
  const double c = z * (rh * 0x1.5555555555555p-3) + (rl + rt);  // 1/6; 1/120, 1/24, 1/720
  const double v = 0.5 * z + (c + (z * z) * b);

  const double th = crExpTable[j][0];
  const double tl = crExpTable[j][1];
  double yh, s;
  crFastTwoSum(th, th * rq, &yh, &s);
  const double yl = ((s + tl) + tl * rq) + (th + tl) * v;

  *hi = yh;
  *lo = yl;
  return e;
}

static inline bool crExpFast(double x, double *result) {
  double yh, yl;
  const int32_t e = crExpApprox(x, &yh, &yl);
  const double d = yh * 0x1p-67;
  const double below = yh + (yl - d);
  const double above = yh + (yl + d);
  if (below != above) return false;
  *result = below * crPow2(e);  // below lies in [0.99, 2): exact
  return true;
}

// The fixed-point evaluation, for the inputs that the rounding test leaves.
// x = k ln2 + R with 0 <= R < ln2, and e^R = (e^(R/256))^256:
// - R is exact up to k (ln2 - crFixLn2), below 2^-230 for |k| <= 1077.
// - e^(R/256) = sum of (R/256)^n/n! for n = 0..15; the terms left out sum to
//   less than 2^-180.7, and each computed term carries under 1.01 units of
//   truncation (the previous error shrinks by R/(256 n) < 0.003), so the sum
//   is within 2^-180.6 of the exact value, relatively.
// - Each squaring doubles a relative error and adds one unit (the value lies
//   in [1, 2)): after eight, 256 2^-180.6 + 255 2^-240 < 2^-172.5.
// So the value rounded at the end is within 2^-172 of e^x relatively, far
// closer than any e^x lies to a rounding boundary: the hardest published
// cases (54 identical bits after the 53rd) come within about 2^-108.
//
// For finite x with 2^-54 <= |x| and -746 <= x <= 710.
static inline double crExpAccurate(double x) {
  const uint64_t u = crBits(x);
  const int32_t biased = (int32_t)((u >> 52) & 0x7FFu);
  // |x| = m 2^(biased - 1075), and 2^240 |x| is an integer because |x| >= 2^-54.
  const uint64_t m = (u & 0x000FFFFFFFFFFFFFu) | ((uint64_t)1 << 52);
  CrFix r = crFixFromInteger(m, biased - 1075 + crFixFractionBits);
  if (x < 0.0) r = crFixSub(CrFix{{0, 0, 0, 0}}, r);

  // Start from the truncated quotient and step to the k that puts R in [0, ln2).
  int32_t k = (int32_t)(x * 1.4426950408889634);
  const CrFix kln2 = crFixMulSmall(crFixLn2, (uint32_t)(k < 0 ? -k : k));
  r = k < 0 ? crFixAdd(r, kln2) : crFixSub(r, kln2);
  while (crFixIsNegative(r)) {
    r = crFixAdd(r, crFixLn2);
    --k;
  }
  while (crFixCompare(r, crFixLn2) >= 0) {
    r = crFixSub(r, crFixLn2);
    ++k;
  }

  CrFix term = crFixOne;
  CrFix sum = crFixOne;
  for (uint32_t n = 1; n <= 15; ++n) {
    term = crFixDivSmall(crFixMul(term, r), 256u * n);
    sum = crFixAdd(sum, term);
  }
  for (int i = 0; i < 8; ++i) sum = crFixMul(sum, sum);
  return crFixToDouble(sum, k);
}

// e^x, correctly rounded.
static inline double crExp(double x) {
  // 2^-54 <= |x| < 707 by one comparison of the upper half of the bits, as an
  // unsigned integer in the order of the magnitudes (the lower half of both
  // bounds is zero). Anything else, a subnormal included, goes to the
  // comparisons below.
  const uint32_t high = (uint32_t)(crBits(x) >> 32) & 0x7FFFFFFFu;
  if (high - 0x3C900000u < 0x40861800u - 0x3C900000u) {
    double y;
    return crExpFast(x, &y) ? y : crExpAccurate(x);
  }
  // Now x is tiny, large, infinite or NaN. The largest double whose
  // exponential is finite: e^x rounds to the largest double there and to
  // +inf above. The comparison is false for NaN.
  if (!(x <= 0x1.62e42fefa39efp+9)) return x != x ? x + x : crFromBits(0x7FF0000000000000u);
  // e^-746 is below half the least subnormal; -inf lands here too.
  if (x < -746.0) return 0.0;
  // Within 2^-54 of zero e^x lies within 2^-54 of 1 and rounds to 1, which
  // 1 + x also gives (and a subnormal x reads as zero under DAZ anyway).
  if (x < 0x1p-54 && x > -0x1p-54) return 1.0 + x;
  // Near the ends of the range, where results may overflow or be subnormal.
  return crExpAccurate(x);
}

// ===========================================================================
// log
// ===========================================================================
//
// x = 2^E m with m in [1, 2), and i the nearest multiple of 1/256 to m - 1,
// counted in 256ths (0..256). With c = crLogTable[i][0], close to 1/m:
//
//   ln x = E ln2 - ln c + ln(1 + r),   r = m c - 1,   |r| <= 0.0029297
//
// Each c below 1 is a multiple of 2^-9, so m c is a multiple of 2^-61 and r,
// below 2^-8, is a double: computed from the upper and lower part of m it
// comes out exact. Near 1 nothing may cancel: m in [1, 1 + 2^-9) takes c = 1,
// and m in [2 - 1.5 2^-8, 2) takes c = 1/2 with -ln c = ln2 split as E ln2
// is, so that for x just below 1 (E = -1) the two cancel exactly and ln x is
// ln(1 + r) alone, with r = x/2 - 1 exact, as it is above 1 with c = 1.

// For i = 0..256: c and c/2, and -ln c as hi + lo: hi the multiple of 2^-42
// nearest it, so that E ln2's upper part plus hi is exact, and lo the double
// nearest the rest, so within 2^-96 of it; in rows 255 and 256 (c = 1/2) the
// two parts of ln2 below.
static const double crLogTable[257][4] = {
    {0x1p+0, 0x1p-1, 0x0p+0, 0x0p+0},  // 0
    {0x1.fep-1, 0x1.fep-2, 0x1.008055958p-8, 0x1.166afcb31c67bp-45},
    {0x1.fcp-1, 0x1.fcp-2, 0x1.010157588p-7, 0x1.bce251998b506p-44},
    {0x1.fap-1, 0x1.fap-2, 0x1.82448a388p-7, 0x1.4554412c584ep-44},
    {0x1.f8p-1, 0x1.f8p-2, 0x1.020565893p-6, 0x1.611d27c8e8417p-44},
    {0x1.f6p-1, 0x1.f6p-2, 0x1.432a92598p-6, 0x1.98139928637fep-47},
    {0x1.f4p-1, 0x1.f4p-2, 0x1.8492528c9p-6, -0x1.aa0ba325a0c34p-45},
    {0x1.f2p-1, 0x1.f2p-2, 0x1.c63d2ec15p-6, -0x1.5439ce030a687p-44},
    {0x1.fp-1, 0x1.fp-2, 0x1.0415d89e78p-5, -0x1.dddc7f461c516p-44},
    {0x1.efp-1, 0x1.efp-2, 0x1.149e3e4008p-5, -0x1.2b98a9a4168fdp-44},
    {0x1.edp-1, 0x1.edp-2, 0x1.35c8bfaa1p-5, 0x1.8357d5ef9eb35p-44},
    {0x1.ebp-1, 0x1.ebp-2, 0x1.5715c4c04p-5, -0x1.8888ddfc47628p-44},
    {0x1.e9p-1, 0x1.e9p-2, 0x1.788595a358p-5, -0x1.08b0d083b3a4cp-46},
    {0x1.e7p-1, 0x1.e7p-2, 0x1.9a187b574p-5, -0x1.0c22e4ec4d90dp-44},
    {0x1.e5p-1, 0x1.e5p-2, 0x1.bbcebfc69p-5, -0x1.7bf868c317c2ap-46},
    {0x1.e4p-1, 0x1.e4p-2, 0x1.ccb73cddd8p-5, 0x1.965c36e09f5fep-44},
    {0x1.e2p-1, 0x1.e2p-2, 0x1.eea31c0068p-5, 0x1.c3dd83606d891p-44},  // 16
    {0x1.ep-1, 0x1.ep-2, 0x1.08598b59e4p-4, -0x1.7e5dd7009902cp-46},
    {0x1.dep-1, 0x1.dep-2, 0x1.1973bd1464p-4, 0x1.566d154f930b3p-44},
    {0x1.ddp-1, 0x1.ddp-2, 0x1.2207b5c784p-4, 0x1.49d8cfc10c7bfp-44},
    {0x1.dbp-1, 0x1.dbp-2, 0x1.333d7f8184p-4, -0x1.692b6a81b8848p-49},
    {0x1.d9p-1, 0x1.d9p-2, 0x1.4485e03dbcp-4, 0x1.fad46e8d26ab7p-44},
    {0x1.d7p-1, 0x1.d7p-2, 0x1.55e10050ep-4, 0x1.c1d740c53c72ep-47},
    {0x1.d6p-1, 0x1.d6p-2, 0x1.5e95a4d978p-4, 0x1.1cb7ce1d17171p-44},
    {0x1.d4p-1, 0x1.d4p-2, 0x1.700d30aeacp-4, 0x1.c1e8da99ded32p-49},
    {0x1.d2p-1, 0x1.d2p-2, 0x1.8197e2f41p-4, -0x1.c0fe460d20041p-44},
    {0x1.d1p-1, 0x1.d1p-2, 0x1.8a6477a91cp-4, 0x1.c28c0af9bd6dfp-44},
    {0x1.cfp-1, 0x1.cfp-2, 0x1.9c0c32d4d4p-4, -0x1.ab7c09e838668p-44},
    {0x1.cep-1, 0x1.cep-2, 0x1.a4e7640b1cp-4, -0x1.e42b6b94407c8p-47},
    {0x1.ccp-1, 0x1.ccp-2, 0x1.b6ac88dad4p-4, 0x1.b1bdff50225c7p-44},
    {0x1.cap-1, 0x1.cap-2, 0x1.c885801bc4p-4, 0x1.646d1c65aacd3p-45},
    {0x1.c9p-1, 0x1.c9p-2, 0x1.d179788218p-4, 0x1.36433b5efbeedp-44},
    {0x1.c7p-1, 0x1.c7p-2, 0x1.e3707ee304p-4, 0x1.0f684e6766abdp-45},  // 32
    {0x1.c6p-1, 0x1.c6p-2, 0x1.ec739830ap-4, 0x1.11fcba80cdd1p-44},
    {0x1.c4p-1, 0x1.c4p-2, 0x1.fe89139dbcp-4, 0x1.56594d82f7a82p-44},
    {0x1.c2p-1, 0x1.c2p-2, 0x1.08598b59e4p-3, -0x1.7e5dd7009902cp-45},
    {0x1.c1p-1, 0x1.c1p-2, 0x1.0ce7ecdcccp-3, 0x1.4652dabff5447p-46},
    {0x1.bfp-1, 0x1.bfp-2, 0x1.160c8024b2p-3, 0x1.ec2d2a9009e3dp-45},
    {0x1.bep-1, 0x1.bep-2, 0x1.1aa2b7e24p-3, -0x1.1ac38dde3b366p-44},
    {0x1.bcp-1, 0x1.bcp-2, 0x1.23d712a49cp-3, 0x1.00d238fd3df5cp-46},
    {0x1.bbp-1, 0x1.bbp-2, 0x1.28753bc11ap-3, 0x1.7494e359302e6p-44},
    {0x1.b9p-1, 0x1.b9p-2, 0x1.31b994d3a4p-3, 0x1.f098ee3a5081p-44},
    {0x1.b8p-1, 0x1.b8p-2, 0x1.365fcb015ap-3, -0x1.fd3a0afb9691bp-44},
    {0x1.b6p-1, 0x1.b6p-2, 0x1.3fb45a5992p-3, 0x1.19713c0cae559p-44},
    {0x1.b5p-1, 0x1.b5p-2, 0x1.4462b9dc9cp-3, -0x1.84858a711b062p-44},
    {0x1.b3p-1, 0x1.b3p-2, 0x1.4dc7b897bcp-3, 0x1.c79b60ae1ff0fp-47},
    {0x1.b2p-1, 0x1.b2p-2, 0x1.527e5e4a1cp-3, -0x1.4e60b8d4b411dp-44},
    {0x1.b1p-1, 0x1.b1p-2, 0x1.5737cc9018p-3, 0x1.9baa7a6b887f6p-44},
    {0x1.afp-1, 0x1.afp-2, 0x1.60b3100b0ap-3, -0x1.71456c988f814p-44},  // 48
    {0x1.aep-1, 0x1.aep-2, 0x1.6574ebe8c2p-3, -0x1.98c1d34f0f462p-44},
    {0x1.acp-1, 0x1.acp-2, 0x1.6f0128b756p-3, 0x1.577390d31ef0fp-44},
    {0x1.abp-1, 0x1.abp-2, 0x1.73cb9074fep-3, -0x1.d66a90d0005a6p-44},
    {0x1.aap-1, 0x1.aap-2, 0x1.7898d85444p-3, 0x1.8e67be3dbaf3fp-44},
    {0x1.a8p-1, 0x1.a8p-2, 0x1.823c16551ap-3, 0x1.e0ddb9a631e83p-46},
    {0x1.a7p-1, 0x1.a7p-2, 0x1.871213750ep-3, 0x1.328eb42f9af75p-44},
    {0x1.a5p-1, 0x1.a5p-2, 0x1.90c6db9fccp-3, -0x1.935f57718d7cap-46},
    {0x1.a4p-1, 0x1.a4p-2, 0x1.95a5adcf7p-3, 0x1.7f22858a0ff6fp-47},
    {0x1.a3p-1, 0x1.a3p-2, 0x1.9a8778debap-3, 0x1.470fa3efec39p-44},
    {0x1.a1p-1, 0x1.a1p-2, 0x1.a454082e6ap-3, 0x1.60a77c81f7171p-44},
    {0x1.ap-1, 0x1.ap-2, 0x1.a93ed3c8aep-3, -0x1.8724350562169p-45},
    {0x1.9fp-1, 0x1.9fp-2, 0x1.ae2ca6f672p-3, 0x1.7a8d5ae54f55p-44},
    {0x1.9dp-1, 0x1.9dp-2, 0x1.b811730b82p-3, 0x1.e90683b9cd768p-46},
    {0x1.9cp-1, 0x1.9cp-2, 0x1.bd087383bep-3, -0x1.d4bc4595412b6p-45},
    {0x1.9bp-1, 0x1.9bp-2, 0x1.c2028ab18p-3, -0x1.92e0ee55c7ac6p-45},
    {0x1.9ap-1, 0x1.9ap-2, 0x1.c6ffbc6fp-3, 0x1.ee138d3a69d43p-44},  // 64
    {0x1.98p-1, 0x1.98p-2, 0x1.d1037f2656p-3, -0x1.84a7e75b6f6e4p-47},
    {0x1.97p-1, 0x1.97p-2, 0x1.d60a17f904p-3, -0x1.5d6e06fc20d39p-44},
    {0x1.96p-1, 0x1.96p-2, 0x1.db13db0d48p-3, 0x1.2806a847527e6p-44},
    {0x1.95p-1, 0x1.95p-2, 0x1.e020cc6236p-3, -0x1.52b00adb91424p-45},
    {0x1.93p-1, 0x1.93p-2, 0x1.ea4449f04ap-3, 0x1.5e91663732a36p-44},
    {0x1.92p-1, 0x1.92p-2, 0x1.ef5ade4ddp-3, -0x1.a211565bb8e11p-51},
    {0x1.91p-1, 0x1.91p-2, 0x1.f474b134ep-3, -0x1.bae49f1df7b5ep-44},
    {0x1.9p-1, 0x1.9p-2, 0x1.f991c6cb3cp-3, -0x1.90d04cd7cc834p-44},
    {0x1.8ep-1, 0x1.8ep-2, 0x1.01eae5626cp-2, 0x1.a43dcfade85aep-44},
    {0x1.8dp-1, 0x1.8dp-2, 0x1.047e60cde8p-2, 0x1.dbdf10d397f3cp-45},
    {0x1.8cp-1, 0x1.8cp-2, 0x1.07138604d6p-2, -0x1.e76324e912b17p-44},
    {0x1.8bp-1, 0x1.8bp-2, 0x1.09aa572e6cp-2, 0x1.b50a1e1734342p-44},
    {0x1.8ap-1, 0x1.8ap-2, 0x1.0c42d67616p-2, 0x1.7188b163ceae9p-45},
    {0x1.88p-1, 0x1.88p-2, 0x1.1178e8227ep-2, 0x1.1ef78ce2d07f2p-44},
    {0x1.87p-1, 0x1.87p-2, 0x1.14167ef367p-2, 0x1.e0c07824daaf5p-44},
    {0x1.86p-1, 0x1.86p-2, 0x1.16b5ccbadp-2, -0x1.23299042d74bfp-44},  // 80
    {0x1.85p-1, 0x1.85p-2, 0x1.1956d3b9bcp-2, 0x1.7d2f73ad1aa14p-45},
    {0x1.84p-1, 0x1.84p-2, 0x1.1bf99635a7p-2, -0x1.1ac89575c2125p-44},
    {0x1.83p-1, 0x1.83p-2, 0x1.1e9e16788ap-2, -0x1.82eaed3c8b65ep-44},
    {0x1.82p-1, 0x1.82p-2, 0x1.214456d0ecp-2, -0x1.caf0428b728a3p-44},
    {0x1.8p-1, 0x1.8p-2, 0x1.269621134ep-2, -0x1.1b61f10522625p-44},
    {0x1.7fp-1, 0x1.7fp-2, 0x1.2941afb187p-2, -0x1.210c2b730e28bp-44},
    {0x1.7ep-1, 0x1.7ep-2, 0x1.2bef07cdc9p-2, 0x1.a9cfa4a5004f4p-45},
    {0x1.7dp-1, 0x1.7dp-2, 0x1.2e9e2bce12p-2, 0x1.4300c128d1dc2p-45},
    {0x1.7cp-1, 0x1.7cp-2, 0x1.314f1e1d36p-2, -0x1.8e27ad3213cb8p-45},
    {0x1.7bp-1, 0x1.7bp-2, 0x1.3401e12aedp-2, -0x1.17c73556e291dp-44},
    {0x1.7ap-1, 0x1.7ap-2, 0x1.36b6776be1p-2, 0x1.16ecdb0f177c8p-46},
    {0x1.79p-1, 0x1.79p-2, 0x1.396ce359bcp-2, -0x1.5839c5663663dp-47},
    {0x1.78p-1, 0x1.78p-2, 0x1.3c25277333p-2, 0x1.83b54b606bd5cp-46},
    {0x1.76p-1, 0x1.76p-2, 0x1.419b423d5fp-2, -0x1.ce379226de3ecp-44},
    {0x1.75p-1, 0x1.75p-2, 0x1.44591e053ap-2, -0x1.6e95892923d88p-47},
    {0x1.74p-1, 0x1.74p-2, 0x1.4718dc271cp-2, 0x1.06c18fb4c14c5p-44},  // 96
    {0x1.73p-1, 0x1.73p-2, 0x1.49da7f3bccp-2, 0x1.07b334daf4b9ap-44},
    {0x1.72p-1, 0x1.72p-2, 0x1.4c9e09e173p-2, -0x1.e20891b0ad8a4p-45},
    {0x1.71p-1, 0x1.71p-2, 0x1.4f637ebbaap-2, -0x1.fc158cb3124b9p-44},
    {0x1.7p-1, 0x1.7p-2, 0x1.522ae0738ap-2, 0x1.ebe708164c759p-45},
    {0x1.6fp-1, 0x1.6fp-2, 0x1.54f431b7bep-2, 0x1.a8954c0910952p-46},
    {0x1.6ep-1, 0x1.6ep-2, 0x1.57bf753c8dp-2, 0x1.fadedee5d40efp-46},
    {0x1.6dp-1, 0x1.6dp-2, 0x1.5a8cadbbeep-2, -0x1.7c79b0af7ecf8p-48},
    {0x1.6cp-1, 0x1.6cp-2, 0x1.5d5bddf596p-2, -0x1.a0b2a08a465dcp-47},
    {0x1.6bp-1, 0x1.6bp-2, 0x1.602d08af09p-2, 0x1.ebe9176df3f65p-46},
    {0x1.6ap-1, 0x1.6ap-2, 0x1.630030b3abp-2, -0x1.db623e731aep-45},
    {0x1.69p-1, 0x1.69p-2, 0x1.65d558d4cep-2, 0x1.544fd2dc5bdcp-51},
    {0x1.68p-1, 0x1.68p-2, 0x1.68ac83e9c7p-2, -0x1.7af966c548a3p-44},
    {0x1.67p-1, 0x1.67p-2, 0x1.6b85b4cffap-2, 0x1.fe6750d372503p-45},
    {0x1.66p-1, 0x1.66p-2, 0x1.6e60ee6af2p-2, -0x1.a37a6a0f7749ep-44},
    {0x1.65p-1, 0x1.65p-2, 0x1.713e33a46ap-2, 0x1.7b9b2617e9472p-46},
    {0x1.64p-1, 0x1.64p-2, 0x1.741d876c68p-2, -0x1.13a7b5b11cfa7p-44},  // 112
    {0x1.63p-1, 0x1.63p-2, 0x1.76feecb947p-2, 0x1.74bb9c9852c57p-46},
    {0x1.62p-1, 0x1.62p-2, 0x1.79e26687dp-2, -0x1.309c168817444p-44},
    {0x1.61p-1, 0x1.61p-2, 0x1.7cc7f7db47p-2, -0x1.7c98438023cdcp-44},
    {0x1.6p-1, 0x1.6p-2, 0x1.7fafa3bd81p-2, 0x1.46fb79bf6d4cbp-44},
    {0x1.5fp-1, 0x1.5fp-2, 0x1.82996d3ef9p-2, -0x1.0d52aa30536bbp-44},
    {0x1.5ep-1, 0x1.5ep-2, 0x1.85855776ddp-2, -0x1.015486666443bp-44},
    {0x1.5ep-1, 0x1.5ep-2, 0x1.85855776ddp-2, -0x1.015486666443bp-44},
    {0x1.5dp-1, 0x1.5dp-2, 0x1.8873658328p-2, -0x1.988e21f7fc497p-45},
    {0x1.5cp-1, 0x1.5cp-2, 0x1.8b639a88b3p-2, -0x1.05ae1e5e7047p-45},
    {0x1.5bp-1, 0x1.5bp-2, 0x1.8e55f9b34ap-2, -0x1.1f21d89c89c45p-44},
    {0x1.5ap-1, 0x1.5ap-2, 0x1.914a8635bfp-2, 0x1.a2652b44673e1p-44},
    {0x1.59p-1, 0x1.59p-2, 0x1.9441434a03p-2, 0x1.2cb81c95fff43p-45},
    {0x1.58p-1, 0x1.58p-2, 0x1.973a343135p-2, 0x1.ab73b16bf4984p-44},
    {0x1.57p-1, 0x1.57p-2, 0x1.9a355c33bdp-2, 0x1.ae73535438bebp-44},
    {0x1.56p-1, 0x1.56p-2, 0x1.9d32bea15fp-2, -0x1.6279e10d0c0bp-45},
    {0x1.55p-1, 0x1.55p-2, 0x1.a0325ed15p-2, -0x1.2dc20b0d5e095p-45},  // 128
    {0x1.54p-1, 0x1.54p-2, 0x1.a33440225p-2, -0x1.61cdd40314305p-44},
    {0x1.54p-1, 0x1.54p-2, 0x1.a33440225p-2, -0x1.61cdd40314305p-44},
    {0x1.53p-1, 0x1.53p-2, 0x1.a63865fabdp-2, 0x1.d7bae3eeaa2e6p-47},
    {0x1.52p-1, 0x1.52p-2, 0x1.a93ed3c8aep-2, -0x1.8724350562169p-44},
    {0x1.51p-1, 0x1.51p-2, 0x1.ac478d0205p-2, 0x1.bc0e8cc8a54afp-48},
    {0x1.5p-1, 0x1.5p-2, 0x1.af5295248dp-2, -0x1.17cc552774458p-45},
    {0x1.4fp-1, 0x1.4fp-2, 0x1.b25fefb60dp-2, -0x1.347cf9c45db45p-44},
    {0x1.4ep-1, 0x1.4ep-2, 0x1.b56fa04463p-2, -0x1.bdab6b49ef99bp-44},
    {0x1.4ep-1, 0x1.4ep-2, 0x1.b56fa04463p-2, -0x1.bdab6b49ef99bp-44},
    {0x1.4dp-1, 0x1.4dp-2, 0x1.b881aa659cp-2, -0x1.b65ac58ba5c9cp-45},
    {0x1.4cp-1, 0x1.4cp-2, 0x1.bb9611b80ep-2, 0x1.7d85bf40a666dp-45},
    {0x1.4bp-1, 0x1.4bp-2, 0x1.beacd9e272p-2, -0x1.4bac8923c3257p-44},
    {0x1.4ap-1, 0x1.4ap-2, 0x1.c1c60693fap-2, 0x1.cec807fe8e18p-45},
    {0x1.49p-1, 0x1.49p-2, 0x1.c4e19b8472p-2, 0x1.e0d23293066ap-45},
    {0x1.49p-1, 0x1.49p-2, 0x1.c4e19b8472p-2, 0x1.e0d23293066ap-45},
    {0x1.48p-1, 0x1.48p-2, 0x1.c7ff9c7455p-2, 0x1.324911f56db29p-44},  // 144
    {0x1.47p-1, 0x1.47p-2, 0x1.cb200d2cebp-2, 0x1.90b9d9a2cb517p-44},
    {0x1.46p-1, 0x1.46p-2, 0x1.ce42f18064p-2, 0x1.d0d0798270b2ap-44},
    {0x1.45p-1, 0x1.45p-2, 0x1.d1684d49f4p-2, 0x1.ab9d98a582718p-44},
    {0x1.44p-1, 0x1.44p-2, 0x1.d490246dfp-2, -0x1.652280b2c4c2cp-44},
    {0x1.44p-1, 0x1.44p-2, 0x1.d490246dfp-2, -0x1.652280b2c4c2cp-44},
    {0x1.43p-1, 0x1.43p-2, 0x1.d7ba7ad9e8p-2, -0x1.3022bb88a325bp-45},
    {0x1.42p-1, 0x1.42p-2, 0x1.dae75484c9p-2, 0x1.856f4a7c8e7a6p-44},
    {0x1.41p-1, 0x1.41p-2, 0x1.de16b56ef9p-2, 0x1.e08cfe6fe4752p-47},
    {0x1.4p-1, 0x1.4p-2, 0x1.e148a1a272p-2, 0x1.b36537e3375b2p-44},
    {0x1.4p-1, 0x1.4p-2, 0x1.e148a1a272p-2, 0x1.b36537e3375b2p-44},
    {0x1.3fp-1, 0x1.3fp-2, 0x1.e47d1d32e6p-2, 0x1.df865b95578b8p-44},
    {0x1.3ep-1, 0x1.3ep-2, 0x1.e7b42c3ddbp-2, -0x1.465505372bd08p-45},
    {0x1.3dp-1, 0x1.3dp-2, 0x1.eaedd2eacap-2, -0x1.bcf314a1b2d37p-44},
    {0x1.3dp-1, 0x1.3dp-2, 0x1.eaedd2eacap-2, -0x1.bcf314a1b2d37p-44},
    {0x1.3cp-1, 0x1.3cp-2, 0x1.ee2a156b41p-2, 0x1.f27f45a470251p-45},
    {0x1.3bp-1, 0x1.3bp-2, 0x1.f168f7fb06p-2, -0x1.d6fb40a7c0c6ep-45},  // 160
    {0x1.3ap-1, 0x1.3ap-2, 0x1.f4aa7ee032p-2, -0x1.b4c86a43fad5dp-44},
    {0x1.3ap-1, 0x1.3ap-2, 0x1.f4aa7ee032p-2, -0x1.b4c86a43fad5dp-44},
    {0x1.39p-1, 0x1.39p-2, 0x1.f7eeae6b57p-2, 0x1.873001acabb96p-44},
    {0x1.38p-1, 0x1.38p-2, 0x1.fb358af7a5p-2, -0x1.def40b87d36d9p-44},
    {0x1.37p-1, 0x1.37p-2, 0x1.fe7f18eb04p-2, -0x1.60f51ceb37e7ap-45},
    {0x1.37p-1, 0x1.37p-2, 0x1.fe7f18eb04p-2, -0x1.60f51ceb37e7ap-45},
    {0x1.36p-1, 0x1.36p-2, 0x1.00e5ae5b208p-1, -0x1.53ba3b1727b1cp-47},
    {0x1.35p-1, 0x1.35p-2, 0x1.028d2d6a96p-1, 0x1.fa3fec303d08p-44},
    {0x1.34p-1, 0x1.34p-2, 0x1.04360be76p-1, 0x1.d6774030d58c4p-44},
    {0x1.34p-1, 0x1.34p-2, 0x1.04360be76p-1, 0x1.d6774030d58c4p-44},
    {0x1.33p-1, 0x1.33p-2, 0x1.05e04c1aa3p-1, -0x1.fcfe79d1ac1c7p-44},
    {0x1.32p-1, 0x1.32p-2, 0x1.078bf0533c8p-1, -0x1.4bf6edf090501p-44},
    {0x1.32p-1, 0x1.32p-2, 0x1.078bf0533c8p-1, -0x1.4bf6edf090501p-44},
    {0x1.31p-1, 0x1.31p-2, 0x1.0938fae5d9p-1, -0x1.65023ebc627dbp-45},
    {0x1.3p-1, 0x1.3p-2, 0x1.0ae76e2d058p-1, -0x1.82de51de06076p-44},
    {0x1.2fp-1, 0x1.2fp-2, 0x1.0c974c8943p-1, 0x1.cdc0a7cdcbb87p-45},  // 176
    {0x1.2fp-1, 0x1.2fp-2, 0x1.0c974c8943p-1, 0x1.cdc0a7cdcbb87p-45},
    {0x1.2ep-1, 0x1.2ep-2, 0x1.0e4898611dp-1, -0x1.8f599fe1ffa3p-44},
    {0x1.2dp-1, 0x1.2dp-2, 0x1.0ffb54213a8p-1, -0x1.c5108822a3283p-44},
    {0x1.2dp-1, 0x1.2dp-2, 0x1.0ffb54213a8p-1, -0x1.c5108822a3283p-44},
    {0x1.2cp-1, 0x1.2cp-2, 0x1.11af823c758p-1, 0x1.53cdc223111a7p-44},
    {0x1.2bp-1, 0x1.2bp-2, 0x1.1365252bf08p-1, 0x1.930b4c43a97c2p-47},
    {0x1.2bp-1, 0x1.2bp-2, 0x1.1365252bf08p-1, 0x1.930b4c43a97c2p-47},
    {0x1.2ap-1, 0x1.2ap-2, 0x1.151c3f6f298p-1, -0x1.edd97a293ae49p-45},
    {0x1.29p-1, 0x1.29p-2, 0x1.16d4d38c118p-1, 0x1.fa75d42395d88p-45},
    {0x1.29p-1, 0x1.29p-2, 0x1.16d4d38c118p-1, 0x1.fa75d42395d88p-45},
    {0x1.28p-1, 0x1.28p-2, 0x1.188ee40f24p-1, -0x1.accec41d52e6cp-44},
    {0x1.27p-1, 0x1.27p-2, 0x1.1a4a738b7ap-1, 0x1.9e2b126042793p-44},
    {0x1.27p-1, 0x1.27p-2, 0x1.1a4a738b7ap-1, 0x1.9e2b126042793p-44},
    {0x1.26p-1, 0x1.26p-2, 0x1.1c07849ae6p-1, 0x1.cacdeed70e667p-51},
    {0x1.25p-1, 0x1.25p-2, 0x1.1dc619de068p-1, 0x1.441b50bb38388p-45},
    {0x1.25p-1, 0x1.25p-2, 0x1.1dc619de068p-1, 0x1.441b50bb38388p-45},  // 192
    {0x1.24p-1, 0x1.24p-2, 0x1.1f8635fc618p-1, -0x1.a7242c9fe81d3p-45},
    {0x1.23p-1, 0x1.23p-2, 0x1.2147dba47ap-1, 0x1.c9d579851b8b6p-44},
    {0x1.23p-1, 0x1.23p-2, 0x1.2147dba47ap-1, 0x1.c9d579851b8b6p-44},
    {0x1.22p-1, 0x1.22p-2, 0x1.230b0d8becp-1, -0x1.b40fe646de661p-44},
    {0x1.21p-1, 0x1.21p-2, 0x1.24cfce6f81p-1, -0x1.32cb5b2e5bdd7p-44},
    {0x1.21p-1, 0x1.21p-2, 0x1.24cfce6f81p-1, -0x1.32cb5b2e5bdd7p-44},
    {0x1.2p-1, 0x1.2p-2, 0x1.269621134d8p-1, 0x1.c93c1df5bb3b6p-44},
    {0x1.1fp-1, 0x1.1fp-2, 0x1.285e0842cap-1, 0x1.c1c4d866d5f22p-44},
    {0x1.1fp-1, 0x1.1fp-2, 0x1.285e0842cap-1, 0x1.c1c4d866d5f22p-44},
    {0x1.1ep-1, 0x1.1ep-2, 0x1.2a2786d0ecp-1, 0x1.06d2be797882dp-45},
    {0x1.1ep-1, 0x1.1ep-2, 0x1.2a2786d0ecp-1, 0x1.06d2be797882dp-45},
    {0x1.1dp-1, 0x1.1dp-2, 0x1.2bf29f9842p-1, -0x1.e275c79e2c481p-44},
    {0x1.1cp-1, 0x1.1cp-2, 0x1.2dbf557b0ep-1, -0x1.7a6e507b9dc11p-46},
    {0x1.1cp-1, 0x1.1cp-2, 0x1.2dbf557b0ep-1, -0x1.7a6e507b9dc11p-46},
    {0x1.1bp-1, 0x1.1bp-2, 0x1.2f8dab6363p-1, 0x1.bcccfdd1febc9p-44},
    {0x1.1ap-1, 0x1.1ap-2, 0x1.315da443408p-1, -0x1.74e93c5a0ed9cp-45},  // 208
    {0x1.1ap-1, 0x1.1ap-2, 0x1.315da443408p-1, -0x1.74e93c5a0ed9cp-45},
    {0x1.19p-1, 0x1.19p-2, 0x1.332f4314ad8p-1, -0x1.a96c3d4e8a818p-47},
    {0x1.19p-1, 0x1.19p-2, 0x1.332f4314ad8p-1, -0x1.a96c3d4e8a818p-47},
    {0x1.18p-1, 0x1.18p-2, 0x1.35028ad9d9p-1, -0x1.bd1f01ab60655p-44},
    {0x1.17p-1, 0x1.17p-2, 0x1.36d77e9d35p-1, -0x1.4a061506115f9p-48},
    {0x1.17p-1, 0x1.17p-2, 0x1.36d77e9d35p-1, -0x1.4a061506115f9p-48},
    {0x1.16p-1, 0x1.16p-2, 0x1.38ae2171978p-1, -0x1.18b7abb5569a4p-45},
    {0x1.16p-1, 0x1.16p-2, 0x1.38ae2171978p-1, -0x1.18b7abb5569a4p-45},
    {0x1.15p-1, 0x1.15p-2, 0x1.3a86767257p-1, 0x1.112e01e8919cap-45},
    {0x1.15p-1, 0x1.15p-2, 0x1.3a86767257p-1, 0x1.112e01e8919cap-45},
    {0x1.14p-1, 0x1.14p-2, 0x1.3c6080c36cp-1, -0x1.2b7367cfe13c2p-47},
    {0x1.13p-1, 0x1.13p-2, 0x1.3e3c43918f8p-1, -0x1.27534c617cda4p-46},
    {0x1.13p-1, 0x1.13p-2, 0x1.3e3c43918f8p-1, -0x1.27534c617cda4p-46},
    {0x1.12p-1, 0x1.12p-2, 0x1.4019c2125c8p-1, 0x1.498c367879c5ap-44},
    {0x1.12p-1, 0x1.12p-2, 0x1.4019c2125c8p-1, 0x1.498c367879c5ap-44},
    {0x1.11p-1, 0x1.11p-2, 0x1.41f8ff8472p-1, -0x1.4f7845166b2e1p-44},  // 224
    {0x1.1p-1, 0x1.1p-2, 0x1.43d9ff2f92p-1, 0x1.e267b0b7efae1p-44},
    {0x1.1p-1, 0x1.1p-2, 0x1.43d9ff2f92p-1, 0x1.e267b0b7efae1p-44},
    {0x1.0fp-1, 0x1.0fp-2, 0x1.45bcc464c88p-1, 0x1.3a145b00234d8p-45},
    {0x1.0fp-1, 0x1.0fp-2, 0x1.45bcc464c88p-1, 0x1.3a145b00234d8p-45},
    {0x1.0ep-1, 0x1.0ep-2, 0x1.47a1527e8ap-1, 0x1.69a4a83594fabp-44},
    {0x1.0ep-1, 0x1.0ep-2, 0x1.47a1527e8ap-1, 0x1.69a4a83594fabp-44},
    {0x1.0dp-1, 0x1.0dp-2, 0x1.4987ace0da8p-1, 0x1.d83ed15c6b2f4p-44},
    {0x1.0dp-1, 0x1.0dp-2, 0x1.4987ace0da8p-1, 0x1.d83ed15c6b2f4p-44},
    {0x1.0cp-1, 0x1.0cp-2, 0x1.4b6fd6f971p-1, -0x1.f047750959d5fp-44},
    {0x1.0bp-1, 0x1.0bp-2, 0x1.4d59d43fda8p-1, 0x1.d0f65949c0a34p-44},
    {0x1.0bp-1, 0x1.0bp-2, 0x1.4d59d43fda8p-1, 0x1.d0f65949c0a34p-44},
    {0x1.0ap-1, 0x1.0ap-2, 0x1.4f45a835a5p-1, -0x1.e6c516d93b8fbp-45},
    {0x1.0ap-1, 0x1.0ap-2, 0x1.4f45a835a5p-1, -0x1.e6c516d93b8fbp-45},
    {0x1.09p-1, 0x1.09p-2, 0x1.513356668p-1, -0x1.d46359b33c2adp-44},
    {0x1.09p-1, 0x1.09p-2, 0x1.513356668p-1, -0x1.d46359b33c2adp-44},
    {0x1.08p-1, 0x1.08p-2, 0x1.5322e268678p-1, 0x1.5ccc45d257531p-47},  // 240
    {0x1.08p-1, 0x1.08p-2, 0x1.5322e268678p-1, 0x1.5ccc45d257531p-47},
    {0x1.07p-1, 0x1.07p-2, 0x1.55144fdbccp-1, -0x1.4ec532b35ba3ep-44},
    {0x1.07p-1, 0x1.07p-2, 0x1.55144fdbccp-1, -0x1.4ec532b35ba3ep-44},
    {0x1.06p-1, 0x1.06p-2, 0x1.5707a26bb9p-1, -0x1.cccfe80199f84p-44},
    {0x1.06p-1, 0x1.06p-2, 0x1.5707a26bb9p-1, -0x1.cccfe80199f84p-44},
    {0x1.05p-1, 0x1.05p-2, 0x1.58fcddce008p-1, -0x1.9e3900345a85dp-44},
    {0x1.05p-1, 0x1.05p-2, 0x1.58fcddce008p-1, -0x1.9e3900345a85dp-44},
    {0x1.04p-1, 0x1.04p-2, 0x1.5af405c3648p-1, 0x1.dfa63ac10c9fbp-45},
    {0x1.04p-1, 0x1.04p-2, 0x1.5af405c3648p-1, 0x1.dfa63ac10c9fbp-45},
    {0x1.03p-1, 0x1.03p-2, 0x1.5ced1e17c38p-1, -0x1.1d52fdabeaa73p-44},
    {0x1.03p-1, 0x1.03p-2, 0x1.5ced1e17c38p-1, -0x1.1d52fdabeaa73p-44},
    {0x1.02p-1, 0x1.02p-2, 0x1.5ee82aa2418p-1, 0x1.202380cda46bep-45},
    {0x1.02p-1, 0x1.02p-2, 0x1.5ee82aa2418p-1, 0x1.202380cda46bep-45},
    {0x1.01p-1, 0x1.01p-2, 0x1.60e52f45788p-1, 0x1.c6ea5e681638dp-46},
    {0x1p-1, 0x1p-2, 0x1.62e42fefa38p-1, 0x1.ef35793c7673p-45},
    {0x1p-1, 0x1p-2, 0x1.62e42fefa38p-1, 0x1.ef35793c7673p-45},  // 256
};

// ln2 = crLogLn2A + crLogLn2B within 2^-102: A a multiple of 2^-42 with 42
// bits, so that E A is exact for every |E| < 2^11.
static const double crLogLn2A = 0x1.62e42fefa38p-1;
static const double crLogLn2B = 0x1.ef35793c7673p-45;

// The double-double evaluation: ln x = hi + lo with the error bound below;
// then crLogFast, true when hi + lo certainly rounds to the correctly rounded
// ln x, which it then writes.
//
// For x = 2^-bias times a positive finite double other than 1, given as the
// normal double x and the bias (52 for a subnormal brought up by 2^52, else 0).
// The error of y = yh + yl:
// - ln(1 + r) = r - r^2/2 + r^3 a(r), a(r) = 1/3 - r/4 + ... - r^5/8, leaving
//   out less than |r|^9/9 (1.003) < 2^-78.9. r = d1 + d2 with d1 = c mh - 1
//   and d2 = c ml: d1 is a multiple of 2^-34 below 2^-8, so it has at most
//   26 bits and d1^2 is exact, and r^2 = d1^2 + d2 (d1 + r), whose second
//   part costs 2 2^-53 |d2 (d1 + r)|: below 2^-86.4 as |d2| <= 2^-26, and
//   below 2^-76 |r| where c = 1 or 1/2, as there either d1 = 0 and d2 = r,
//   or |r| >= 2^-27 and |d1 + r| <= 4 |r|. r - d1^2/2 is split exactly
//   (crFastTwoDiff) where |r| >= d1^2/2, as wherever c = 1 or 1/2; in other
//   rows m can lie so close to 1/c that |r| < d1^2/2 <= 2^-53, and the split
//   then loses up to 2^-106. The tail r^3 a(r) is evaluated as r^3 b0 +
//   r^5 q: r^3 within 2 2^-53, b0 = 1/3 - r/4 within 1.25 2^-53 relatively,
//   the product and the sum each within 2^-53 (r^5 q is below 2^-43.9, its
//   errors below 2^-95), and one more rounding adds the tail to the low part:
//   under 6.3 2^-53 |r^3|/3 in all, so ln(1 + r) is known to 2^-76.8
//   absolutely, and to 2^-68.4 relatively where c = 1 or 1/2 (|r| <= 1.5
//   2^-9 there).
// - s = E A + hi of the table is exact, and its sum with the high part of
//   ln(1 + r) is split exactly: s is zero or larger than 1.99 |r| in
//   magnitude, and so larger than that part. E B (2^-87), the table's lo
//   (2^-96), ln2's split (2^-92) and the additions into yl (the last 2^-79.8,
//   the others 2^-86 or 2^-106 |y|) add under 2^-79.6 + 2^-105 |y|.
// So |y - ln x| < 2^-76.6 + 2^-105 |y|, and where ln x is ln(1 + r) alone
// (s is zero) |y - ln x| < 2^-68.4 |ln x|. Everywhere else |ln x| > 2^-9.1.
// The test, as for exp: d exceeds the bound plus the rounding of yl +- d
// (2^-53 (|yl| + d), where |yl| is below 2^-18.3 |y| for ln(1 + r) alone and
// below 2^-26.7 + 2^-53 |yh| elsewhere), at least twice over.
static inline void crLogApprox(double x, int32_t bias, double *hi, double *lo) {
  const uint64_t u = crBits(x);
  const uint64_t fraction = u & 0x000FFFFFFFFFFFFFu;
  const uint32_t i = (uint32_t)((fraction + ((uint64_t)1 << 43)) >> 44);
  const int32_t exponent = (int32_t)(u >> 52) - 1023 - bias;

  // m = mh + ml: mh is m rounded to 26 bits (to 2 just below 2), so c mh and
  // c ml are exact, c mh - 1 is exact (Sterbenz), and r = d1 + d2 is exact
  // because r is a double. Rounding rather than truncating makes mh the
  // table point itself, and d1 zero, wherever m lies within 2^-26 of 1 or 2.
  const double c = crLogTable[i][0];
  const uint64_t mbits = fraction | 0x3FF0000000000000u;
  const double m = crFromBits(mbits);
  const double mh = crFromBits((mbits + ((uint64_t)1 << 26)) & ~(uint64_t)0x7FFFFFF);
  const double ml = m - mh;
  // d1/2 and d2/2 come from c/2 exactly, and give r^2/2 = d1 (d1/2) + (d2/2)
  // (d1 + r) without a multiplication by 1/2 on the way.
  const double halfC = crLogTable[i][1];
  const double d1 = c * mh - 1.0;
  const double d2 = c * ml;
  const double r = d1 + d2;

  double h, hl;
  crFastTwoDiff(r, d1 * (halfC * mh - 0.5), &h, &hl);
  const double sl = (halfC * ml) * (d1 + r);
  // r^3 (1/3 - r/4) + r^5 ((1/5 - r/6) + r^2 (1/7 - r/8)): the shorter chain.
  const double z = r * r;
  const double zr = z * r;
  const double b0 = r * -0x1p-2 + 0x1.5555555555555p-2;                    // -1/4, 1/3
  const double b1 = r * -0x1.5555555555555p-3 + 0x1.999999999999ap-3;      // -1/6, 1/5
  const double b2 = r * -0x1p-3 + 0x1.2492492492492p-3;                    // -1/8, 1/7
  const double p = zr * b0 + (zr * z) * (b1 + z * b2);

  const double ed = (double)exponent;
  // Both terms of s are multiples of 2^-42 below 2^10: s is exact.
  const double s = ed * crLogLn2A + crLogTable[i][2];
  double yh, sl2;
  crFastTwoSum(s, h, &yh, &sl2);
  // The polynomial's term comes last, so that nothing else waits for it.
  const double yl = ((sl2 + (crLogTable[i][3] + ed * crLogLn2B)) + (hl - sl)) + p;

  *hi = yh;
  *lo = yl;
}

static inline bool crLogFast(double x, int32_t bias, double *result) {
  double yh, yl;
  crLogApprox(x, bias, &yh, &yl);
  // 2^-66 |yh| up to |yh| = 2^-9, which covers ln(1 + r) alone, and 2^-75
  // above, which covers the rest (|y| > 2^-9.1 there, and the relative part
  // of the bound stays below 2^-95 for |y| < 745).
  const double ayh = __builtin_fabs(yh);
  const double d = (ayh < 0x1p-9 ? ayh : 0x1p-9) * 0x1p-66;
  const double below = yh + (yl - d);
  const double above = yh + (yl + d);
  if (below != above) return false;
  *result = below;
  return true;
}

// The fixed-point evaluation, for the inputs that the rounding test leaves.
// x = 2^E m with m in [1/sqrt2, sqrt2], and ln m = 2 atanh s = 2 s (1 + s^2/3
// + s^4/5 + ...) with s = (m - 1)/(m + 1), |s| < 0.17158:
// - m - 1 is exact; s is truncated (1 unit), s^2 within 1.35 units, each
//   further power of s^2 within 2.4, each term of the sum within 1.1 once
//   divided; the 29 terms (to s^56/57) leave out less than 2^-153.3 relatively
//   and carry 32 units, and 2 s times the sum is within 21 units.
// - Where E = 0, |m - 1| >= 2^-53 gives |ln x| > 2^-53.3, so 21 units are a
//   relative 2^-182; elsewhere |ln x| > 0.34 and E ln2 adds at most 538 units,
//   relatively 2^-229.
// So the value rounded at the end is within 2^-153 of ln x relatively, far
// below the 2^-115 or so that the hardest published case needs.
//
// For finite x > 0 other than 1; a subnormal x is read as such.
static inline double crLogAccurate(double x) {
  const uint64_t u = crBits(x);
  int32_t exponent = (int32_t)(u >> 52) - 1023;
  uint64_t m = u & 0x000FFFFFFFFFFFFFu;
  if (exponent == -1023) {
    const int32_t s = __builtin_clzll(m) - 11;  // brings the leading bit to bit 52
    m <<= s;
    exponent = -1022 - s;
  } else {
    m |= (uint64_t)1 << 52;
  }
  // m 2^-52 above sqrt2 (6369051672525772.77 2^-52): take m/2 and E + 1.
  const int32_t halve = m > 6369051672525772u ? 1 : 0;
  exponent += halve;
  const CrFix mf = crFixFromInteger(m, crFixFractionBits - 52 - halve);

  const bool below1 = crFixCompare(mf, crFixOne) < 0;
  const CrFix f = below1 ? crFixSub(crFixOne, mf) : crFixSub(mf, crFixOne);
  const CrFix sv = crFixDiv(f, crFixAdd(mf, crFixOne));
  const CrFix s2 = crFixMul(sv, sv);
  CrFix power = s2;
  CrFix sum = crFixOne;
  for (uint32_t n = 1; n <= 28; ++n) {
    sum = crFixAdd(sum, crFixDivSmall(power, 2u * n + 1u));
    power = crFixMul(power, s2);
  }
  CrFix lnm = crFixMul(sv, sum);
  lnm = crFixAdd(lnm, lnm);

  // E ln2 and ln m, with their signs: when they differ |E ln2| >= ln2 > |ln m|.
  if (exponent == 0) {
    const double y = crFixToDouble(lnm, 0);
    return below1 ? -y : y;
  }
  const bool negative = exponent < 0;
  const CrFix eln2 = crFixMulSmall(crFixLn2, (uint32_t)(negative ? -exponent : exponent));
  const CrFix magnitude = negative == below1 ? crFixAdd(eln2, lnm) : crFixSub(eln2, lnm);
  const double y = crFixToDouble(magnitude, 0);
  return negative ? -y : y;
}

// ln x, correctly rounded.
static inline double crLog(double x) {
  // A positive normal finite x by its exponent field, read with the sign as
  // an unsigned integer. Anything else, a subnormal included, goes to the
  // comparisons below, so that a subnormal that DAZ reads as zero is zero here
  // as well.
  double y;
  if ((uint32_t)(crBits(x) >> 52) - 1u < 0x7FEu) return crLogFast(x, 0, &y) ? y : crLogAccurate(x);
  if (!(x > 0.0)) {  // also NaN
    if (x == 0.0) return crFromBits(0xFFF0000000000000u);
    return x != x ? x + x : crFromBits(0x7FF8000000000000u);
  }
  if (x > 0x1p1023) return x;  // +inf
  // A subnormal, read as such: brought into the normal range exactly.
  return crLogFast(x * 0x1p52, 52, &y) ? y : crLogAccurate(x);
}

#endif  // GRIT_CRMATH_CRMATH_H
