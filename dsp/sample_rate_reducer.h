// SPDX-License-Identifier: MIT
// sample_rate_reducer.h: sample-and-hold at a fraction of the host's rate.
//
//   SampleRateReducerCoeffs c;  SampleRateReducerState s;
//   sampleRateReducerInit(&c);                    // ratio 1.0 (100 %)
//   sampleRateReducerReset(&s);                   // at every activation
//   c.ratio = 0.25f;                              // between blocks
//   sampleRateReducerProcess(&c, &s, in, out, n); // in may equal out
//
// A phase accumulator advances by `ratio` at every sample. Each time it
// reaches 1.0 it keeps only its fractional part and the current input is
// taken; until the next take the last taken sample is repeated. No filter,
// no interpolation. State carries over between blocks, so any cut of a
// signal into blocks gives the same output as one long block.
//
// sampleRateReducerProcessDefined below is that definition, one sample at a
// time: the contract. Every other path gives its bits, output and state, in
// whatever FTZ/DAZ mode the caller set, and the tests hold each of them to
// it: the serial loop here (two exact shortcuts of the definition), and
// skip-ahead (sample_rate_reducer_skip.h, which explains why it is exact).
// sampleRateReducerProcess picks one per block.
//
// Threads: Init at the processor's initialize and Reset at its activation,
// on the main thread; Process on the audio thread. The host never overlaps
// them.
#ifndef GRIT_DSP_SAMPLE_RATE_REDUCER_H
#define GRIT_DSP_SAMPLE_RATE_REDUCER_H

#include <stdint.h>
#include <string.h>

#include "fast_math.h"
#include "sample_rate_reducer_skip.h"

struct SampleRateReducerCoeffs {
  float ratio;  // takes per input sample, 0.01 to 1.0; written between blocks
};

struct SampleRateReducerState {
  float phase;  // in [0, 1) between takes; 1.0 after a reset
  float held;   // the sample last taken, repeated until the next take
};

// [main-thread] at initialize: ratio 1.0, the parameter's default of 100 %.
static inline void sampleRateReducerInit(SampleRateReducerCoeffs *c) {
  c->ratio = 1.0f;
}

// [main-thread] at every activation. A phase of 1.0 makes the first sample a
// take for any positive ratio, so the 0.0 in held never reaches the output.
static inline void sampleRateReducerReset(SampleRateReducerState *s) {
  s->phase = 1.0f;
  s->held = 0.0f;
}

// One step of the recurrence as defined: advance, and on reaching 1.0 (at
// least, so an exact 1.0 wraps to 0.0) keep the fractional part. A NaN phase
// never takes. Returns the new phase; *take tells whether x is taken.
static inline float sampleRateReducerAdvance(float phase, float ratio, int *take) {
  phase = phase + ratio;
  *take = phase >= 1.0f;
  return *take ? phase - fastFloor(phase) : phase;
}

// [audio-thread] The stage as defined, one step per sample, for any ratio and
// state (n <= 0 processes nothing and leaves the state alone). x[i] is read
// before y[i] is written, so x may equal y. The contract every faster path
// is tested against; the serial loop runs it for the states its shortcuts do
// not cover.
static inline void sampleRateReducerProcessDefined(const SampleRateReducerCoeffs *c, SampleRateReducerState *s,
                                                   const float *x, float *y, int32_t n) {
  const float ratio = c->ratio;
  float phase = s->phase;
  float held = s->held;
  for (int32_t i = 0; i < n; ++i) {
    const float xi = x[i];
    int take;
    phase = sampleRateReducerAdvance(phase, ratio, &take);
    held = take ? xi : held;
    y[i] = held;
  }
  s->phase = phase;
  s->held = held;
}

// True when a step from phase takes and lands on the same phase again: then
// every later step at this ratio does the same, and the output is the input.
static inline int sampleRateReducerIsFixedPoint(float phase, float ratio) {
  int take;
  float next = sampleRateReducerAdvance(phase, ratio, &take);
  return take && fastMathBits(next) == fastMathBits(phase);
}

// Copies n samples without a call into the C library. x == y is a no-op.
// The words are moved as bits, never as floats: eight at a time through two
// 16-byte values, both loaded before either is stored, then one at a time.
static inline void sampleRateReducerCopy(const float *x, float *y, int32_t n) {
  if (x == y) {
    return;
  }
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    FastMathWords4 a, b;
    memcpy(&a, x + i, sizeof a);
    memcpy(&b, x + i + 4, sizeof b);
    memcpy(y + i, &a, sizeof a);
    memcpy(y + i + 4, &b, sizeof b);
  }
  for (; i + 1 <= n; i += 1) {
    uint32_t w;
    memcpy(&w, x + i, sizeof w);
    memcpy(y + i, &w, sizeof w);
  }
}

