// SPDX-License-Identifier: MIT
// Fuzzes the parameter texts: TCharToD and getParamValueByString with any
// UTF-16 text, getParamStringByValue with any 64-bit pattern as the value.
//
// Input: one byte that picks the parameter id, eight bytes of value, two
// bytes of filler, then UTF-16 units (little-endian). The text buffer is a
// String128 of exactly 128 units on the heap: the units from the input, and
// the filler after them, which need not be a terminator, so that a text of
// 128 digits without one is as likely as a short one. AddressSanitizer sees
// any read past the 128 units.
//
// The promises: every call returns; the parser reads no more than 128 units
// and gives what the digit rule gives; the value-to-text writes a text of the
// fixed form, zero-terminated within the 128 units and nothing after the
// terminator; an unknown id gets kResultFalse and nothing is written.

#include <memory>

#include "fuzz/fuzz_support.h"

using namespace grit::fuzz;

namespace {

constexpr int kUnits = 128;
constexpr TChar kUntouched = 0xFFFF;  // not a unit the module ever writes

// The digit rule, written out on its own: an optional "-", digits, an
// optional "." and digits, within 128 units.
double referenceParse(const TChar *s) {
  int i = 0;
  const bool negative = s[0] == '-';
  if (negative) ++i;
  double v = 0.0;
  for (; i < kUnits && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10.0 + (double)(s[i] - '0');
  if (i < kUnits && s[i] == '.') {
    double f = 1.0;
    for (++i; i < kUnits && s[i] >= '0' && s[i] <= '9'; ++i) {
      f = f * 0.1;
      v = v + (double)(s[i] - '0') * f;
    }
  }
  return negative ? -v : v;
}

bool isDigit(TChar c) { return c >= '0' && c <= '9'; }

bool textIs(const TChar *s, const char *ascii) {
  for (; *ascii; ++s, ++ascii)
    if (*s != (TChar)*ascii) return false;
  return *s == 0;
}

// "[-]digits.dd", or "nan", "inf", "-inf"; returns the terminator's index.
int checkTextForm(const TChar *s) {
  int end = 0;
  while (end < kUnits && s[end] != 0) ++end;
  FUZZ_CHECK(end < kUnits);  // terminated inside the String128
  for (int i = end + 1; i < kUnits; ++i) FUZZ_CHECK(s[i] == kUntouched);
  if (textIs(s, "nan") || textIs(s, "inf") || textIs(s, "-inf")) return end;
  int i = s[0] == '-' ? 1 : 0;
  const int digitsStart = i;
  while (isDigit(s[i])) ++i;
  FUZZ_CHECK(i > digitsStart);
  FUZZ_CHECK(s[i] == '.' && isDigit(s[i + 1]) && isDigit(s[i + 2]) && i + 3 == end);
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InputReader in{data, size};
  const uint8_t pick = in.u8() % 5;
  const bool known = pick < 3;
  const ParamID id = known ? parameterRows[pick].id : pick == 3 ? in.u32() : parameterRows[0].id ^ 1u;
  const uint64_t valueBits = in.u64();
  const TChar filler = (TChar)in.u16();
  std::unique_ptr<TChar[]> text(new TChar[kUnits]);
  for (int i = 0; i < kUnits; ++i) text[i] = in.empty() ? filler : (TChar)in.u16();
  const std::unique_ptr<TChar[]> original(new TChar[kUnits]);
  std::memcpy(original.get(), text.get(), sizeof(TChar) * kUnits);

  EditController *c = controllerCreate(fuzzModule());
  FUZZ_CHECK(c);
  uint32_t knownRow;
  const bool isKnownId = parameterIndexFromId(id, &knownRow);

  // Text to number.
  double parsed = NAN;
  TCharToD(text.get(), &parsed);
  FUZZ_CHECK(std::isfinite(parsed));
  FUZZ_CHECK(bitsOf(parsed) == bitsOf(referenceParse(text.get())));

  // Text to normalised: the parameter's own mapping of that number.
  double normalized = 12345.0;
  const tresult byString = c->lpVtbl->getParamValueByString(c, id, text.get(), &normalized);
  if (isKnownId) {
    FUZZ_CHECK(byString == kResultOk);
    FUZZ_CHECK(bitsOf(normalized) == bitsOf(c->lpVtbl->plainParamToNormalized(c, id, parsed)));
  } else {
    FUZZ_CHECK(byString == kResultFalse && normalized == 12345.0);
  }
  FUZZ_CHECK(std::memcmp(text.get(), original.get(), sizeof(TChar) * kUnits) == 0);

  // Normalised to text, for any bit pattern.
  std::unique_ptr<TChar[]> shown(new TChar[kUnits]);
  for (int i = 0; i < kUnits; ++i) shown[i] = kUntouched;
  const double value = doubleFromBits(valueBits);
  const tresult byValue = c->lpVtbl->getParamStringByValue(c, id, value, shown.get());
  if (!isKnownId) {
    FUZZ_CHECK(byValue == kResultFalse);
    for (int i = 0; i < kUnits; ++i) FUZZ_CHECK(shown[i] == kUntouched);
  } else {
    FUZZ_CHECK(byValue == kResultOk);
    checkTextForm(shown.get());
    // Where the digits are exact enough to judge, the text is the plain
    // value with its decimals cut (not rounded) to hundredths.
    const double plain = c->lpVtbl->normalizedParamToPlain(c, id, value);
    if (std::isfinite(plain) && std::fabs(plain) < 1e6) {
      double back;
      TCharToD(shown.get(), &back);
      const double cut = std::fabs(plain) - std::fabs(back);
      FUZZ_CHECK(cut > -1e-9 && cut < 0.02);
      FUZZ_CHECK(std::signbit(back) == (plain < 0.0) || back == 0.0);
    }
  }

  release(c);
  return 0;
}
