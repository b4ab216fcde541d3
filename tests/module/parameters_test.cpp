// SPDX-License-Identifier: MIT
// The parameter rows and the four parameter operations, straight from the
// core's header (core/parameters.h): what the rows keep true beyond what the
// compiler checks, the constants derived from them, exact doubles for the
// mapping, the constraint and the reverse mapping, and the VST 3 records
// vst3/parameters.h builds from them. (The records as a host receives them
// are pinned byte for byte by the controller tests, through the interface.)

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/parameters.h"
#include "vst3/parameters.h"

#include "tests/module/support.h"

using grit::test::sameDouble;

namespace {

constexpr uint32_t kSampleRateRatio = parameterIndexSampleRateRatio;
constexpr uint32_t kBitDepth = parameterIndexBitDepth;
constexpr uint32_t kGate = parameterIndexGate;
// A row's title, for messages.
std::string rowName(uint32_t row) { return parameterRows[row].title; }

// The constants the compiler derives with its own logarithm: each must be the
// double the correctly rounded one gives at run time, and the C library's.
TEST(ParameterTable, derivedConstantsAgreeWithTheRuntimeLogarithm) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE(rowName(i));
    const ParameterRow &row = parameterRows[i];
    EXPECT_TRUE(sameDouble(parameterPlainToNormalized(i, row.def), parameterDefaultNormalized(i)));
    if (row.kind == parameterKindExponential) {
      EXPECT_TRUE(sameDouble(parameterMapK(i), crLog(row.max / row.min)));
      EXPECT_TRUE(sameDouble(parameterMapK(i), std::log(row.max / row.min)));
    } else {
      EXPECT_TRUE(sameDouble(parameterMapK(i), 0.0));
    }
  }
}

// The compile-time logarithm over arguments the rows could hold: ranges of
// every size, below 1 too, and awkward mantissas.
TEST(ParameterTable, compileTimeLogarithmIsCorrectlyRounded) {
  for (double x : {1.0, 2.0, 10.0, 100.0, 1000.0, 20000.0 / 20.0, 0.5, 0.01, 1.5, 3.0,
                   1.0000000000000002, 0.9999999999999999, 1.4142135623730951, 7e-300, 1e300,
                   48000.0 / 44100.0, 22050.0 / 16.0}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(sameDouble(parameterLogAtCompileTime(x), crLog(x)));
  }
}

TEST(ParameterTable, stepCountsFollowTheKind) {
  EXPECT_EQ(parameterStepCount(kBitDepth), 15);
  EXPECT_EQ(parameterStepCount(kSampleRateRatio), 0);
  EXPECT_EQ(parameterStepCount(kGate), 0);
}

// The VST 3 records built from the rows: UTF-16 of the UTF-8 texts, zeros to
// the end of each String128, and the derived fields.
TEST(ParameterTable, vst3RecordsAreBuiltFromTheRows) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE(rowName(i));
    const ParameterInfo &info = parameterInfo[i];
    const ParameterRow &row = parameterRows[i];
    EXPECT_EQ(info.id, row.id);
    const struct {
      const TChar *got;
      const char *want;
    } texts[] = {{info.title, row.title}, {info.shortTitle, row.shortTitle}, {info.units, row.units}};
    for (const auto &t : texts) {
      const size_t n = std::strlen(t.want);
      for (size_t u = 0; u < 128; ++u) EXPECT_EQ(t.got[u], u < n ? (TChar)t.want[u] : 0) << u;
    }
    EXPECT_EQ(info.stepCount, parameterStepCount(i));
    EXPECT_TRUE(sameDouble(info.defaultNormalizedValue, parameterDefaultNormalized(i)));
    EXPECT_EQ(info.unitId, 0);
    EXPECT_EQ(info.flags, kCanAutomate);
  }
}

