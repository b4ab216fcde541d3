// SPDX-License-Identifier: MIT
// parameters.h: the three parameters and their value mapping, for every
// plug-in format the module is built as.
//
//   uint32_t row;
//   if (parameterIndexFromId(id, &row)) {
//     double plain = parameterConstrainPlain(row, parameterNormalizedToPlain(row, x));
//     double back = parameterPlainToNormalized(row, plain);
//     const char *title = parameterRows[row].title;  // UTF-8
//   }
//
// parameterRows is the one place a parameter's facts live: its identity, its
// names in UTF-8, its range, its default and its kind. Everything else
// follows from a row and is derived here (the step count, the default's
// normalised value, the exponential mapping's constant) or by each binding
// from the row, at compile time: vst3/parameters.h builds its records and
// their texts, lv2/lv2_turtle.cpp writes its ports.
//
// Adding a parameter, the whole walk:
//   1. here: kParameterCount, a parameterIndex* name and a row;
//   2. core/plugin_core.h: the stage field the row drives, in pluginDriveStage
//      (and the field itself in dsp/, if the stage is new);
//   3. core/state.h: the state grows by 4 bytes, which trips the size check
//      there on purpose: raise it, since every saved state changes format;
//   4. tests/support/parameter_ids.h: a named id for the tests, and the
//      Settings record of tests/processor/processor_test_support.h (three
//      plain values, which the processor and LV2 suites pass around);
//   5. the deliberate pins, which must fail and be rewritten: the mapping
//      and default pins of tests/module/parameters_test.cpp, the texts of
//      tests/controller, the 12-byte states of tests/processor/state_test.cpp
//      and tests/grit-host/preset_test.cpp, and the golden hashes of
//      tests/processor/golden_render_test.cpp (these stay as they are when
//      the new parameter's default leaves the signal unchanged);
//   6. presets/factory-presets.txt: a column, if the presets set it.
// Every format's description, its presets and the fuzzers follow the row
// by themselves.
//
// Plain values are a parameter in its own unit (percent, bits, amplitude);
// normalised values are a host's 0..1. All of it is 64-bit arithmetic, pure
// and constant. [any-thread]
#ifndef GRIT_CORE_PARAMETERS_H
#define GRIT_CORE_PARAMETERS_H

#include <math.h>
#include <stdint.h>

#include "crmath/crmath.h"

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

enum : uint32_t { kParameterCount = 3 };

// Which effect setting a row drives; also the row's position in the table.
enum : uint32_t {
  parameterIndexSampleRateRatio = 0,
  parameterIndexBitDepth = 1,
  parameterIndexGate = 2,
};

// How normalised values spread over a row's range, and which plain values
// it takes.
enum ParameterKind : uint32_t {
  parameterKindLinear = 0,       // evenly, every value from min to max
  parameterKindExponential = 1,  // evenly in the logarithm (min > 0), every value
  parameterKindStepped = 2,      // evenly, the whole numbers from min to max only
};

struct ParameterRow {
  uint32_t id;             // stable across versions: hosts save automation under it
  const char *title;       // UTF-8, what a host lists
  const char *shortTitle;  // UTF-8, for narrow displays
  const char *units;       // UTF-8, shown after the value; "" for none
  // A C identifier naming the parameter, for formats that address a
  // parameter by name (the LV2 port symbol); never changes once shipped.
  const char *symbol;
  double min;
  double max;
  double def;
  ParameterKind kind;
};

static constexpr ParameterRow parameterRows[kParameterCount] = {
    // id        title                shortTitle   units symbol               min  max    def    kind
    {0x578B9161, "Sample rate ratio", "SR ratio",  "%",  "sample_rate_ratio", 1.0, 100.0, 100.0, parameterKindExponential},
    {0x3B057B10, "Bit depth",         "Bit depth", "",   "bit_depth",         1.0, 16.0,  16.0,  parameterKindStepped},
    {0x179BE1CB, "Gate",              "Gate",      "",   "gate",              0.0, 1.0,   0.0,   parameterKindLinear},
};

// ---------------------------------------------------------------------------
// The natural logarithm at compile time, for the derived constants: a
// double-double evaluation (about 100 bits) rounded once to double, so it
// gives crLog's answer, the double nearest ln x (the parameter tests compare
// the two). Only for x > 0 and finite, which the rows guarantee.
// ---------------------------------------------------------------------------

struct ParameterDoubleDouble {
  double hi, lo;
};

static constexpr ParameterDoubleDouble parameterDdFastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

