// parameters.h: the three parameters, their value mapping and their texts.
//
//   uint32_t row;
//   if (parameterIndexFromId(id, &row)) {
//     double plain = parameterConstrainPlain(row, parameterNormalizedToPlain(row, x));
//     double back = parameterPlainToNormalized(row, plain);
//     TChar text[128];
//     textFromPlainValue(plain, text);           // "[-]digits.dd", truncated
//     double typed = textToPlainValue(u"8.5");  // "[-]digits[.digits]"
//   }
//
// The two tables are the one place a parameter fact lives: parameterInfo is
// what the host is told, parameterData how a value maps and constrains, row
// for row. Everything else (the processor's routing, the saved state, the
// controller, the tests and tools) reads them. Adding a parameter means a row
// in each table and a case in the processor's routing to the stage it drives.
//
// Plain values are a parameter in its own unit (percent, bits, amplitude);
// normalised values are the host's 0..1. All of it is 64-bit arithmetic, pure
// and constant: any thread may call any of it at any time. Texts are built and
// read with fixed digit arithmetic, never with the C library's formatting or
// parsing, so they depend on no locale and are the same on every platform.
#ifndef GRIT_VST3_PARAMETERS_H
#define GRIT_VST3_PARAMETERS_H

#include <math.h>
#include <stdint.h>

#include "crmath/crmath.h"
#include "vst3/vst3_abi.h"

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

enum : uint32_t { kParameterCount = 3 };

// Flags of a parameterData row. The two two-state bits have the same effect.
enum : uint32_t {
  parameterFlagTwoStateA = 1,
  parameterFlagTwoStateB = 2,
  parameterFlagInteger = 4,
  parameterFlagExponential = 8,
};

// Which effect setting a row drives; also the row's position in the tables.
enum : uint64_t {
  parameterIndexSampleRateRatio = 0,
  parameterIndexBitDepth = 1,
  parameterIndexGate = 2,
};

struct ParameterData {
  uint64_t index;  // the effect setting the row drives
  double min;
  double max;
  double def;
  uint32_t flags;
  double mapK;  // ln(max / min) for exponential rows, else 0
};

// What the host is told. The unused units of every text stay zero.
static constexpr ParameterInfo parameterInfo[kParameterCount] = {
    // id         title                 shortTitle    units  steps default unit flags
    {0x578B9161, u"Sample rate ratio", u"SR ratio",  u"%",  0,    1.0,    0,   kCanAutomate},
    {0x3B057B10, u"Bit depth",         u"Bit depth", u"",   15,   1.0,    0,   kCanAutomate},
    {0x179BE1CB, u"Gate",              u"Gate",      u"",   0,    0.0,    0,   kCanAutomate},
};

// How each parameter maps and constrains, row for row with parameterInfo.
// 4.605170185988092 is the double nearest ln 100.
static constexpr ParameterData parameterData[kParameterCount] = {
    // index                         min  max    def    flags                     mapK
    {parameterIndexSampleRateRatio, 1.0, 100.0, 100.0, parameterFlagExponential, 4.605170185988092},
    {parameterIndexBitDepth,        1.0, 16.0,  16.0,  parameterFlagInteger,      0.0},
    {parameterIndexGate,            0.0, 1.0,   0.0,   0,                         0.0},
};

// ---------------------------------------------------------------------------
// What the tables keep true of each other, checked by the compiler. The two
// invariants that need a logarithm (mapK = ln(max / min), and the default's
// normalised value on an exponential row) are checked by the parameter tests.
// ---------------------------------------------------------------------------

static constexpr bool parameterRowIsTwoState(uint32_t i) {
  return (parameterData[i].flags & (parameterFlagTwoStateA | parameterFlagTwoStateB)) != 0;
}
static constexpr bool parameterRowIsInteger(uint32_t i) {
  return !parameterRowIsTwoState(i) && (parameterData[i].flags & parameterFlagInteger) != 0;
}

static constexpr bool parameterTablesHold(bool (*rule)(uint32_t)) {
  for (uint32_t i = 0; i < kParameterCount; ++i)
    if (!rule(i)) return false;
  return true;
}

static_assert(parameterTablesHold([](uint32_t i) { return parameterData[i].index == i; }),
              "a row's index is its position in the tables");
static_assert(parameterTablesHold([](uint32_t i) {
                const ParameterData &row = parameterData[i];
                return parameterInfo[i].stepCount ==
                       (parameterRowIsInteger(i) ? (int32)(row.max - row.min) : 0);
              }),
              "stepCount is max - min on a whole-number row and 0 elsewhere");
static_assert(parameterTablesHold([](uint32_t i) {
                const ParameterData &row = parameterData[i];
                if (row.flags & parameterFlagExponential) return row.min > 0.0 && row.mapK > 0.0;
                return row.mapK == 0.0 && parameterInfo[i].defaultNormalizedValue ==
                                              (row.def - row.min) / (row.max - row.min);
              }),
              "an exponential row has min > 0; a linear row has mapK 0 and the default's "
              "normalised value");
static_assert(parameterTablesHold([](uint32_t i) {
                const ParameterData &row = parameterData[i];
                return row.min <= row.def && row.def <= row.max;
              }),
              "every default lies in its row's range");
static_assert(parameterTablesHold([](uint32_t i) {
                for (uint32_t j = 0; j < i; ++j)
                  if (parameterInfo[j].id == parameterInfo[i].id) return false;
                return true;
              }),
              "every parameter id is its own");

// ---------------------------------------------------------------------------
// The four operations
// ---------------------------------------------------------------------------

// Finds the row of a parameter id; false for an id that is not one of ours.
static inline bool parameterIndexFromId(ParamID id, uint32_t *index) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (parameterInfo[i].id == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Normalised (0..1) to plain, without rounding or clamping.
static inline double parameterNormalizedToPlain(uint32_t index, double normalized) {
  const ParameterData *row = &parameterData[index];
  if (row->flags & parameterFlagExponential) return row->min * crExp(row->mapK * normalized);
  return (row->max - row->min) * normalized + row->min;
}

// Plain to normalised, without clamping. A plain value of 0 or below on the
// exponential row gives what the logarithm gives (-inf or NaN).
static inline double parameterPlainToNormalized(uint32_t index, double plain) {
  const ParameterData *row = &parameterData[index];
  if (row->flags & parameterFlagExponential) return crLog(plain / row->min) / row->mapK;
  return (plain - row->min) / (row->max - row->min);
}

// Any plain value to one the parameter can take: two-state or whole-number
// rule first, then the clamp.
static inline double parameterConstrainPlain(uint32_t index, double plain) {
  const ParameterData *row = &parameterData[index];
  double v = plain;
  if (parameterRowIsTwoState(index)) {
    v = v >= 0.5 ? 1.0 : 0.0;  // a NaN compares false and becomes 0
  } else if (parameterRowIsInteger(index)) {
    // Halves round away from zero through a 32-bit integer. Magnitudes of
    // 2^31 - 1 and more (and NaN) would overflow that conversion; they are
    // far outside every row's range, so the clamp below decides them alone.
    if (fabs(v) < 2147483647.0) v = (double)(int32_t)(v + (v >= 0.0 ? 0.5 : -0.5));
  }
  // A NaN carries no value at all: it falls back to the default, so nothing
  // undefined ever reaches the signal stages or the saved state.
  if (v != v) return row->def;
  if (v < row->min) return row->min;
  if (v > row->max) return row->max;
  return v;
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