// [audio-thread] The start of a block at ratio 1.0 (n >= 1), shared by the
// serial loop and the fused call (bit_crusher.h). When the phase is not on
// its fixed point yet, the one defined step that puts it there: y[0] is
// written, and 1 returned (0 otherwise). Then *allTakes says whether every
// sample from the returned index on is a take: if so, y from there is x
// itself, which the caller writes (copied, or quantised straight from x), and
// *s is already as after the whole block; held is read from x before the
// caller writes y, so x may equal y. If not (a negative or NaN phase), *s is
// as after the samples returned, and the rest of the block is the caller's.
static inline int32_t sampleRateReducerUnityStart(SampleRateReducerState *s, const float *x, float *y, int32_t n,
                                                  int *allTakes) {
  int32_t i = 0;
  if (!sampleRateReducerIsFixedPoint(s->phase, 1.0f)) {
    int take;
    s->phase = sampleRateReducerAdvance(s->phase, 1.0f, &take);
    s->held = take ? x[0] : s->held;
    y[0] = s->held;
    i = 1;
  }
  *allTakes = i < n && sampleRateReducerIsFixedPoint(s->phase, 1.0f);
  if (*allTakes) s->held = x[n - 1];
  return i;
}

// The ratios and phases whose every sum is exact: both multiples of 2^-23,
// the ratio from 1/8 to below 1, the phase in [0, 1). Then every sum p + r
// lies below 2.0 on the grid of [1, 2), where each such multiple is a float,
// so the float addition rounds nothing, and a take subtracts 1.0 exactly:
// the recurrence is integer arithmetic on P = p * 2^23, modulo 2^23, with
// the ratio rho = r * 2^23 (so from 2^20 to below 2^23, at most seven steps
// between takes). 50 %, 25 %, 75 % and every other ratio with at most 23
// bits after the binary point are on this grid, from their first take on;
// the parameter's other values are not. Returns whether (ratio, phase) is,
// with rho and P.
static inline int sampleRateReducerOnGrid(float ratio, float phase, uint32_t *rho, uint32_t *p) {
  if (!(ratio >= 0.125f && ratio < 1.0f && phase >= 0.0f && phase < 1.0f)) {
    return 0;
  }
  // Exact: multiplications by a power of two, far from overflow.
  const float r = ratio * 8388608.0f, q = phase * 8388608.0f;
  if (fastFloor(r) != r || fastFloor(q) != q) {
    return 0;
  }
  *rho = (uint32_t)(int32_t)r;
  *p = (uint32_t)(int32_t)q;
  return 1;
}

// P on the grid as the phase it stands for (exact: fewer than 24 bits).
static inline float sampleRateReducerGridPhase(uint32_t p) {
  return (float)(int32_t)p * (1.0f / 8388608.0f);
}

// [audio-thread] The stage on the grid (sampleRateReducerOnGrid): the serial
// loop in integers, whose one dependent operation per sample is an integer
// addition (a cycle) rather than a float one (two to four). *p and *held
// are updated; x may equal y.
static inline void sampleRateReducerGridLoop(uint32_t rho, uint32_t *p, float *held, const float *x, float *y,
                                             int32_t n) {
  uint32_t P = *p;
  float h = *held;
  for (int32_t i = 0; i < n; ++i) {
    const float xi = x[i];
    P += rho;
    if (P >= (1u << 23)) {
      P -= 1u << 23;
      h = xi;
    }
    y[i] = h;
  }
  *p = P;
  *held = h;
}

