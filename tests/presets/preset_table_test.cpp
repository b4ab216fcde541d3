// SPDX-License-Identifier: MIT
// The preset table's one rule (presets/preset_table.h), which every format's
// presets are made by: what a line may say, what a value becomes, and the
// one line that says why a table is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/parameter_text.h"
#include "presets/preset_table.h"

namespace {

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<FactoryPreset> parsed(const std::string &text) {
  std::vector<FactoryPreset> presets;
  std::string error;
  EXPECT_TRUE(presetTableParse(text, "t.txt", &presets, &error)) << error;
  return presets;
}

// Accepted lines and the plain values they hold, as 32-bit floats.
TEST(PresetTable, valuesAreWhatAHostAppliesForTheTypedText) {
  struct Case {
    const char *line;
    float ratio, bits, gate;
  };
  const Case cases[] = {
      {"A", 100.0f, 16.0f, 0.0f},  // every parameter at its default
      {"A | Bit depth=12", 100.0f, 12.0f, 0.0f},
      {"A|Sample rate ratio=35|Gate=0.05", 35.0f, 16.0f, 0.05f},
      {"  A  |  Gate = 0.1  ", 100.0f, 16.0f, 0.1f},  // blanks around every field
      {"A | Bit depth=1 | Sample rate ratio=1 | Gate=1", 1.0f, 1.0f, 1.0f},  // the ends
      {"A | Bit depth=16.000", 100.0f, 16.0f, 0.0f},  // a whole number with decimals
      {"A | Gate=-0", 100.0f, 16.0f, 0.0f},  // the mapping back gives +0
      {"A | Sample rate ratio=99.99", 99.99f, 16.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<FactoryPreset> presets = parsed(c.line);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "A");
    EXPECT_TRUE(sameFloat(presets[0].values[parameterIndexSampleRateRatio], c.ratio));
    EXPECT_TRUE(sameFloat(presets[0].values[parameterIndexBitDepth], c.bits));
    EXPECT_TRUE(sameFloat(presets[0].values[parameterIndexGate], c.gate));
  }
}

// The exponential mapping there and back may move a value by a rounding
// error; the preset holds the value a host applies, not the one typed.
TEST(PresetTable, anExponentialValueMakesTheTripThroughNormalised) {
  for (const char *typed : {"35", "17", "55", "3", "50.5", "1.25"}) {
    SCOPED_TRACE(typed);
    const std::vector<FactoryPreset> presets =
        parsed(std::string("A | Sample rate ratio=") + typed);
    const uint32_t row = parameterIndexSampleRateRatio;
    const double plain = parameterTextToPlain(typed);
    const float want = (float)parameterConstrainPlain(
        row, parameterNormalizedToPlain(row, parameterPlainToNormalized(row, plain)));
    EXPECT_TRUE(sameFloat(presets[0].values[row], want));
  }
}

TEST(PresetTable, commentsAndBlankLinesAreSkippedAndOrderKept) {
  const std::vector<FactoryPreset> presets = parsed("# a comment\n\nB | Gate=0.5\r\n  \n# C\nA\n");
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].name, "B");
  EXPECT_EQ(presets[1].name, "A");
}

// Every refusal names the file, the line and the reason, and leaves the
// caller's list as it was.
TEST(PresetTable, refusalsNameTheLineAndTheReason) {
  struct Case {
    const char *text;
    const char *error;
  };
  const Case cases[] = {
      {"A | Bit depth=12.5", "t.txt:1: Bit depth 12.5 lies between two steps: it takes the whole "
                             "numbers from 1 to 16"},
      {"A | Bit depth=17", "t.txt:1: Bit depth 17 is outside its range, 1 to 16"},
      {"A | Sample rate ratio=0.5", "t.txt:1: Sample rate ratio 0.5 is outside its range, 1 to 100"},
      {"A | Gate=-0.01", "t.txt:1: Gate -0.01 is outside its range, 0 to 1"},
      {"A | Gate=1e-3", "t.txt:1: \"1e-3\" is not a value of Gate (digits with an optional - and "
                        "decimal point, such as 6 or 0.05)"},
      {"A | Gate=", "t.txt:1: \"\" is not a value of Gate (digits with an optional - and decimal "
                    "point, such as 6 or 0.05)"},
      {"A | Gate=.", "t.txt:1: \".\" is not a value of Gate (digits with an optional - and "
                     "decimal point, such as 6 or 0.05)"},
      {"A | Gate=nan", "t.txt:1: \"nan\" is not a value of Gate (digits with an optional - and "
                       "decimal point, such as 6 or 0.05)"},
      {"A | Gate 0.5", "t.txt:1: no '=' in \"Gate 0.5\" (Title=value, such as Bit depth=6)"},
      {"A | SR ratio=50", "t.txt:1: no parameter \"SR ratio\""},
      {"A | Gate=0.1 | Gate=0.2", "t.txt:1: Gate is given twice"},
      {"# one\n | Gate=0.1", "t.txt:2: a preset without a name"},
      {"a/b", "t.txt:1: the name \"a/b\" holds a character a file name cannot"},
      {"a;b", "t.txt:1: the name \"a;b\" holds a character a file name cannot"},
      {".hidden", "t.txt:1: the name \".hidden\" starts with \".\""},
      {"A\nB\nA | Gate=0.5", "t.txt:3: a second preset named \"A\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FactoryPreset> presets(1);
    presets[0].name = "kept";
    std::string error;
    EXPECT_FALSE(presetTableParse(c.text, "t.txt", &presets, &error));
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].name, "kept");
  }
}

TEST(PresetTable, aFileThatCannotBeReadIsNamed) {
  std::vector<FactoryPreset> presets;
  std::string error;
  EXPECT_FALSE(presetTableRead("/nonexistent/table.txt", &presets, &error));
  EXPECT_EQ(error, "/nonexistent/table.txt: cannot be read");
}

// The factory table itself obeys the rule (the build would stop otherwise;
// this says which line).
TEST(PresetTable, theFactoryTableIsRead) {
  std::vector<FactoryPreset> presets;
  std::string error;
  ASSERT_TRUE(presetTableRead(GRIT_PRESET_TABLE, &presets, &error)) << error;
  EXPECT_GE(presets.size(), 8u);
}

}  // namespace
