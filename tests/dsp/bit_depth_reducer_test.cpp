// SPDX-License-Identifier: MIT
// The bit-depth reducer and gate: coefficients, quantiser outputs, block
// behaviour, and the vector loop against the per-sample definition.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "dsp/bit_depth_reducer.h"
#include "dsp_test_support.h"

namespace {

const float gateNearestTenth = 0.1f;  // 0x3DCCCCCD

BitDepthReducerCoeffs freshCoeffs(int8_t bitDepth, float gate) {
  BitDepthReducerCoeffs c;
  bitDepthReducerInit(&c);
  c.bitDepth = bitDepth;
  c.gate = gate;
  bitDepthReducerResetCoeffs(&c);
  return c;
}

TEST(BitDepthReducerUpdateCoeffs, matchesTable) {
  const struct {
    int8_t bitDepth;
    uint32_t scale, step, clipBound;
  } cases[] = {
      {1, 0x3F800000u, 0x3F7FFF35u, 0x3F000066u},   // 1.0, 0.9999879, 0.50000608
      {8, 0x43000000u, 0x3BFFFF35u, 0x3F7F0001u},   // 128.0, 0.0078124055, 0.99609381
      {16, 0x47000000u, 0x37FFFF35u, 0x3F7FFF00u},  // 32768.0, 3.0517209e-05, 0.99998474
  };
  // Init gives 16 bits, gate 0, offset 0; the activation computes the rest.
  BitDepthReducerCoeffs c;
  bitDepthReducerInit(&c);
  bitDepthReducerResetCoeffs(&c);
  EXPECT_EQ(c.bitDepth, 16);
  EXPECT_EQ(bitsOf(c.gate), 0u);
  EXPECT_EQ(bitsOf(c.offset), 0u);
  EXPECT_EQ(bitsOf(c.scale), 0x47000000u);
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "bit depth " << (int)k.bitDepth);
    c.bitDepth = k.bitDepth;
    bitDepthReducerUpdateCoeffs(&c);
    EXPECT_EQ(bitsOf(c.scale), k.scale);
    EXPECT_EQ(bitsOf(c.step), k.step);
    EXPECT_EQ(bitsOf(c.clipBound), k.clipBound);
    EXPECT_EQ(c.coeffsBitDepth, k.bitDepth);
  }
}

TEST(BitDepthReducerResetCoeffs, recomputesEvenWhenMarkedFresh) {
  BitDepthReducerCoeffs c;
  bitDepthReducerInit(&c);
  c.scale = 123.0f;  // stale values that claim to belong to 16 bits
  c.coeffsBitDepth = 16;
  bitDepthReducerUpdateCoeffs(&c);
  EXPECT_EQ(bitsOf(c.scale), bitsOf(123.0f));  // one byte compare, nothing else
  bitDepthReducerResetCoeffs(&c);
  EXPECT_EQ(bitsOf(c.scale), 0x47000000u);
  EXPECT_EQ(bitsOf(c.clipBound), 0x3F7FFF00u);
}

// Each input runs as a block of five through the shipped loop (four in a
// vector, one in the tail) and through the single-sample step.
TEST(BitDepthReducerProcess, quantiserMatchesTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int8_t bitDepth;
    float gate;
    float in;
    uint32_t want;
  } cases[] = {
      {16, 0.0f, 0.5f, 0x3EFFFF35u},     // 0.49999395
      {16, 0.0f, 1.0f, 0x3F7FFD35u},     // clipped: 0.99995738
      {16, 0.0f, 2.0f, 0x3F7FFD35u},
      {16, 0.0f, -1.0f, 0xBF7FFF35u},    // -0.9999879
      {16, 0.0f, -2.0f, 0xBF7FFF35u},
      {16, 0.0f, nan, 0xBF7FFF35u},      // clip sends NaN to -clipBound
      {16, 0.0f, 1.0e-6f, 0x00000000u},
      {16, 0.0f, -1.0e-6f, 0xB7FFFF35u},  // floor toward minus infinity: -step
      {16, 0.0f, -0.0f, 0x00000000u},    // -0.0 floors to -0.0; adding offset 0.0 gives +0.0
      {1, 0.0f, 0.3f, 0x00000000u},
      {1, 0.0f, 0.0f, 0x00000000u},
      {1, 0.0f, -0.3f, 0xBF7FFF35u},
      {1, 0.0f, -1.0e-6f, 0xBF7FFF35u},
      {2, 0.0f, 0.25f, 0x00000000u},
      {2, 0.0f, 0.6f, 0x3EFFFF35u},
      {2, 0.0f, 0.75f, 0x3EFFFF35u},
      {2, 0.0f, -0.75f, 0xBF7FFF35u},
      // Gated samples become exactly +0.0, also negative ones, which would
      // otherwise floor to -step. The comparison is strict: a magnitude equal
      // to the gate passes and is quantised like any other sample.
      {16, gateNearestTenth, 0.05f, 0x00000000u},
      {16, gateNearestTenth, -0.05f, 0x00000000u},
      {16, gateNearestTenth, gateNearestTenth, 0x3DCCBF5Eu},
      {16, gateNearestTenth, -gateNearestTenth, 0xBDCCCF5Eu},
      {16, 1.0f, 0.999f, 0x00000000u},
      {16, 1.0f, -0.999f, 0x00000000u},
      {16, 1.0f, 1.0f, 0x3F7FFD35u},
      {16, 1.0f, nan, 0xBF7FFF35u},  // a NaN is never gated
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "bit depth " << (int)k.bitDepth << " gate " << k.gate << " in " << k.in);
    BitDepthReducerCoeffs c = freshCoeffs(k.bitDepth, k.gate);
    float buf[5] = {k.in, k.in, k.in, k.in, k.in};
    bitDepthReducerProcess(&c, buf, buf, 5);
    for (float v : buf) {
      EXPECT_EQ(bitsOf(v), k.want);
    }
    EXPECT_EQ(bitsOf(bitDepthReducerSample(&c, k.in)), k.want);
  }
}

