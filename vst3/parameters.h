// SPDX-License-Identifier: MIT
// parameters.h: the parameters as VST 3 speaks of them: the standard's
// ParameterInfo records built from the core's table, and the value texts.
//
//   ParameterInfo info;
//   parameterInfoToVst3(row, &info);        // what getParameterInfo answers
//   TChar text[128];
//   textFromPlainValue(plain, text);        // "[-]digits.dd", truncated
//   double typed = textToPlainValue(u"8.5");  // "[-]digits[.digits]"
//
// The table, the mapping and the constraint are the core's
// (core/parameters.h); the texts live here because they are VST 3's
// String128 answers (an LV2 host formats port values itself). Texts are built
// and read with fixed digit arithmetic, never with the C library's formatting
// or parsing, so they depend on no locale and are the same on every platform.
// All of it is pure and constant. [any-thread]
#ifndef GRIT_VST3_PARAMETERS_H
#define GRIT_VST3_PARAMETERS_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/parameters.h"
#include "vst3/vst3_abi.h"

static_assert((int32_t)parameterInfoCanAutomate == (int32_t)kCanAutomate &&
                  (int32_t)parameterInfoIsReadOnly == (int32_t)kIsReadOnly,
              "the core's parameter flags are the standard's");
static_assert(sizeof parameterInfo[0].title == sizeof(String128) &&
                  sizeof parameterInfo[0].shortTitle == sizeof(String128) &&
                  sizeof parameterInfo[0].units == sizeof(String128),
              "the core's texts are whole String128 arrays");

// The standard's record of a row: every field, every unit of every text.
static inline void parameterInfoToVst3(uint32_t index, ParameterInfo *info) {
  const ParameterDescription *row = &parameterInfo[index];
  info->id = row->id;
  memcpy(info->title, row->title, sizeof info->title);
  memcpy(info->shortTitle, row->shortTitle, sizeof info->shortTitle);
  memcpy(info->units, row->units, sizeof info->units);
  info->stepCount = row->stepCount;
  info->defaultNormalizedValue = row->defaultNormalizedValue;
  info->unitId = row->unitId;
  info->flags = row->flags;
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

enum : int { kString128Units = (int)(sizeof(String128) / sizeof(TChar)) };

// A text may hold 127 units and its terminator: a sign, the integer digits, the
// point and two decimals leave room for 123 integer digits.
enum : int { kMaxIntegerDigits = kString128Units - 5 };

static inline TChar *textPut(TChar *out, const char *ascii) {
  while (*ascii) *out++ = (TChar)*ascii++;
  return out;
}

// The digit of q = v / p truncated toward zero. Rounding in the divisions can
// push q a hair past 9 or below 0 far outside the parameter ranges; the digit
// is kept in 0..9 so that only digits are ever written.
static inline int textDigit(double q) {
  if (!(q > 0.0)) return 0;
  if (q >= 9.0) return 9;
  return (int)q;
}

// Writes the plain value v as "[-]digits.dd" into a String128, the decimals
// truncated. Non-finite values read "nan", "inf" or "-inf"; a finite value
// whose integer part needs more than kMaxIntegerDigits digits shows as that
// many nines, so the text always fits.
static inline void textFromPlainValue(double v, TChar *string) {
  TChar *out = string;
  if (v != v) {
    *textPut(out, "nan") = 0;
    return;
  }
  if (v < 0.0) {
    *out++ = '-';
    v = -v;
  }
  if (v == HUGE_VAL) {
    *textPut(out, "inf") = 0;
    return;
  }
  if (v < 1.0) {
    *out++ = '0';
  } else {
    // p becomes the first power of ten above v, one digit per step.
    double p = 1.0;
    int digits = 0;
    while (v >= p && digits <= kMaxIntegerDigits) {
      p *= 10.0;
      ++digits;
    }
    if (digits > kMaxIntegerDigits) {
      for (int i = 0; i < kMaxIntegerDigits; ++i) *out++ = '9';
      *textPut(out, ".99") = 0;
      return;
    }
    p *= 0.1;
    while (p >= 1.0) {
      const int d = textDigit(v / p);
      *out++ = (TChar)('0' + d);
      v = v - d * p;
      p = p * 0.1;
    }
  }
  *out++ = '.';
  const int tenths = textDigit(v / 0.1);
  *out++ = (TChar)('0' + tenths);
  v = v - tenths * 0.1;
  // The divisor is the double product 0.1 * 0.1, not the double nearest 0.01.
  const double hundredth = 0.1 * 0.1;
  *out++ = (TChar)('0' + textDigit(v / hundredth));
  *out = 0;
}

static inline bool textIsDigit(TChar c) { return c >= '0' && c <= '9'; }

// Reads "[-]digits[.digits]" and stops at the first unit that does not fit.
// It never reads more than one String128 (128 units), terminator or not: a
// host text without a terminator ends there. No digits read as 0, a lone "-"
// as -0, and a null string as the empty text.
static inline double textToPlainValue(const TChar *string) {
  double v = 0.0;
  bool negative = false;
  if (string) {
    const TChar *end = string + kString128Units;
    const TChar *s = string;
    if (*s == '-') {
      negative = true;
      ++s;
    }
    for (; s < end && textIsDigit(*s); ++s) v = v * 10.0 + (double)(*s - '0');
    if (s < end && *s == '.') {
      double f = 1.0;
      for (++s; s < end && textIsDigit(*s); ++s) {
        f = f * 0.1;
        v = v + (double)(*s - '0') * f;
      }
    }
  }
  return negative ? -v : v;
}

#endif  // GRIT_VST3_PARAMETERS_H
