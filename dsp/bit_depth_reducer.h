// SPDX-License-Identifier: MIT
// bit_depth_reducer.h: gate, clip and quantise to a chosen bit depth.
//
//   BitDepthReducerCoeffs c;
//   bitDepthReducerInit(&c);                  // 16 bits, gate 0, offset 0
//   bitDepthReducerResetCoeffs(&c);           // at every activation
//   c.bitDepth = 8;  c.gate = 0.1f;           // between blocks
//   bitDepthReducerProcess(&c, buf, buf, n);  // in place, vectorised
//
// Per sample: a sample whose magnitude lies below the gate becomes +0.0; the
// rest is clipped to just under full scale and floored onto a grid of
// 2^bitDepth levels k * step, k from -2^(bitDepth-1) to 2^(bitDepth-1) - 1.
// The grid is derived from bitDepth once per block, and only when it
// changed. bitDepthReducerQuantise (which bitDepthReducerProcess and the
// fused call run) is the shipped vector loop in the form chosen at
// activation (vector_form.h: SSE2, AVX2 or AVX-512 on x86-64, Advanced SIMD
// on AArch64, the scalar steps elsewhere); each form gives the same bits as
// bitDepthReducerSample for every input, with subnormals flushed or not
// (MXCSR FTZ/DAZ on x86-64, FPCR.FZ on AArch64).
//
// Threads: Init at the processor's initialize and ResetCoeffs at its
// activation, on the main thread; Process (and through it UpdateCoeffs) on
// the audio thread. The host never overlaps them.
#ifndef GRIT_DSP_BIT_DEPTH_REDUCER_H
#define GRIT_DSP_BIT_DEPTH_REDUCER_H

#include <stdint.h>

#include "fast_math.h"
#include "vector_form.h"

#if defined(GRIT_DSP_X86_FORMS)
#include <immintrin.h>
#elif defined(GRIT_DSP_SSE2)
#include <emmintrin.h>
#elif defined(GRIT_DSP_NEON)
#include <arm_neon.h>
#endif

struct BitDepthReducerCoeffs {
  float step;             // fastRcp(scale): a little below 2^-(bitDepth-1)
  float scale;            // fastPow2(bitDepth - 1), exactly 2^(bitDepth-1)
  // Added to the floored value; 0.0, set once at init and never changed by
  // the processor. The vector loops are not exact for every value (SSE2 for
  // +0.0 only, NEON for all but -0.0) and hand the others, which only the
  // records of the stage's own tests carry, to the scalar steps.
  float offset;
  float clipBound;        // 1 - step/2: keeps c * scale about 0.5 inside the grid
  float gate;             // magnitudes strictly below this become +0.0; 0 to 1
  int8_t bitDepth;        // 1 to 16
  int8_t coeffsBitDepth;  // bitDepth that step, scale, clipBound belong to; 0 = stale
  int8_t form;            // the vector form the quantiser runs (vector_form.h); same bits in each
};

// [main-thread] at initialize: the parameters' defaults: 16 bits, gate 0. The derived fields
// stay unset until the first activation resets them.
static inline void bitDepthReducerInit(BitDepthReducerCoeffs *c) {
  c->bitDepth = 16;
  c->gate = 0.0f;
  c->offset = 0.0f;
  c->form = vectorFormBase;
}

// Recomputes step, scale and clipBound if bitDepth moved since the last time:
// one byte comparison per block, never per sample.
static inline void bitDepthReducerUpdateCoeffs(BitDepthReducerCoeffs *c) {
  if (c->bitDepth == c->coeffsBitDepth) {
    return;
  }
  float e = (float)(c->bitDepth - 1);
  c->scale = fastPow2(e);
  c->step = fastRcp(c->scale);
  float h = c->step * 0.5f;
  c->clipBound = 1.0f - h;
  c->coeffsBitDepth = c->bitDepth;
}

// [main-thread] at every activation: 0 is never a valid bit depth, so marking
// the coefficients with it forces the update. The vector form is chosen here,
// once per activation, from the processor's features.
static inline void bitDepthReducerResetCoeffs(BitDepthReducerCoeffs *c) {
  c->coeffsBitDepth = 0;
  c->form = vectorFormBest();
  bitDepthReducerUpdateCoeffs(c);
}