TEST(BitDepthReducerProcess, bitDepthChangeActsFromTheNextBlock) {
  BitDepthReducerCoeffs c = freshCoeffs(16, 0.0f);
  float a[6] = {0.3f, -0.3f, 0.3f, -0.3f, 0.3f, -0.3f};
  bitDepthReducerProcess(&c, a, a, 6);
  EXPECT_EQ(bitsOf(a[0]), bitsOf(bitDepthReducerSample(&c, 0.3f)));
  EXPECT_NE(bitsOf(a[0]), 0u);

  // A new depth set between blocks is picked up by the next block, from its
  // first sample, and for the whole block.
  c.bitDepth = 1;
  float b[6] = {0.3f, -0.3f, 0.3f, -0.3f, 0.3f, -0.3f};
  bitDepthReducerProcess(&c, b, b, 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(testing::Message() << "index " << i);
    EXPECT_EQ(bitsOf(b[i]), i % 2 == 0 ? 0x00000000u : 0xBF7FFF35u);
  }

  // A block of no samples still refreshes the coefficients.
  c.bitDepth = 8;
  bitDepthReducerProcess(&c, b, b, 0);
  EXPECT_EQ(c.coeffsBitDepth, 8);
  EXPECT_EQ(bitsOf(c.scale), 0x43000000u);
  EXPECT_EQ(bitsOf(b[0]), 0x00000000u);  // and writes nothing
}

// The inputs for one bit depth and gate: the special values, the values
// around the clip bound, the gate and a few grid boundaries, then the shared
// random ones.
std::vector<float> vectorTestInput(const BitDepthReducerCoeffs &c, const std::vector<float> &random) {
  const uint32_t specialBits[] = {
      0x00000000u, 0x00000001u, 0x00400000u, 0x007FFFFFu, 0x00800000u,  // 0, subnormals, smallest normal
      0x3F800000u, 0x40000000u, 0x7F7FFFFFu, 0x7F800000u,              // 1, 2, largest, inf
      0x7FC00000u, 0x7FC00123u, 0x7F800001u, 0x7FBFFFFFu,              // quiet and signalling NaNs
  };
  std::vector<float> x;
  auto addBoth = [&x](float v) {
    x.push_back(v);
    x.push_back(-v);
  };
  for (uint32_t u : specialBits) {
    addBoth(floatFromBits(u));
  }
  for (float v : {c.clipBound, c.gate, c.step, 0.5f * c.step}) {
    addBoth(v);
    addBoth(floatFromBits(bitsOf(v) + 1u));
    if (bitsOf(v) != 0u) {
      addBoth(floatFromBits(bitsOf(v) - 1u));
    }
  }
  for (int k = 1; k <= 3; ++k) {
    float v = (float)k * c.step;
    addBoth(v);
    addBoth(floatFromBits(bitsOf(v) + 1u));
    addBoth(floatFromBits(bitsOf(v) - 1u));
  }
  x.insert(x.end(), random.begin(), random.end());
  return x;
}

// Out of line, so that no part of it can be moved across the change of the
// floating-point mode in the caller.
__attribute__((noinline)) void runVectorAndScalar(BitDepthReducerCoeffs *c, const std::vector<float> &x,
                                                  std::vector<float> *vector, std::vector<float> *inPlace,
                                                  std::vector<float> *scalar) {
  const int32_t n = (int32_t)x.size();
  vector->assign(x.size(), 0.0f);
  bitDepthReducerProcess(c, x.data(), vector->data(), n);
  // Shifted by one float, so the vector loads are misaligned and the tail
  // length differs.
  *inPlace = x;
  bitDepthReducerProcess(c, inPlace->data() + 1, inPlace->data() + 1, n - 1);
  scalar->assign(x.size(), 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    (*scalar)[i] = bitDepthReducerSample(c, x[i]);
  }
}

