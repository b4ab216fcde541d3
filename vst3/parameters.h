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