static constexpr ParameterDoubleDouble parameterDdTwoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's product: the two halves of 26 bits multiply exactly.
static constexpr ParameterDoubleDouble parameterDdTwoProduct(double a, double b) {
  const double split = 134217729.0;  // 2^27 + 1
  const double ca = split * a, cb = split * b;
  const double ah = ca - (ca - a), al = a - ah;
  const double bh = cb - (cb - b), bl = b - bh;
  const double p = a * b;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

static constexpr ParameterDoubleDouble parameterDdAdd(ParameterDoubleDouble a,
                                                      ParameterDoubleDouble b) {
  const ParameterDoubleDouble s = parameterDdTwoSum(a.hi, b.hi);
  return parameterDdFastTwoSum(s.hi, s.lo + a.lo + b.lo);
}

static constexpr ParameterDoubleDouble parameterDdMul(ParameterDoubleDouble a,
                                                      ParameterDoubleDouble b) {
  const ParameterDoubleDouble p = parameterDdTwoProduct(a.hi, b.hi);
  return parameterDdFastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// a / b by long division, three quotient digits.
static constexpr ParameterDoubleDouble parameterDdDiv(ParameterDoubleDouble a,
                                                      ParameterDoubleDouble b) {
  const double q1 = a.hi / b.hi;
  ParameterDoubleDouble r = parameterDdAdd(a, parameterDdMul(b, {-q1, 0.0}));
  const double q2 = r.hi / b.hi;
  r = parameterDdAdd(r, parameterDdMul(b, {-q2, 0.0}));
  const double q3 = r.hi / b.hi;
  return parameterDdAdd(parameterDdFastTwoSum(q1, q2), {q3, 0.0});
}

static constexpr double parameterLogAtCompileTime(double x) {
  // x = m * 2^e with m within [sqrt(1/2), sqrt(2)]: halving and doubling
  // are exact.
  int e = 0;
  while (x > 1.4142135623730951) {
    x *= 0.5;
    ++e;
  }
  while (x < 0.7071067811865476) {
    x *= 2.0;
    --e;
  }
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172; m - 1 is exact.
  const ParameterDoubleDouble s =
      parameterDdDiv({x - 1.0, 0.0}, parameterDdTwoSum(x, 1.0));
  const ParameterDoubleDouble s2 = parameterDdMul(s, s);
  // atanh(s) / s = sum of s^2k / (2k + 1); 30 terms leave under 2^-150.
  ParameterDoubleDouble sum = {0.0, 0.0};
  for (int k = 30; k >= 0; --k)
    sum = parameterDdAdd(parameterDdMul(sum, s2),
                         parameterDdDiv({1.0, 0.0}, {(double)(2 * k + 1), 0.0}));
  const ParameterDoubleDouble lnM = parameterDdMul(parameterDdMul(sum, s), {2.0, 0.0});
  // ln 2 to 106 bits.
  const ParameterDoubleDouble ln2 = {0.6931471805599453, 2.3190468138462996e-17};
  const ParameterDoubleDouble lnX = parameterDdAdd(parameterDdMul(ln2, {(double)e, 0.0}), lnM);
  return lnX.hi + lnX.lo;
}

// ---------------------------------------------------------------------------
// What follows from a row
// ---------------------------------------------------------------------------

static constexpr bool parameterRowIsStepped(uint32_t index) {
  return parameterRows[index].kind == parameterKindStepped;
}

static constexpr bool parameterRowIsExponential(uint32_t index) {
  return parameterRows[index].kind == parameterKindExponential;
}

// The number of steps between min and max on a stepped row (a row of 16
// whole values has 15); 0 on a continuous one.
static constexpr int32_t parameterStepCount(uint32_t index) {
  const ParameterRow &row = parameterRows[index];
  return parameterRowIsStepped(index) ? (int32_t)(row.max - row.min) : 0;
}

// The two constants of a row that need a logarithm, worked out once by the
// compiler, so that no mapping call evaluates one.
struct ParameterLogConstants {
  double mapK[kParameterCount];               // ln(max / min) on an exponential row, else 0
  double defaultNormalized[kParameterCount];  // parameterPlainToNormalized of the default
};
static constexpr ParameterLogConstants parameterLogConstants = [] {
  ParameterLogConstants c{};
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    const ParameterRow &row = parameterRows[i];
    if (parameterRowIsExponential(i)) {
      c.mapK[i] = parameterLogAtCompileTime(row.max / row.min);
      c.defaultNormalized[i] = parameterLogAtCompileTime(row.def / row.min) / c.mapK[i];
    } else {
      c.mapK[i] = 0.0;
      c.defaultNormalized[i] = (row.def - row.min) / (row.max - row.min);
    }
  }
  return c;
}();

// The exponential mapping's constant, ln(max / min); 0 on the other rows.
// (For "Sample rate ratio" it is 4.605170185988092, the double nearest ln 100.)
static constexpr double parameterMapK(uint32_t index) { return parameterLogConstants.mapK[index]; }

// parameterPlainToNormalized of the row's default.
static constexpr double parameterDefaultNormalized(uint32_t index) {
  return parameterLogConstants.defaultNormalized[index];
}

// ---------------------------------------------------------------------------
// What the rows keep true, checked by the compiler
// ---------------------------------------------------------------------------

static constexpr bool parameterRowsHold(bool (*rule)(uint32_t)) {
  for (uint32_t i = 0; i < kParameterCount; ++i)
    if (!rule(i)) return false;
  return true;
}

static constexpr bool parameterSymbolIsIdentifier(const char *s) {
  if (!s || !((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || *s == '_')) return false;
  for (; *s; ++s)
    if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') ||
          *s == '_'))
      return false;
  return true;
}

