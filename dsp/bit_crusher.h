// SPDX-License-Identifier: MIT
// bit_crusher.h: both signal stages over a block, each take quantised once.
//
//   bitCrusherProcess(&srCoeffs, &srState, &bdCoeffs, in, out, n);  // in may equal out
//
// The same as the two stages one after the other,
//
//   sampleRateReducerProcess(&srCoeffs, &srState, in, out, n);
//   bitDepthReducerProcess(&bdCoeffs, out, out, n);
//
// to the bit, in the output and in every field of the three records: the
// bit-depth coefficients are refreshed at every block (also when n <= 0),
// and phase and held end as the sample-rate reducer leaves them. Between two
// takes the sample-rate reducer repeats one held value, and the gate and
// quantiser are a pure function of the sample and of coefficients fixed for
// the block, so the held value is quantised once per take and the result
// repeated: at 10 % the quantiser does a tenth of the work.
//
// Threads: [audio-thread], from the processor's process call.
#ifndef GRIT_DSP_BIT_CRUSHER_H
#define GRIT_DSP_BIT_CRUSHER_H

#include <stdint.h>

#include "bit_depth_reducer.h"
#include "fast_math.h"
#include "sample_rate_reducer.h"

// The fused call's map of a chunk of takes (SampleRateReducerMapTakes):
// each taken input quantised, once, in one vector pass.
static inline void bitCrusherQuantiseTakes(const void *coeffs, float *value, int32_t count) {
  bitDepthReducerQuantise((const BitDepthReducerCoeffs *)coeffs, value, value, count);
}

// [audio-thread] Both stages over n samples; see the top of the file.
//  - Skip-ahead with one quantisation per take wherever it fits and pays
//    (sampleRateReducerSkipPays: below 10 % always, and up to 25 % where
//    1 / ratio is close to an integer). With the quantiser's work saved on
//    every held sample it pays at more ratios than for the stage alone
//    (measured in bench/README.md).
//  - At 100 %, once the phase sits on its fixed point every sample is a
//    take: the quantiser runs from x straight into y, in one pass instead of
//    a copy and a pass.
//  - Otherwise the serial loop, then the quantiser over the block.
//  kept, when not null, is a kept walker (sample_rate_reducer_skip.h): zeroed
//  once, sampleRateReducerSkipForget at each activation. Derived data only:
//  the bits are the same with or without it.
static inline void bitCrusherProcess(const SampleRateReducerCoeffs *sc, SampleRateReducerState *ss,
                                     BitDepthReducerCoeffs *bc, const float *x, float *y, int32_t n,
                                     SampleRateReducerSkip *kept = nullptr) {
  bitDepthReducerUpdateCoeffs(bc);
  if (n <= 0) {
    return;
  }
  const float ratio = sc->ratio;
  if (sampleRateReducerSkipFits(ratio, ss->phase) && sampleRateReducerSkipPays(ratio, 0.1f)) {
    sampleRateReducerSkipBlock(ratio, &ss->phase, &ss->held, x, y, n, kept, bitCrusherQuantiseTakes, bc);
    return;
  }
  if (ratio == 1.0f) {
    // The serial loop's start at 100 % (sample_rate_reducer.h), with the
    // quantiser in place of its copy.
    int allTakes;
    const int32_t i = sampleRateReducerUnityStart(ss, x, y, n, &allTakes);
    if (i == 1) {
      y[0] = bitDepthReducerSample(bc, y[0]);
    }
    if (allTakes) {
      bitDepthReducerQuantise(bc, x + i, y + i, n - i);
      return;
    }
    // Not on the fixed point after one step (possible from a negative
    // phase, or NaN): the rest of the block by the stages.
    sampleRateReducerProcessSerial(sc, ss, x + i, y + i, n - i);
    bitDepthReducerQuantise(bc, y + i, y + i, n - i);
    return;
  }
  // The serial loop, not sampleRateReducerProcess: that would go by
  // skip-ahead only below 4 % or at the ratios near an integer 1 / ratio,
  // and every such block took the branch above already.
  sampleRateReducerProcessSerial(sc, ss, x, y, n);
  bitDepthReducerQuantise(bc, y, y, n);
}

#endif  // GRIT_DSP_BIT_CRUSHER_H
