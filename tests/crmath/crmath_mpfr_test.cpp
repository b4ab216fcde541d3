// SPDX-License-Identifier: MIT
// crmath.h against MPFR: its tables and constants are what their comments
// define, each evaluation stays within the error bound that its comment
// derives, every answer is the correctly rounded one (random doubles over the
// whole range, the pinned cases of crmath_cases.h), and so is the parameter
// mapping for a dense fixed subset of the 32-bit floats in [0, 1] that a host
// can send. tools/crmath-sweep.sh runs the mapping over all of them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "crmath/crmath.h"
#include "tests/crmath/crmath_cases.h"
#include "tests/crmath/crmath_reference.h"
#include "tests/support/exact.h"

using namespace grit::test;

namespace {

constexpr double kMapK = 4.605170185988092;  // ln 100, the "Sample rate ratio" row

// x rounded to n significant bits, or to a multiple of 2^-q, as a double.
double roundedToBits(mpfr_srcptr x, int n) {
  mpfr_t t;
  mpfr_init2(t, n);
  mpfr_set(t, x, MPFR_RNDN);
  const double d = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return d;
}

double roundedToMultiple(mpfr_srcptr x, int q) {
  mpfr_t t;
  mpfr_init2(t, 400);
  mpfr_mul_2si(t, x, q, MPFR_RNDN);
  mpfr_rint(t, t, MPFR_RNDN);
  mpfr_mul_2si(t, t, -q, MPFR_RNDN);
  const double d = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return d;
}

// hi and lo of a value split as the tables split it: hi as given, lo the
// double nearest the rest.
double restAfter(mpfr_srcptr x, double hi) {
  mpfr_t t;
  mpfr_init2(t, 400);
  mpfr_sub_d(t, x, hi, MPFR_RNDN);
  const double d = mpfr_get_d(t, MPFR_RNDN);
  mpfr_clear(t);
  return d;
}

class Mp {
 public:
  Mp() { mpfr_init2(v_, 400); }
  ~Mp() { mpfr_clear(v_); }
  Mp(const Mp &) = delete;
  Mp &operator=(const Mp &) = delete;
  mpfr_ptr get() { return v_; }
  operator mpfr_srcptr() const { return v_; }

