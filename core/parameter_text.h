// SPDX-License-Identifier: MIT
// parameter_text.h: a parameter value as text and back, for every format
// that shows or reads one, in whatever character type the format's texts
// use (vst3/parameters.h wraps it for its controller).
//
//   char text[kValueTextUnits];
//   parameterTextFromPlain(8.5, text);            // "8.50": two decimals, truncated
//   double typed = parameterTextToPlain("8.5");   // "[-]digits[.digits]"
//
// Texts are built and read with fixed digit arithmetic, never with the C
// library's formatting or parsing, so they depend on no locale and are the
// same on every platform and in every format. The character type is the
// caller's (char, char16_t): only the units 0-9, "-" and "." are written or
// read, and each is the same number in every Unicode encoding. Pure and
// constant.
// [any-thread]
#ifndef GRIT_CORE_PARAMETER_TEXT_H
#define GRIT_CORE_PARAMETER_TEXT_H

#include <math.h>
#include <stdint.h>

// A text holds at most 127 units and its terminator: a binding writes it
// into a buffer at least that long, or checks its host's size first
// (vst3/parameters.h asserts its own). The reader never looks past that many
// units either, terminator or not.
enum : int { kValueTextUnits = 128 };

// A sign, the integer digits, the point and two decimals leave room for 123
// integer digits.
enum : int { kValueTextMaxIntegerDigits = kValueTextUnits - 5 };

template <typename Char>
static inline Char *parameterTextPut(Char *out, const char *ascii) {
  while (*ascii) *out++ = (Char)*ascii++;
  return out;
}

// The digit of q = v / p truncated toward zero. Rounding in the divisions can
// push q a hair past 9 or below 0 far outside the parameter ranges; the digit
// is kept in 0..9 so that only digits are ever written.
static inline int parameterTextDigit(double q) {
  if (!(q > 0.0)) return 0;
  if (q >= 9.0) return 9;
  return (int)q;
}

// Writes the plain value v as "[-]digits.dd" into kValueTextUnits units,
// the decimals truncated. Non-finite values read "nan", "inf" or "-inf"; a
// finite value whose integer part needs more than
// kValueTextMaxIntegerDigits digits shows as that many nines, so the text
// always fits.
template <typename Char>
static inline void parameterTextFromPlain(double v, Char *string) {
  Char *out = string;
  if (v != v) {
    *parameterTextPut(out, "nan") = 0;
    return;
  }
  if (v < 0.0) {
    *out++ = '-';
    v = -v;
  }
  if (v == HUGE_VAL) {
    *parameterTextPut(out, "inf") = 0;
    return;
  }
  if (v < 1.0) {
    *out++ = '0';
  } else {
    // p becomes the first power of ten above v, one digit per step.
    double p = 1.0;
    int digits = 0;
    while (v >= p && digits <= kValueTextMaxIntegerDigits) {
      p *= 10.0;
      ++digits;
    }
    if (digits > kValueTextMaxIntegerDigits) {
      for (int i = 0; i < kValueTextMaxIntegerDigits; ++i) *out++ = '9';
      *parameterTextPut(out, ".99") = 0;
      return;
    }
    p *= 0.1;
    while (p >= 1.0) {
      const int d = parameterTextDigit(v / p);
      *out++ = (Char)('0' + d);
      v = v - d * p;
      p = p * 0.1;
    }
  }
  *out++ = '.';
  const int tenths = parameterTextDigit(v / 0.1);
  *out++ = (Char)('0' + tenths);
  v = v - tenths * 0.1;
  // The divisor is the double product 0.1 * 0.1, not the double nearest 0.01.
  const double hundredth = 0.1 * 0.1;
  *out++ = (Char)('0' + parameterTextDigit(v / hundredth));
  *out = 0;
}

template <typename Char>
static inline bool parameterTextIsDigit(Char c) {
  return c >= '0' && c <= '9';
}

// Reads "[-]digits[.digits]" and stops at the first unit that does not fit.
// It never reads more than kValueTextUnits units, terminator or not: a
// host text without a terminator ends there. No digits read as 0, a lone "-"
// as -0, and a null string as the empty text.
template <typename Char>
static inline double parameterTextToPlain(const Char *string) {
  double v = 0.0;
  bool negative = false;
  if (string) {
    const Char *end = string + kValueTextUnits;
    const Char *s = string;
    if (*s == '-') {
      negative = true;
      ++s;
    }
    for (; s < end && parameterTextIsDigit(*s); ++s) v = v * 10.0 + (double)(*s - '0');
    if (s < end && *s == '.') {
      double f = 1.0;
      for (++s; s < end && parameterTextIsDigit(*s); ++s) {
        f = f * 0.1;
        v = v + (double)(*s - '0') * f;
      }
    }
  }
  return negative ? -v : v;
}

#endif  // GRIT_CORE_PARAMETER_TEXT_H
