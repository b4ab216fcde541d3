// SPDX-License-Identifier: MIT
// plugin_core.h: the effect behind every format: the signal stages' records,
// how a plain value reaches them, and one block of audio.
//
//   pluginCore core;
//   pluginCoreReset(&core);                      // defaults, at creation
//   pluginCoreActivate(&core);                   // the stages start afresh
//   pluginApplyPlain(&core, row, plain);         // a host's value, constrained
//   FpControlWord saved = pluginBlockEnter();
//   pluginCoreProcess(&core, in, out, n);        // both stages, one pass
//   pluginBlockLeave(saved);
//
// A binding (vst3/, lv2/) embeds one pluginCore in its own record and adds
// only what its format needs: method tables, counts, the host's buffers and
// objects. Nothing here knows a format: the same calls in the same order give
// the same bits in every format.
//
// Threads: pluginCoreReset and pluginCoreActivate are [main-thread] while
// inactive; everything else that touches the stages is [audio-thread]; the
// parameterValues alone are [any-thread], through pluginValueLoad and
// pluginValueStore.
#ifndef GRIT_CORE_PLUGIN_CORE_H
#define GRIT_CORE_PLUGIN_CORE_H

#include <stdint.h>

#include "core/parameters.h"
#include "dsp/bit_crusher.h"
#include "dsp/bit_depth_reducer.h"
#include "dsp/fp_mode.h"
#include "dsp/sample_rate_reducer.h"

struct pluginCore {
  SampleRateReducerCoeffs srCoeffs;
  SampleRateReducerState srState;
  BitDepthReducerCoeffs bdCoeffs;
  // Plain values in table order, the values a saved state holds. Every access
  // is an atomic 32-bit load or store: no torn value, no data race.
  float parameterValues[kParameterCount];
  SampleRateReducerSkip srSkip;  // derived data only, never state: activation forgets it
};

static inline float pluginValueLoad(const float *value) {
  float v;
  __atomic_load(value, &v, __ATOMIC_RELAXED);
  return v;
}
static inline void pluginValueStore(float *value, float v) {
  __atomic_store(value, &v, __ATOMIC_RELAXED);
}

// Sets the signal-stage field that a row drives from its plain value.
static inline void pluginDriveStage(pluginCore *core, uint32_t index, float value) {
  switch (index) {
    case parameterIndexSampleRateRatio:
      core->srCoeffs.ratio = value * 0.01f;
      break;
    case parameterIndexBitDepth:
      // The constrained value is a whole number from 1 to 16: exact.
      core->bdCoeffs.bitDepth = (int8_t)(int32_t)value;
      break;
    case parameterIndexGate:
      core->bdCoeffs.gate = value;
      break;
    default:
      break;
  }
}

// The one way a constrained plain value reaches the stored values and the
// stages. The stages pick it up from the next sample (ratio, gate) or the next
// coefficient update (bit depth); nothing is recomputed here.
static inline void pluginSetParameter(pluginCore *core, uint32_t index, float value) {
  pluginValueStore(&core->parameterValues[index], value);
  pluginDriveStage(core, index, value);
}

// Whether plain is the stored value exactly, widened to double, decided on
// the bits alone, without a floating-point operation (so without a mode):
// for a zero or a normal stored value; a subnormal one says no. A stored
// value is always one the constraint keeps as it is, so a host that sends
// it again, as LV2's control ports do every run, needs nothing more.
static inline int pluginPlainIsStored(double plain, float stored) {
  const uint32_t f = bitCast<uint32_t>(stored);
  const uint32_t e = (f >> 23) & 0xFFu;
  const uint64_t sign = (uint64_t)(f >> 31) << 63;
  if (e == 0u) return (f & 0x7FFFFFu) == 0u && bitCast<uint64_t>(plain) == sign;
  if (e == 0xFFu) return 0;
  return bitCast<uint64_t>(plain) == (sign | ((uint64_t)(e + 896u) << 52) | ((uint64_t)(f & 0x7FFFFFu) << 29));
}