// One sample, exactly as defined; the reference for the vector loop. The gate
// test is strict and false for a NaN, which clip then sends to -clipBound.
static inline float bitDepthReducerSample(const BitDepthReducerCoeffs *c, float x) {
  float v = c->gate > fastAbs(x) ? 0.0f : x;
  float cl = clip(v, -c->clipBound, c->clipBound);
  float q = fastFloor(cl * c->scale);
  return (q + c->offset) * c->step;
}

// The scalar loop, one sample at a time. Same contract as the vector one.
static inline void bitDepthReducerProcessScalar(BitDepthReducerCoeffs *c, const float *x, float *y, int32_t n) {
  bitDepthReducerUpdateCoeffs(c);
  // A local copy: y could alias the record, which would force a reload of
  // every field after each store.
  const BitDepthReducerCoeffs k = *c;
  for (int32_t i = 0; i < n; ++i) {
    y[i] = bitDepthReducerSample(&k, x[i]);
  }
}

#if defined(GRIT_DSP_SSE2)

// The SSE2 loop, sixteen samples per pass and then four at a time, over the
// first n - n % 4 samples; returns how many it did. It keeps to twelve
// vector operations per four samples, each a step that ends in the bits of
// the scalar definition:
//  - the gate compares bit patterns as integers, off the critical path, and
//    clears the gated lanes at the end, to +0.0 as the definition's 0.0
//    quantises to. For two non-negative floats the integer order of the
//    patterns is the float order, NaN magnitudes included (they are never
//    gated); a subnormal magnitude that DAZ reads as zero quantises to +0.0
//    gated or not. Only a NaN gate would order differently: such records
//    take the scalar path;
//  - maxps and minps return their second operand when the comparison fails,
//    exactly as clip does (NaN goes to lo);
//  - the floor: adding and taking away 1.5 * 2^23 rounds p to the nearest
//    integer f, exactly for |p| < 2^22, and fastFloor is f less one where
//    p < f. That holds in every FTZ/DAZ mode: a negative subnormal p
//    compares below f = +0.0 unless DAZ reads it as -0.0, and fastFloor
//    then keeps its -0.0 truncation too. No conversion to integers and back:
//    two conversions of long latency, on fewer pipes than additions (the
//    loop that had them is quantiserVariant/beforeBits16gate0 in bench/README.md);
//  - f is never -0.0 (x - x is +0.0), so neither is the floor, and adding
//    an offset of +0.0 would change nothing: the addition is left out, and
//    any other offset takes the scalar path.
// Per four samples that is and, compare, andnot (gate), max, min (clip),
// mul (scale), add, sub, compare, and, sub (floor), mul (step); with the
// load and the store, fourteen operations through the FP unit.
static inline int bitDepthReducerVectorFits(const BitDepthReducerCoeffs *k) {
  return fastAbs(k->clipBound) * fastAbs(k->scale) < 4194304.0f && fastMathBits(k->offset) == 0u && k->gate == k->gate;
}

static inline __m128 bitDepthReducerVector4(__m128 v, __m128i absMask, __m128i gate, __m128 lo, __m128 hi,
                                            __m128 scale, __m128 round, __m128 one, __m128 step) {
  const __m128i gated = _mm_cmpgt_epi32(gate, _mm_and_si128(_mm_castps_si128(v), absMask));
  const __m128 p = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, lo), hi), scale);
  const __m128 f = _mm_sub_ps(_mm_add_ps(p, round), round);
  const __m128 q = _mm_sub_ps(f, _mm_and_ps(_mm_cmplt_ps(p, f), one));
  return _mm_andnot_ps(_mm_castsi128_ps(gated), _mm_mul_ps(q, step));
}

