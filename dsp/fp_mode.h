// SPDX-License-Identifier: MIT
// fp_mode.h: subnormals flushed to zero for the duration of a processing call.
//
//   FpControlWord saved = fpModeEnter();  // the caller's flush bits, ours set
//   ...signal stages...
//   fpModeLeave(saved);                   // the caller's flush bits back
//
// The processor's process call runs the stages with subnormal inputs read as
// zero and subnormal results written as zero, and gives the calling thread
// its own mode back before it returns. Only the flush bits are touched: the
// rounding mode, the exception masks and every other control bit are left
// as the caller has them, on entry and on leaving.
//
// Per processor, the one place that knows the control register:
//  - x86-64: MXCSR. FTZ (bit 15) flushes results, DAZ (bit 6) reads inputs
//    as zero; both are set.
//  - AArch64: FPCR. FZ (bit 24) alone does both: it makes every single and
//    double precision instruction, scalar and Advanced SIMD alike, read a
//    subnormal operand as zero and write a subnormal result as zero, which
//    is what FTZ and DAZ do together. (x86 decides that a result is
//    subnormal after rounding and AArch64 before, which differs only for a
//    result that rounds up to the smallest normal; no step of the signal
//    path or of the parameter mapping comes near that, so the output bits
//    are the same.) FZ16 concerns half precision, which nothing here uses,
//    and AH (with FIZ) selects the alternate, x86-like handling of FEAT_AFP;
//    both stay as the caller set them.
//  - Anything else: no control; the stages give their defined bits without
//    flushing, and the functions below do nothing.
//
// Threads: the mode is a per-thread register; these change only the calling
// thread's, and only between the two calls.
#ifndef GRIT_DSP_FP_MODE_H
#define GRIT_DSP_FP_MODE_H

#include <stdint.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>

typedef uint32_t FpControlWord;
static const FpControlWord fpModeFlushBits = 0x8000u | 0x0040u;  // FTZ | DAZ

static inline FpControlWord fpModeRead(void) { return _mm_getcsr(); }
static inline void fpModeWrite(FpControlWord w) { _mm_setcsr(w); }

#elif defined(__aarch64__) && defined(__GNUC__)

typedef uint64_t FpControlWord;
static const FpControlWord fpModeFlushBits = (FpControlWord)1u << 24;  // FZ

// A write to FPCR applies to every later instruction without a barrier. The
// memory clobber keeps the stages' loads and stores on their side of it.
static inline FpControlWord fpModeRead(void) {
  uint64_t w;
  __asm__ volatile("mrs %0, fpcr" : "=r"(w) : : "memory");
  return w;
}
static inline void fpModeWrite(FpControlWord w) { __asm__ volatile("msr fpcr, %0" : : "r"(w) : "memory"); }

#else

typedef uint32_t FpControlWord;
static const FpControlWord fpModeFlushBits = 0u;

static inline FpControlWord fpModeRead(void) { return 0u; }
static inline void fpModeWrite(FpControlWord) {}

#endif

// Writing the control register is slow, a large part of what a process call
// costs apart from its samples (bench/README.md: processCall/defaults beside
// processCallHostFlushes/defaults). Hosts often run their audio threads with
// subnormals flushed already, so the two calls below write the register only
// when a flush bit has to change.

// [audio-thread] Sets the flush bits; returns the caller's, for fpModeLeave.
static inline FpControlWord fpModeEnter(void) {
  const FpControlWord w = fpModeRead();
  if ((w & fpModeFlushBits) != fpModeFlushBits) fpModeWrite(w | fpModeFlushBits);
  return w & fpModeFlushBits;
}

// [audio-thread] Puts back the flush bits that fpModeEnter returned, leaving
// the other bits as they are now.
static inline void fpModeLeave(FpControlWord saved) {
  if (saved == fpModeFlushBits) return;  // the caller's mode flushed already
  fpModeWrite((fpModeRead() & ~fpModeFlushBits) | saved);
}

#endif  // GRIT_DSP_FP_MODE_H
