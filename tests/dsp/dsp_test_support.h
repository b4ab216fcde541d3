// SPDX-License-Identifier: MIT
// Helpers shared by the signal-stage tests: the floating-point modes the
// stages run in, a small deterministic generator, and float bits by hand.
#ifndef GRIT_TESTS_DSP_TEST_SUPPORT_H
#define GRIT_TESTS_DSP_TEST_SUPPORT_H

#include <stdint.h>

#include <ostream>
#include <vector>

#include "dsp/fast_math.h"
#include "dsp/fp_mode.h"
#include "dsp/vector_form.h"

// A setting of the flush bits of the processor's control register
// (dsp/fp_mode.h). The processor sets them all during process; the stages
// must give their defined bits in every combination.
struct FloatMode {
  FpControlWord bits;  // a subset of fpModeFlushBits
  const char *name;    // letters and digits, for parameterised test names
};

// How GoogleTest names the mode in a parameterised test's description.
static inline void PrintTo(const FloatMode &mode, std::ostream *os) { *os << mode.name; }

#if defined(__x86_64__) || defined(_M_X64)
// MXCSR: flush-to-zero (results) and denormals-are-zero (inputs), apart and
// together.
static const FloatMode allFloatModes[] = {
    {0u, "ftzOffDazOff"}, {0x8000u, "ftzOnDazOff"}, {0x0040u, "ftzOffDazOn"}, {0x8040u, "ftzOnDazOn"}};
#elif defined(__aarch64__)
// FPCR: FZ, which flushes inputs and results alike.
static const FloatMode allFloatModes[] = {{0u, "fzOff"}, {fpModeFlushBits, "fzOn"}};
#else
static const FloatMode allFloatModes[] = {{0u, "noFlushControl"}};
#endif

// A vector form of the quantiser (dsp/vector_form.h). The tests run every
// form the processor can run, each against the scalar definition; a form it
// cannot run is skipped, by name.
struct VectorForm {
  int8_t form;
  const char *name;  // letters and digits, for parameterised test names
};

static inline void PrintTo(const VectorForm &form, std::ostream *os) { *os << form.name; }

#if defined(GRIT_DSP_X86_FORMS)
static const VectorForm allVectorForms[] = {
    {vectorFormBase, "sse2"}, {vectorFormAvx2, "avx2"}, {vectorFormAvx512, "avx512"}};
#else
static const VectorForm allVectorForms[] = {{vectorFormBase, "base"}};
#endif

// Sets the mode for the life of the object and restores the caller's after.
class FloatModeScope {
 public:
  explicit FloatModeScope(FloatMode mode) : saved_(fpModeRead()) {
    fpModeWrite((saved_ & ~fpModeFlushBits) | mode.bits);
  }
  ~FloatModeScope() { fpModeWrite(saved_); }
  FloatModeScope(const FloatModeScope &) = delete;
  FloatModeScope &operator=(const FloatModeScope &) = delete;

 private:
  FpControlWord saved_;
};

// xorshift64*: fixed seed, so a failure reproduces.
class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : state_(seed) {}
  uint32_t nextBits() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (uint32_t)((state_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // Uniform on [lo, hi) with 24 random bits.
  float nextFloat(float lo, float hi) {
    float u = (float)(nextBits() >> 8) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * u;
  }

 private:
  uint64_t state_;
};

static inline float floatFromBits(uint32_t u) { return fastMathFromBits(u); }
static inline uint32_t bitsOf(float x) { return fastMathBits(x); }

static inline std::vector<uint32_t> bitsOfAll(const std::vector<float> &v) {
  std::vector<uint32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    out[i] = fastMathBits(v[i]);
  }
  return out;
}

#endif  // GRIT_TESTS_DSP_TEST_SUPPORT_H
