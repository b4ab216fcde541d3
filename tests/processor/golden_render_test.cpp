// SPDX-License-Identifier: MIT
// The golden render: a generated signal through the built module at a few
// settings, each output pinned as a 64-bit FNV-1a hash of its bytes. Any
// change of a single output bit, on any platform, fails here.
//
// The signal comes from integer arithmetic and single float operations, never
// from the math library, so it has the same bits wherever the test is built.
// Each render is also computed twice more, with the scalar stages of dsp/ and
// with a model written straight from the stage definitions below, and all
// three must agree: a pinned hash is only worth something if it is right.

#include <algorithm>
#include <iterator>

#include "processor_test_support.h"

namespace grit::processortest {
namespace {

uint64_t fnv1a64(const void *data, size_t size) {
  const auto *bytes = static_cast<const unsigned char *>(data);
  uint64_t h = 0xCBF29CE484222325u;
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 0x00000100000001B3u;
  }
  return h;
}
uint64_t fnv1a64(const std::vector<float> &x) {
  return fnv1a64(x.data(), x.size() * sizeof(float));
}

std::string hex64(uint64_t h) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llX", (unsigned long long)h);
  return text;
}

// --- the stages from their definitions, sharing no code with dsp/ -------------

namespace definition {

float absolute(float x) { return floatFromBits(bitsOf(x) & 0x7FFFFFFFu); }

float clipped(float x, float lo, float hi) {
  const float m = x > lo ? x : lo;
  return m < hi ? m : hi;
}

float floored(float x) {
  const uint32_t u = bitsOf(x);
  const int32_t e = (int32_t)((u >> 23) & 0xFFu);
  int32_t n = 150 - e;
  n = n < 0 ? 0 : (n > 23 ? 23 : n);
  const uint32_t t = e >= 127 ? (u & (0xFFFFFFFFu << n)) : (u & 0x80000000u);
  const float tr = floatFromBits(t);
  const float d = x - tr;
  return ((bitsOf(tr) >> 31) & (bitsOf(d) >> 31)) ? tr - 1.0f : tr;
}

// Only ever given a whole number from 0 to 15 here.
float powerOfTwo(float x) {
  const int32_t i = (int32_t)x - (int32_t)(bitsOf(x) >> 31);
  const float p = floatFromBits((uint32_t)(i + 127) << 23);
  const float f = x - (float)i;
  float a = floatFromBits(0x3DA2B23Fu) * f;
  a = a + floatFromBits(0x3E68DE81u);
  a = a * f;
  const float b = f * p;
  a = a + floatFromBits(0x3F317218u);
  a = a * b;
  return a + p;
}

float reciprocal(float x) {
  const float r0 = floatFromBits(0x7EF0E840u - bitsOf(x));
  const float r1 = (r0 + r0) - r0 * (x * r0);
  return (r1 + r1) - (x * r1) * r1;
}

class Model {
 public:
  void set(Settings s) {
    ratio_ = s.ratioPercent * 0.01f;
    bitDepth_ = (int)s.bitDepth;
    gate_ = s.gate;
  }
  std::vector<float> process(const float *x, size_t n) {
    const float scale = powerOfTwo((float)(bitDepth_ - 1));
    const float step = reciprocal(scale);
    const float bound = 1.0f - step * 0.5f;
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) {
      phase_ = phase_ + ratio_;
      if (phase_ >= 1.0f) {
        phase_ = phase_ - floored(phase_);
        held_ = x[i];
      }
      float v = held_;
      if (gate_ > absolute(v)) v = 0.0f;
      const float q = floored(clipped(v, -bound, bound) * scale);
      y[i] = (q + 0.0f) * step;
    }
    return y;
  }

 private:
  float ratio_ = 1.0f, gate_ = 0.0f, phase_ = 1.0f, held_ = 0.0f;
  int bitDepth_ = 16;
};

}  // namespace definition

// --- the renders -----------------------------------------------------------------

// A queued bit-depth change: at offset 0 it acts on its own block, later it
// acts from the next one.
struct BitDepthChange {
  size_t block;
  int32 offset;
  int bits;
};

struct Render {
  const char *name;
  Settings settings;  // restored before the first block
  std::vector<BitDepthChange> changes;
  uint64_t hash;
};

// Blocks of uneven sizes, so that every path of the stages' loops is used and
// a change of block size would show.
const size_t kBlockSizes[] = {256, 1, 100, 37, 512, 64, 7, 129};
const size_t kSignalLength = 4096;

const uint64_t kSignalHash = 0xF7814655E33B586Eu;

const Render kRenders[] = {
    {"defaults: every sample taken, 16 bits", kDefaults, {}, 0xBDB42F180A38B72Cu},
    {"8 bits at 25 %", {25.0f, 8.0f, 0.0f}, {}, 0x869C977F890F7459u},
    {"4 bits at 5 % behind a gate of 0.1", {5.0f, 4.0f, 0.1f}, {}, 0xC73D2CD03F17283Au},
    {"bit depth moving between blocks at 50 %",
     {50.0f, 12.0f, 0.0f},
     {{3, 0, 3}, {6, 17, 10}, {9, 0, 1}, {12, 40, 16}},
     0x1F67EE268EF55EEEu},
};

using ProcessorGoldenRender = ProcessorFixture;

TEST_F(ProcessorGoldenRender, signalIsPinned) {
  const std::vector<float> x = testSignal(kSignalLength);
  EXPECT_EQ(hex64(fnv1a64(x)), hex64(kSignalHash));
}

TEST_F(ProcessorGoldenRender, rendersArePinned) {
  const std::vector<float> x = testSignal(kSignalLength);
  for (const Render &r : kRenders) {
    SCOPED_TRACE(r.name);
    setUpAgain();
    ASSERT_EQ(setState(component, r.settings), kResultOk);
    ReferenceModel stages(r.settings);
    definition::Model model;
    model.set(r.settings);
    Settings now = r.settings;

    std::vector<float> out, viaStages, viaModel;
    size_t at = 0;
    for (size_t block = 0; at < x.size(); ++block) {
      const size_t n = std::min(kBlockSizes[block % std::size(kBlockSizes)], x.size() - at);
      ParameterChanges changes;
      Settings late = now;
      bool changesLate = false;
      for (const BitDepthChange &c : r.changes) {
        if (c.block != block) continue;
        changes = parameterChangesFrom({{kBitDepthId, c.offset, bitDepthNormalized(c.bits)}});
        if (c.offset == 0) {
          now.bitDepth = (float)c.bits;
        } else {
          late.bitDepth = (float)c.bits;
          changesLate = true;
        }
      }
      stages.set(now);
      model.set(now);
      const std::vector<float> y = processBlock(x.data() + at, n, &changes.changes);
      const std::vector<float> ys = stages.process(x.data() + at, n);
      const std::vector<float> ym = model.process(x.data() + at, n);
      out.insert(out.end(), y.begin(), y.end());
      viaStages.insert(viaStages.end(), ys.begin(), ys.end());
      viaModel.insert(viaModel.end(), ym.begin(), ym.end());
      if (changesLate) now = late;
      at += n;
    }
    EXPECT_EQ(savedState(component), stateBitsOf(now));
    ASSERT_TRUE(sameSamples(viaStages, viaModel)) << "the two references disagree";
    EXPECT_TRUE(sameSamples(out, viaStages));
    EXPECT_EQ(hex64(fnv1a64(out)), hex64(r.hash));
  }
}

}  // namespace
}  // namespace grit::processortest
