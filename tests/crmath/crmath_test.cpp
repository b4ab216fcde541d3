// SPDX-License-Identifier: MIT
// crmath.h without a reference library: the pinned answers of special and
// hard-to-round inputs, the fixed-point rounding that the accurate paths end
// with, and the answers under flush-to-zero and denormals-are-zero. The same
// program runs natively, under wine and under qemu, so every build that the
// tests can run is held to the same bits. The answers were computed with MPFR;
// tests/crmath/crmath_mpfr_test.cpp compares with MPFR directly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "crmath/crmath.h"
#include "dsp/fp_mode.h"
#include "tests/crmath/crmath_cases.h"
#include "tests/support/exact.h"

using namespace grit::test;

namespace {

// Through memory, so that no call is folded at compile time: the floating-
// point mode under test must be the one that evaluates it.
double opaque(double v) {
  volatile double t = v;
  return t;
}

bool expDeclines(double x) {
  double y;
  return !(std::fabs(x) < 707.0 && crExpFast(x, &y));
}

bool logDeclines(double x) {
  double y;
  return !crLogFast(x, 0, &y);
}

// Every pinned case, through the function and through its accurate path
// alone; the fast path declines the cases marked so.
template <size_t n>
void expectPinned(const CrCase (&cases)[n], double (*f)(double), double (*accurate)(double),
                  bool (*declines)(double), const char *name) {
  for (const CrCase &c : cases) {
    const double x = doubleFromBits(c.in);
    SCOPED_TRACE(::testing::Message() << name << " " << c.what);
    EXPECT_TRUE(sameDouble(f(opaque(x)), doubleFromBits(c.want)));
    if (accurate) {
      EXPECT_TRUE(sameDouble(accurate(opaque(x)), doubleFromBits(c.want)));
    }
    if (c.accurate) {
      EXPECT_TRUE(declines(x));
    }
  }
}

TEST(CrExp, hardToRoundCases) {
  expectPinned(expHardCases, crExp, crExpAccurate, expDeclines, "e^");
}

TEST(CrLog, hardToRoundCases) {
  expectPinned(logHardCases, crLog, crLogAccurate, logDeclines, "ln");
}

TEST(CrExp, specialValuesAndTheEndsOfTheRange) {
  expectPinned(expSpecialCases, crExp, nullptr, expDeclines, "e^");
}

TEST(CrLog, specialValuesAndTheEndsOfTheRange) {
  expectPinned(logSpecialCases, crLog, nullptr, logDeclines, "ln");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(crLog(opaque(-1.0))));
  EXPECT_TRUE(std::isnan(crLog(opaque(-0x1p-1074))));
  EXPECT_TRUE(std::isnan(crLog(opaque(-inf))));
}

TEST(Crmath, nanInNanOut) {
  const uint64_t nans[] = {0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u,
                           0x7FF4000000000123u};
  for (uint64_t n : nans) {
    SCOPED_TRACE(::testing::Message() << std::hex << n);
    EXPECT_TRUE(std::isnan(crExp(opaque(doubleFromBits(n)))));
    EXPECT_TRUE(std::isnan(crLog(opaque(doubleFromBits(n)))));
  }
}

// --- the fixed-point arithmetic -------------------------------------------------

TEST(CrFix, wordProductsAgreeWithTheirPortableForm) {
  std::mt19937_64 random(20240613);
  const uint64_t edges[] = {0, 1, 0xFFFFFFFFu, 0x100000000u, ~(uint64_t)0, ~(uint64_t)0 - 1,
                            0x8000000000000000u};
  auto check = [](uint64_t a, uint64_t b) {
    uint64_t hi, lo, phi, plo;
    crMul64(a, b, &hi, &lo);
    crMul64Portable(a, b, &phi, &plo);
    EXPECT_EQ(hi, phi) << a << " * " << b;
    EXPECT_EQ(lo, plo) << a << " * " << b;
    EXPECT_EQ(lo, a * b);  // the low word is the product modulo 2^64
  };
  for (uint64_t a : edges)
    for (uint64_t b : edges) check(a, b);
  for (int i = 0; i < 10000; ++i) check(random(), random());
  uint64_t hi, lo;
  crMul64Portable(~(uint64_t)0, ~(uint64_t)0, &hi, &lo);
  EXPECT_EQ(hi, ~(uint64_t)1);  // (2^64 - 1)^2 = 2^128 - 2^65 + 1
  EXPECT_EQ(lo, 1u);
}

// A fixed-point value from the integer m placed so that its lowest bit has
// the weight 2^lsb (lsb >= -240).
CrFix fixed(uint64_t m, int lsb) { return crFixFromInteger(m, lsb + crFixFractionBits); }

