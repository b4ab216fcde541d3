// Helpers shared by the signal-stage tests: the SSE floating-point mode, a
// small deterministic generator, and float bits by hand.
#ifndef GRIT_TESTS_DSP_TEST_SUPPORT_H
#define GRIT_TESTS_DSP_TEST_SUPPORT_H

#include <stdint.h>
#include <xmmintrin.h>

#include <ostream>
#include <vector>

#include "dsp/fast_math.h"

// MXCSR bits: flush-to-zero (results) and denormals-are-zero (inputs). The
// processor sets both during process; the stages must give their defined
// bits in every combination.
enum : unsigned { mxcsrFtz = 0x8000u, mxcsrDaz = 0x0040u };

struct FloatMode {
  bool ftz;
  bool daz;
};

// How GoogleTest names the mode in a parameterised test's description.
static inline void PrintTo(const FloatMode &mode, std::ostream *os) {
  *os << "ftz " << (mode.ftz ? "on" : "off") << ", daz " << (mode.daz ? "on" : "off");
}

static const FloatMode allFloatModes[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// Sets the mode for the life of the object and restores the caller's after.
class FloatModeScope {
 public:
  explicit FloatModeScope(FloatMode mode) : saved_(_mm_getcsr()) {
    unsigned csr = saved_ & ~(mxcsrFtz | mxcsrDaz);
    csr |= mode.ftz ? mxcsrFtz : 0u;
    csr |= mode.daz ? mxcsrDaz : 0u;
    _mm_setcsr(csr);
  }
  ~FloatModeScope() { _mm_setcsr(saved_); }
  FloatModeScope(const FloatModeScope &) = delete;
  FloatModeScope &operator=(const FloatModeScope &) = delete;

 private:
  unsigned saved_;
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
