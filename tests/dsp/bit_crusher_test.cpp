// SPDX-License-Identifier: MIT
// The fused signal path against the two stages it replaces: output and every
// field of the three records, block after block, in every floating-point
// mode, in place and out of place.
#include <gtest/gtest.h>

#include <limits>
#include <string.h>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/bit_crusher.h"
#include "dsp_test_support.h"

namespace {

const float gateNearestTenth = 0.1f;

// The ratio the processor makes of a percentage.
float ratioOfPercent(float percent) { return percent * 0.01f; }

struct Stages {
  SampleRateReducerCoeffs sr;
  SampleRateReducerState state;
  BitDepthReducerCoeffs bd;
};

Stages freshStages(float ratio, int8_t bitDepth, float gate) {
  Stages s;
  sampleRateReducerInit(&s.sr);
  sampleRateReducerReset(&s.state);
  bitDepthReducerInit(&s.bd);
  s.sr.ratio = ratio;
  s.bd.bitDepth = bitDepth;
  s.bd.gate = gate;
  bitDepthReducerResetCoeffs(&s.bd);
  return s;
}

void expectSameRecords(const Stages &got, const Stages &want) {
  EXPECT_EQ(bitsOf(got.state.phase), bitsOf(want.state.phase));
  EXPECT_EQ(bitsOf(got.state.held), bitsOf(want.state.held));
  EXPECT_EQ(bitsOf(got.bd.step), bitsOf(want.bd.step));
  EXPECT_EQ(bitsOf(got.bd.scale), bitsOf(want.bd.scale));
  EXPECT_EQ(bitsOf(got.bd.offset), bitsOf(want.bd.offset));
  EXPECT_EQ(bitsOf(got.bd.clipBound), bitsOf(want.bd.clipBound));
  EXPECT_EQ(bitsOf(got.bd.gate), bitsOf(want.bd.gate));
  EXPECT_EQ(got.bd.bitDepth, want.bd.bitDepth);
  EXPECT_EQ(got.bd.coeffsBitDepth, want.bd.coeffsBitDepth);
}

// Raw bit patterns (every class of float, NaNs and subnormals among them)
// and samples spread over the range that clips.
std::vector<float> mixedSignal(int n, uint64_t seed) {
  TestRandom random(seed);
  std::vector<float> x((size_t)n);
  for (int i = 0; i < n; ++i) {
    x[(size_t)i] = i % 3 == 0 ? floatFromBits(random.nextBits()) : random.nextFloat(-1.5f, 1.5f);
  }
  return x;
}

// Blocks of random length, some empty, each through both paths from the same
// records; a change of bit depth now and then between blocks.
// The two stages run the SSE2 (or only) form, the fused call the form under
// test.
void expectFusedMatchesStages(Stages start, int64_t total, int maxBlock, uint64_t seed, bool inPlace,
                              int8_t form) {
  TestRandom random(seed);
  const std::vector<float> x = mixedSignal(maxBlock, seed);
  std::vector<float> want((size_t)maxBlock), got((size_t)maxBlock);
  Stages two = start, fused = start;
  two.bd.form = vectorFormBase;
  fused.bd.form = form;
  int64_t done = 0;
  while (done < total) {
    const int n = (int)(random.nextBits() % (uint32_t)(maxBlock + 1));
    if (random.nextBits() % 8u == 0u) {
      const int8_t depth = (int8_t)(1 + random.nextBits() % 16u);
      two.bd.bitDepth = depth;
      fused.bd.bitDepth = depth;
    }
    sampleRateReducerProcess(&two.sr, &two.state, x.data(), want.data(), n);
    bitDepthReducerProcess(&two.bd, want.data(), want.data(), n);
    if (inPlace) {
      std::copy(x.begin(), x.begin() + n, got.begin());
      bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, got.data(), got.data(), n);
    } else {
      bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, x.data(), got.data(), n);
    }
    for (int i = 0; i < n; ++i) {
      if (bitsOf(got[(size_t)i]) != bitsOf(want[(size_t)i])) {
        ADD_FAILURE() << "sample " << done + i << " (block of " << n << ", index " << i << "): 0x" << std::hex
                      << bitsOf(got[(size_t)i]) << " for 0x" << bitsOf(want[(size_t)i]);
        return;
      }
    }
    expectSameRecords(fused, two);
    if (testing::Test::HasFailure()) {
      return;
    }
    done += n;
  }
}

