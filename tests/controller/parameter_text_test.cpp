// SPDX-License-Identifier: MIT
// Parameter texts through the built module: what the host shows for a value,
// what it gets back for a typed text, the exported parser, and the limits a
// hostile host meets: any 64-bit pattern as the value gives a short text that
// stays inside its String128, and the parser never reads past 128 units, so a
// host text that lacks its terminator ends with its String128.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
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
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "tests/controller/controller_fixture.h"

using namespace grit::test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The host's String128 with room behind it: every unit starts as a sentinel
// that is neither a digit nor a terminator, so a unit written past the 128
// units of the standard's array shows.
constexpr int kGuardedUnits = 160;
constexpr TChar kSentinel = 0xA5A5;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits a "[-]digits.dd" text; false when it has another shape.
bool splitNumberText(const std::string &t, size_t *intDigits, bool *leadingZero) {
  size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  const size_t intStart = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  *intDigits = i - intStart;
  *leadingZero = *intDigits > 1 && t[intStart] == '0';
  return *intDigits >= 1 && i + 3 == t.size() && t[i] == '.' && isDigit(t[i + 1]) &&
         isDigit(t[i + 2]);
}

// The form of every text of a value in range: the integer part "0" or digits
// without a leading zero, then exactly two decimals.
::testing::AssertionResult hasTextForm(const std::string &t) {
  size_t intDigits;
  bool leadingZero;
  if (splitNumberText(t, &intDigits, &leadingZero) && !leadingZero)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << t << "\" is not of the form [-]int.dd";
}

// What any value may show: "nan", "inf", "-inf", or a sign, at most 123
// integer digits, the point and two decimals, so that the text and its
// terminator never need more than 128 units.
::testing::AssertionResult hasBoundedForm(const std::string &t) {
  if (t == "nan" || t == "inf" || t == "-inf") return ::testing::AssertionSuccess();
  size_t intDigits;
  bool leadingZero;
  if (splitNumberText(t, &intDigits, &leadingZero) && intDigits <= 123)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << t << "\" (" << t.size()
                                       << " units) is not a bounded text";
}

// A text with a run of one character: before, n times c, after.
std::string withRun(const char *before, size_t n, char c, const char *after) {
  std::string t = before;
  t.append(n, c);
  t += after;
  return t;
}

// The text of the largest magnitudes: 123 nines and ".99".
std::string nines(bool negative) { return withRun(negative ? "-" : "", 123, '9', ".99"); }

class ParameterText : public ControllerFixture {
 protected:
  // Asks for the text of any value into a guarded String128 and checks what
  // lands there: a terminator within the 128 units, nothing written past them.
  ::testing::AssertionResult guardedText(ParamID id, double normalized, std::string *shown) {
    TChar units[kGuardedUnits];
    for (TChar &u : units) u = kSentinel;
    const tresult result = ec->lpVtbl->getParamStringByValue(ec, id, normalized, units);
    if (result != kResultOk) return ::testing::AssertionFailure() << "result " << result;
    for (int i = 128; i < kGuardedUnits; ++i)
      if (units[i] != kSentinel)
        return ::testing::AssertionFailure() << "unit " << i << " beyond the String128 was written";
    int length = 0;
    while (length < 128 && units[length] != 0) ++length;
    if (length == 128) return ::testing::AssertionFailure() << "no terminator within 128 units";
    *shown = ascii(units, 128);
    return ::testing::AssertionSuccess();
  }
};

// --- value to text ------------------------------------------------------------------

