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
// Threads: process, on the audio thread.
#ifndef GRIT_DSP_BIT_CRUSHER_H
#define GRIT_DSP_BIT_CRUSHER_H

#include <stdint.h>

#include "bit_depth_reducer.h"
#include "fast_math.h"
#include "sample_rate_reducer.h"

// The skip-ahead path: the block's take indices in chunks, each chunk's
// inputs read (before any of its holds is written, so x may equal y) and
// quantised in one vector pass, then the holds filled.
static inline void bitCrusherProcessSkip(const SampleRateReducerCoeffs *sc, SampleRateReducerState *ss,
                                         const BitDepthReducerCoeffs *bc, const float *x, float *y, int32_t n,
                                         SampleRateReducerSkip *keep) {
  SampleRateReducerSkip local;
  SampleRateReducerSkip &w = sampleRateReducerSkipFor(keep, &local, sc->ratio, ss->phase, n);
  enum { chunk = 64 };
  int32_t take[chunk];
  float value[chunk];
  float held = ss->held;
  float out = bitDepthReducerSample(bc, held);  // what held quantises to
  int32_t from = 0;                              // the first sample not yet written; it gets `out`
  for (;;) {
    const int32_t count = sampleRateReducerSkipTakes(&w, take, chunk);
    if (count == 0) {
      break;
    }
    for (int32_t i = 0; i < count; ++i) {
      value[i] = x[take[i]];
    }
    held = value[count - 1];
    bitDepthReducerQuantise(bc, value, value, count);
    for (int32_t i = 0; i < count; ++i) {
      sampleRateReducerFill(y, from, take[i], out);
      from = take[i];
      out = value[i];
    }
  }
  sampleRateReducerFill(y, from, n, out);
  ss->phase = sampleRateReducerSkipEnd(&w);
  ss->held = held;
}

// [audio-thread] Both stages over n samples; see the top of the file.
//  - Skip-ahead with one quantisation per take wherever it fits and pays
//    (sampleRateReducerSkipPays: below 10 % always, and up to 25 % where
//    1 / ratio is close to an integer). With the quantiser's work saved on
//    every held sample it pays at more ratios than for the stage alone.
//    Time per 512-sample block against the two stages, measured with
//    skip-ahead forced: 0.37 at 1 %, 0.57 at 1.5 %, 0.86 at 4.5 %, 0.89 at
//    6.5 %, 1.00 at 9.5 %, 0.53 at 10 %, 1.10 at 10.5 %, 0.51 at 12.5 %,
//    0.77 at 20 %, 0.74 at 25 %.
//  - At 100 %, once the phase sits on its fixed point every sample is a
//    take: the quantiser runs from x straight into y, in one pass instead of
//    a copy and a pass.
//  - Otherwise the two stages as they stand.
//  keep, when given, is a skip-ahead walker kept from block to block (zeroed
//  once; sampleRateReducerSkipForget at each activation): a block at the
//  ratio of the one before reuses its tables and resumes its last period.
//  Derived data only: the bits are the same with or without it.
static inline void bitCrusherProcess(const SampleRateReducerCoeffs *sc, SampleRateReducerState *ss,
                                     BitDepthReducerCoeffs *bc, const float *x, float *y, int32_t n,
                                     SampleRateReducerSkip *keep = nullptr) {
  bitDepthReducerUpdateCoeffs(bc);
  if (n <= 0) {
    return;
  }
  const float ratio = sc->ratio;
  if (sampleRateReducerSkipFits(ratio, ss->phase) && sampleRateReducerSkipPays(ratio, 0.1f)) {
    bitCrusherProcessSkip(sc, ss, bc, x, y, n, keep);
    return;
  }
  if (ratio == 1.0f) {
    int32_t i = 0;
    float phase = ss->phase;
    float held = ss->held;
    if (!sampleRateReducerIsFixedPoint(phase, ratio)) {
      int take;
      phase = sampleRateReducerAdvance(phase, ratio, &take);
      held = take ? x[0] : held;
      y[0] = bitDepthReducerSample(bc, held);
      i = 1;
    }
    if (i < n && sampleRateReducerIsFixedPoint(phase, ratio)) {
      held = x[n - 1];
      bitDepthReducerQuantise(bc, x + i, y + i, n - i);
      ss->phase = phase;
      ss->held = held;
      return;
    }
    if (i == n) {
      ss->phase = phase;
      ss->held = held;
      return;
    }
    // Not a fixed point after one step (a phase outside [0, 1], NaN): the
    // rest of the block by the stages.
    ss->phase = phase;
    ss->held = held;
    sampleRateReducerProcessSerial(sc, ss, x + i, y + i, n - i);
    bitDepthReducerQuantise(bc, y + i, y + i, n - i);
    return;
  }
  sampleRateReducerProcess(sc, ss, x, y, n, keep);
  bitDepthReducerQuantise(bc, y, y, n);
}

#endif  // GRIT_DSP_BIT_CRUSHER_H