// [audio-thread] The serial loop: the stage one sample at a time, with the
// contract of sampleRateReducerProcessDefined. This is the form
// sampleRateReducerProcess uses wherever skip-ahead does not fit or pay.
//
// The per-sample definition costs a fastFloor on every take. Two cases cover
// every block the processor sees and avoid it exactly:
//  - ratio below 1.0 with the phase below 1.0: the sum stays below 2.0
//    (both terms are at most 1 - 2^-24, and 2 - 2^-23 is representable), so
//    a take always finds a phase in [1, 2), whose floor is exactly 1.0, and
//    the wrap is a subtraction of 1.0. The loop is then the bare recurrence
//    with the hold beside it.
//  - ratio 1.0: after at most one step the phase sits on a fixed point (the
//    sum lies in [1, 2] and wraps onto the 2^-23 grid, where adding 1.0 is
//    exact), and from there every sample is taken: y is a copy of x.
// The first sample after a reset (phase 1.0) goes through the defined step
// on its own, and any state outside these cases through the definition.
static inline void sampleRateReducerProcessSerial(const SampleRateReducerCoeffs *c, SampleRateReducerState *s,
                                                  const float *x, float *y, int32_t n) {
  if (n <= 0) {
    return;
  }
  const float ratio = c->ratio;
  float phase = s->phase;
  float held = s->held;
  int32_t i = 0;
  int take;

  if (ratio == 1.0f) {
    int allTakes;
    i = sampleRateReducerUnityStart(s, x, y, n, &allTakes);
    if (allTakes) {
      sampleRateReducerCopy(x + i, y + i, n - i);
      return;
    }
    // Not on the fixed point after one step: the rest by the definition.
    sampleRateReducerProcessDefined(c, s, x + i, y + i, n - i);
    return;
  }
  if (ratio < 1.0f) {
    if (!(phase < 1.0f)) {
      phase = sampleRateReducerAdvance(phase, ratio, &take);
      held = take ? x[0] : held;
      y[0] = held;
      i = 1;
    }
    if (phase < 1.0f) {
      // The take is a branch, not a select. Its pattern depends on the ratio
      // alone (a rotation sequence, the same whatever the signal), so the
      // branch predictor follows it, and the branch keeps the subtraction
      // off the serial path except on a take: per sample one add, plus one
      // subtract per take. A branchless select puts the subtract and the
      // select on that path at every sample, and is slower at every ratio
      // (branchlessTake in bench/README.md). Laid out with the hold as the fall-through, the loop has one taken
      // branch per sample, the one back to its top.
      for (; i < n; ++i) {
        float xi = x[i];
        phase = phase + ratio;
        if (GRIT_DSP_RARELY(phase >= 1.0f)) {
          phase = phase - 1.0f;
          held = xi;
        }
        y[i] = held;
      }
    }
  }

  s->phase = phase;
  s->held = held;
  // Any other ratio or state: the definition as it stands.
  sampleRateReducerProcessDefined(c, s, x + i, y + i, n - i);
}

// [audio-thread] The stage by skip-ahead wherever sampleRateReducerSkipFits
// holds, by the serial loop elsewhere, whatever the ratio; the contract of
// sampleRateReducerProcessDefined. kept, when not null, is a kept walker
// (sample_rate_reducer_skip.h); the bits are the same either way.
static inline void sampleRateReducerProcessSkip(const SampleRateReducerCoeffs *c, SampleRateReducerState *s,
                                                const float *x, float *y, int32_t n,
                                                SampleRateReducerSkip *kept = nullptr) {
  if (n <= 0) {
    return;
  }
  if (!sampleRateReducerSkipFits(c->ratio, s->phase)) {
    sampleRateReducerProcessSerial(c, s, x, y, n);
    return;
  }
  sampleRateReducerSkipBlock(c->ratio, &s->phase, &s->held, x, y, n, kept, nullptr, nullptr);
}

// [audio-thread] Runs the stage over n samples, with the contract of
// sampleRateReducerProcessDefined. A block goes by skip-ahead where it fits
// (sampleRateReducerSkipFits) and pays (sampleRateReducerSkipPays, below 4 %
// always), by the serial loop otherwise: after a reset (phase 1.0), for any
// unusual state, and where it is faster. kept, when not null, is a kept
// walker: a block at the ratio of the one before reuses its tables and
// resumes its last period.
static inline void sampleRateReducerProcess(const SampleRateReducerCoeffs *c, SampleRateReducerState *s,
                                            const float *x, float *y, int32_t n,
                                            SampleRateReducerSkip *kept = nullptr) {
  if (n > 0 && sampleRateReducerSkipFits(c->ratio, s->phase) && sampleRateReducerSkipPays(c->ratio, 0.04f)) {
    sampleRateReducerSkipBlock(c->ratio, &s->phase, &s->held, x, y, n, kept, nullptr, nullptr);
  } else {
    sampleRateReducerProcessSerial(c, s, x, y, n);
  }
}

#endif  // GRIT_DSP_SAMPLE_RATE_REDUCER_H

