// SPDX-License-Identifier: MIT
// What the processor tests share: the built bundle loaded once per suite, a
// processor per test, state streams, a test signal, bit-exact comparisons and
// a reference model of the signal path.
//
// The reference model runs the per-sample definitions of the two stages on
// the scalar helpers of dsp/, never the vector loops the module ships, so a
// module block and a reference block agree bit for bit only if the module
// routed every parameter, block and activation the way it should.
#ifndef GRIT_TESTS_PROCESSOR_SUPPORT_H
#define GRIT_TESTS_PROCESSOR_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <thread>
#endif

#include "dsp/bit_depth_reducer.h"
#include "dsp/fast_math.h"
#include "dsp/sample_rate_reducer.h"
#include "host/host.h"
#include "vst3/parameters.h"
#include "tests/support/bits.h"
#include "tests/support/bundle.h"
#include "tests/support/parameter_ids.h"

namespace grit::processortest {

using namespace grit::host;

inline constexpr ParamID kRatioId = grit::test::kSampleRateRatioId;
using grit::test::kBitDepthId;
using grit::test::kGateId;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

using grit::test::bitsOf;
using grit::test::floatFromBits;

// The three plain values, in state order: percent, bits, linear amplitude.
struct Settings {
  float ratioPercent;
  float bitDepth;
  float gate;
};
inline constexpr Settings kDefaults{100.0f, 16.0f, 0.0f};

// The normalised value a host sends for a whole bit depth (15 x + 1 = bits).
inline double bitDepthNormalized(int bits) { return (bits - 1) / 15.0; }

// ---------------------------------------------------------------------------
// Reference model
// ---------------------------------------------------------------------------

class ReferenceModel {
 public:
  explicit ReferenceModel(Settings s = kDefaults) {
    bitDepthReducerInit(&bd_);
    set(s);
    activate();
  }

  // What the processor's parameter routing does with constrained plain values.
  void set(Settings s) {
    sr_.ratio = s.ratioPercent * 0.01f;
    bd_.bitDepth = (int8_t)(int32_t)s.bitDepth;
    bd_.gate = s.gate;
  }
  void setRatioBits(uint32_t bits) { sr_.ratio = floatFromBits(bits); }

  // A fresh start: the first sample is taken, the grid is recomputed.
  void activate() {
    sampleRateReducerReset(&st_);
    bitDepthReducerResetCoeffs(&bd_);
  }

  // One block; the grid follows a bit-depth change from the block's start.
  std::vector<float> process(const float *x, size_t n) {
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) {
      st_.phase = st_.phase + sr_.ratio;
      if (st_.phase >= 1.0f) {
        st_.phase = st_.phase - fastFloor(st_.phase);
        st_.held = x[i];
      }
      y[i] = st_.held;
    }
    bitDepthReducerUpdateCoeffs(&bd_);
    for (size_t i = 0; i < n; ++i) y[i] = bitDepthReducerSample(&bd_, y[i]);
    return y;
  }
  std::vector<float> process(const std::vector<float> &x) { return process(x.data(), x.size()); }

 private:
  SampleRateReducerCoeffs sr_{};
  SampleRateReducerState st_{};
  BitDepthReducerCoeffs bd_{};
};

// ---------------------------------------------------------------------------
// Signals and comparisons
// ---------------------------------------------------------------------------

// A deterministic signal from integer arithmetic and single float operations
// only, the same bits on every platform: a triangle plus noise from a linear
// congruential generator, under an envelope that overdrives (1.25), plays
// loud, and soft enough for a gate of 0.1 to silence part of it.
inline std::vector<float> testSignal(size_t n, uint32_t seed = 0x2545F491u) {
  std::vector<float> x(n);
  uint32_t noise = seed;
  uint32_t phase = 0;
  static const float envelope[4] = {1.25f, 0.5f, 0.15f, 1.0f};
  for (size_t i = 0; i < n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    phase += 0x00A3D70Bu;  // a little under 1/400 of a cycle per sample
    const float white = (float)(int32_t)noise * 0x1p-31f;
    // |phase as signed| rises and falls over 0..2^31: a triangle in -1..1.
    const int32_t s = (int32_t)phase;
    const uint32_t magnitude = s < 0 ? 0u - (uint32_t)s : (uint32_t)s;
    const float triangle = (float)magnitude * 0x1p-30f - 1.0f;
    const float mix = 0.8f * triangle + 0.2f * white;
    x[i] = envelope[(i / 512) % 4] * mix;
  }
  return x;
}

// Same bits everywhere; a failure names the first sample that differs.
inline ::testing::AssertionResult sameSamples(const float *got, const float *want, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (bitsOf(got[i]) != bitsOf(want[i])) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "sample %zu of %zu: got %.9g (0x%08X), want %.9g (0x%08X)", i, n,
                    (double)got[i], bitsOf(got[i]), (double)want[i], bitsOf(want[i]));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult sameSamples(const std::vector<float> &got,
                                              const std::vector<float> &want) {
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " samples, want " << want.size();
  return sameSamples(got.data(), want.data(), got.size());
}