// Every floating-point mode with every vector form this processor runs.
class BitCrusherFused : public testing::TestWithParam<std::tuple<FloatMode, VectorForm>> {
 protected:
  void SetUp() override {
    if (!vectorFormRuns(form())) GTEST_SKIP() << "this processor cannot run the form";
  }
  FloatMode mode() const { return std::get<0>(GetParam()); }
  int8_t form() const { return std::get<1>(GetParam()).form; }
};

// Settings that take every path: skip-ahead (below 10 %, and up to 25 %
// where 1 / ratio is close to an integer), the serial loop with the quantiser
// after it, the fixed point of 100 %, and the edges between them.
TEST_P(BitCrusherFused, matchesTheTwoStages) {
  const struct {
    float ratio;
    int8_t bitDepth;
    float gate;
  } settings[] = {
      {1.0f, 16, 0.0f},
      {1.0f, 1, gateNearestTenth},
      {0.5f, 8, gateNearestTenth},
      {0.99999994f, 12, 0.0f},
      {0.25f, 8, 0.0f},                                         // 1 / ratio an integer
      {floatFromBits(bitsOf(0.25f) + 1u), 8, gateNearestTenth},  // just above the last
      {12.5f * 0.01f, 4, 1.0f},
      {10.5f * 0.01f, 6, gateNearestTenth},  // 1 / ratio far from an integer
      {floatFromBits(0x3DCCCCCCu), 8, gateNearestTenth},  // 10 %
      {0.1f, 3, 0.0f},
      {6.5f * 0.01f, 2, 0.0f},
      {1.0f * 0.01f, 8, gateNearestTenth},  // 1 %
      {0.0078125f, 16, 0.0f},
      {0.0078f, 8, gateNearestTenth},  // below the ratios skip-ahead takes
  };
  FloatModeScope scope(mode());
  int k = 0;
  for (const auto &s : settings) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ratio " << s.ratio << ", " << (int)s.bitDepth << " bits, gate " << s.gate
                                      << (inPlace ? ", in place" : ""));
      expectFusedMatchesStages(freshStages(s.ratio, s.bitDepth, s.gate), 20000, 700, 0xC0FFEEu + (uint64_t)k++,
                               inPlace, form());
    }
  }
}

// Records the processor never makes: a phase outside [0, 1) or NaN, ratios
// above 1, NaN or zero, a 1.0 ratio away from its fixed point, quantiser
// coefficients the vector loop declines. The fused call must still be the
// two stages.
TEST_P(BitCrusherFused, unusualRecordsMatchTheTwoStages) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Stages> cases;
  for (float phase : {2.5f, -0.25f, nan, 0.3f}) {
    for (float ratio : {1.0f, 0.1f, 1.5f, 0.0f, nan}) {
      Stages s = freshStages(ratio, 8, 0.0f);
      s.state.phase = phase;
      cases.push_back(s);
    }
  }
  Stages negativeZeroOffset = freshStages(0.1f, 16, 0.0f);
  negativeZeroOffset.bd.offset = -0.0f;
  cases.push_back(negativeZeroOffset);
  Stages nanGate = freshStages(0.05f, 16, nan);
  cases.push_back(nanGate);
  Stages wide = freshStages(1.0f, 30, 0.0f);
  cases.push_back(wide);
  FloatModeScope scope(mode());
  int k = 0;
  for (const Stages &s : cases) {
    SCOPED_TRACE(testing::Message() << "case " << k << ": ratio " << s.sr.ratio << ", phase " << s.state.phase);
    expectFusedMatchesStages(s, 3000, 300, 0xBADu + (uint64_t)k, k % 2 == 0, form());
    ++k;
  }
}

