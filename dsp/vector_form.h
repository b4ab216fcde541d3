// SPDX-License-Identifier: MIT
// vector_form.h: which vector form of the quantiser this processor runs.
//
//   c.form = vectorFormBest();   // at every activation (bitDepthReducerResetCoeffs)
//
// Every form gives the same bits (bit_depth_reducer.h says why, the tests
// call each one directly); they differ only in speed. On x86-64 the module is
// built for SSE2, which every x86-64 processor has, and carries two wider
// forms compiled for their own instruction sets with function attributes:
//  - vectorFormAvx2: 256-bit vectors, where the processor has AVX2 and the
//    operating system saves the 256-bit registers (CPUID.1:ECX.OSXSAVE and
//    AVX, XCR0 bits 1 and 2, CPUID.7.0:EBX.AVX2);
//  - vectorFormAvx512: 512-bit vectors with a mask for the gate and for the
//    last partial vector, where the processor has AVX512F, the system saves
//    the mask and 512-bit registers (XCR0 bits 5 to 7) and it is measured to
//    pay: on AMD's processors (Zen 4 and later run 512-bit operations at
//    their full clock), not on Intel's, where 512-bit multiplies lowered the
//    clock of the whole core on the server parts of 2017 to 2019, which this
//    build cannot tell apart and nobody here measured.
// The choice reads the processor's own feature bits (CPUID and XGETBV): no
// file, no environment, no call into the C library. Everywhere else (AArch64,
// whose Advanced SIMD loop is the only form, wasm32, GRIT_DSP_SCALAR) there is
// one form and vectorFormBest() is vectorFormBase.
//
// Threads: vectorFormBest is pure and safe on any thread; the processor calls
// it at activation, on the main thread.
#ifndef GRIT_DSP_VECTOR_FORM_H
#define GRIT_DSP_VECTOR_FORM_H

#include <stdint.h>

#include "fast_math.h"

enum : int8_t {
  vectorFormBase = 0,    // SSE2 on x86-64, Advanced SIMD on AArch64, scalar elsewhere
  vectorFormAvx2 = 1,    // x86-64 only
  vectorFormAvx512 = 2,  // x86-64 only
};

// The wider forms exist where the compiler builds functions for another
// instruction set than the unit's (GCC and clang: Linux, MinGW, macOS).
#if defined(GRIT_DSP_SSE2) && defined(__GNUC__)
#define GRIT_DSP_X86_FORMS 1
#include <cpuid.h>

// XCR0, the state components the operating system saves on a switch.
static inline uint64_t vectorFormXcr0(void) {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
  return ((uint64_t)hi << 32) | lo;
}

// What the processor and the operating system offer, as bits: 1 AVX2, 2
// AVX-512 (F), 4 an AMD processor.
enum : uint32_t { vectorFeatureAvx2 = 1u, vectorFeatureAvx512 = 2u, vectorFeatureAmd = 4u };

static inline uint32_t vectorFormFeatures(void) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  const unsigned maxLeaf = a;
  // "AuthenticAMD" in EBX, EDX, ECX.
  const uint32_t amd = b == 0x68747541u && d == 0x69746E65u && c == 0x444D4163u ? vectorFeatureAmd : 0u;
  if (maxLeaf < 7u) return amd;
  __cpuid(1, a, b, c, d);
  const unsigned osxsave = 1u << 27, avx = 1u << 28;
  if ((c & (osxsave | avx)) != (osxsave | avx)) return amd;
  const uint64_t xcr0 = vectorFormXcr0();
  if ((xcr0 & 0x6u) != 0x6u) return amd;  // SSE and AVX state
  __cpuid_count(7, 0, a, b, c, d);
  const unsigned avx2 = 1u << 5, avx512f = 1u << 16;
  if (!(b & avx2)) return amd;
  // The mask registers and both halves of the 512-bit ones.
  const uint32_t wide = (b & avx512f) && (xcr0 & 0xE0u) == 0xE0u ? vectorFeatureAvx512 : 0u;
  return amd | vectorFeatureAvx2 | wide;
}

// Whether this processor can run the form at all (the tests and the
// benchmark call every form it can).
static inline int vectorFormRuns(int8_t form) {
  const uint32_t f = vectorFormFeatures();
  return form == vectorFormBase || (form == vectorFormAvx2 && (f & vectorFeatureAvx2)) ||
         (form == vectorFormAvx512 && (f & vectorFeatureAvx512));
}

// The form the processor runs: the widest that pays (see the top of the file).
static inline int8_t vectorFormBest(void) {
  const uint32_t f = vectorFormFeatures();
  if ((f & vectorFeatureAvx512) && (f & vectorFeatureAmd)) return vectorFormAvx512;
  if (f & vectorFeatureAvx2) return vectorFormAvx2;
  return vectorFormBase;
}

#else

static inline int vectorFormRuns(int8_t form) { return form == vectorFormBase; }
static inline int8_t vectorFormBest(void) { return vectorFormBase; }

#endif

#endif  // GRIT_DSP_VECTOR_FORM_H
