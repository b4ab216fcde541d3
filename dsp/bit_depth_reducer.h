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
// changed. bitDepthReducerProcess is the shipped SSE2 loop; it gives the same
// bits as bitDepthReducerSample for every input, in every FTZ/DAZ mode.
//
// Threads: Init runs in the processor's initialize, ResetCoeffs in
// setActive, Process (and through it UpdateCoeffs) in process, on the audio
// thread; the host never overlaps them.
#ifndef GRIT_DSP_BIT_DEPTH_REDUCER_H
#define GRIT_DSP_BIT_DEPTH_REDUCER_H

#include <emmintrin.h>
#include <stdint.h>

#include "fast_math.h"

struct BitDepthReducerCoeffs {
  float step;             // fastRcp(scale): a little below 2^-(bitDepth-1)
  float scale;            // fastPow2(bitDepth - 1), exactly 2^(bitDepth-1)
  float offset;           // added to the floored value; 0.0, set once at init
  float clipBound;        // 1 - step/2: keeps c * scale about 0.5 inside the grid
  float gate;             // magnitudes strictly below this become +0.0; 0 to 1
  int8_t bitDepth;        // 1 to 16
  int8_t coeffsBitDepth;  // bitDepth that step, scale, clipBound belong to; 0 = stale
};

// [initialize] The parameters' defaults: 16 bits, gate 0. The derived fields
// stay unset until the first activation resets them.
static inline void bitDepthReducerInit(BitDepthReducerCoeffs *c) {
  c->bitDepth = 16;
  c->gate = 0.0f;
  c->offset = 0.0f;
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

// [setActive] At every activation: 0 is never a valid bit depth, so marking
// the coefficients with it forces the update.
static inline void bitDepthReducerResetCoeffs(BitDepthReducerCoeffs *c) {
  c->coeffsBitDepth = 0;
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

// [audio-thread] The shipped loop: refreshes the coefficients (also for
// n <= 0), then four samples per SSE2 step and the remainder one at a time.
// x may equal y.
//
// The vector floor is not the bit-mask form of fastFloor, which needs a
// per-lane variable shift, but ends in the same bits wherever |p| < 2^23:
//  - cvttps2dq then cvtdq2ps give t, p truncated toward zero, exactly;
//  - fastFloor steps down by one when the truncation and the cut-off part
//    p - t are both negative, which for an exact truncation means p < t. That
//    holds in every FTZ/DAZ mode: a negative subnormal p compares below zero
//    unless DAZ reads it as -0.0, and then fastFloor's p - t is +0.0 too;
//  - t is +0.0 where fastFloor's truncation is -0.0. Stepped down, both give
//    -1.0; left alone (p is -0.0, or a negative subnormal read as -0.0), the
//    addition of offset turns both into +0.0, unless offset is -0.0.
// Clipping keeps |c| at most |clipBound|, so |p| stays below 2^23 whenever
// |clipBound| * |scale| does; that check also fails for NaN or infinite
// coefficients. Coefficients that fail a check take the scalar path; valid
// ones always pass (|p| < 2^15, offset +0.0).
static inline void bitDepthReducerProcess(BitDepthReducerCoeffs *c, const float *x, float *y, int32_t n) {
  bitDepthReducerUpdateCoeffs(c);
  const BitDepthReducerCoeffs k = *c;
  int32_t i = 0;
  if (fastAbs(k.clipBound) * fastAbs(k.scale) < 8388608.0f && fastMathBits(k.offset) != 0x80000000u) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gate = _mm_set1_ps(k.gate);
    const __m128 lo = _mm_set1_ps(-k.clipBound);
    const __m128 hi = _mm_set1_ps(k.clipBound);
    const __m128 scale = _mm_set1_ps(k.scale);
    const __m128 offset = _mm_set1_ps(k.offset);
    const __m128 step = _mm_set1_ps(k.step);
    for (; i + 4 <= n; i += 4) {
      __m128 v = _mm_loadu_ps(x + i);
      // gate > |v|, false for NaN; a gated lane becomes +0.0.
      __m128 gated = _mm_cmplt_ps(_mm_and_ps(v, absMask), gate);
      v = _mm_andnot_ps(gated, v);
      // maxps and minps return their second operand when the comparison
      // fails, exactly as clip does (NaN goes to lo).
      __m128 cl = _mm_min_ps(_mm_max_ps(v, lo), hi);
      __m128 p = _mm_mul_ps(cl, scale);
      __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(p));
      __m128 q = _mm_sub_ps(t, _mm_and_ps(_mm_cmplt_ps(p, t), one));
      _mm_storeu_ps(y + i, _mm_mul_ps(_mm_add_ps(q, offset), step));
    }
  }
  for (; i < n; ++i) {
    y[i] = bitDepthReducerSample(&k, x[i]);
  }
}

#endif  // GRIT_DSP_BIT_DEPTH_REDUCER_H