// The processor's way of calling: one walker kept in the processor record
// for the life of the object. Against the serial definition of the
// sample-rate stage and the bit-depth stage after it, block after block of
// random length: stretches at a steady ratio, ratio changes between blocks
// (back to an earlier ratio too, whose tables the walker no longer has), an
// activation now and then (reset, and the walker forgotten or not), and a
// restored phase that is not where the last block ended.
TEST_P(BitCrusherFused, keptWalkerMatchesTheSerialDefinition) {
  const float ratios[] = {ratioOfPercent(1.0f),  ratioOfPercent(10.0f), ratioOfPercent(2.5f),
                          ratioOfPercent(6.5f),  ratioOfPercent(10.5f), ratioOfPercent(1.5f),
                          ratioOfPercent(50.0f), 1.0f,                  ratioOfPercent(4.5f)};
  FloatModeScope scope(mode());
  TestRandom random(0x5EEDu);
  const int maxBlock = 1100;
  // One sample more than the longest block: blocks start at offset 0 or 1.
  const std::vector<float> x = mixedSignal(maxBlock + 1, 77);
  std::vector<float> want((size_t)maxBlock), got((size_t)maxBlock);
  Stages serial = freshStages(ratios[0], 8, gateNearestTenth), fused = serial;
  serial.bd.form = vectorFormBase;
  fused.bd.form = form();
  SampleRateReducerSkip kept;
  memset(&kept, 0, sizeof kept);
  int64_t done = 0;
  for (int block = 0; block < 60000; ++block) {
    const uint32_t event = random.nextBits() % 1000u;
    if (event < 8) {  // a ratio change, after a steady stretch mostly
      const float ratio = ratios[random.nextBits() % (sizeof ratios / sizeof ratios[0])];
      serial.sr.ratio = ratio;
      fused.sr.ratio = ratio;
    } else if (event < 10) {  // an activation
      sampleRateReducerReset(&serial.state);
      sampleRateReducerReset(&fused.state);
      if (event == 8) {
        sampleRateReducerSkipForget(&kept);
      }
    } else if (event < 12) {  // a restore of some other phase
      const float phase = random.nextFloat(0.0f, 1.0f);
      serial.state.phase = phase;
      fused.state.phase = phase;
    }
    // Short blocks mostly, so that many have no take at 1 %.
    const int n = (int)(random.nextBits() % (uint32_t)(event % 2u ? 130 : maxBlock + 1));
    const int offset = (int)(random.nextBits() % 2u);
    sampleRateReducerProcessSerial(&serial.sr, &serial.state, x.data() + offset, want.data(), n);
    bitDepthReducerProcess(&serial.bd, want.data(), want.data(), n);
    if (block % 3 == 0) {
      std::copy(x.begin() + offset, x.begin() + offset + n, got.begin());
      bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, got.data(), got.data(), n, &kept);
    } else {
      bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, x.data() + offset, got.data(), n, &kept);
    }
    for (int i = 0; i < n; ++i) {
      if (bitsOf(got[(size_t)i]) != bitsOf(want[(size_t)i])) {
        ADD_FAILURE() << "sample " << done + i << " (block " << block << " of " << n << ", index " << i
                      << ", ratio " << fused.sr.ratio << ")";
        return;
      }
    }
    expectSameRecords(fused, serial);
    if (testing::Test::HasFailure()) {
      return;
    }
    done += n;
  }
}

// The skip-ahead suite's adversarial ratios (sample_rate_reducer_skip_test.cpp)
// through the fused call in each vector form, with a kept walker, against the
// definition of each stage one sample at a time: the sample-rate reducer's
// defined step and the quantiser's scalar one. Every ratio of the parameter's
// 0.5 % grid, the ties of each binade, the edges of skip-ahead's range and
// around 0.5, from a reset, from the ends of [0, 1) and off the 2^-30 grid,
// on a signal of every class of float, blocks of random length.
TEST_P(BitCrusherFused, eachFormMatchesTheDefinitionOverTheSkipAheadFamilies) {
  std::vector<float> ratios;
  for (int halfPercent = 2; halfPercent <= 200; ++halfPercent) ratios.push_back(ratioOfPercent(0.5f * (float)halfPercent));
  ratios.push_back(0.0078125f);
  ratios.push_back(floatFromBits(0x3C000001u));
  for (uint32_t u = 1; u <= 3; ++u) {
    ratios.push_back(floatFromBits(0x3F800000u - u));
    ratios.push_back(floatFromBits(0x3F000000u - u));
    ratios.push_back(floatFromBits(0x3F000000u + u));
  }
  for (uint32_t base : {0x3C23D700u, 0x3DCCCC00u, 0x3E800000u, 0x3F400000u}) {
    for (int bit = 0; bit < 7; ++bit) ratios.push_back(floatFromBits(base | (1u << bit)));
  }
  const float starts[] = {1.0f, 0.0f, 0.99999994f, floatFromBits(0x2F000001u), floatFromBits(0x00000001u)};
  FloatModeScope scope(mode());
  const int maxBlock = 600;
  const std::vector<float> x = mixedSignal(maxBlock, 0xF0F0u);
  std::vector<float> want((size_t)maxBlock), got((size_t)maxBlock);
  int k = 0;
  for (float ratio : ratios) {
    for (float phase : starts) {
      TestRandom random(bitsOf(ratio) + (uint64_t)k++);
      const int8_t bitDepth = (int8_t)(1 + k % 16);
      const float gate = k % 3 == 0 ? gateNearestTenth : 0.0f;
      Stages defined = freshStages(ratio, bitDepth, gate), fused = defined;
      defined.state.phase = phase;
      fused.state.phase = phase;
      fused.bd.form = form();
      SampleRateReducerSkip kept;
      memset(&kept, 0, sizeof kept);
      for (int64_t done = 0; done < 2400;) {
        const int n = (int)(random.nextBits() % (uint32_t)(maxBlock + 1));
        sampleRateReducerProcessDefined(&defined.sr, &defined.state, x.data(), want.data(), n);
        bitDepthReducerProcessScalar(&defined.bd, want.data(), want.data(), n);
        bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, x.data(), got.data(), n, &kept);
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(bitsOf(got[(size_t)i]), bitsOf(want[(size_t)i]))
              << "ratio 0x" << std::hex << bitsOf(ratio) << " from phase 0x" << bitsOf(phase) << std::dec
              << ", sample " << done + i;
        }
        ASSERT_EQ(bitsOf(fused.state.phase), bitsOf(defined.state.phase)) << "ratio 0x" << std::hex << bitsOf(ratio);
        ASSERT_EQ(bitsOf(fused.state.held), bitsOf(defined.state.held)) << "ratio 0x" << std::hex << bitsOf(ratio);
        done += n;
      }
    }
  }
}

