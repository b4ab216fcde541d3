// SPDX-License-Identifier: MIT
// grit_wasm.cpp: the core as a WebAssembly module for the browser, behind a
// small C interface. One instance is one processor and one controller: the
// page makes one instance per channel, as grit-host runs one processor per
// channel.
//
//   gritReset();                                // defaults, activated
//   gritSetNormalized(row, 0.4666);             // a host's 0..1 value
//   float *block = gritAudioBuffer();           // kGritBlockCapacity samples
//   ...fill block...;  gritProcess(n);          // in place
//   gritText(row, normalized);                  // UTF-8 into gritTextBuffer()
//
// Everything here is the core's (core/plugin_core.h, core/parameters.h,
// core/parameter_text.h): the stages, the mapping, the constraint and the
// texts are the same code the VST 3 and LV2 modules run. What this file adds
// is the floating-point mode. The native modules run each block, and the
// parameter changes mapped inside it, with subnormals flushed to zero on
// input and output of every operation (MXCSR FTZ and DAZ, FPCR.FZ;
// dsp/fp_mode.h); WebAssembly has no such mode. With GRIT_WASM_FLUSH_SUBNORMALS
// (set by web/CMakeLists.txt for everything that ships) the flush is made in
// software at the only places a subnormal can enter the block's arithmetic:
// each input sample and each value a host sets, each read as zero with its
// sign kept, as DAZ reads it, and the value mapping's results written as
// zero, as FTZ writes them. No operation inside the stages can produce a
// subnormal from zero or normal operands (web/README.md has the argument,
// operand by operand), so these flushes give the native bits.
//
// Threads: the page calls an instance from one thread only (the audio
// worklet's, or the main thread for texts).
#include <stdint.h>
#include <string.h>

#include "core/parameter_text.h"
#include "core/parameters.h"
#include "core/plugin_core.h"

#define GRIT_WASM_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

// The largest block one gritProcess call takes; a worklet's render quantum is
// 128 frames.
enum : int32_t { kGritBlockCapacity = 8192 };

// Zero-initialised records with no constructor: nothing runs at start-up.
static pluginCore gritCore;
static float gritAudio[kGritBlockCapacity];
static char gritTextUnits[kValueTextUnits];

// ---------------------------------------------------------------------------
// The software flush
// ---------------------------------------------------------------------------

#if defined(GRIT_WASM_FLUSH_SUBNORMALS)
// A subnormal (biased exponent 0, fraction not 0) becomes a zero of its sign;
// every other value, zeros, NaNs and infinities included, passes unchanged.
static inline float gritFlush(float x) {
  const uint32_t u = fastMathBits(x);
  return (u & 0x7F800000u) == 0u ? fastMathFromBits(u & 0x80000000u) : x;
}
static inline double gritFlush(double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof u);
  if ((u & 0x7FF0000000000000u) != 0u) return x;
  u &= 0x8000000000000000u;
  memcpy(&x, &u, sizeof x);
  return x;
}
#else
static inline float gritFlush(float x) { return x; }
static inline double gritFlush(double x) { return x; }
#endif

// ---------------------------------------------------------------------------
// The parameter table, read in this one place: row facts for the page
// ---------------------------------------------------------------------------

enum : int32_t {
  gritFactMin = 0,
  gritFactMax = 1,
  gritFactDefault = 2,
  gritFactSteps = 3,        // max - min on a whole-number row, else 0
  gritFactExponential = 4,  // 1 for the exponential mapping, else 0
  gritFactDefaultNormalized = 5,
};
static double gritRowFact(uint32_t row, int32_t fact) {
  const ParameterRow *d = &parameterRows[row];
  switch (fact) {
    case gritFactMin: return d->min;
    case gritFactMax: return d->max;
    case gritFactDefault: return d->def;
    case gritFactSteps: return (double)parameterStepCount(row);
    case gritFactExponential: return parameterRowIsExponential(row) ? 1.0 : 0.0;
    case gritFactDefaultNormalized: return parameterDefaultNormalized(row);
    default: return 0.0;
  }
}

enum : int32_t { gritNameTitle = 0, gritNameShortTitle = 1, gritNameUnits = 2, gritNameSymbol = 3 };
// The row's name of that kind (UTF-8, as the table holds it) into the text
// buffer.
static void gritRowName(uint32_t row, int32_t which) {
  const ParameterRow *info = &parameterRows[row];
  const char *name = which == gritNameTitle        ? info->title
                     : which == gritNameShortTitle ? info->shortTitle
                     : which == gritNameUnits      ? info->units
                     : which == gritNameSymbol     ? info->symbol
                                                   : "";
  int32_t i = 0;
  for (; i + 1 < kValueTextUnits && name[i] != 0; ++i) gritTextUnits[i] = name[i];
  gritTextUnits[i] = 0;
}

// ---------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------

static bool gritRowValid(int32_t row) { return row >= 0 && (uint32_t)row < kParameterCount; }

GRIT_WASM_EXPORT(gritParameterCount) int32_t gritParameterCount(void) { return (int32_t)kParameterCount; }
GRIT_WASM_EXPORT(gritBlockCapacity) int32_t gritBlockCapacity(void) { return kGritBlockCapacity; }
GRIT_WASM_EXPORT(gritAudioBuffer) float *gritAudioBuffer(void) { return gritAudio; }
GRIT_WASM_EXPORT(gritTextBuffer) char *gritTextBuffer(void) { return gritTextUnits; }
// 1 when this build flushes subnormals in software, 0 for the test build that
// shows what the flush is for.
GRIT_WASM_EXPORT(gritFlushesSubnormals) int32_t gritFlushesSubnormals(void) {
#if defined(GRIT_WASM_FLUSH_SUBNORMALS)
  return 1;
#else
  return 0;
#endif
}

