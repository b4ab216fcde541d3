// SPDX-License-Identifier: MIT
// The sample-rate reducer: take patterns, state across blocks, and the
// shipped choice of path against the per-sample definition, compared bit for
// bit. Skip-ahead's own tests are in sample_rate_reducer_skip_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/sample_rate_reducer.h"
#include "dsp_test_support.h"

namespace {

// x[i] = i + 1: every value distinct and exact, so an output names its take.
std::vector<float> ramp(int n) {
  std::vector<float> x((size_t)n);
  for (int i = 0; i < n; ++i) {
    x[(size_t)i] = (float)(i + 1);
  }
  return x;
}

// Runs from a fresh reset and returns the indices at which a take happened.
std::vector<int> takesFromReset(float ratio, int n) {
  SampleRateReducerCoeffs c;
  SampleRateReducerState s;
  sampleRateReducerInit(&c);
  sampleRateReducerReset(&s);
  c.ratio = ratio;
  std::vector<float> x = ramp(n);
  std::vector<float> y((size_t)n);
  sampleRateReducerProcess(&c, &s, x.data(), y.data(), n);
  std::vector<int> takes;
  for (int i = 0; i < n; ++i) {
    // A take outputs its own input; a hold outputs an earlier one.
    if (y[(size_t)i] == x[(size_t)i]) {
      takes.push_back(i);
    } else if (takes.empty() || y[(size_t)i] != x[(size_t)takes.back()]) {
      ADD_FAILURE() << "index " << i << " holds " << y[(size_t)i] << ", not the last take";
    }
  }
  return takes;
}

TEST(SampleRateReducerProcess, takePatterns) {
  const struct {
    const char *name;
    float ratio;
    int n;
    bool (*isTake)(int);
  } cases[] = {
      {"100 %", 1.0f, 64, [](int) { return true; }},
      // The phase starts at 1.0 and reaches 1.5 at index 0: 0 and 1 both take.
      {"50 %", 0.5f, 64, [](int i) { return i == 0 || i % 2 == 1; }},
      {"25 %", 0.25f, 64, [](int i) { return i == 0 || i % 4 == 3; }},
      // The 32-bit product 1.0 * 0.01 keeps a spacing of exactly 100 up to
      // the take at 1677700 (35 s at 48 kHz); after that the rounding of the
      // phase has added up to one sample and one gap is 101.
      {"1 %", 1.0f * 0.01f, 20000, [](int i) { return i % 100 == 0; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> want;
    for (int i = 0; i < c.n; ++i) {
      if (c.isTake(i)) {
        want.push_back(i);
      }
    }
    EXPECT_EQ(takesFromReset(c.ratio, c.n), want);
  }
}

TEST(SampleRateReducerProcess, ratioChangeActsFromTheNextSample) {
  SampleRateReducerCoeffs c;
  SampleRateReducerState s;
  sampleRateReducerReset(&s);
  std::vector<float> x = ramp(12);
  std::vector<float> y(12);
  c.ratio = 0.25f;
  sampleRateReducerProcess(&c, &s, x.data(), y.data(), 5);  // takes 0, 3; phase 0.25
  c.ratio = 0.5f;
  sampleRateReducerProcess(&c, &s, x.data() + 5, y.data() + 5, 7);  // 0.75 at 5: no take
  const float want[12] = {1, 1, 1, 4, 4, 4, 7, 7, 9, 9, 11, 11};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(testing::Message() << "index " << i);
    EXPECT_EQ(bitsOf(y[(size_t)i]), bitsOf(want[i]));
  }
}

// Hosts send blocks of no samples, also right after activation, when the
// first real sample would be a take.
TEST(SampleRateReducerProcess, emptyBlockKeepsTheState) {
  const struct {
    float ratio, phase;
  } cases[] = {{0.25f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.3f}, {0.25f, 0.3f}};
  for (const auto &k : cases) {
    for (int32_t n : {0, -1}) {
      SCOPED_TRACE(testing::Message() << "ratio " << k.ratio << " phase " << k.phase << " n " << n);
      SampleRateReducerCoeffs c = {k.ratio};
      SampleRateReducerState s = {k.phase, -0.5f};
      std::vector<float> x(8, 7.0f);
      std::vector<float> y(8, 9.0f);
      sampleRateReducerProcess(&c, &s, x.data(), y.data(), n);
      EXPECT_EQ(bitsOf(s.phase), bitsOf(k.phase));
      EXPECT_EQ(bitsOf(s.held), bitsOf(-0.5f));
      EXPECT_EQ(bitsOfAll(y), bitsOfAll(std::vector<float>(8, 9.0f)));
    }
  }
}

// At ratio 1.0 the output is a copy of the input, and the phase must end
// where the sample loop leaves it: 0.3 + 1.0 rounds onto the 2^-23 grid, so
// the phase becomes 0.29999995, not 0.3, and stays there. From just below
// 1.0 the sum rounds to 2.0, whose floor is 2.0: the phase wraps to 0.0,
// where subtracting 1.0 would leave 1.0.
TEST(SampleRateReducerProcess, ratioOneLeavesTheDefinedPhase) {
  const struct {
    float phase;
    uint32_t wantPhase;
  } cases[] = {
      {1.0f, 0x00000000u},         // after a reset: 2.0 wraps to 0.0
      {0.0f, 0x00000000u},
      {0.3f, 0x3E999998u},         // 0.29999995
      {0.99999994f, 0x00000000u},  // 1 - 2^-24: the sum rounds to 2.0
      {0.99999988f, 0x3F7FFFFEu},  // 1 - 2^-23 is on the grid already
  };
  SampleRateReducerCoeffs c = {1.0f};
  std::vector<float> x = ramp(37);
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "start phase " << k.phase);
    SampleRateReducerState s = {k.phase, -1.0f};
    std::vector<float> y(x.size());
    sampleRateReducerProcess(&c, &s, x.data(), y.data(), (int32_t)x.size());
    EXPECT_EQ(bitsOfAll(y), bitsOfAll(x));
    EXPECT_EQ(bitsOf(s.phase), k.wantPhase);
    EXPECT_EQ(bitsOf(s.held), bitsOf(x.back()));
  }
}

