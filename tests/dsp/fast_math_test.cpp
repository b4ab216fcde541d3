// SPDX-License-Identifier: MIT
// fastAbs, clip, fastFloor, fastPow2 and fastRcp, compared bit for bit.
// Pinned values for the approximations were computed independently, one
// rounded binary32 step at a time in the defined order.
#include <gtest/gtest.h>

#include <limits>

#include "dsp/fast_math.h"
#include "dsp_test_support.h"

namespace {

const float inf = std::numeric_limits<float>::infinity();

TEST(FastAbs, clearsOnlyTheSignBit) {
  const struct {
    uint32_t in;
    uint32_t want;
  } cases[] = {
      {0x80000000u, 0x00000000u},  // -0.0 gives +0.0
      {0xBFC00000u, 0x3FC00000u},  // -1.5
      {0x80000001u, 0x00000001u},  // smallest negative subnormal
      {0xFF800000u, 0x7F800000u},  // -inf
      {0xFFC00123u, 0x7FC00123u},  // negative NaN keeps its payload
      {0x3F800000u, 0x3F800000u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "in 0x" << c.in);
    EXPECT_EQ(bitsOf(fastAbs(floatFromBits(c.in))), c.want);
  }
}

TEST(Clip, boundsNanAndSignedZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float in, lo, hi, want;
  } cases[] = {
      {2.0f, -0.75f, 0.75f, 0.75f},
      {-2.0f, -0.75f, 0.75f, -0.75f},
      {nan, -0.75f, 0.75f, -0.75f},  // every comparison fails: lo
      {0.5f, -0.75f, 0.75f, 0.5f},
      {0.75f, -0.75f, 0.75f, 0.75f},
      {-0.0f, -0.75f, 0.75f, -0.0f},
      // Equal zeros compare equal, so the bound is returned, not x: the
      // operand order that the SSE max and min instructions share.
      {-0.0f, 0.0f, 1.0f, 0.0f},
      {0.0f, -1.0f, -0.0f, -0.0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.in << " lo " << c.lo << " hi " << c.hi);
    EXPECT_EQ(bitsOf(clip(c.in, c.lo, c.hi)), bitsOf(c.want));
  }
}

TEST(FastFloor, matchesTable) {
  const struct {
    float in;
    float want;
  } cases[] = {
      {2.5f, 2.0f},
      {1.999f, 1.0f},
      {0.3f, 0.0f},
      {0.99999994f, 0.0f},
      {-0.5f, -1.0f},
      {-0.99999994f, -1.0f},
      {-1.5f, -2.0f},
      {-2.0f, -2.0f},  // a negative integer gives itself
      {-3.75f, -4.0f},
      {-0.0f, -0.0f},
      {1.0e-45f, 0.0f},    // positive subnormal
      {-1.0e-45f, -1.0f},  // negative subnormal, denormals honoured
      // Around 2^23, where the last fraction bit leaves the mask.
      {8388607.5f, 8388607.0f},
      {-8388607.5f, -8388608.0f},
      {8388608.0f, 8388608.0f},
      {1.0e10f, 1.0e10f},
      {inf, inf},
      {-inf, -inf},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.in);
    EXPECT_EQ(bitsOf(fastFloor(c.in)), bitsOf(c.want));
  }
}

TEST(FastPow2, exactAtTheIntegersInUse) {
  for (int k = 0; k <= 15; ++k) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    EXPECT_EQ(bitsOf(fastPow2((float)k)), (uint32_t)(127 + k) << 23);
  }
}

TEST(FastPow2, matchesTable) {
  const struct {
    float in;
    uint32_t want;
  } cases[] = {
      {0.0f, 0x3F800000u},
      {15.0f, 0x47000000u},        // 32768.0
      {-127.0f, 0x00000000u},      // below -126: 0.0
      {-126.0f, 0x00000000u},      // i = -127 makes 2^i the zero pattern
      {-0.0f, 0x3F800000u},        // i = -1, f = 1: the cubic lands on 1.0
      {0.5f, 0x3FB4E8DEu},         // 1.4133565 against sqrt 2 = 1.4142136
      {-0.5f, 0x3F34E8DEu},
      {-3.3f, 0x3DCFDB66u},
      {7.999f, 0x437FD298u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.in);
    EXPECT_EQ(bitsOf(fastPow2(c.in)), c.want);
  }
}

// The truncation inside fastPow2 answers as x86's cvttss2si does, on every
// processor: 0x80000000 for NaN and wherever the integer does not exist
// (AArch64's own conversion would saturate, and give 0 for NaN).
TEST(FastMathTruncate, givesTheSameIntegerOnEveryProcessor) {
  const struct {
    uint32_t in;
    int32_t want;
  } cases[] = {
      {0x3FC00000u, 1},          {0xBFC00000u, -1},         // toward zero
      {0x80000000u, 0},          {0x4EFFFFFFu, 2147483520},  // -0.0; largest below 2^31
      {0xCF000000u, INT32_MIN},  // -2^31 itself fits
      {0x4F000000u, INT32_MIN},  // 2^31 does not
      {0x4F32D05Eu, INT32_MIN},  // 3.0e9
      {0xCF32D05Eu, INT32_MIN},  // -3.0e9
      {0x7F800000u, INT32_MIN},  {0xFF800000u, INT32_MIN},  // infinities
      {0x7FC00000u, INT32_MIN},  {0xFFC00001u, INT32_MIN},  // NaNs
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "in 0x" << c.in);
    EXPECT_EQ(fastMathTruncate(floatFromBits(c.in)), c.want);
  }
}

// Outside the arguments the program passes no result is prescribed, but it
// is the same on every processor: these go through the out-of-range
// truncation above.
TEST(FastPow2, outOfRangeArgumentsGiveTheSameBitsEverywhere) {
  const struct {
    uint32_t in;
    uint32_t want;
  } cases[] = {
      {0x4F32D05Eu, 0x6E0C0A50u},  // 3.0e9
      {0x4F000000u, 0x6DA2B23Fu},  // 2^31
      {0x7F800000u, 0x7F800000u},  // inf
      {0x7FC00000u, 0x7FC00000u},  // NaN comes through
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "in 0x" << c.in);
    EXPECT_EQ(bitsOf(fastPow2(floatFromBits(c.in))), c.want);
  }
}

TEST(FastRcp, powersOfTwoShareOneFraction) {
  // 2^-k times 0.9999879: the exponent drops by one below 2^-k and every
  // fraction is 0x7FFF35.
  for (int k = 0; k <= 15; ++k) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    float x = floatFromBits((uint32_t)(127 + k) << 23);
    EXPECT_EQ(bitsOf(fastRcp(x)), ((uint32_t)(126 - k) << 23) | 0x7FFF35u);
  }
}

TEST(FastRcp, matchesTable) {
  const struct {
    float in;
    uint32_t want;
  } cases[] = {
      {1.0f, 0x3F7FFF35u},      // 0.9999879
      {32768.0f, 0x37FFFF35u},  // 3.0517209e-05; exact is 3.0517578e-05
      {3.0f, 0x3EAAAA97u},      // 0.33333275
      {1000.0f, 0x3A83120Du},
      {0.0f, 0x7F800000u},  // the first step stays finite, the second overflows
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "in " << c.in);
    EXPECT_EQ(bitsOf(fastRcp(c.in)), c.want);
  }
}

}  // namespace