// Ratios and phases on the grid of exact sums (sampleRateReducerOnGrid: both
// multiples of 2^-23, the ratio from 1/8 up), where the fused call runs the
// recurrence in integers, sixteen samples at a time in the AVX-512 form:
// against the definition of each stage, for the grid's edges (1/8, just
// below 1, either side of 0.5, seven steps between takes), 50, 25, 75 and
// 37.5 %, and random grid ratios, from random grid phases, 0 and the top of
// [0, 1), in blocks of random length, in place and not, every class of float
// in the signal and the held value.
TEST_P(BitCrusherFused, gridRatiosMatchTheDefinition) {
  const float unit = 1.0f / 8388608.0f;
  std::vector<float> ratios = {0.125f, 1.0f - unit, 0.5f - unit, 0.5f, 0.5f + unit, 0.25f, 0.75f, 0.375f,
                               0.125f + unit, floatFromBits(0x3E124928u) /* 1/7 rounded onto the grid */};
  TestRandom random(0x6A1Du);
  for (int i = 0; i < 40; ++i) ratios.push_back((float)(1048576u + random.nextBits() % 7340032u) * unit);
  FloatModeScope scope(mode());
  const int maxBlock = 700;
  const std::vector<float> x = mixedSignal(maxBlock + 1, 0x61D);
  std::vector<float> want((size_t)maxBlock), got((size_t)maxBlock);
  int k = 0;
  for (float ratio : ratios) {
    uint32_t rho, p;
    ASSERT_TRUE(sampleRateReducerOnGrid(ratio, 0.0f, &rho, &p)) << ratio;
    for (float phase : {0.0f, 1.0f - unit, (float)(random.nextBits() % 8388608u) * unit}) {
      Stages defined = freshStages(ratio, (int8_t)(1 + k % 16), k % 2 ? gateNearestTenth : 0.0f), fused = defined;
      defined.state = {phase, x[(size_t)k % x.size()]};
      fused.state = defined.state;
      fused.bd.form = form();
      ++k;
      for (int64_t done = 0; done < 5000;) {
        const int n = (int)(random.nextBits() % (uint32_t)(maxBlock + 1));
        const float *in = x.data() + random.nextBits() % 2u;
        sampleRateReducerProcessDefined(&defined.sr, &defined.state, in, want.data(), n);
        bitDepthReducerProcessScalar(&defined.bd, want.data(), want.data(), n);
        if (k % 2) {
          std::copy(in, in + n, got.begin());
          bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, got.data(), got.data(), n);
        } else {
          bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, in, got.data(), n);
        }
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(bitsOf(got[(size_t)i]), bitsOf(want[(size_t)i]))
              << "ratio 0x" << std::hex << bitsOf(ratio) << " from phase 0x" << bitsOf(phase) << std::dec
              << ", sample " << done + i << " of a block of " << n;
        }
        ASSERT_EQ(bitsOf(fused.state.phase), bitsOf(defined.state.phase)) << "ratio 0x" << std::hex << bitsOf(ratio);
        ASSERT_EQ(bitsOf(fused.state.held), bitsOf(defined.state.held)) << "ratio 0x" << std::hex << bitsOf(ratio);
        done += n;
      }
    }
  }
}

