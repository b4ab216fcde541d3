// SPDX-License-Identifier: MIT
// The parameter tables and the four parameter operations, straight from the
// module's header: what the tables keep true of each other beyond what the
// compiler checks, and exact doubles for the mapping, the constraint and the
// reverse mapping. (The records as the host receives them are pinned byte for
// byte by the controller tests, through the interface.)

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vst3/parameters.h"

#include "tests/module/support.h"

using grit::test::sameDouble;

namespace {

constexpr uint32_t kSampleRateRatio = parameterIndexSampleRateRatio;
constexpr uint32_t kBitDepth = parameterIndexBitDepth;
constexpr uint32_t kGate = parameterIndexGate;
// A row's title, for messages.
std::string rowName(uint32_t row) {
  std::string name;
  for (const TChar *t = parameterInfo[row].title; *t; ++t) name += (char)*t;
  return name;
}

// The invariants that need a logarithm, which the compiler cannot check:
// every default's normalised value is the reverse mapping of the row's def,
// and an exponential row's mapK is the double nearest ln(max / min).
TEST(ParameterTable, defaultsAndExponentsAgreeWithTheRows) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    SCOPED_TRACE(rowName(i));
    const ParameterData &row = parameterData[i];
    EXPECT_TRUE(sameDouble(parameterPlainToNormalized(i, row.def),
                           parameterInfo[i].defaultNormalizedValue));
    if (row.flags & parameterFlagExponential) {
      EXPECT_TRUE(sameDouble(row.mapK, std::log(row.max / row.min)));
    }
  }
}

TEST(ParameterTable, idsFindTheirRowsAndNothingElse) {
  for (uint32_t row = 0; row < kParameterCount; ++row) {
    const ParamID id = parameterInfo[row].id;
    uint32_t index = 99;
    EXPECT_TRUE(parameterIndexFromId(id, &index)) << std::hex << id;
    EXPECT_EQ(index, row);
  }
  // Neighbours and the byte-swapped form of the first id, and the edges of
  // the range.
  const ParamID first = parameterInfo[0].id;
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
    EXPECT_TRUE(sameDouble(parameterConstrainPlain(index, nan), parameterData[index].def));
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