// Every floating-point mode with every vector form this processor runs.
class BitDepthReducerVector : public testing::TestWithParam<std::tuple<FloatMode, VectorForm>> {
 protected:
  void SetUp() override {
    if (!vectorFormRuns(form())) GTEST_SKIP() << "this processor cannot run the form";
  }
  FloatMode mode() const { return std::get<0>(GetParam()); }
  int8_t form() const { return std::get<1>(GetParam()).form; }
  BitDepthReducerCoeffs coeffs(int8_t bitDepth, float gate) const {
    BitDepthReducerCoeffs c = freshCoeffs(bitDepth, gate);
    c.form = form();
    return c;
  }
};

// Half raw bit patterns (every class of float), half uniform over the range
// that clips, where the grid boundaries lie; an odd total, so the vector loop
// leaves a tail.
std::vector<float> sharedRandomInput() {
  TestRandom random(0xB17DE97Bu);
  std::vector<float> x;
  for (int i = 0; i < 1 << 16; ++i) {
    x.push_back(i % 2 == 0 ? floatFromBits(random.nextBits()) : random.nextFloat(-2.5f, 2.5f));
  }
  x.push_back(0.25f);
  return x;
}

void expectVectorMatchesScalar(BitDepthReducerCoeffs *c, const std::vector<float> &x) {
  std::vector<float> vector, inPlace, scalar;
  runVectorAndScalar(c, x, &vector, &inPlace, &scalar);
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(bitsOf(vector[i]), bitsOf(scalar[i])) << "input 0x" << std::hex << bitsOf(x[i]);
    if (i > 0) {
      ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(scalar[i])) << "in place, input 0x" << std::hex << bitsOf(x[i]);
    }
  }
}

TEST_P(BitDepthReducerVector, matchesTheScalarStepForEveryInput) {
  const std::vector<float> shared = sharedRandomInput();
  FloatModeScope scope(mode());
  for (int8_t bitDepth = 1; bitDepth <= 16; ++bitDepth) {
    for (float gate : {0.0f, gateNearestTenth, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "bit depth " << (int)bitDepth << " gate " << gate);
      BitDepthReducerCoeffs c = coeffs(bitDepth, gate);
      expectVectorMatchesScalar(&c, vectorTestInput(c, shared));
    }
  }
}

// Records the processor never makes, where a vector step would differ from
// the scalar one (a grid too wide for the rounding floor, an offset other
// than +0.0, a NaN bound or gate, a gate of -0.0 or below zero): the loop
// must notice and still give the scalar bits.
TEST_P(BitDepthReducerVector, unusualCoefficientsStillMatch) {
  const std::vector<float> shared = sharedRandomInput();
  FloatModeScope scope(mode());
  BitDepthReducerCoeffs wide = coeffs(30, 0.0f);
  BitDepthReducerCoeffs justTooWide = coeffs(23, 0.0f);  // |p| reaches 2^22
  BitDepthReducerCoeffs negativeZeroOffset = coeffs(16, 0.0f);
  negativeZeroOffset.offset = -0.0f;
  BitDepthReducerCoeffs quarterOffset = coeffs(8, 0.0f);
  quarterOffset.offset = 0.25f;
  BitDepthReducerCoeffs nanBound = coeffs(16, 0.0f);
  nanBound.clipBound = floatFromBits(0x7FC00000u);
  BitDepthReducerCoeffs nanGate = coeffs(16, floatFromBits(0x7FC00000u));
  BitDepthReducerCoeffs negativeZeroGate = coeffs(16, -0.0f);
  BitDepthReducerCoeffs negativeGate = coeffs(8, -0.5f);
  const struct {
    const char *name;
    BitDepthReducerCoeffs *c;
  } cases[] = {{"30 bits", &wide},
               {"23 bits", &justTooWide},
               {"offset -0.0", &negativeZeroOffset},
               {"offset 0.25", &quarterOffset},
               {"NaN clip bound", &nanBound},
               {"NaN gate", &nanGate},
               {"gate -0.0", &negativeZeroGate},
               {"gate -0.5", &negativeGate}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    expectVectorMatchesScalar(k.c, vectorTestInput(*k.c, shared));
  }
}