TEST_F(ParameterText, showsTheMappedValueWithTwoTruncatedDecimals) {
  struct {
    ParamID id;
    double normalized;
    const char *want;
  } cases[] = {
      {kSampleRateRatioId, 0.0, "1.00"},
      // The exponential lands a rounding error above 100; the digits drop it.
      {kSampleRateRatioId, 1.0, "100.00"},
      {kSampleRateRatioId, 0.5, "10.00"},
      {kBitDepthId, 1.0, "16.00"},
      {kBitDepthId, 0.0, "1.00"},
      // The text shows 8.5, although setting 0.5 stores 9.
      {kBitDepthId, 0.5, "8.50"},
      {kBitDepthId, -0.1, "-0.50"},
      {kGateId, 0.5, "0.50"},
      // 0.1 is not exact, so the truncating digits lose one hundredth.
      {kGateId, 0.3, "0.29"},
      {kGateId, 0.7, "0.69"},
      {kGateId, 0.99, "0.98"},
      {kGateId, 0.05, "0.04"},
      {kGateId, 0.01, "0.00"},
      {kGateId, 0.0, "0.00"},
      {kGateId, 1.0, "1.00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " at " << c.normalized);
    EXPECT_EQ(text(c.id, c.normalized), c.want);
  }
}

TEST_F(ParameterText, bitDepthTextShowsTheValueThatSettingWouldRound) {
  EXPECT_EQ(text(kBitDepthId, 0.5), "8.50");
  ASSERT_EQ(setNormalized(kBitDepthId, 0.5), kResultOk);
  EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 8.0 / 15.0));
  // Asking for a text stores nothing.
  EXPECT_EQ(text(kGateId, 0.7), "0.69");
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.0));
}

// --- text to value ------------------------------------------------------------------

TEST_F(ParameterText, readsTypedTextsIntoNormalisedValues) {
  struct {
    ParamID id;
    const char *typed;
    double want;
  } cases[] = {
      {kSampleRateRatioId, "100", 1.0},
      {kBitDepthId, "16", 1.0},
      {kBitDepthId, "8.5", 0.5},
      {kBitDepthId, "-5", -0.4},
      {kGateId, "0.5", 0.5},
      {kGateId, "-0.5", -0.5},
      // Reading stops at the first unit that does not fit.
      {kGateId, "12abc", 12.0},
      {kGateId, "1e3", 1.0},
      {kGateId, "1,5", 1.0},
      {kGateId, "50%", 50.0},
      {kGateId, "50 %", 50.0},
      {kGateId, " 0.5", 0.0},
      {kGateId, " 5", 0.0},
      {kGateId, "+5", 0.0},
      {kGateId, "1.2.3", 1.2},
      {kGateId, ".5", 0.5},
      {kGateId, "5.", 5.0},
      {kGateId, "007", 7.0},
      // The number shown, not the value it came from.
      {kGateId, "0.29", 0.29000000000000004},
      // A lone sign is negative zero.
      {kGateId, "-", -0.0},
      {kGateId, "--5", -0.0},
      {kGateId, "", 0.0},
      // Neither clamped nor rounded, and the logarithm's answer is kept.
      {kBitDepthId, "", -1.0 / 15.0},
      {kSampleRateRatioId, "", -kInf},
      {kGateId, "2.5", 2.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " from \"" << c.typed << "\"");
    EXPECT_TRUE(sameDouble(fromText(c.id, c.typed), c.want));
  }
}

// What a host shows right after a value is typed: the text of the value read.
// A gate typed as 0.7 reads as 7 * 0.1, a hair above 0.7, and shows 0.70; the
// ratio's normalised value is a logarithm, and the text made from it through
// the exponential lands a hair below 60, 35, 50 or 25, which the truncating
// digits show one hundredth lower.
TEST_F(ParameterText, aTypedValueShowsAsTheTextOfTheValueRead) {
  struct {
    ParamID id;
    const char *typed;
    const char *shown;
  } cases[] = {
      {kGateId, "0.7", "0.70"},
      {kGateId, "0.3", "0.30"},
      {kGateId, "0.99", "0.98"},
      {kSampleRateRatioId, "60", "59.99"},
      {kSampleRateRatioId, "35", "34.99"},
      {kSampleRateRatioId, "50 %", "49.99"},
      {kSampleRateRatioId, "25", "24.99"},
      {kSampleRateRatioId, "55", "55.00"},
      {kSampleRateRatioId, "40", "40.00"},
      {kSampleRateRatioId, "17", "17.00"},
      {kBitDepthId, "8", "8.00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " typed \"" << c.typed << "\"");
    EXPECT_EQ(text(c.id, fromText(c.id, c.typed)), c.shown);
  }
}

TEST_F(ParameterText, negativeRatioReadsAsNan) {
  EXPECT_TRUE(std::isnan(fromText(kSampleRateRatioId, "-1")));
}