// The wider forms on the grid find each sample's steps since its take, j =
// floor(P / rho), some of them from a rounded quotient: the phases one unit
// below a multiple of rho and exactly on one are where a rounded quotient
// errs. From a phase of rho - 1 units (or 0) every sample until the first
// wrap sits there, with j from 1 to 7 at a ratio near 1/8; later takes land
// on other residues. Blocks of every length up to a few vectors.
TEST_P(BitCrusherFused, gridQuotientEdgesMatchTheDefinition) {
  const float unit = 1.0f / 8388608.0f;
  TestRandom random(0xED6Eu);
  std::vector<uint32_t> rhos = {1u << 20, (1u << 20) + 1u, (1u << 20) + 3u, (1u << 21) - 1u, (1u << 21) + 5u,
                                (1u << 22) + 1u, (1u << 23) - 1u, 1398101u /* about 1/6 */};
  for (int i = 0; i < 24; ++i) rhos.push_back((1u << 20) + random.nextBits() % (7u << 20));
  FloatModeScope scope(mode());
  const std::vector<float> x = mixedSignal(200, 0xED6E);
  std::vector<float> want(200), got(200);
  for (uint32_t rho : rhos) {
    for (uint32_t k = 0; k < 8; ++k) {
      for (uint32_t below : {0u, 1u}) {
        const uint32_t p = (k * rho - below) & 0x7FFFFFu;
        for (int n : {8, 16, 23, 40, 64, 200}) {
          Stages defined = freshStages((float)rho * unit, 8, 0.0f), fused = defined;
          defined.state = {(float)p * unit, -0.75f};
          fused.state = defined.state;
          fused.bd.form = form();
          sampleRateReducerProcessDefined(&defined.sr, &defined.state, x.data(), want.data(), n);
          bitDepthReducerProcessScalar(&defined.bd, want.data(), want.data(), n);
          bitCrusherProcess(&fused.sr, &fused.state, &fused.bd, x.data(), got.data(), n);
          for (int i = 0; i < n; ++i) {
            ASSERT_EQ(bitsOf(got[(size_t)i]), bitsOf(want[(size_t)i]))
                << "rho " << rho << ", phase " << p << " units, sample " << i << " of " << n;
          }
          ASSERT_EQ(bitsOf(fused.state.phase), bitsOf(defined.state.phase)) << "rho " << rho << ", phase " << p;
          ASSERT_EQ(bitsOf(fused.state.held), bitsOf(defined.state.held)) << "rho " << rho << ", phase " << p;
        }
      }
    }
  }
}

std::string modeAndFormName(const testing::TestParamInfo<std::tuple<FloatMode, VectorForm>> &p) {
  std::string name = testing::PrintToString(std::get<0>(p.param)) + std::get<1>(p.param).name;
  std::string out;
  for (char ch : name) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      out += ch;
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(AllModes, BitCrusherFused,
                         testing::Combine(testing::ValuesIn(allFloatModes), testing::ValuesIn(allVectorForms)),
                         modeAndFormName);

// A block of no samples writes nothing and keeps the state, but a bit depth
// set since the last block is picked up, as the bit-depth stage alone does.
TEST(BitCrusherProcessEmptyBlock, stillRefreshesTheCoefficients) {
  Stages s = freshStages(0.25f, 16, 0.0f);
  s.state = {0.375f, -0.5f};
  s.bd.bitDepth = 3;
  float y[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  const float x[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  bitCrusherProcess(&s.sr, &s.state, &s.bd, x, y, 0);
  EXPECT_EQ(s.bd.coeffsBitDepth, 3);
  EXPECT_EQ(bitsOf(s.bd.scale), 0x40800000u);  // 4.0
  EXPECT_EQ(bitsOf(s.state.phase), bitsOf(0.375f));
  EXPECT_EQ(bitsOf(s.state.held), bitsOf(-0.5f));
  for (float v : y) {
    EXPECT_EQ(bitsOf(v), bitsOf(9.0f));
  }
}

}  // namespace
