// SPDX-License-Identifier: MIT
// parameters.h: the three parameters and their value mapping, for every
// plug-in format the module is built as.
//
//   uint32_t row;
//   if (parameterIndexFromId(id, &row)) {
//     double plain = parameterConstrainPlain(row, parameterNormalizedToPlain(row, x));
//     double back = parameterPlainToNormalized(row, plain);
//   }
//
// The two tables are the one place a parameter fact lives: parameterInfo is
// what a host is told (title, unit, default, identity), parameterData how a
// value maps and constrains, row for row. The bindings translate parameterInfo
// into their format's records (vst3/ into ParameterInfo, lv2/ into the
// generated Turtle), and everything else reads the tables.
//
// Adding a parameter, the whole walk:
//   1. here: kParameterCount, a parameterIndex* name, a row in each table;
//   2. core/plugin_core.h: the stage field the row drives, in pluginDriveStage
//      (and the field itself in dsp/, if the stage is new);
//   3. core/state.h: the state grows by 4 bytes, which trips the size check
//      there on purpose: raise it, since every saved state changes format;
//   4. fuzz/fuzz_support.h: a row in kParameters;
//   5. tests/support/parameter_ids.h: a named id for the tests, and the
//      Settings record of tests/processor/processor_test_support.h (three
//      plain values, which the processor and LV2 suites pass around);
//   6. the deliberate pins, which must fail and be rewritten: the mapping
//      and default pins of tests/module/parameters_test.cpp, the texts of
//      tests/controller, the 12-byte states of tests/processor/state_test.cpp
//      and tests/grit-host/preset_test.cpp, and the golden hashes of
//      tests/processor/golden_render_test.cpp (these stay as they are when
//      the new parameter's default leaves the signal unchanged);
//   7. presets/factory-presets.txt: a column, if the presets set it.
// The LV2 description, its presets and port indices follow the table at
// build time (lv2/lv2_turtle.cpp); the VST 3 answers follow it at run time.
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
// The tables
// ---------------------------------------------------------------------------

enum : uint32_t { kParameterCount = 3 };

// Flags of a parameterInfo row, as a host sees the parameter. The values are
// the VST 3 standard's own (vst3/ checks that), so that its records copy them.
enum : int32_t {
  parameterInfoCanAutomate = 1,
  parameterInfoIsReadOnly = 2,  // an output: never set by a host, never saved
};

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

// What a host is told of a parameter. The texts are UTF-16 in whole 128-unit
// arrays (the unused units stay zero), so a binding hands them on unchanged.
enum : uint32_t { kParameterTextUnits = 128 };
struct ParameterDescription {
  uint32_t id;  // stable across versions: hosts save automation under it
  char16_t title[kParameterTextUnits];
  char16_t shortTitle[kParameterTextUnits];
  char16_t units[kParameterTextUnits];
  int32_t stepCount;              // max - min on a whole-number row, else 0 (continuous)
  double defaultNormalizedValue;  // parameterPlainToNormalized of the row's default
  int32_t unitId;                 // the group the parameter is listed in; 0, the root
  int32_t flags;                  // parameterInfo* bits
  // A C identifier naming the parameter, for formats that address a
  // parameter by name (the LV2 port symbol); never changes once shipped.
  const char *symbol;
};

struct ParameterData {
  uint64_t index;  // the effect setting the row drives
  double min;
  double max;
  double def;
  uint32_t flags;
  double mapK;  // ln(max / min) for exponential rows, else 0
};

static constexpr ParameterDescription parameterInfo[kParameterCount] = {
    // id         title                 shortTitle    units  steps default unit flags                     symbol
    {0x578B9161, u"Sample rate ratio", u"SR ratio",  u"%",  0,    1.0,    0,   parameterInfoCanAutomate, "sample_rate_ratio"},
    {0x3B057B10, u"Bit depth",         u"Bit depth", u"",   15,   1.0,    0,   parameterInfoCanAutomate, "bit_depth"},
    {0x179BE1CB, u"Gate",              u"Gate",      u"",   0,    0.0,    0,   parameterInfoCanAutomate, "gate"},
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

static constexpr bool parameterSymbolIsIdentifier(const char *s) {
  if (!s || !((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || *s == '_')) return false;
  for (; *s; ++s)
    if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') ||
          *s == '_'))
      return false;
  return true;
}

static constexpr bool parameterSymbolsDiffer(const char *a, const char *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a != *b;
}

static_assert(parameterTablesHold([](uint32_t i) { return parameterData[i].index == i; }),
              "a row's index is its position in the tables");
static_assert(parameterTablesHold([](uint32_t i) {
                const ParameterData &row = parameterData[i];
                return parameterInfo[i].stepCount ==
                       (parameterRowIsInteger(i) ? (int32_t)(row.max - row.min) : 0);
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
static_assert(parameterTablesHold([](uint32_t i) {
                if (!parameterSymbolIsIdentifier(parameterInfo[i].symbol)) return false;
                for (uint32_t j = 0; j < i; ++j)
                  if (!parameterSymbolsDiffer(parameterInfo[j].symbol, parameterInfo[i].symbol))
                    return false;
                return true;
              }),
              "every symbol is a C identifier of its own");

// ---------------------------------------------------------------------------
// The four operations
// ---------------------------------------------------------------------------

// Finds the row of a parameter id; false for an id that is not one of ours.
static inline bool parameterIndexFromId(uint32_t id, uint32_t *index) {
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

#endif  // GRIT_CORE_PARAMETERS_H