// What a plug-in does when a host creates and activates it: the defaults,
// the stages afresh.
GRIT_WASM_EXPORT(gritReset) void gritReset(void) {
  pluginCoreReset(&gritCore);
  pluginCoreActivate(&gritCore);
}

// The stages afresh (no held sample), the parameter values kept: a host's
// deactivate and activate, or the page's rewind.
GRIT_WASM_EXPORT(gritActivate) void gritActivate(void) { pluginCoreActivate(&gritCore); }

// A row's fact (gritFact*), NaN for a row or fact that does not exist.
GRIT_WASM_EXPORT(gritParameterFact) double gritParameterFact(int32_t row, int32_t fact) {
  if (!gritRowValid(row) || fact < gritFactMin || fact > gritFactDefaultNormalized) return __builtin_nan("");
  return gritRowFact((uint32_t)row, fact);
}

// A row's title, short title, units or symbol (gritName*) into the text
// buffer; returns its length in bytes, or -1 for a row that does not exist.
GRIT_WASM_EXPORT(gritParameterName) int32_t gritParameterName(int32_t row, int32_t which) {
  gritTextUnits[0] = 0;
  if (!gritRowValid(row)) return -1;
  gritRowName((uint32_t)row, which);
  return (int32_t)strlen(gritTextUnits);
}

// A plain value as the VST 3 processor takes one inside its block: read with
// subnormals as zero, constrained (whole-number rule, clamp, NaN to the
// default), narrowed to the stored float with a subnormal result written as
// zero.
static void gritApplyPlain(uint32_t row, double plain) {
  const double constrained = parameterConstrainPlain(row, gritFlush(plain));
  const float stored = gritFlush((float)constrained);
  // The stored float is a value the row can take, so the core's own
  // constraint hands it back unchanged.
  pluginApplyPlain(&gritCore, row, (double)stored);
}

// A plain value from a host (gritApplyPlain). Returns 0, or -1 for a row
// that does not exist.
GRIT_WASM_EXPORT(gritSetPlain) int32_t gritSetPlain(int32_t row, double plain) {
  if (!gritRowValid(row)) return -1;
  gritApplyPlain((uint32_t)row, plain);
  return 0;
}

// A host's normalised value, mapped as the processor maps a queued point
// (the exponential row through crmath's exp), in the block's mode. Returns
// 0, or -1 for a row that does not exist.
GRIT_WASM_EXPORT(gritSetNormalized) int32_t gritSetNormalized(int32_t row, double normalized) {
  if (!gritRowValid(row)) return -1;
  const double plain = gritFlush(parameterNormalizedToPlain((uint32_t)row, gritFlush(normalized)));
  gritApplyPlain((uint32_t)row, plain);
  return 0;
}

// The stored plain value (what a saved state would hold), NaN for no row.
GRIT_WASM_EXPORT(gritPlain) double gritPlain(int32_t row) {
  if (!gritRowValid(row)) return __builtin_nan("");
  return (double)pluginValueLoad(&gritCore.parameterValues[row]);
}

// The controller's answers, computed as the VST 3 controller computes them
// on its main thread, where no flush applies: the plain and normalised
// mappings, the value a host reads back after setting a normalised value,
// and the texts.
GRIT_WASM_EXPORT(gritNormalizedToPlain) double gritNormalizedToPlain(int32_t row, double normalized) {
  if (!gritRowValid(row)) return normalized;
  return parameterNormalizedToPlain((uint32_t)row, normalized);
}

GRIT_WASM_EXPORT(gritPlainToNormalized) double gritPlainToNormalized(int32_t row, double plain) {
  if (!gritRowValid(row)) return plain;
  return parameterPlainToNormalized((uint32_t)row, plain);
}

// setParamNormalized then getParamNormalized on the controller: the
// constrained plain value's normalised reading.
GRIT_WASM_EXPORT(gritNormalizedReading) double gritNormalizedReading(int32_t row, double normalized) {
  if (!gritRowValid(row)) return 0.0;
  const uint32_t r = (uint32_t)row;
  return parameterPlainToNormalized(r, parameterConstrainPlain(r, parameterNormalizedToPlain(r, normalized)));
}

// The text a host shows for a normalised value, "[-]digits.dd" truncated,
// into the text buffer; returns its length, or -1 for no row.
GRIT_WASM_EXPORT(gritText) int32_t gritText(int32_t row, double normalized) {
  gritTextUnits[0] = 0;
  if (!gritRowValid(row)) return -1;
  parameterTextFromPlain(parameterNormalizedToPlain((uint32_t)row, normalized), gritTextUnits);
  return (int32_t)strlen(gritTextUnits);
}

// The normalised value of the typed text in the text buffer (the page writes
// it there, terminated), not clamped to 0..1: getParamValueByString.
GRIT_WASM_EXPORT(gritValueFromText) double gritValueFromText(int32_t row) {
  if (!gritRowValid(row)) return __builtin_nan("");
  return parameterPlainToNormalized((uint32_t)row, parameterTextToPlain(gritTextUnits));
}

// n samples of the audio buffer through both stages, in place, in the
// block's mode. Returns the samples processed: n, or 0 for n outside
// 0..kGritBlockCapacity, which leaves the buffer and the stages alone.
GRIT_WASM_EXPORT(gritProcess) int32_t gritProcess(int32_t n) {
  if (n < 0 || n > kGritBlockCapacity) return 0;
#if defined(GRIT_WASM_FLUSH_SUBNORMALS)
  for (int32_t i = 0; i < n; ++i) gritAudio[i] = gritFlush(gritAudio[i]);
#endif
  pluginCoreProcess(&gritCore, gritAudio, gritAudio, n);
  return n;
}