static inline int32_t bitDepthReducerProcessVector(const BitDepthReducerCoeffs *k, const float *x, float *y,
                                                   int32_t n) {
  const __m128i absMask = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i gate = _mm_set1_epi32((int32_t)fastMathBits(k->gate));
  const __m128 lo = _mm_set1_ps(-k->clipBound);
  const __m128 hi = _mm_set1_ps(k->clipBound);
  const __m128 scale = _mm_set1_ps(k->scale);
  const __m128 round = _mm_set1_ps(12582912.0f);  // 1.5 * 2^23
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 step = _mm_set1_ps(k->step);
  int32_t i = 0;
  // Four independent chains per pass: each is about twenty cycles long, and
  // the loop runs at the FP unit's rate only with several in flight.
  for (; i + 16 <= n; i += 16) {
    const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + 4);
    const __m128 c = _mm_loadu_ps(x + i + 8), d = _mm_loadu_ps(x + i + 12);
    _mm_storeu_ps(y + i, bitDepthReducerVector4(a, absMask, gate, lo, hi, scale, round, one, step));
    _mm_storeu_ps(y + i + 4, bitDepthReducerVector4(b, absMask, gate, lo, hi, scale, round, one, step));
    _mm_storeu_ps(y + i + 8, bitDepthReducerVector4(c, absMask, gate, lo, hi, scale, round, one, step));
    _mm_storeu_ps(y + i + 12, bitDepthReducerVector4(d, absMask, gate, lo, hi, scale, round, one, step));
  }
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(y + i, bitDepthReducerVector4(_mm_loadu_ps(x + i), absMask, gate, lo, hi, scale, round, one, step));
  }
  return i;
}

#if defined(GRIT_DSP_X86_FORMS)

// The wider forms (vector_form.h), each compiled for its own instruction set
// and called only where vectorFormBest found it. Both floor in one
// operation, rounding toward minus infinity (vroundps, vrndscaleps): the bits
// of fastFloor for every finite p, except that a zero keeps its sign, where
// the definition then adds the offset +0.0 and gets +0.0 (p is -0.0 for a
// -0.0 input, and for a negative subnormal one that DAZ reads as -0.0). So
// they add +0.0 as the definition does: one operation for the SSE2 loop's
// three of the floor.
// The same coefficients fit as for the SSE2 loop (bitDepthReducerVectorFits).
// The gate compares bit patterns as integers, as the SSE2 loop does.
//
// 256-bit: eight samples per step, two chains per pass (enough to fill the
// pipes, and few enough live registers that nothing spills: MinGW's compiler
// cannot align a 32-byte spill slot on Windows' 16-byte stack), then one
// 128-bit step of the same operations, then the scalar steps.
__attribute__((target("avx2"))) static inline __m256 bitDepthReducerAvx2Step(__m256 v, __m256i absMask, __m256i gate,
                                                                            __m256 lo, __m256 hi, __m256 scale,
                                                                            __m256 zero, __m256 step) {
  const __m256i gated = _mm256_cmpgt_epi32(gate, _mm256_and_si256(_mm256_castps_si256(v), absMask));
  const __m256 p = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(v, lo), hi), scale);
  const __m256 q = _mm256_add_ps(_mm256_round_ps(p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), zero);
  return _mm256_andnot_ps(_mm256_castsi256_ps(gated), _mm256_mul_ps(q, step));
}

__attribute__((target("avx2"))) static inline void bitDepthReducerProcessAvx2(const BitDepthReducerCoeffs *k,
                                                                             const float *x, float *y, int32_t n) {
  const __m256i absMask = _mm256_set1_epi32(0x7FFFFFFF);
  const __m256i gate = _mm256_set1_epi32((int32_t)fastMathBits(k->gate));
  const __m256 lo = _mm256_set1_ps(-k->clipBound);
  const __m256 hi = _mm256_set1_ps(k->clipBound);
  const __m256 scale = _mm256_set1_ps(k->scale);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 step = _mm256_set1_ps(k->step);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a = _mm256_loadu_ps(x + i), b = _mm256_loadu_ps(x + i + 8);
    _mm256_storeu_ps(y + i, bitDepthReducerAvx2Step(a, absMask, gate, lo, hi, scale, zero, step));
    _mm256_storeu_ps(y + i + 8, bitDepthReducerAvx2Step(b, absMask, gate, lo, hi, scale, zero, step));
  }
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(y + i, bitDepthReducerAvx2Step(_mm256_loadu_ps(x + i), absMask, gate, lo, hi, scale, zero, step));
  }
  if (i + 4 <= n) {
    const __m128 v = _mm_loadu_ps(x + i);
    const __m128i gated = _mm_cmpgt_epi32(_mm256_castsi256_si128(gate),
                                          _mm_and_si128(_mm_castps_si128(v), _mm256_castsi256_si128(absMask)));
    const __m128 p = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, _mm256_castps256_ps128(lo)), _mm256_castps256_ps128(hi)),
                                _mm256_castps256_ps128(scale));
    const __m128 q = _mm_add_ps(_mm_round_ps(p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), _mm_setzero_ps());
    _mm_storeu_ps(y + i, _mm_andnot_ps(_mm_castsi128_ps(gated), _mm_mul_ps(q, _mm256_castps256_ps128(step))));
    i += 4;
  }
  for (; i < n; ++i) {
    y[i] = bitDepthReducerSample(k, x[i]);
  }
}