TEST_F(ParameterText, nullTextReadsAsTheEmptyText) {
  double v = 5.0;
  ASSERT_EQ(ec->lpVtbl->getParamValueByString(ec, kGateId, nullptr, &v), kResultOk);
  EXPECT_TRUE(sameDouble(v, 0.0));
  ASSERT_EQ(ec->lpVtbl->getParamValueByString(ec, kBitDepthId, nullptr, &v), kResultOk);
  EXPECT_TRUE(sameDouble(v, -1.0 / 15.0));
  ASSERT_EQ(ec->lpVtbl->getParamValueByString(ec, kSampleRateRatioId, nullptr, &v), kResultOk);
  EXPECT_TRUE(sameDouble(v, -kInf));
}

TEST_F(ParameterText, nullOutputsAreInvalidArguments) {
  std::u16string typed = utf16("0.5");
  for (ParamID id : kParameterIds) {
    SCOPED_TRACE(parameterName(id));
    EXPECT_EQ(ec->lpVtbl->getParamStringByValue(ec, id, 0.5, nullptr), kInvalidArgument);
    EXPECT_EQ(ec->lpVtbl->getParamValueByString(ec, id, typed.data(), nullptr), kInvalidArgument);
  }
}

TEST_F(ParameterText, unknownIdsAreRefusedAndTouchNothing) {
  const ParamID unknown[] = {0, 1, kGateId + 1, kSampleRateRatioId - 1, 0xFFFFFFFFu};
  std::u16string typed = utf16("0.5");
  for (ParamID id : unknown) {
    SCOPED_TRACE(::testing::Message() << "id " << id);
    TChar units[128];
    for (TChar &u : units) u = kSentinel;
    EXPECT_EQ(ec->lpVtbl->getParamStringByValue(ec, id, 0.5, units), kResultFalse);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(units[i], kSentinel) << "unit " << i;

    double v = 42.25;
    EXPECT_EQ(ec->lpVtbl->getParamValueByString(ec, id, typed.data(), &v), kResultFalse);
    EXPECT_TRUE(sameDouble(v, 42.25));
  }
}

// --- the exported parser ------------------------------------------------------------

TEST_F(ParameterText, exportedParserReadsNumbers) {
  TCharToDProc parse = exportedTCharToD();
#if defined(_WIN32)
  // The DLL exports only its entry and the factory.
  EXPECT_EQ(parse, nullptr);
  GTEST_SKIP() << "TCharToD is not exported by the Windows build";
#else
  ASSERT_NE(parse, nullptr);
  struct {
    const char *typed;
    double want;
  } cases[] = {
      {"100", 100.0},  {"8.5", 8.5},   {"-0.5", -0.5},  {"12abc", 12.0}, {"1e3", 1.0},
      {" 5", 0.0},     {"+5", 0.0},    {"1.2.3", 1.2},  {".5", 0.5},     {"5.", 5.0},
      {"-5", -5.0},    {"-", -0.0},    {"", 0.0},       {"0.29", 0.29000000000000004},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "\"" << c.typed << "\"");
    std::u16string units = utf16(c.typed);
    double v = 12345.0;
    parse(units.c_str(), &v);
    EXPECT_TRUE(sameDouble(v, c.want));
    // The controller reads with the same parser.
    EXPECT_TRUE(sameDouble(numberOf(units.c_str()), v));
  }

  double v = 12345.0;
  parse(nullptr, &v);
  EXPECT_TRUE(sameDouble(v, 0.0));
  const std::u16string five = utf16("5");
  parse(five.c_str(), nullptr);  // nowhere to store: nothing happens
#endif
}

// --- how far the parser reads ---------------------------------------------------------

// A text of 128 digits with no terminator, followed by more digits in a guard
// region: the number is that of the first 128 units exactly, so nothing of
// the guard region went into it (one more digit would multiply it by ten).
TEST_F(ParameterText, parserStopsAfter128UnitsWithoutATerminator) {
  for (bool negative : {false, true}) {
    SCOPED_TRACE(negative ? "a sign and 127 digits" : "128 digits");
    TChar units[kGuardedUnits];
    for (int i = 0; i < kGuardedUnits; ++i) units[i] = (TChar)('0' + (i * 7 + 3) % 10);
    if (negative) units[0] = u'-';

    double want = 0.0;
    for (int i = negative ? 1 : 0; i < 128; ++i) want = want * 10.0 + (double)(units[i] - u'0');
    if (negative) want = -want;

    EXPECT_TRUE(sameDouble(numberOf(units), want));
    if (TCharToDProc parse = exportedTCharToD()) {
      double v = 0.0;
      parse(units, &v);
      EXPECT_TRUE(sameDouble(v, want));
    }
  }
}