// UTF-8 beyond ASCII, and what is not UTF-8 or does not fit.
TEST(ParameterTable, utf8BecomesUtf16) {
  struct Case {
    const char *utf8;
    bool fits;
    std::u16string utf16;
  };
  const std::string long127(127, 'a'), long128(128, 'a');
  const Case cases[] = {
      {"", true, u""},
      {"\xC2\xB5s", true, u"\u00B5s"},              // two bytes
      {"\xE2\x80\xB0", true, u"\u2030"},          // three bytes
      {"\xF0\x9F\x8E\xB8", true, u"\U0001F3B8"},  // four bytes: a surrogate pair
      {long127.c_str(), true, std::u16string(127, u'a')},
      {long128.c_str(), false, u""},
      {"\x80", false, u""},                          // a continuation byte first
      {"\xC2", false, u""},                          // a missing continuation
      {"\xC0\xAF", false, u""},                      // overlong
      {"\xED\xA0\x80", false, u""},                 // a surrogate
      {"\xF4\x90\x80\x80", false, u""},             // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false, u""},         // no such lead byte
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    TChar out[128];
    std::memset(out, 0x55, sizeof out);
    ASSERT_EQ(vst3String128FromUtf8(c.utf8, out), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(std::u16string(out), c.utf16);
    for (size_t u = c.utf16.size(); u < 128; ++u) EXPECT_EQ(out[u], 0) << u;
  }
}

TEST(ParameterTable, idsFindTheirRowsAndNothingElse) {
  for (uint32_t row = 0; row < kParameterCount; ++row) {
    const ParamID id = parameterRows[row].id;
    uint32_t index = 99;
    EXPECT_TRUE(parameterIndexFromId(id, &index)) << std::hex << id;
    EXPECT_EQ(index, row);
  }
  // Neighbours and the byte-swapped form of the first id, and the edges of
  // the range.
  const ParamID first = parameterRows[0].id;
  const ParamID swapped = (first >> 24) | ((first >> 8) & 0xFF00u) | ((first << 8) & 0xFF0000u) |
                          (first << 24);
  for (ParamID id : {first - 1, first + 1, swapped, 0u, 1u, 2u, 0xFFFFFFFFu}) {
    uint32_t index = 99;
    EXPECT_FALSE(parameterIndexFromId(id, &index)) << std::hex << id;
    EXPECT_EQ(index, 99u) << "the index was written";
  }
}

// Normalised -> plain (mapping alone) -> constrained, exact doubles.
TEST(ParameterMapping, mapsAndConstrains) {
  struct Row {
    uint32_t index;
    double normalized, mapped, constrained;
  };
  const Row rows[] = {
      {kSampleRateRatio, 0.0, 1.0, 1.0},
      // exp(4.605170185988092) lands a rounding error above 100.
      {kSampleRateRatio, 1.0, 100.00000000000004, 100.0},
      {kBitDepth, 0.0, 1.0, 1.0},
      {kBitDepth, 1.0, 16.0, 16.0},
      {kBitDepth, 0.5, 8.5, 9.0},            // halves round away from zero
      {kBitDepth, 1.0 / 30.0, 1.5, 2.0},
      {kBitDepth, -0.1, -0.5, 1.0},          // rounds to -1, then the clamp
      {kBitDepth, 2.0, 31.0, 16.0},          // mapping alone does not clamp
      {kGate, 0.0, 0.0, 0.0},
      {kGate, 1.0, 1.0, 1.0},
      {kGate, 0.3, 0.3, 0.3},                // no rounding on a continuous row
      {kGate, 1.2, 1.2, 1.0},
      {kGate, -0.25, -0.25, 0.0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << rowName(row.index) << " at " << row.normalized);
    const double mapped = parameterNormalizedToPlain(row.index, row.normalized);
    EXPECT_TRUE(sameDouble(mapped, row.mapped));
    EXPECT_TRUE(sameDouble(parameterConstrainPlain(row.index, mapped), row.constrained));
  }
}

TEST(ParameterMapping, constraintRoundsWholeNumberRowsOnlyThenClamps) {
  struct Row {
    uint32_t index;
    double plain, constrained;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {kBitDepth, 2.49, 2.0},  {kBitDepth, 2.5, 3.0},   {kBitDepth, 15.49, 15.0},
      {kBitDepth, 15.5, 16.0}, {kBitDepth, 16.5, 16.0}, {kBitDepth, 0.5, 1.0},
      {kBitDepth, 0.49, 1.0},  {kBitDepth, -1.5, 1.0},
      {kSampleRateRatio, 50.5, 50.5}, {kSampleRateRatio, 0.5, 1.0},
      {kSampleRateRatio, 100.5, 100.0}, {kSampleRateRatio, inf, 100.0},
      {kSampleRateRatio, -inf, 1.0},  {kGate, 0.999, 0.999},
      {kGate, inf, 1.0},              {kGate, -inf, 0.0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << rowName(row.index) << " at " << row.plain);
    EXPECT_TRUE(sameDouble(parameterConstrainPlain(row.index, row.plain), row.constrained));
  }
}

// A NaN carries no value: every row falls back to its default rather than let
// it through to the signal stages or the saved state.
TEST(ParameterMapping, nanFallsBackToTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t index : {kSampleRateRatio, kBitDepth, kGate}) {
    SCOPED_TRACE(rowName(index));
    EXPECT_TRUE(sameDouble(parameterConstrainPlain(index, nan), parameterRows[index].def));
  }
}

// Plain -> normalised: exact at the ends, no clamping, and the logarithm's
// own answers below zero.
TEST(ParameterMapping, reverseMapping) {
  struct Row {
    uint32_t index;
    double plain, normalized;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {kSampleRateRatio, 100.0, 1.0}, {kSampleRateRatio, 1.0, 0.0},
      {kSampleRateRatio, 0.0, -inf},  {kBitDepth, 16.0, 1.0},
      {kBitDepth, 1.0, 0.0},          {kBitDepth, 8.5, 0.5},
      {kBitDepth, 31.0, 2.0},         {kGate, 0.0, 0.0},
      {kGate, 1.0, 1.0},              {kGate, 1.5, 1.5},
      {kGate, -0.5, -0.5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message() << rowName(row.index) << " at " << row.plain);
    EXPECT_TRUE(sameDouble(parameterPlainToNormalized(row.index, row.plain), row.normalized));
  }
  EXPECT_TRUE(std::isnan(parameterPlainToNormalized(kSampleRateRatio, -1.0)));
}

// A host keeps normalised values: every bit depth must come back as itself
// after the trip to normalised and back through the mapping and constraint.
TEST(ParameterMapping, everyBitDepthSurvivesTheRoundTrip) {
  for (int bits = 1; bits <= 16; ++bits) {
    const double normalized = parameterPlainToNormalized(kBitDepth, bits);
    const double back =
        parameterConstrainPlain(kBitDepth, parameterNormalizedToPlain(kBitDepth, normalized));
    EXPECT_TRUE(sameDouble(back, bits)) << bits << " bits";
  }
}

}  // namespace