// crFixToDouble is where both accurate paths round: ties to even, the carry
// into the next binade, the subnormal grid, and both ends.
TEST(CrFix, roundsToTheNearestDoubleTiesToEven) {
  struct {
    CrFix v;
    int32_t scale;
    uint64_t want;
    const char *what;
  } cases[] = {
      {fixed(1, 0), 0, 0x3FF0000000000000u, "1"},
      {fixed((1ull << 53) + 1, -53), 0, 0x3FF0000000000000u, "1 + 2^-53: a tie, down to even"},
      {fixed((1ull << 53) + 3, -53), 0, 0x3FF0000000000002u, "1 + 3 2^-53: a tie, up to even"},
      {fixed((1ull << 54) + 3, -54), 0, 0x3FF0000000000001u, "1 + 3 2^-54: above the tie"},
      {crFixAdd(fixed((1ull << 53) + 1, -53), fixed(1, -240)), 0, 0x3FF0000000000001u,
       "a tie and the lowest unit: up"},
      {fixed((1ull << 54) - 1, -53), 0, 0x4000000000000000u, "2 - 2^-53: a tie that carries into 2"},
      {fixed(1, 0), 1023, 0x7FE0000000000000u, "2^1023"},
      {fixed((1ull << 54) - 1, -53), 1023, 0x7FF0000000000000u, "2^1024 - 2^970: carries to +inf"},
      {fixed((1ull << 53) - 1, -53), 1024, 0x7FEFFFFFFFFFFFFFu, "the largest double"},
      {fixed(1, 0), -1022, 0x0010000000000000u, "2^-1022"},
      {fixed((1ull << 53) - 1, -53), -1022, 0x0010000000000000u,
       "2^-1022 - 2^-1075: a tie, up to the least normal"},
      {fixed(1, 0), -1074, 0x0000000000000001u, "2^-1074"},
      {fixed(3, -1), -1074, 0x0000000000000002u, "1.5 2^-1074: a tie, up to even"},
      {fixed(5, -1), -1074, 0x0000000000000002u, "2.5 2^-1074: a tie, down to even"},
      {fixed(1, 0), -1075, 0x0000000000000000u, "2^-1075: a tie, down to zero"},
      {fixed(3, -1), -1075, 0x0000000000000001u, "1.5 2^-1075: up"},
      {fixed(1, 0), -1076, 0x0000000000000000u, "2^-1076: zero"},
      {fixed(0xFFFFu, -240), 0, 0x31EFFFE000000000u, "sixteen bits at the bottom"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(sameDouble(crFixToDouble(c.v, c.scale), doubleFromBits(c.want)));
  }
}

TEST(CrFix, divisionsTruncate) {
  // 1/3 in fixed point, times 3, is one unit short of 1.
  const CrFix third = crFixDiv(crFixOne, crFixMulSmall(crFixOne, 3));
  EXPECT_EQ(crFixCompare(crFixMulSmall(third, 3), crFixSub(crFixOne, fixed(1, -240))), 0);
  EXPECT_EQ(crFixCompare(crFixDivSmall(crFixOne, 3), third), 0);
  // (2^240 - 1) squared, shifted back by 240 bits, drops just below 2^240 - 2.
  const CrFix almostOne = crFixSub(crFixOne, fixed(1, -240));
  EXPECT_EQ(crFixCompare(crFixMul(almostOne, almostOne), crFixSub(crFixOne, fixed(2, -240))), 0);
}

// --- flush-to-zero and denormals-are-zero ----------------------------------------

// The processor's floating-point mode inside process (dsp/fp_mode.h: FTZ and
// DAZ on x86-64, FZ on AArch64), for the life of one scope.
class FlushToZero {
 public:
  FlushToZero() : saved_(fpModeEnter()) {}
  ~FlushToZero() { fpModeLeave(saved_); }

 private:
  FpControlWord saved_;
};

TEST(Crmath, flushToZeroAndDenormalsAreZeroChangeNoAnswer) {
  if (fpModeFlushBits == 0) GTEST_SKIP() << "no flush-to-zero control on this processor";
  // Inputs from every branch: both evaluations, the hard cases, results and
  // inputs at the subnormal end.
  std::vector<double> inputs = {0x1p-54, -0x1p-53, 1e-300, 0.5, 1.0, 2.302585092994046,
                                4.605170185988092, 100.0, 428.31524716519823, 709.0, -708.0,
                                -740.0, -745.0, 0x1p-1022, 0x1.8p-1022, 1.0 + 0x1p-52};
  for (const CrCase &c : expHardCases) inputs.push_back(doubleFromBits(c.in));
  for (const CrCase &c : logHardCases) inputs.push_back(doubleFromBits(c.in));
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i)
    inputs.push_back(std::uniform_real_distribution<double>(-745.0, 709.0)(random));
  std::vector<double> wantExp, wantLog;
  for (double x : inputs) {
    wantExp.push_back(crExp(opaque(x)));
    wantLog.push_back(crLog(opaque(std::fabs(x))));
  }
  {
    FlushToZero mode;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const double x = inputs[i];
      SCOPED_TRACE(::testing::Message() << x);
      // The subnormal results of exp are built from their bits and survive.
      EXPECT_TRUE(sameDouble(crExp(opaque(x)), wantExp[i]));
      EXPECT_TRUE(sameDouble(crLog(opaque(std::fabs(x))), wantLog[i]));
    }
    // A subnormal input reads as zero: e^0 and ln 0.
    EXPECT_TRUE(sameDouble(crExp(opaque(0x1p-1074)), 1.0));
    EXPECT_TRUE(sameDouble(crExp(opaque(-0x1.8p-1030)), 1.0));
    EXPECT_TRUE(sameDouble(crLog(opaque(0x1p-1074)), -std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(sameDouble(crLog(opaque(0x0.fffffffffffffp-1022)),
                           -std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(sameDouble(crLog(opaque(-0x1p-1060)), -std::numeric_limits<double>::infinity()));
  }
  // Without the mode the same subnormal is read as itself.
  EXPECT_TRUE(sameDouble(crLog(opaque(0x1p-1074)), doubleFromBits(0xC0874385446D71C3u)));
}

}  // namespace