// The shortcuts of the shipped loop against the defined step, over ratios
// that take every path (the fixed point at 1.0, the hold loop below it, the
// defined step above it) and start phases in and out of [0, 1), out of place
// and in place, in every FTZ/DAZ mode. The input is random bit patterns, so
// subnormals and NaNs must pass through the hold untouched.
TEST(SampleRateReducerProcess, matchesTheDefinedStep) {
  const float ratios[] = {1.0f, 0.5f, 0.25f, 1.0f * 0.01f, floatFromBits(0x3DCCCCCCu), 0.99999994f,
                          1.5f, 0.7f};
  const float phases[] = {1.0f, 0.0f, 0.3f, 0.5f, 0.99999994f, 0.99999988f, 2.5f, -0.25f, -3.0f,
                          1.0e30f, floatFromBits(0x7FC00000u)};
  const int n = 300;
  TestRandom random(0x5EEDu);
  std::vector<float> x((size_t)n);
  for (float &v : x) {
    v = floatFromBits(random.nextBits());
  }
  for (const FloatMode &mode : allFloatModes) {
    FloatModeScope scope(mode);
    for (float ratio : ratios) {
      for (float phase : phases) {
        SCOPED_TRACE(testing::Message() << mode.name << " ratio " << ratio
                                        << " phase " << phase);
        SampleRateReducerCoeffs c = {ratio};
        SampleRateReducerState want = {phase, 0.125f};
        std::vector<float> wantY((size_t)n);
        sampleRateReducerProcessDefined(&c, &want, x.data(), wantY.data(), n);

        SampleRateReducerState s = {phase, 0.125f};
        std::vector<float> y((size_t)n);
        sampleRateReducerProcess(&c, &s, x.data(), y.data(), n);
        SampleRateReducerState sInPlace = {phase, 0.125f};
        std::vector<float> yInPlace = x;
        sampleRateReducerProcess(&c, &sInPlace, yInPlace.data(), yInPlace.data(), n);

        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(bitsOf(y[(size_t)i]), bitsOf(wantY[(size_t)i])) << "index " << i;
          ASSERT_EQ(bitsOf(yInPlace[(size_t)i]), bitsOf(wantY[(size_t)i])) << "in place, index " << i;
        }
        EXPECT_EQ(bitsOf(s.phase), bitsOf(want.phase));
        EXPECT_EQ(bitsOf(s.held), bitsOf(want.held));
        EXPECT_EQ(bitsOf(sInPlace.phase), bitsOf(want.phase));
        EXPECT_EQ(bitsOf(sInPlace.held), bitsOf(want.held));
      }
    }
  }
}