#if defined(GRIT_DSP_X86_FORMS)
// Each form's loop called directly, not through the choice: every length up
// to a few vectors of the widest form and past it (each tail), from every
// alignment, out of place and in place, against the single-sample step. A
// loop that reads or writes past n shows in the guard words around y.
TEST_P(BitDepthReducerVector, eachFormCalledDirectlyMatchesTheSample) {
  const std::vector<float> shared = sharedRandomInput();
  FloatModeScope scope(mode());
  const float guard = floatFromBits(0x7FC0DEADu);
  for (int8_t bitDepth : {(int8_t)1, (int8_t)8, (int8_t)16}) {
    for (float gate : {0.0f, gateNearestTenth}) {
      BitDepthReducerCoeffs c = coeffs(bitDepth, gate);
      const std::vector<float> x = vectorTestInput(c, shared);
      const std::vector<float> specials = {0.0f, -0.0f, floatFromBits(0x80000001u), floatFromBits(0x00400000u),
                                           floatFromBits(0x807FFFFFu), floatFromBits(0xFF800000u),
                                           floatFromBits(0x7F800000u), floatFromBits(0x7FC00000u),
                                           floatFromBits(0xFFC00001u), -c.step, c.step, -0.5f * c.step,
                                           floatFromBits(bitsOf(-c.step) + 1u), 1.0f, -1.0f, gate, -gate};
      for (int32_t n = 0; n <= 70; ++n) {
        for (int32_t at = 0; at < 4; ++at) {
          SCOPED_TRACE(testing::Message() << (int)bitDepth << " bits, gate " << gate << ", n " << n << " at " << at);
          // A window of the shared input with the classes a floor gets wrong
          // (signed zeros, subnormals, infinities, NaN, values a hair either
          // side of a step) at every third sample, in every lane over the n.
          std::vector<float> window(x.begin() + (long)((size_t)(n * 13 + at) % (x.size() - 80)),
                                    x.begin() + (long)((size_t)(n * 13 + at) % (x.size() - 80)) + n);
          for (int32_t i = 0; i < n; i += 3) window[(size_t)i] = specials[(size_t)(i / 3 + n + at) % specials.size()];
          const float *in = window.data();
          std::vector<float> y((size_t)n + 8, guard), inPlace(in, in + n);
          if (form() == vectorFormAvx512) {
            bitDepthReducerProcessAvx512(&c, in, y.data() + 4, n);
            bitDepthReducerProcessAvx512(&c, inPlace.data(), inPlace.data(), n);
          } else if (form() == vectorFormAvx2) {
            bitDepthReducerProcessAvx2(&c, in, y.data() + 4, n);
            bitDepthReducerProcessAvx2(&c, inPlace.data(), inPlace.data(), n);
          } else {
            const int32_t done = bitDepthReducerProcessVector(&c, in, y.data() + 4, n);
            ASSERT_EQ(done, n - n % 4);
            for (int32_t i = done; i < n; ++i) y[(size_t)(4 + i)] = bitDepthReducerSample(&c, in[i]);
            bitDepthReducerProcessVector(&c, inPlace.data(), inPlace.data(), n);
            for (int32_t i = done; i < n; ++i) inPlace[(size_t)i] = bitDepthReducerSample(&c, inPlace[(size_t)i]);
          }
          for (int32_t i = 0; i < 4; ++i) {
            ASSERT_EQ(bitsOf(y[(size_t)i]), bitsOf(guard));
            ASSERT_EQ(bitsOf(y[(size_t)(n + 4 + i)]), bitsOf(guard));
          }
          for (int32_t i = 0; i < n; ++i) {
            const uint32_t want = bitsOf(bitDepthReducerSample(&c, in[i]));
            ASSERT_EQ(bitsOf(y[(size_t)(4 + i)]), want) << "input 0x" << std::hex << bitsOf(in[i]);
            ASSERT_EQ(bitsOf(inPlace[(size_t)i]), want) << "in place, input 0x" << std::hex << bitsOf(in[i]);
          }
        }
      }
    }
  }
}
#endif

std::string modeAndFormName(const testing::TestParamInfo<std::tuple<FloatMode, VectorForm>> &p) {
  return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllModes, BitDepthReducerVector,
                         testing::Combine(testing::ValuesIn(allFloatModes), testing::ValuesIn(allVectorForms)),
                         modeAndFormName);

// The choice itself: a form the processor runs, the same every time, and one
// the tests can run.
TEST(VectorFormBest, choosesAFormThisProcessorRuns) {
  const int8_t best = vectorFormBest();
  EXPECT_TRUE(vectorFormRuns(best));
  EXPECT_EQ(vectorFormBest(), best);
  BitDepthReducerCoeffs c = freshCoeffs(8, 0.0f);
  EXPECT_EQ(c.form, best);
#if !defined(GRIT_DSP_X86_FORMS)
  EXPECT_EQ(best, vectorFormBase);
#endif
}

}  // namespace
