// SPDX-License-Identifier: MIT
// parameters.h: the parameters as VST 3 speaks of them: the standard's
// ParameterInfo records, built from the core's rows at compile time (UTF-8
// titles to UTF-16, the kind to a step count), and the value texts.
//
//   ParameterInfo info;
//   parameterInfoToVst3(row, &info);        // what getParameterInfo answers
//   TChar text[128];
//   textFromPlainValue(plain, text);        // "[-]digits.dd", truncated
//   double typed = textToPlainValue(u"8.5");  // "[-]digits[.digits]"
//
// The rows, the mapping and the constraint are the core's
// (core/parameters.h), and so is the digit arithmetic of the texts
// (core/parameter_text.h); here they meet VST 3's String128 of TChar units.
// All of it is pure and constant. [any-thread]
#ifndef GRIT_VST3_PARAMETERS_H
#define GRIT_VST3_PARAMETERS_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "core/parameter_text.h"
#include "core/parameters.h"
#include "vst3/vst3_abi.h"

// ---------------------------------------------------------------------------
// The records, built from the core's rows by the compiler
// ---------------------------------------------------------------------------

// Decodes the UTF-8 text s into UTF-16 units (a surrogate pair above
// U+FFFF) in a whole String128: the text, a zero, then zeros to the end.
// False for a text that is not UTF-8 (a stray or missing continuation
// byte, an overlong form, a surrogate, a code point above U+10FFFF) or that
// needs more than 127 units.
static constexpr bool vst3String128FromUtf8(const char *s, TChar *out) {
  int at = 0;
  for (int i = 0; i < 128; ++i) out[i] = 0;
  while (*s) {
    const uint8_t lead = (uint8_t)*s++;
    const int more = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (more < 0 || lead >= 0xF8) return false;
    uint32_t c = more == 0 ? lead : lead & (0x3Fu >> more);
    for (int k = 0; k < more; ++k) {
      const uint8_t next = (uint8_t)*s;
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3Fu);
      ++s;
    }
    const uint32_t least = more == 0 ? 0 : more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      if (at + 2 > 127) return false;
      out[at++] = (TChar)(0xD800 + ((c - 0x10000) >> 10));
      out[at++] = (TChar)(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      if (at + 1 > 127) return false;
      out[at++] = (TChar)c;
    }
  }
  return true;
}

// The standard's record of a row. Every parameter can be automated, none is
// read-only, and all of them sit in the root unit (0).
static constexpr ParameterInfo vst3ParameterInfoOf(uint32_t index) {
  const ParameterRow &row = parameterRows[index];
  ParameterInfo info{};
  info.id = row.id;
  vst3String128FromUtf8(row.title, info.title);
  vst3String128FromUtf8(row.shortTitle, info.shortTitle);
  vst3String128FromUtf8(row.units, info.units);
  info.stepCount = parameterStepCount(index);
  info.defaultNormalizedValue = parameterDefaultNormalized(index);
  info.unitId = kRootUnitId;
  info.flags = kCanAutomate;
  return info;
}

static constexpr bool vst3ParameterTextsFit(uint32_t index) {
  const ParameterRow &row = parameterRows[index];
  TChar unused[128] = {};
  return vst3String128FromUtf8(row.title, unused) &&
         vst3String128FromUtf8(row.shortTitle, unused) &&
         vst3String128FromUtf8(row.units, unused);
}
static_assert(parameterRowsHold(vst3ParameterTextsFit),
              "every row's texts are UTF-8 that fits a String128");

// What getParameterInfo answers, row for row with the core's table.
struct Vst3ParameterInfoTable {
  ParameterInfo rows[kParameterCount];
  constexpr const ParameterInfo &operator[](uint32_t index) const { return rows[index]; }
};
static constexpr Vst3ParameterInfoTable parameterInfo = [] {
  Vst3ParameterInfoTable table{};
  for (uint32_t i = 0; i < kParameterCount; ++i) table.rows[i] = vst3ParameterInfoOf(i);
  return table;
}();

// The record of a row, into the host's: every field, every unit of every
// text (the host's padding bytes stay as they were).
static inline void parameterInfoToVst3(uint32_t index, ParameterInfo *info) {
  const ParameterInfo *row = &parameterInfo.rows[index];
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
// Texts: the core's digit arithmetic (core/parameter_text.h) on TChar units
// ---------------------------------------------------------------------------

enum : int { kString128Units = (int)(sizeof(String128) / sizeof(TChar)) };
static_assert((int)kString128Units == (int)kValueTextUnits, "a value text is one String128");

// Writes the plain value v as "[-]digits.dd" into a String128, the decimals
// truncated.
static inline void textFromPlainValue(double v, TChar *string) { parameterTextFromPlain(v, string); }

// Reads "[-]digits[.digits]", never more than one String128.
static inline double textToPlainValue(const TChar *string) { return parameterTextToPlain(string); }

#endif  // GRIT_VST3_PARAMETERS_H
