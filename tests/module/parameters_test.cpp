// The parameter tables and the four parameter operations, compiled straight
// from the module unit: the records the host is told, the mapping rows, and
// exact doubles for the mapping, the constraint and the reverse mapping.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The unit's statics become visible to the tests below.
#include "vst3/tb_demo_grit.cpp"

#include "tests/module/support.h"

using grit::test::sameBytes;
using grit::test::sameDouble;

namespace {

constexpr uint32_t kSampleRateRatio = 0, kBitDepth = 1, kGate = 2;
const char *const kRowNames[] = {"Sample rate ratio", "Bit depth", "Gate"};

// A 128-unit text as the records hold it: the text, then zeros.
void wholeText128(TChar (&field)[128], const char16_t *text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; text[i]; ++i) field[i] = text[i];
}

TEST(ParameterTable, infoRecordsByteForByte) {
  struct Row {
    ParamID id;
    const char16_t *title, *shortTitle, *units;
    int32 stepCount;
    ParamValue defaultNormalized;
  };
  const Row rows[] = {
      {0x578B9161, u"Sample rate ratio", u"SR ratio", u"%", 0, 1.0},
      {0x3B057B10, u"Bit depth", u"Bit depth", u"", 15, 1.0},
      {0x179BE1CB, u"Gate", u"Gate", u"", 0, 0.0},
  };
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kRowNames[i]);
    ParameterInfo want;
    std::memset(&want, 0, sizeof want);
    want.id = rows[i].id;
    wholeText128(want.title, rows[i].title);
    wholeText128(want.shortTitle, rows[i].shortTitle);
    wholeText128(want.units, rows[i].units);
    want.stepCount = rows[i].stepCount;
    want.defaultNormalizedValue = rows[i].defaultNormalized;
    want.unitId = 0;
    want.flags = kCanAutomate;
    EXPECT_TRUE(sameBytes(&parameterInfo[i], &want, sizeof want));
  }
}

TEST(ParameterTable, dataRows) {
  struct Row {
    uint64_t index;
    double min, max, def;
    uint32_t flags;
    double mapK;
  };
  const Row rows[] = {
      {0, 1.0, 100.0, 100.0, 8, 4.605170185988092},  // exponential; mapK the double nearest ln 100
      {1, 1.0, 16.0, 16.0, 4, 0.0},                   // whole numbers
      {2, 0.0, 1.0, 0.0, 0, 0.0},
  };
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kRowNames[i]);
    EXPECT_EQ(parameterData[i].index, rows[i].index);
    EXPECT_TRUE(sameDouble(parameterData[i].min, rows[i].min));
    EXPECT_TRUE(sameDouble(parameterData[i].max, rows[i].max));
    EXPECT_TRUE(sameDouble(parameterData[i].def, rows[i].def));
    EXPECT_EQ(parameterData[i].flags, rows[i].flags);
    EXPECT_TRUE(sameDouble(parameterData[i].mapK, rows[i].mapK));
  }
}

// What the two tables must keep true of each other.
TEST(ParameterTable, defaultsAndStepCountsAgreeWithTheRows) {
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kRowNames[i]);
    const ParameterData &row = parameterData[i];
    EXPECT_TRUE(sameDouble(parameterPlainToNormalized(i, row.def),
                           parameterInfo[i].defaultNormalizedValue));
    const int32 steps = (row.flags & parameterFlagInteger) ? (int32)(row.max - row.min) : 0;
    EXPECT_EQ(parameterInfo[i].stepCount, steps);
  }
}

TEST(ParameterTable, idsFindTheirRowsAndNothingElse) {
  const struct {
    ParamID id;
    uint32_t index;
  } known[] = {{0x578B9161, 0}, {0x3B057B10, 1}, {0x179BE1CB, 2}};
  for (const auto &k : known) {
    uint32_t index = 99;
    EXPECT_TRUE(parameterIndexFromId(k.id, &index)) << std::hex << k.id;
    EXPECT_EQ(index, k.index);
  }
  // Neighbours, the byte-swapped id and the edges of the range.
  for (ParamID id : {0x578B9160u, 0x578B9162u, 0x61918B57u, 0u, 1u, 2u, 0xFFFFFFFFu}) {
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
    SCOPED_TRACE(::testing::Message() << kRowNames[row.index] << " at " << row.normalized);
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
    SCOPED_TRACE(::testing::Message() << kRowNames[row.index] << " at " << row.plain);
    EXPECT_TRUE(sameDouble(parameterConstrainPlain(row.index, row.plain), row.constrained));
  }
}

// A NaN carries no value: every row falls back to its default rather than let
// it through to the signal stages or the saved state.
TEST(ParameterMapping, nanFallsBackToTheDefault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t index : {kSampleRateRatio, kBitDepth, kGate}) {
    SCOPED_TRACE(kRowNames[index]);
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
    SCOPED_TRACE(::testing::Message() << kRowNames[row.index] << " at " << row.plain);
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
