// SPDX-License-Identifier: MIT
// What the three fuzz targets share: the module's factory, a range check
// on the parameter rows (core/parameters.h), a reader for the fuzz input,
// and the check that turns a broken promise into a crash libFuzzer keeps.
//
// The module unit is compiled into every fuzzer (see CMakeLists.txt), so the
// factory and TCharToD are plain functions here and the coverage counters of
// the module's own branches steer the search. Everything else goes through
// the module's interfaces, exactly as a host calls them.
#ifndef GRIT_FUZZ_SUPPORT_H
#define GRIT_FUZZ_SUPPORT_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "core/parameters.h"
#include "core/state.h"
#include "tests/support/bits.h"

extern "C" FUnknown *GetPluginFactory(void);
extern "C" void TCharToD(const TChar *string, double *value);

namespace grit::fuzz {

using namespace grit::host;

// A broken promise: print it and abort, so libFuzzer saves the input.
[[noreturn]] inline void fuzzFail(const char *file, int line, const char *what) {
  std::fprintf(stderr, "\n%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::grit::fuzz::fuzzFail(__FILE__, __LINE__, #condition))

// The module as a host holds it after GetPluginFactory; nothing is loaded.
inline const Module &fuzzModule() {
  static Module module = [] {
    Module m;
    void *factory = nullptr;
    FUnknown *unknown = GetPluginFactory();
    FUZZ_CHECK(queryInterface(unknown, Steinberg_IPluginFactory3_iid, &factory) == kResultOk);
    release(unknown);
    m.factory = static_cast<PluginFactory *>(factory);
    return m;
  }();
  return module;
}

// True for a plain value the parameter of a row can take: finite, in the
// range, and a whole number on a stepped row.
inline bool plainInRange(uint32_t row, double v) {
  const ParameterRow &p = parameterRows[row];
  if (!std::isfinite(v) || v < p.min || v > p.max) return false;
  return !parameterRowIsStepped(row) || v == std::floor(v);
}

using grit::test::bitsOf;
using grit::test::doubleFromBits;
using grit::test::floatFromBits;

// Reads the fuzz input front to back; past the end every value reads as 0,
// so any input, however short, decodes to something.
struct InputReader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;

  bool empty() const { return at >= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  uint16_t u16() { return (uint16_t)(u8() | u8() << 8); }
  uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
  uint64_t u64() { return (uint64_t)u32() | (uint64_t)u32() << 32; }
};

// Values a host should never send, and a few it does, picked by one byte;
// the rest of the byte range takes its bits from the input.
inline double hostileDouble(InputReader &in) {
  static const double special[] = {
      NAN, -NAN, INFINITY, -INFINITY, 1e300, -1e300, 0.0, -0.0, 1.0, 0.5,
      4.9e-324, -4.9e-324, 2147483647.5, -2147483648.5, 1e10, 1.0000000000000002};
  const uint8_t pick = in.u8();
  if (pick < sizeof special / sizeof special[0]) return special[pick];
  if (pick < 128) return (double)(pick - 16) / 96.0;  // inside 0..1, where hosts stay
  return doubleFromBits(in.u64());
}

inline float hostileFloat(InputReader &in) {
  static const float special[] = {NAN, INFINITY, -INFINITY, 3.4e38f, -3.4e38f, 1.0f, -1.0f,
                                  1.5f, 1e-45f, -1e-45f, 1.17549421e-38f, 0.0f, -0.0f};
  const uint8_t pick = in.u8();
  if (pick < sizeof special / sizeof special[0]) return special[pick];
  if (pick < 128) return (float)(pick - 64) / 48.0f;
  return floatFromBits(in.u32());
}

}  // namespace grit::fuzz

#endif  // GRIT_FUZZ_SUPPORT_H