// A plain value from a host, any value at all: constrained (the whole-number
// rule, the clamp, NaN to the default), then set unless it equals the stored
// value, so a host that sends the same value every block costs no stage write.
// Its arithmetic (the constraint, the narrowing to float, the ratio's
// product) runs rounded to nearest with no trap, whatever the caller's mode
// (dsp/fp_mode.h: a NaN must not raise SIGFPE on a thread that unmasked
// invalid operations), so the stage sees the same value in every format and
// whether a binding maps its values inside the block's mode or before it.
// The flush bits stay the caller's: inside a block they are the block's.
static inline void pluginApplyPlain(pluginCore *core, uint32_t index, double plain) {
  if (pluginPlainIsStored(plain, pluginValueLoad(&core->parameterValues[index]))) return;
  const FpControlWord saved = fpModeArithmeticEnter();
  const double v = parameterConstrainPlain(index, plain);
  if ((double)pluginValueLoad(&core->parameterValues[index]) != v) pluginSetParameter(core, index, (float)v);
  fpModeArithmeticLeave(saved);
}

// Drives every stage from the stored values, after they were stored without
// it (a restored state).
static inline void pluginDriveStages(pluginCore *core) {
  for (uint32_t i = 0; i < kParameterCount; ++i)
    pluginDriveStage(core, i, pluginValueLoad(&core->parameterValues[i]));
}

// [main-thread] while inactive. Parameter values and stage settings at their
// defaults.
static inline void pluginCoreReset(pluginCore *core) {
  sampleRateReducerInit(&core->srCoeffs);
  bitDepthReducerInit(&core->bdCoeffs);
  for (uint32_t i = 0; i < kParameterCount; ++i)
    pluginValueStore(&core->parameterValues[i], (float)parameterRows[i].def);
}

// The floating-point mode of a block (dsp/fp_mode.h): round to nearest, no
// exception trapped, subnormals flushed; the caller's own mode back after it.
// A binding brackets each block's work with these two. Parameter values may
// be mapped inside the bracket (VST 3 maps its parameter changes and applies
// a restored state there) or before it (LV2 reads its control ports first, so
// that a subnormal control widens to the same double as a VST 3 state's):
// pluginApplyPlain defines its own rounding either way.
static inline FpControlWord pluginBlockEnter(void) { return fpModeEnter(); }
static inline void pluginBlockLeave(FpControlWord saved) { fpModeLeave(saved); }

// [main-thread] while inactive. The stages start afresh: no held sample, no
// walker kept, the quantiser's coefficients made again, in the block's mode
// (they are the block's numbers, whatever mode the host's main thread runs
// in), and its vector form chosen for this processor (dsp/vector_form.h).
// The parameter values stay.
static inline void pluginCoreActivate(pluginCore *core) {
  const FpControlWord saved = pluginBlockEnter();
  sampleRateReducerReset(&core->srState);
  sampleRateReducerSkipForget(&core->srSkip);
  bitDepthReducerResetCoeffs(&core->bdCoeffs);
  pluginBlockLeave(saved);
}

// n samples of in through both stages into out, each take quantised once
// (dsp/bit_crusher.h); in and out may be the same buffer. n of 0 or less
// still refreshes a pending bit-depth change.
static inline void pluginCoreProcess(pluginCore *core, const float *in, float *out, int32_t n) {
  bitCrusherProcess(&core->srCoeffs, &core->srState, &core->bdCoeffs, in, out, n, &core->srSkip);
}

// A block with no audio to process: a pending bit-depth change still
// refreshes the coefficients, as a processed block would.
static inline void pluginCoreBlockWithoutAudio(pluginCore *core) {
  bitDepthReducerUpdateCoeffs(&core->bdCoeffs);
}

#endif  // GRIT_CORE_PLUGIN_CORE_H
