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
// repeated: at 10 % the quantiser does a tenth of the work. On the grid of
// exact sums (below) the wider forms quantise every sample instead, from
// each sample's taken input, which there costs less than finding the takes.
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

// The same in the AVX2 form, eight samples a step. j comes from the float
// quotient P * (1 / rho) (P < 2^23 is exact in float), truncated to t, which
// errs by at most one (the product is within 2^-20 of P / rho < 8) and is
// corrected by two integer comparisons, against t * rho and t * rho + rho.
// Rounded to nearest, t is never one too many: the product grows with P, and
// at P = k rho - 1, the closest below a multiple, it stays below k for every
// rho from 2^20 to 2^23 and k up to 7 (checked for each); it is one too few
// for about 1.8 million of those (rho, k) at P = k rho. The first comparison
// keeps the function exact in any rounding mode.
// The window of 16 is two 8-lane permutations and a blend on bit 3 of the
// index. Few enough constants live in registers that nothing spills (MinGW's
// compiler cannot align a 32-byte spill slot on Windows' stack).
__attribute__((target("avx2"))) static inline int32_t bitCrusherGridAvx2(const BitDepthReducerCoeffs *k, uint32_t rho,
                                                                        uint32_t *p, float *held, const float *x,
                                                                        float *y, int32_t n) {
  const __m256i absMask = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i gate = _mm256_set1_epi32((int32_t)fastMathBits(k->gate));
  const __m256 lo = _mm256_set1_ps(-k->clipBound);
  const __m256 hi = _mm256_set1_ps(k->clipBound);
  const __m256 scale = _mm256_set1_ps(k->scale);
  const __m256 step = _mm256_set1_ps(k->step);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i wrap = _mm256_set1_epi32(0x7FFFFF);
  const __m256i r = _mm256_set1_epi32((int32_t)rho);
  const __m256 inverse = _mm256_set1_ps(1.0f / (float)rho);
  const __m256i advance = _mm256_set1_epi32((int32_t)(8u * rho));
  // x[i - j] sits at 8 + lane - j in the window: 7 + lane - t - a - b below.
  const __m256i window = _mm256_add_epi32(lane, _mm256_set1_epi32(7));
  __m256i P = _mm256_and_si256(
      _mm256_add_epi32(_mm256_set1_epi32((int32_t)*p),
                       _mm256_mullo_epi32(_mm256_add_epi32(lane, _mm256_set1_epi32(1)), r)),
      wrap);
  __m256 before = _mm256_set1_ps(*held);
  __m256 raw = before;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 now = _mm256_loadu_ps(x + i);
    const __m256i t = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(P), inverse));
    const __m256i tr = _mm256_mullo_epi32(t, r);
    // a = -1 where t is one too many (P < t rho); b = -1 where t is not one
    // too few (P < t rho + rho): j = t + a + b + 1.
    const __m256i a = _mm256_cmpgt_epi32(tr, P);
    const __m256i b = _mm256_cmpgt_epi32(_mm256_add_epi32(tr, r), P);
    const __m256i at = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(window, t), a), b);
    raw = _mm256_blendv_ps(_mm256_permutevar8x32_ps(before, at), _mm256_permutevar8x32_ps(now, at),
                           _mm256_castsi256_ps(_mm256_slli_epi32(at, 28)));
    _mm256_storeu_ps(y + i, bitDepthReducerAvx2Step(raw, absMask, gate, lo, hi, scale, _mm256_setzero_ps(), step));
    before = now;
    P = _mm256_and_si256(_mm256_add_epi32(P, advance), wrap);
  }
  if (i > 0) {
    const __m128 top = _mm256_extractf128_ps(raw, 1);
    *held = _mm_cvtss_f32(_mm_shuffle_ps(top, top, 0xFF));
    *p = (uint32_t)(((uint64_t)*p + (uint64_t)i * rho) & 0x7FFFFFu);
  }
  return i;
}

#endif  // GRIT_DSP_X86_FORMS

// [audio-thread] Both stages on the grid (sampleRateReducerOnGrid): in the
// quantiser's AVX-512 form sixteen samples a step, in its AVX2 form eight,
// otherwise (and for the last few samples) the stage's integer loop and the
// quantiser after it.
static inline void bitCrusherGridBlock(const BitDepthReducerCoeffs *bc, SampleRateReducerState *ss, uint32_t rho,
                                       uint32_t p, const float *x, float *y, int32_t n) {
  float held = ss->held;
  int32_t i = 0;
#if defined(GRIT_DSP_X86_FORMS)
  if (bc->form == vectorFormAvx512 && bitDepthReducerVectorFits(bc)) {
    i = bitCrusherGridAvx512(bc, rho, &p, &held, x, y, n);
  } else if (bc->form == vectorFormAvx2 && bitDepthReducerVectorFits(bc)) {
    i = bitCrusherGridAvx2(bc, rho, &p, &held, x, y, n);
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
//  - On the grid of exact sums (sampleRateReducerOnGrid: 50 %, 25 %, 75 %
//    and every ratio from 1/8 up with at most 23 fraction bits, from its
//    first take on), the recurrence in integers: in the AVX-512 and AVX2
//    forms without a chain from sample to sample (bitCrusherGridBlock); in
//    the others where skip-ahead (next) does not pay.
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
  // On the grid the wider forms beat skip-ahead everywhere; the integer
  // loop of the others only where skip-ahead does not pay (at 25 % it took
  // 1.4x skip-ahead's time, at 50 % 0.65x the serial loop's).
  uint32_t rho, p;
  const int onGrid = sampleRateReducerOnGrid(ratio, ss->phase, &rho, &p);
  if (onGrid && bc->form != vectorFormBase) {
    bitCrusherGridBlock(bc, ss, rho, p, x, y, n);
    return;
  }
  if (sampleRateReducerSkipFits(ratio, ss->phase) && sampleRateReducerSkipPays(ratio, 0.1f)) {
    sampleRateReducerSkipBlock(ratio, &ss->phase, &ss->held, x, y, n, kept, bitCrusherQuantiseTakes, bc, bc->form);
    return;
  }
  if (onGrid) {
    bitCrusherGridBlock(bc, ss, rho, p, x, y, n);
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