// Every sample has exactly these bits (0 for +0.0 silence).
inline ::testing::AssertionResult allSamplesAre(const float *got, size_t n, uint32_t bits) {
  for (size_t i = 0; i < n; ++i) {
    if (bitsOf(got[i]) != bits) {
      char text[128];
      std::snprintf(text, sizeof text, "sample %zu of %zu is 0x%08X, want 0x%08X", i, n,
                    bitsOf(got[i]), bits);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// A quiet NaN that the module must never read: a buffer full of it turns into
// NaN-driven output (-clipBound) if it is.
inline std::vector<float> nanBuffer(size_t n) { return std::vector<float>(n, kNaN); }

// ---------------------------------------------------------------------------
// State streams
// ---------------------------------------------------------------------------

inline std::vector<uint8_t> stateBytes(std::initializer_list<float> entries) {
  std::vector<uint8_t> bytes(entries.size() * 4);
  size_t at = 0;
  for (float e : entries) {
    std::memcpy(bytes.data() + at, &e, 4);
    at += 4;
  }
  return bytes;
}
inline std::vector<uint8_t> stateBytes(Settings s) {
  return stateBytes({s.ratioPercent, s.bitDepth, s.gate});
}

inline tresult setStateBytes(Component *component, const std::vector<uint8_t> &bytes) {
  MemoryStream stream;
  stream.bytes = bytes;
  return component->lpVtbl->setState(component, &stream.stream);
}
inline tresult setState(Component *component, Settings s) {
  return setStateBytes(component, stateBytes(s));
}

// The three entries as bit patterns, printed as values and bits.
struct StateBits {
  uint32_t entry[3];
  bool operator==(const StateBits &) const = default;
};
inline StateBits stateBitsOf(Settings s) {
  return {{bitsOf(s.ratioPercent), bitsOf(s.bitDepth), bitsOf(s.gate)}};
}
inline void PrintTo(const StateBits &s, std::ostream *os) {
  char text[128];
  std::snprintf(text, sizeof text, "{%.9g, %.9g, %.9g} (0x%08X 0x%08X 0x%08X)",
                (double)floatFromBits(s.entry[0]), (double)floatFromBits(s.entry[1]),
                (double)floatFromBits(s.entry[2]), s.entry[0], s.entry[1], s.entry[2]);
  *os << text;
}

// The saved state; all bits set when getState fails or writes other than 12.
inline StateBits savedState(Component *component) {
  MemoryStream stream;
  StateBits s{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  if (component->lpVtbl->getState(component, &stream.stream) != kResultOk) return s;
  if (stream.bytes.size() != 12) return s;
  std::memcpy(s.entry, stream.bytes.data(), 12);
  return s;
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// A thread of the platform's own kind: MinGW's win32 thread model has no
// std::thread.
class TestThread {
 public:
  explicit TestThread(std::function<void()> body) : body_(std::move(body)) {
#if defined(_WIN32)
    handle_ = CreateThread(nullptr, 0, &TestThread::run, this, 0, nullptr);
#else
    thread_ = std::thread([this] { body_(); });
#endif
  }
  TestThread(const TestThread &) = delete;
  TestThread &operator=(const TestThread &) = delete;
  ~TestThread() { join(); }

  void join() {
#if defined(_WIN32)
    if (handle_) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
      handle_ = nullptr;
    }
#else
    if (thread_.joinable()) thread_.join();
#endif
  }

 private:
#if defined(_WIN32)
  static DWORD WINAPI run(LPVOID self) {
    static_cast<TestThread *>(self)->body_();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  std::thread thread_;
#endif
  std::function<void()> body_;
};

// ---------------------------------------------------------------------------
// Fixture: one processor per test, from the bundle this build made
// ---------------------------------------------------------------------------

class ProcessorFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { moduleOpen(&module_, grit::test::bundleDir()); }
  static void TearDownTestSuite() { moduleClose(&module_); }

  void SetUp() override {
    ASSERT_NE(module_.factory, nullptr) << module_.error;
    ASSERT_TRUE(processorCreate(module_, &proc_));
    component = proc_.component;
    audio = proc_.audio;
  }
  void TearDown() override {
    for (Processor &p : extra_) processorRelease(&p);
    processorRelease(&proc_);
  }

  // The whole set-up a DAW does: both buses on, mono, active.
  void setUpForProcessing(double sampleRate = 48000.0) {
    ASSERT_TRUE(processorSetUp(proc_, &context.unknown, sampleRate, 4096));
  }

  // One mono block; the output buffer starts as garbage the module must replace.
  std::vector<float> processBlock(const float *in, size_t n, IParameterChanges *changes = nullptr) {
    std::vector<float> out(n, 1234.5f);
    EXPECT_EQ(processMono(audio, const_cast<float *>(in), out.data(), (int32)n, changes),
              kResultOk);
    return out;
  }
  std::vector<float> processBlock(const std::vector<float> &in,
                                  IParameterChanges *changes = nullptr) {
    return processBlock(in.data(), in.size(), changes);
  }

  // A second processor from the same module, released with the fixture.
  Processor anotherProcessor() {
    Processor p;
    EXPECT_TRUE(processorCreate(module_, &p));
    extra_.push_back(p);
    return p;
  }

  static Module &module() { return module_; }
  const Processor &proc() const { return proc_; }

  // Back to a freshly set-up processor: terminate, then the whole set-up.
  void setUpAgain(double sampleRate = 48000.0) {
    processorTearDown(proc_);
    setUpForProcessing(sampleRate);
  }

  Component *component = nullptr;
  AudioProcessor *audio = nullptr;
  HostContext context;

 private:
  inline static Module module_;
  Processor proc_;
  std::vector<Processor> extra_;
};

}  // namespace grit::processortest

#endif  // GRIT_TESTS_PROCESSOR_SUPPORT_H