static constexpr bool parameterTextsDiffer(const char *a, const char *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a != *b;
}

static_assert(parameterRowsHold([](uint32_t i) {
                const ParameterRow &row = parameterRows[i];
                return row.min < row.max && row.min <= row.def && row.def <= row.max;
              }),
              "every row has a range, and its default lies in it");
static_assert(parameterRowsHold([](uint32_t i) {
                const ParameterRow &row = parameterRows[i];
                if (row.kind == parameterKindExponential) return row.min > 0.0;
                if (row.kind == parameterKindStepped)
                  return row.min == (double)(int32_t)row.min &&
                         row.max == (double)(int32_t)row.max &&
                         row.def == (double)(int32_t)row.def;
                return row.kind == parameterKindLinear;
              }),
              "an exponential row starts above 0; a stepped row's range and default are "
              "whole numbers; every row has one of the three kinds");
static_assert(parameterRowsHold([](uint32_t i) {
                for (uint32_t j = 0; j < i; ++j)
                  if (parameterRows[j].id == parameterRows[i].id) return false;
                return true;
              }),
              "every parameter id is its own");
static_assert(parameterRowsHold([](uint32_t i) {
                const ParameterRow &row = parameterRows[i];
                return row.title && row.shortTitle && row.units && *row.title && *row.shortTitle;
              }),
              "every row has a title and a short title, and units (perhaps empty)");
static_assert(parameterRowsHold([](uint32_t i) {
                if (!parameterSymbolIsIdentifier(parameterRows[i].symbol)) return false;
                for (uint32_t j = 0; j < i; ++j)
                  if (!parameterTextsDiffer(parameterRows[j].symbol, parameterRows[i].symbol))
                    return false;
                return true;
              }),
              "every symbol is a C identifier of its own");
static_assert(parameterMapK(parameterIndexSampleRateRatio) == 4.605170185988092 &&
                  parameterDefaultNormalized(parameterIndexSampleRateRatio) == 1.0,
              "the compile-time logarithm gives today's constants");

// ---------------------------------------------------------------------------
// The four operations
// ---------------------------------------------------------------------------

// Finds the row of a parameter id; false for an id that is not one of ours.
static inline bool parameterIndexFromId(uint32_t id, uint32_t *index) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (parameterRows[i].id == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Normalised (0..1) to plain, without rounding or clamping.
static inline double parameterNormalizedToPlain(uint32_t index, double normalized) {
  const ParameterRow *row = &parameterRows[index];
  if (parameterRowIsExponential(index)) return row->min * crExp(parameterMapK(index) * normalized);
  return (row->max - row->min) * normalized + row->min;
}

// Plain to normalised, without clamping. A plain value of 0 or below on an
// exponential row gives what the logarithm gives (-inf or NaN).
static inline double parameterPlainToNormalized(uint32_t index, double plain) {
  const ParameterRow *row = &parameterRows[index];
  if (parameterRowIsExponential(index)) return crLog(plain / row->min) / parameterMapK(index);
  return (plain - row->min) / (row->max - row->min);
}

// Any plain value to one the parameter can take: a stepped row's whole
// number first, then the clamp.
static inline double parameterConstrainPlain(uint32_t index, double plain) {
  const ParameterRow *row = &parameterRows[index];
  double v = plain;
  if (parameterRowIsStepped(index)) {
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

#endif  // GRIT_CORE_PARAMETERS_H