// 512-bit: sixteen samples per step, two chains per pass; the gate is a mask
// that zeroes its lanes in the last multiply (to +0.0), and the last partial
// vector is loaded and stored under a mask, so every sample is done here.
__attribute__((target("avx512f"))) static inline __m512 bitDepthReducerAvx512Step(
    __m512 v, __mmask16 lanes, __m512i absMask, __m512i gate, __m512 lo, __m512 hi, __m512 scale, __m512 zero,
    __m512 step) {
  const __mmask16 kept = _mm512_mask_cmpge_epi32_mask(lanes, _mm512_and_si512(_mm512_castps_si512(v), absMask), gate);
  // The masked forms with every lane set are the plain instructions; GCC 12
  // warns about the undefined source of the unmasked intrinsics.
  const __mmask16 all = 0xFFFF;
  const __m512 m = _mm512_mask_max_ps(v, all, v, lo);
  const __m512 p = _mm512_mul_ps(_mm512_mask_min_ps(m, all, m, hi), scale);
  const __m512 q = _mm512_add_ps(_mm512_mask_roundscale_ps(p, all, p, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), zero);
  return _mm512_maskz_mul_ps(kept, q, step);
}

__attribute__((target("avx512f"))) static inline void bitDepthReducerProcessAvx512(const BitDepthReducerCoeffs *k,
                                                                                 const float *x, float *y, int32_t n) {
  const __m512i absMask = _mm512_set1_epi32(0x7FFFFFFF);
  // A lane is kept where |v| >= gate as integers, the complement of the
  // SSE2 loop's gate > |v|.
  const __m512i gate = _mm512_set1_epi32((int32_t)fastMathBits(k->gate));
  const __m512 lo = _mm512_set1_ps(-k->clipBound);
  const __m512 hi = _mm512_set1_ps(k->clipBound);
  const __m512 scale = _mm512_set1_ps(k->scale);
  const __m512 zero = _mm512_setzero_ps();
  const __m512 step = _mm512_set1_ps(k->step);
  const __mmask16 all = 0xFFFF;
  int32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m512 a = _mm512_loadu_ps(x + i), b = _mm512_loadu_ps(x + i + 16);
    _mm512_storeu_ps(y + i, bitDepthReducerAvx512Step(a, all, absMask, gate, lo, hi, scale, zero, step));
    _mm512_storeu_ps(y + i + 16, bitDepthReducerAvx512Step(b, all, absMask, gate, lo, hi, scale, zero, step));
  }
  for (; i + 16 <= n; i += 16) {
    _mm512_storeu_ps(y + i,
                     bitDepthReducerAvx512Step(_mm512_loadu_ps(x + i), all, absMask, gate, lo, hi, scale, zero, step));
  }
  if (i < n) {
    // Lanes past n are neither read nor written (a masked load does not
    // fault on them); they come out as +0.0 and are not stored.
    const __mmask16 lanes = (__mmask16)((1u << (n - i)) - 1u);
    const __m512 v = _mm512_maskz_loadu_ps(lanes, x + i);
    _mm512_mask_storeu_ps(y + i, lanes, bitDepthReducerAvx512Step(v, lanes, absMask, gate, lo, hi, scale, zero, step));
  }
}

#endif  // GRIT_DSP_X86_FORMS

#elif defined(GRIT_DSP_NEON)