// Two pages, the second one inaccessible: a text placed at the very end of
// the first faults on any read past its last unit. Decimals far down do not
// change a double, so only this shows that the parser stops in every shape.
class FencedText {
 public:
  FencedText() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = (char *)VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    if (base_ && !VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old)) release();
#else
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    void *p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : (char *)p;
    if (base_ && mprotect(base_ + page_, page_, PROT_NONE) != 0) release();
#endif
  }
  ~FencedText() { release(); }
  FencedText(const FencedText &) = delete;
  FencedText &operator=(const FencedText &) = delete;

  // The last 128 units before the fence, or null.
  TChar *units() { return base_ ? (TChar *)(base_ + page_) - 128 : nullptr; }

 private:
  void release() {
    if (!base_) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 2 * page_);
#endif
    base_ = nullptr;
  }
  size_t page_ = 0;
  char *base_ = nullptr;
};

TEST_F(ParameterText, parserNeverReadsPastTheString128) {
  FencedText fence;
  TChar *units = fence.units();
  ASSERT_NE(units, nullptr);
  const std::string shapes[] = {
      withRun("", 128, '7', ""),
      withRun("-", 127, '7', ""),
      withRun("3.", 126, '7', ""),
      withRun("-0.", 125, '7', ""),
      withRun("", 127, '7', "."),
      withRun("", 127, '7', "-"),
      withRun(".", 127, '7', ""),
  };
  for (const std::string &shape : shapes) {
    SCOPED_TRACE(shape.substr(0, 8) + "...");
    for (size_t i = 0; i < 128; ++i) units[i] = (TChar)shape[i];
    // Every id reads the text the same way before mapping it.
    for (ParamID id : kParameterIds) {
      double v = 0.0;
      EXPECT_EQ(ec->lpVtbl->getParamValueByString(ec, id, units, &v), kResultOk);
    }
    if (TCharToDProc parse = exportedTCharToD()) {
      double v = 0.0;
      parse(units, &v);
      EXPECT_TRUE(sameDouble(v, numberOf(units)));
    }
  }
}

// --- any value a host may pass ------------------------------------------------------

