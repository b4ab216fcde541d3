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

#if defined(GRIT_DSP_X86_FORMS)

// The fused call on the grid (sampleRateReducerOnGrid) in the AVX-512 form:
// sixteen samples a step with no dependent chain from one sample to the
// next. Sample i's phase after its step is P_i = (P + (i + 1) rho) mod 2^23
// (a take subtracts exactly 2^23), and the steps since its last take are
// j = floor(P_i / rho), at most 7: after a take the phase is below rho and
// grows by rho a step. So y[i] is the quantised x[i - j], or the held value
// when i - j < 0. The inputs of the step before (in registers: loaded before
// anything was stored, so x may equal y) and of this one form a window of 32
// from which one permutation picks each lane's x[i - j]; the first step's
// "inputs before" are the held value. Every sample is quantised, by the
// quantiser's AVX-512 step, which gives each take's bits. Does the whole
// vectors of the block; returns how many samples, with *p and *held after
// them.
__attribute__((target("avx512f"))) static inline int32_t bitCrusherGridAvx512(const BitDepthReducerCoeffs *k,
                                                                            uint32_t rho, uint32_t *p,
                                                                            float *held, const float *x, float *y,
                                                                            int32_t n) {
  const __m512i absMask = _mm512_set1_epi32(0x7FFFFFFF);
  const __m512i gate = _mm512_set1_epi32((int32_t)fastMathBits(k->gate));
  const __m512 lo = _mm512_set1_ps(-k->clipBound);
  const __m512 hi = _mm512_set1_ps(k->clipBound);
  const __m512 scale = _mm512_set1_ps(k->scale);
  const __m512 zero = _mm512_setzero_ps();
  const __m512 step = _mm512_set1_ps(k->step);
  const __mmask16 all = 0xFFFF;
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i wrap = _mm512_set1_epi32(0x7FFFFF);
  const __m512i r = _mm512_set1_epi32((int32_t)rho);
  const __m512i r2 = _mm512_add_epi32(r, r), r3 = _mm512_add_epi32(r2, r), r4 = _mm512_add_epi32(r2, r2);
  const __m512i r5 = _mm512_add_epi32(r4, r), r6 = _mm512_add_epi32(r4, r2), r7 = _mm512_add_epi32(r4, r3);
  const __m512i advance = _mm512_set1_epi32((int32_t)(16u * rho));
  const __m512i window = _mm512_add_epi32(lane, _mm512_set1_epi32(16));  // x[i] in the window of 32
  // P + (lane + 1) rho: below 2^23 + 16 * 2^23, no overflow.
  __m512i P = _mm512_and_si512(
      _mm512_add_epi32(_mm512_set1_epi32((int32_t)*p), _mm512_mullo_epi32(_mm512_add_epi32(lane, one), r)), wrap);
  __m512 before = _mm512_set1_ps(*held);
  __m512 raw = before;
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512 now = _mm512_loadu_ps(x + i);
    __m512i at = window;
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r), at, one);
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r2), at, one);
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r3), at, one);
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r4), at, one);
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r5), at, one);
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r6), at, one);
    at = _mm512_mask_sub_epi32(at, _mm512_cmpge_epu32_mask(P, r7), at, one);
    raw = _mm512_permutex2var_ps(before, at, now);
    _mm512_storeu_ps(y + i, bitDepthReducerAvx512Step(raw, all, absMask, gate, lo, hi, scale, zero, step));
    before = now;
    P = _mm512_and_si512(_mm512_add_epi32(P, advance), wrap);
  }
  if (i > 0) {
    // The value of the last sample done is its last take's input.
    *held = _mm512_cvtss_f32(_mm512_mask_permutexvar_ps(raw, all, _mm512_set1_epi32(15), raw));
    *p = (uint32_t)(((uint64_t)*p + (uint64_t)i * rho) & 0x7FFFFFu);
  }
  return i;
}

#endif  // GRIT_DSP_X86_FORMS

// [audio-thread] Both stages on the grid (sampleRateReducerOnGrid): in the
// quantiser's AVX-512 form sixteen samples a step, otherwise the stage's
// integer loop and the quantiser after it.
static inline void bitCrusherGridBlock(const BitDepthReducerCoeffs *bc, SampleRateReducerState *ss, uint32_t rho,
                                       uint32_t p, const float *x, float *y, int32_t n) {
  float held = ss->held;
  int32_t i = 0;
#if defined(GRIT_DSP_X86_FORMS)
  if (bc->form == vectorFormAvx512 && bitDepthReducerVectorFits(bc)) {
    i = bitCrusherGridAvx512(bc, rho, &p, &held, x, y, n);
  }
#endif
  if (i < n) {
    sampleRateReducerGridLoop(rho, &p, &held, x + i, y + i, n - i);
    bitDepthReducerQuantise(bc, y + i, y + i, n - i);
  }
  ss->phase = sampleRateReducerGridPhase(p);
  ss->held = held;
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
  uint32_t rho, p;
  if (sampleRateReducerOnGrid(ratio, ss->phase, &rho, &p)) {
    bitCrusherGridBlock(bc, ss, rho, p, x, y, n);
    return;
  }
  if (sampleRateReducerSkipFits(ratio, ss->phase) && sampleRateReducerSkipPays(ratio, 0.1f)) {
    sampleRateReducerSkipBlock(ratio, &ss->phase, &ss->held, x, y, n, kept, bitCrusherQuantiseTakes, bc, bc->form);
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