 private:
  mpfr_t v_;
};

// --- tables and constants ------------------------------------------------------------

TEST(CrmathTables, expTableAndReductionConstantsAreTheirDefinitions) {
  Mp ln2, t;
  mpfr_const_log2(ln2.get(), MPFR_RNDN);
  for (int j = 0; j < 128; ++j) {
    mpfr_set_si(t.get(), j, MPFR_RNDN);
    mpfr_div_ui(t.get(), t, 128, MPFR_RNDN);
    mpfr_exp2(t.get(), t, MPFR_RNDN);
    const double hi = roundedToBits(t, 26);
    const double lo = restAfter(t, hi);
    EXPECT_TRUE(sameDouble(crExpTable[j][0], hi) && sameDouble(crExpTable[j][1], lo))
        << "row " << j << " should read {" << std::hexfloat << hi << ", " << lo << "}";
  }
  mpfr_ui_div(t.get(), 128, ln2, MPFR_RNDN);
  EXPECT_TRUE(sameDouble(crExpInvLn2By128, roundedToBits(t, 53)));
  mpfr_div_ui(t.get(), ln2, 128, MPFR_RNDN);
  const double a = roundedToBits(t, 35);
  mpfr_sub_d(t.get(), t, a, MPFR_RNDN);
  const double b = roundedToBits(t, 35);
  mpfr_sub_d(t.get(), t, b, MPFR_RNDN);
  EXPECT_TRUE(sameDouble(crExpLn2By128A, a));
  EXPECT_TRUE(sameDouble(crExpLn2By128B, b));
  EXPECT_TRUE(sameDouble(crExpLn2By128C, roundedToBits(t, 53)));
}

// Row i stands for m in [1 + (i - 1/2)/256, 1 + (i + 1/2)/256) (rows 0 and 256
// for half of that): c = 1 in row 0, 1/2 in rows 255 and 256, else the
// multiple of 2^-9 nearest 1/(1 + i/256); then c/2, and -ln c split at 2^-42.
TEST(CrmathTables, logTableIsItsDefinitionAndKeepsItsBounds) {
  Mp ln2, t;
  mpfr_const_log2(ln2.get(), MPFR_RNDN);
  const double ln2A = roundedToBits(ln2, 42);
  const double ln2B = restAfter(ln2, ln2A);
  EXPECT_TRUE(sameDouble(crLogLn2A, ln2A));
  EXPECT_TRUE(sameDouble(crLogLn2B, ln2B));
  double rMax = 0.0;
  for (int i = 0; i <= 256; ++i) {
    double c = i == 0 ? 1.0 : i >= 255 ? 0.5 : std::nearbyint(512.0 / (1.0 + i / 256.0)) / 512.0;
    double hi = ln2A, lo = ln2B;
    if (i == 0) {
      hi = lo = 0.0;
    } else if (i < 255) {
      mpfr_set_d(t.get(), c, MPFR_RNDN);
      mpfr_log(t.get(), t, MPFR_RNDN);
      mpfr_neg(t.get(), t, MPFR_RNDN);
      hi = roundedToMultiple(t, 42);
      lo = restAfter(t, hi);
    }
    EXPECT_TRUE(sameDouble(crLogTable[i][0], c) && sameDouble(crLogTable[i][1], c / 2) &&
                sameDouble(crLogTable[i][2], hi) && sameDouble(crLogTable[i][3], lo))
        << "row " << i << " should read {" << std::hexfloat << c << ", " << c / 2 << ", " << hi
        << ", " << lo << "}";
    // |m c - 1| over the row's interval, from its ends (m c is monotonic).
    const double mLow = i == 0 ? 1.0 : i == 256 ? 1.0 + 255.5 / 256 : 1.0 + (i - 0.5) / 256;
    const double mHigh = i == 256 ? 2.0 : i == 255 ? 1.0 + 255.5 / 256 : 1.0 + (i + 0.5) / 256;
    const double r = std::fmax(std::fabs(mLow * c - 1.0), std::fabs(mHigh * c - 1.0));
    rMax = std::fmax(rMax, r);
    // crLogApprox splits s + the high part of ln(1 + r) with Dekker's sum:
    // s = E ln2 - ln c is zero or above 1.99 |r|, for every E.
    for (int e = -2; e <= 2; ++e) {
      const double s = e * ln2A + hi;
      EXPECT_TRUE(s == 0.0 || std::fabs(s) >= 1.99 * r) << "row " << i << ", E = " << e;
    }
  }
  EXPECT_LE(rMax, 0.0029297);  // the bound the comments use
}

TEST(CrmathTables, fixedPointLn2IsNearestTo2To240Ln2) {
  Mp ln2;
  mpfr_const_log2(ln2.get(), MPFR_RNDN);
  mpfr_mul_2si(ln2.get(), ln2, crFixFractionBits, MPFR_RNDN);
  mpz_t z;
  mpz_init(z);
  mpfr_get_z(z, ln2, MPFR_RNDN);
  uint64_t words[4] = {0, 0, 0, 0};
  size_t count = 0;
  mpz_export(words, &count, -1, sizeof words[0], 0, 0, z);
  mpz_clear(z);
  ASSERT_LE(count, 4u);
  for (int limb = 0; limb < 4; ++limb) EXPECT_EQ(crFixLn2.w[limb], words[limb]) << "limb " << limb;
}

// --- the pinned cases ----------------------------------------------------------------

template <size_t n>
void expectMpfrAgrees(const CrCase (&cases)[n], double (*reference)(double)) {
  for (const CrCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(sameDouble(reference(doubleFromBits(c.in)), doubleFromBits(c.want)));
  }
}

TEST(CrmathCases, pinnedAnswersAreMpfrs) {
  expectMpfrAgrees(expHardCases, mpfrExp);
  expectMpfrAgrees(expSpecialCases, mpfrExp);
  expectMpfrAgrees(logHardCases, mpfrLog);
  expectMpfrAgrees(logSpecialCases, mpfrLog);
}

// --- error bounds of the fast evaluations --------------------------------------------

// The largest error seen stays below the bound that the comment derives, and
// not far below it: a bound far above every error would say little.
TEST(CrExpMpfr, fastEvaluationStaysWithinItsBound) {
  std::mt19937_64 random(1);
  double worst = 0.0;
  for (int i = 0; i < 40000; ++i) {
    double x = std::uniform_real_distribution<double>(-707.0, 707.0)(random);
    if (i % 2) x = std::uniform_real_distribution<double>(-0.003, 0.003)(random);
    if (std::fabs(x) < 0x1p-54) continue;
    double hi, lo;
    const int32_t e = crExpApprox(x, &hi, &lo);
    worst = std::fmax(worst, mpfrApproxError(x, e, hi, lo, mpfr_exp).relative);
  }
  EXPECT_LT(worst, std::exp2(-68.2));
  EXPECT_GT(worst, 0x1p-72);
  std::printf("largest relative error of the exp evaluation: 2^%.2f (bound 2^-68.2)\n",
              std::log2(worst));
}

TEST(CrLogMpfr, fastEvaluationStaysWithinItsBound) {
  std::mt19937_64 random(2);
  double worstAbsolute = 0.0, worstNearOne = 0.0;
  for (int i = 0; i < 40000; ++i) {
    double x = std::exp(std::uniform_real_distribution<double>(-700.0, 700.0)(random));
    if (i % 2) x = 1.0 + std::uniform_real_distribution<double>(-0.004, 0.004)(random);
    if (x == 1.0) continue;
    double hi, lo;
    crLogApprox(x, 0, &hi, &lo);
    const ApproxError err = mpfrApproxError(x, 0, hi, lo, mpfr_log);
    // ln(1 + r) alone: m c = x or x/2 with c = 1 or 1/2, right around 1.
    const bool alone = (x >= 1.0 && x < 1.0 + 0x1p-9) || (x >= 1.0 - 0x1.8p-9 && x < 1.0);
    if (alone) {
      worstNearOne = std::fmax(worstNearOne, err.relative);
    } else {
      EXPECT_LT(err.absolute, std::exp2(-76.6) + 0x1p-105 * std::fabs(hi)) << x;
      worstAbsolute = std::fmax(worstAbsolute, err.absolute - 0x1p-105 * std::fabs(hi));
    }
  }
  EXPECT_LT(worstNearOne, std::exp2(-68.4));
  EXPECT_GT(worstNearOne, 0x1p-72);
  EXPECT_GT(worstAbsolute, 0x1p-81);
  std::printf("largest errors of the log evaluation: 2^%.2f absolute (bound 2^-76.6), "
              "2^%.2f relative near 1 (bound 2^-68.4)\n",
              std::log2(worstAbsolute), std::log2(worstNearOne));
}

// Right at a multiple of ln2/128, t1 and k B cancel and r comes within a few
// units of zero: the reduction's exact steps and the bound must hold there.
TEST(CrExpMpfr, inputsAtMultiplesOfLn2By128KeepTheBound) {
  Mp step;
  for (int k = -130000; k <= 130000; k += 251) {
    mpfr_const_log2(step.get(), MPFR_RNDN);
    mpfr_mul_si(step.get(), step, k, MPFR_RNDN);
    mpfr_div_ui(step.get(), step, 128, MPFR_RNDN);
    double x = mpfr_get_d(step, MPFR_RNDN);
    x = std::nextafter(std::nextafter(x, -1e9), -1e9);
    for (int d = -2; d <= 2; ++d, x = std::nextafter(x, 1e9)) {
      if (std::fabs(x) < 0x1p-54) continue;
      SCOPED_TRACE(::testing::Message() << std::hexfloat << "e^" << x);
      double hi, lo;
      const int32_t e = crExpApprox(x, &hi, &lo);
      ASSERT_LT(mpfrApproxError(x, e, hi, lo, mpfr_exp).relative, std::exp2(-68.2));
      ASSERT_TRUE(sameDouble(crExp(x), mpfrExp(x)));
    }
  }
}

// Right at each table point 2^E / c, r = m c - 1 comes within 2^-61 of zero
// while the two parts of its split do not: the split of r - r^2/2 is no
// longer exact there, and the bound must still hold.
TEST(CrLogMpfr, inputsAtTheTablePointsKeepTheBound) {
  for (int i = 1; i <= 254; ++i) {
    const double mantissa = std::floor(0x1p52 / crLogTable[i][0]);
    for (int dm = -3; dm <= 4; ++dm) {
      for (int e = -3; e <= 3; ++e) {
        const double x = std::ldexp((mantissa + dm) * 0x1p-52, e);
        SCOPED_TRACE(::testing::Message() << std::hexfloat << "ln " << x);
        double hi, lo;
        crLogApprox(x, 0, &hi, &lo);
        const ApproxError err = mpfrApproxError(x, 0, hi, lo, mpfr_log);
        ASSERT_LT(err.absolute, std::exp2(-76.6) + 0x1p-105 * std::fabs(hi));
        ASSERT_TRUE(sameDouble(crLog(x), mpfrLog(x)));
      }
    }
  }
}

// --- random doubles over the whole range ---------------------------------------------

// Random bit patterns (every binade equally likely) and random values (every
// stretch of the line equally likely), through the function and through its
// accurate path alone.
TEST(CrExpMpfr, randomDoublesAreCorrectlyRounded) {
  std::mt19937_64 random(3);
  int accurate = 0;
  for (int i = 0; i < 60000; ++i) {
    double x;
    if (i % 2) {
      // |x| from 2^-60 to 2^10, either sign
      const uint64_t u = random();
      x = doubleFromBits(((0x3C3u + (u >> 54) % (0x409u - 0x3C3u)) << 52) |
                         (u & 0x000FFFFFFFFFFFFFu) | (u & 0x8000000000000000u));
    } else {
      x = std::uniform_real_distribution<double>(-746.0, 710.0)(random);
    }
    const double want = mpfrExp(x);
    ASSERT_TRUE(sameDouble(crExp(x), want)) << std::hexfloat << "e^" << x;
    if (i % 10 == 0 && std::fabs(x) >= 0x1p-54 && x >= -746.0 && x <= 710.0) {
      ASSERT_TRUE(sameDouble(crExpAccurate(x), want)) << std::hexfloat << "e^" << x;
      ++accurate;
    }
  }
  EXPECT_GT(accurate, 5000);
}

// Besides random doubles, the places where a split can cancel or a small
// term loses its precision: right around 1 on both sides, and right around
// each table point 2^E / c.
TEST(CrLogMpfr, randomDoublesAreCorrectlyRounded) {
  std::mt19937_64 random(4);
  for (int i = 0; i < 80000; ++i) {
    double x;
    const uint64_t u = random();
    switch (i % 4) {
      case 0:  // any positive finite double, subnormals included
        x = doubleFromBits(u % 0x7FF0000000000000u + 1u);
        break;
      case 1:  // 1 - k 2^-53 or 1 + k 2^-52, k below 2^(1..40)
        x = (u & 1 ? 1.0 + 0x1p-52 * (double)((u >> 24) >> (u >> 1) % 40)
                   : 1.0 - 0x1p-53 * (double)((u >> 24) >> (u >> 1) % 40));
        break;
      case 2:  // a table point 2^E / c, moved by up to 2^-20 of itself
        x = std::ldexp(1.0 / crLogTable[u % 257][0], (int)((u >> 9) % 41) - 20) *
            (1.0 + std::ldexp((double)(int32_t)(u >> 32), -51 - (int)((u >> 20) % 30)));
        break;
      default:  // the reverse mapping's range and a little beyond
        x = std::uniform_real_distribution<double>(0.5, 200.0)(random);
        break;
    }
    if (!(x > 0.0)) continue;
    const double want = mpfrLog(x);
    ASSERT_TRUE(sameDouble(crLog(x), want)) << std::hexfloat << "ln " << x;
    if (i % 10 == 0 && x != 1.0) {
      ASSERT_TRUE(sameDouble(crLogAccurate(x), want)) << std::hexfloat << "ln " << x;
    }
  }
}

// --- the parameter mapping -----------------------------------------------------------

// plain = e^(ln100 x) and x = ln(plain) / ln100 in doubles, as the module maps
// "Sample rate ratio", for x a 32-bit float: MPFR's exponential of the same
// double product, and MPFR's logarithm followed by the same double division.
::testing::AssertionResult mappingIsMpfrs(float normalized) {
  const double t = kMapK * (double)normalized;
  const double plain = crExp(t);
  const double wantPlain = mpfrExp(t);
  if (!sameDouble(plain, wantPlain))
    return ::testing::AssertionFailure() << std::hexfloat << "e^(ln100 " << normalized << ") gave "
                                         << plain << ", MPFR " << wantPlain;
  const double back = crLog(plain) / kMapK;
  const double wantBack = mpfrLog(plain) / kMapK;
  if (!sameDouble(back, wantBack))
    return ::testing::AssertionFailure() << std::hexfloat << "ln(" << plain << ")/ln100 gave "
                                         << back << ", MPFR " << wantBack;
  return ::testing::AssertionSuccess();
}

// Every 2039th float of [0, 1] (522 000 of them), and the ends of every
// binade with their neighbours, the least subnormal, and 1.
TEST(MappingMpfr, denseSubsetOfTheFloatsInZeroToOne) {
  const uint32_t one = 0x3F800000u;
  std::vector<uint32_t> patterns;
  for (uint32_t u = 0; u <= one; u += 2039u) patterns.push_back(u);
  for (uint32_t e = 0; e <= 127; ++e) {
    const uint32_t u = e << 23;
    for (uint32_t d : {0u, 1u, 2u}) {
      if (u + d <= one) patterns.push_back(u + d);
      if (u >= d) patterns.push_back(u - d);
    }
  }
  patterns.push_back(one);
  int failures = 0;
  for (uint32_t u : patterns) {
    const ::testing::AssertionResult r = mappingIsMpfrs(floatFromBits(u));
    if (!r && ++failures <= 10) ADD_FAILURE() << r.message();
  }
  EXPECT_EQ(failures, 0);
}

// The examples: 0 and 1 (the mapping's ends), 0.5, and a double whose
// exponential a common library rounds the wrong way (0.5006 units off).
TEST(MappingMpfr, examples) {
  EXPECT_TRUE(sameDouble(crExp(kMapK * 0.0), 1.0));
  EXPECT_TRUE(sameDouble(crExp(kMapK * 1.0), 100.00000000000004));
  EXPECT_TRUE(sameDouble(crExp(kMapK * 0.5), 10.000000000000002));
  EXPECT_TRUE(sameDouble(crExp(kMapK * 0.9815673078349823), 91.86172906808095));
  EXPECT_TRUE(sameDouble(crLog(100.0) / kMapK, 1.0));
  EXPECT_TRUE(sameDouble(crLog(1.0) / kMapK, 0.0));
}

// The processor keeps plain values as 32-bit floats: every 997th float from 1
// to 100 reads back through the reverse mapping.
TEST(MappingMpfr, floatPlainValuesReadBack) {
  int failures = 0;
  for (uint32_t u = 0x3F800000u; u <= 0x42C80000u; u += 997u) {
    const double v = (double)floatFromBits(u);
    const double got = crLog(v) / kMapK;
    const double want = mpfrLog(v) / kMapK;
    if (!sameDouble(got, want) && ++failures <= 10)
      ADD_FAILURE() << std::hexfloat << "ln(" << v << ")/ln100 gave " << got << ", MPFR " << want;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