TEST_F(ParameterText, nonFiniteAndHugeValuesGiveBoundedTexts) {
  const double denormal = std::numeric_limits<double>::denorm_min();
  struct {
    ParamID id;
    double normalized;
    std::string want;
  } cases[] = {
      // "Gate" maps by the identity, "Bit depth" by 15 x + 1.
      {kGateId, kInf, "inf"},
      {kGateId, -kInf, "-inf"},
      {kGateId, kNan, "nan"},
      {kGateId, -kNan, "nan"},
      {kBitDepthId, kInf, "inf"},
      {kBitDepthId, -kInf, "-inf"},
      {kBitDepthId, kNan, "nan"},
      {kSampleRateRatioId, kNan, "nan"},
      {kSampleRateRatioId, 1e300, "inf"},
      {kSampleRateRatioId, -1e300, "0.00"},
      {kGateId, 1e300, nines(false)},
      // The longest text: sign, 123 nines, ".99" and the terminator fill
      // the String128 exactly.
      {kGateId, -1e300, nines(true)},
      {kBitDepthId, 1e300, nines(false)},
      {kBitDepthId, -1e300, nines(true)},
      {kGateId, 2e123, nines(false)},
      {kGateId, DBL_MAX, nines(false)},
      {kGateId, -DBL_MAX, nines(true)},
      // 15 DBL_MAX overflows to infinity.
      {kBitDepthId, DBL_MAX, "inf"},
      {kBitDepthId, -DBL_MAX, "-inf"},
      {kGateId, denormal, "0.00"},
      {kGateId, -denormal, "-0.00"},
      {kGateId, DBL_MIN, "0.00"},
      {kBitDepthId, denormal, "1.00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " at " << c.normalized);
    std::string shown;
    ASSERT_TRUE(guardedText(c.id, c.normalized, &shown));
    EXPECT_EQ(shown, c.want);
  }
}

TEST_F(ParameterText, largestIntegerPartsFitTheString128) {
  // 123 integer digits still show as digits: with a sign that is 127 units.
  for (double v : {9e122, -9e122, 2e122, -5.5e122}) {
    SCOPED_TRACE(::testing::Message() << v);
    std::string shown;
    ASSERT_TRUE(guardedText(kGateId, v, &shown));
    EXPECT_TRUE(hasBoundedForm(shown));
    EXPECT_EQ(shown.size(), v < 0 ? 127u : 126u);
    EXPECT_NE(shown, nines(v < 0));
  }
}

// Every exponent with both signs and a few fractions, then random patterns:
// whatever the host passes, the text is bounded and stays in its String128.
TEST_F(ParameterText, everyBitPatternGivesABoundedText) {
  std::mt19937_64 rng(0x6772697454657874ull);
  std::vector<uint64_t> patterns;
  for (uint64_t sign = 0; sign < 2; ++sign)
    for (uint64_t exponent = 0; exponent < 2048; ++exponent)
      for (uint64_t fraction : {uint64_t{0}, uint64_t{1}, (uint64_t{1} << 52) - 1,
                                rng() & ((uint64_t{1} << 52) - 1)})
        patterns.push_back(sign << 63 | exponent << 52 | fraction);
  for (int i = 0; i < 20000; ++i) patterns.push_back(rng());

  for (ParamID id : kParameterIds) {
    SCOPED_TRACE(parameterName(id));
    for (uint64_t bits : patterns) {
      const double normalized = doubleFromBits(bits);
      std::string shown;
      ASSERT_TRUE(guardedText(id, normalized, &shown)) << "value " << normalized;
      ASSERT_TRUE(hasBoundedForm(shown)) << "value " << normalized;
    }
  }
}

// --- texts of the values a host sends --------------------------------------------------

// For values in 0..1 every text has the plain form, and the number it reads
// back as lies at most one hundredth below the plain value, never above: the
// decimals are truncated, so a text typed back in may lose one hundredth.
// Both directions work with 0.1, which is not exact, and the hundredth divisor
// 0.1 * 0.1 lies a little above 0.01, so each bound may be passed by one unit
// in the last place: "Bit depth" at 0.75 (12.25) shows 12.24 and reads back as
// 12.239999999999998, and "Gate" just above 0.09 shows 0.09, which reads as
// 0.09000000000000002.
TEST_F(ParameterText, textsOfNormalisedValuesReadBackAtMostAHundredthBelow) {
  std::mt19937_64 rng(0x4772697421ull);
  std::vector<double> values = {0.0, 1.0};
  // The hundredths and their neighbours, where truncation bites.
  for (int k = 0; k <= 100; ++k) {
    const double v = k / 100.0;
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 1.0));
  }
  for (int i = 0; i < 20000; ++i) values.push_back((double)(rng() >> 11) * 0x1.0p-53);

  TCharToDProc parse = exportedTCharToD();
  for (ParamID id : kParameterIds) {
    SCOPED_TRACE(parameterName(id));
    for (double x : values) {
      String128 units{};
      ASSERT_EQ(ec->lpVtbl->getParamStringByValue(ec, id, x, units), kResultOk);
      const std::string shown = ascii(units);
      ASSERT_TRUE(hasTextForm(shown)) << "normalised " << x;

      const double plain = ec->lpVtbl->normalizedParamToPlain(ec, id, x);
      const double number = numberOf(units);
      const double lowest = std::nextafter(plain - 0.01, -kInf);
      const double highest = std::nextafter(plain, kInf);
      ASSERT_TRUE(number >= lowest && number <= highest)
          << "normalised " << x << ": plain " << plain << " shows \"" << shown << "\", read "
          << number;

      // The parameter's own reading is that number, mapped back.
      double readBack = -1.0;
      ASSERT_EQ(ec->lpVtbl->getParamValueByString(ec, id, units, &readBack), kResultOk);
      ASSERT_TRUE(sameDouble(readBack, ec->lpVtbl->plainParamToNormalized(ec, id, number)))
          << "\"" << shown << "\"";
      if (parse) {
        double exported = -1.0;
        parse(units, &exported);
        ASSERT_TRUE(sameDouble(exported, number)) << "\"" << shown << "\"";
      }
    }
  }
}

}  // namespace