TEST(SampleRateReducerProcess, blockSizeDoesNotMatter) {
  const float ratios[] = {1.0f, 0.5f, floatFromBits(0x3DCCCCCCu), 1.0f * 0.01f};
  const int n = 1000;
  std::vector<float> x = ramp(n);
  for (float ratio : ratios) {
    SampleRateReducerCoeffs c = {ratio};
    SampleRateReducerState whole;
    sampleRateReducerReset(&whole);
    std::vector<float> wantY((size_t)n);
    sampleRateReducerProcess(&c, &whole, x.data(), wantY.data(), n);
    for (int cut : {1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " cut " << cut);
      SampleRateReducerState s;
      sampleRateReducerReset(&s);
      std::vector<float> y((size_t)n);
      for (int i = 0; i < n; i += cut) {
        int len = n - i < cut ? n - i : cut;
        sampleRateReducerProcess(&c, &s, x.data() + i, y.data() + i, len);
      }
      EXPECT_EQ(bitsOfAll(y), bitsOfAll(wantY));
      EXPECT_EQ(bitsOf(s.phase), bitsOf(whole.phase));
      EXPECT_EQ(bitsOf(s.held), bitsOf(whole.held));
    }
  }
}

}  // namespace

// The grid of exact sums: which ratios and phases are on it, and the stage's
// integer loop on it against the definition.
TEST(SampleRateReducerOnGrid, acceptsExactlyTheGridOfExactSums) {
  const float unit = 1.0f / 8388608.0f;
  const struct {
    float ratio, phase;
    bool on;
  } cases[] = {
      {0.5f, 0.0f, true},           {0.25f, 0.75f, true},        {0.125f, 1.0f - unit, true},
      {1.0f - unit, 0.5f, true},    {0.5f, -0.0f, true},         {0.125f - unit, 0.0f, false},  // below 1/8
      {1.0f, 0.0f, false},          {0.55f, 0.0f, false},        {0.5f + 0.5f * unit, 0.0f, false},
      {0.5f, 1.0f, false},          {0.5f, 0.5f * unit, false},  {0.5f, -unit, false},
      {0.5f, floatFromBits(0x7FC00000u), false},                 {floatFromBits(0x7FC00000u), 0.0f, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio 0x" << std::hex << bitsOf(c.ratio) << ", phase 0x" << bitsOf(c.phase));
    uint32_t rho = 0, p = 0;
    EXPECT_EQ(sampleRateReducerOnGrid(c.ratio, c.phase, &rho, &p) != 0, c.on);
  }
}

TEST(SampleRateReducerGridLoop, matchesTheDefinition) {
  const float unit = 1.0f / 8388608.0f;
  TestRandom random(0x9121u);
  std::vector<float> x(800);
  for (float &v : x) v = floatFromBits(random.nextBits());
  std::vector<float> want(x.size()), got(x.size());
  for (int r = 0; r < 60; ++r) {
    const float ratio = r == 0 ? 0.125f : r == 1 ? 1.0f - unit : (float)(1048576u + random.nextBits() % 7340032u) * unit;
    SampleRateReducerCoeffs c = {ratio};
    SampleRateReducerState defined = {(float)(random.nextBits() % 8388608u) * unit, 5.0f};
    uint32_t rho = 0, p = 0;
    ASSERT_TRUE(sampleRateReducerOnGrid(ratio, defined.phase, &rho, &p));
    float held = defined.held;
    for (int block = 0; block < 20; ++block) {
      const int n = (int)(random.nextBits() % 800u);
      sampleRateReducerProcessDefined(&c, &defined, x.data(), want.data(), n);
      sampleRateReducerGridLoop(rho, &p, &held, x.data(), got.data(), n);
      ASSERT_EQ(bitsOfAll(std::vector<float>(got.begin(), got.begin() + n)),
                bitsOfAll(std::vector<float>(want.begin(), want.begin() + n)))
          << "ratio 0x" << std::hex << bitsOf(ratio);
      ASSERT_EQ(bitsOf(sampleRateReducerGridPhase(p)), bitsOf(defined.phase));
      ASSERT_EQ(bitsOf(held), bitsOf(defined.held));
    }
  }
}