// Four samples per Advanced SIMD step over the first n - n % 4 samples;
// returns how many it did. The caller checked the coefficients: clipping
// keeps |c| at most |clipBound|, so |p| stays below 2^23 whenever
// |clipBound| * |scale| does (that check also fails for NaN or infinite
// coefficients), and frintm with the addition of the offset matches
// fastFloor's -0.0 unless the offset is -0.0.
//
// FZ applies alike to the scalar and the vector instructions of AArch64, so
// the two loops see the same inputs. Lane by lane:
//  - the magnitude is taken with an integer AND, as fastAbs does;
//  - clip is two compare-and-selects: fmax and fmin would return NaN for a
//    NaN operand, where clip gives lo;
//  - frintm (floor) gives the bits of fastFloor for every finite p, both
//    zeros included: -0.0 stays -0.0, a negative p above -1 gives -1.0, and
//    with FZ a negative subnormal p reads as -0.0, which is what fastFloor's
//    truncation and its cut-off part (then +0.0) make of it too.
static inline int bitDepthReducerVectorFits(const BitDepthReducerCoeffs *k) {
  return fastAbs(k->clipBound) * fastAbs(k->scale) < 8388608.0f && fastMathBits(k->offset) != 0x80000000u;
}

static inline int32_t bitDepthReducerProcessVector(const BitDepthReducerCoeffs *k, const float *x, float *y,
                                                   int32_t n) {
  const uint32x4_t absMask = vdupq_n_u32(0x7FFFFFFFu);
  const float32x4_t gate = vdupq_n_f32(k->gate);
  const float32x4_t lo = vdupq_n_f32(-k->clipBound);
  const float32x4_t hi = vdupq_n_f32(k->clipBound);
  const float32x4_t scale = vdupq_n_f32(k->scale);
  const float32x4_t offset = vdupq_n_f32(k->offset);
  const float32x4_t step = vdupq_n_f32(k->step);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32x4_t v = vreinterpretq_u32_f32(vld1q_f32(x + i));
    // gate > |v|, false for NaN; a gated lane becomes +0.0.
    uint32x4_t gated = vcgtq_f32(gate, vreinterpretq_f32_u32(vandq_u32(v, absMask)));
    float32x4_t g = vreinterpretq_f32_u32(vbicq_u32(v, gated));
    float32x4_t m = vbslq_f32(vcgtq_f32(g, lo), g, lo);
    float32x4_t cl = vbslq_f32(vcltq_f32(m, hi), m, hi);
    float32x4_t q = vrndmq_f32(vmulq_f32(cl, scale));
    vst1q_f32(y + i, vmulq_f32(vaddq_f32(q, offset), step));
  }
  return i;
}

#endif

// [audio-thread] The quantiser over n samples with coefficients already
// refreshed: four samples per vector step and the remainder one at a time.
// x may equal y.
//
// Coefficients that fail the vector form's check (bitDepthReducerVectorFits)
// take the scalar path; those the processor makes always pass (|p| < 2^15,
// offset +0.0, gate a number from 0 to 1).
static inline void bitDepthReducerQuantise(const BitDepthReducerCoeffs *c, const float *x, float *y, int32_t n) {
  // A local copy: y could alias the record, which would force a reload of
  // every field after each store.
  const BitDepthReducerCoeffs k = *c;
  int32_t i = 0;
#if defined(GRIT_DSP_X86_FORMS)
  if (bitDepthReducerVectorFits(&k)) {
    // A few samples (the fused call's takes at low ratios) cost less in
    // the SSE2 loop than the call into a wider form.
    if (k.form == vectorFormAvx512 && n >= 16) {
      bitDepthReducerProcessAvx512(&k, x, y, n);
      return;
    }
    if (k.form == vectorFormAvx2 && n >= 16) {
      bitDepthReducerProcessAvx2(&k, x, y, n);
      return;
    }
    i = bitDepthReducerProcessVector(&k, x, y, n);
  }
#elif defined(GRIT_DSP_SSE2) || defined(GRIT_DSP_NEON)
  if (bitDepthReducerVectorFits(&k)) {
    i = bitDepthReducerProcessVector(&k, x, y, n);
  }
#endif
  for (; i < n; ++i) {
    y[i] = bitDepthReducerSample(&k, x[i]);
  }
}

// [audio-thread] The stage on its own: refreshes the coefficients (also for
// n <= 0), then quantises. x may equal y. The processor does not call it: its
// path is the fused call, bitCrusherProcess (bit_crusher.h), which refreshes
// the same way and runs the same quantiser on the takes.
static inline void bitDepthReducerProcess(BitDepthReducerCoeffs *c, const float *x, float *y, int32_t n) {
  bitDepthReducerUpdateCoeffs(c);
  bitDepthReducerQuantise(c, x, y, n);
}

#endif  // GRIT_DSP_BIT_DEPTH_REDUCER_H
