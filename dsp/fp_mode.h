// SPDX-License-Identifier: MIT
// fp_mode.h: the floating-point mode of a processing call, whatever the
// calling thread's.
//
//   FpControlWord saved = fpModeEnter();  // the caller's mode, ours set
//   ...signal stages...
//   fpModeLeave(saved);                   // the caller's mode back, as it was
//
// The signal path's bits are defined for one mode: every operation rounded to
// nearest, ties to even; no floating-point exception trapped (a NaN sample or
// control must not raise SIGFPE); subnormal inputs read as zero and subnormal
// results written as zero. A host may call with any mode at all (rounding
// upward, invalid-operation traps unmasked, flushing on or off), so the block
// sets every one of those bits, and gives the calling thread its own register
// back, bit for bit, before it returns. The bits no operation of ours depends
// on stay as the caller has them.
//
// Per processor, the one place that knows the control register:
//  - x86-64: MXCSR. RC (bits 13-14) 00, round to nearest; the six exception
//    masks (bits 7-12) set; FTZ (bit 15) flushes results and DAZ (bit 6)
//    reads inputs as zero, both set. Bits 0-5 are the sticky exception
//    flags: the block's operations raise them as they go, and fpModeLeave
//    puts the caller's back with the rest. x87 is not used by anything here.
//  - AArch64: FPCR. RMode (bits 22-23) 00, round to nearest; the trap
//    enables IOE, DZE, OFE, UFE, IXE, IDE (bits 8-12 and 15) clear; DN (bit
//    25) clear, NaN operands propagate; AH, FIZ and NEP (bits 1, 0, 2, the
//    alternate handling of FEAT_AFP, read as zero without it) clear; FZ (bit
//    24) set. FZ alone does both flushes: it makes every single and double
//    precision instruction, scalar and Advanced SIMD alike, read a subnormal
//    operand as zero and write a subnormal result as zero, which is what FTZ
//    and DAZ do together. (x86 decides that a result is subnormal after
//    rounding and AArch64 before, which differs only for a result that rounds
//    up to the smallest normal; no step of the signal path or of the
//    parameter mapping comes near that, so the output bits are the same.)
//    FZ16 and AHP concern half precision, which nothing here uses, and stay
//    as the caller set them. The exception flags live in FPSR, not touched.
//  - Anything else (wasm32: always round to nearest, no traps, no flushing
//    control): the functions below do nothing, and the stages give their
//    defined bits without flushing.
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
// Every control bit of MXCSR; the rest (bits 0-5) are the exception flags.
static const FpControlWord fpModeDefinedBits = 0xFFC0u;
// RC 00 (nearest), all six masks, FTZ, DAZ.
static const FpControlWord fpModeArithmeticBits = 0x1F80u;

static inline FpControlWord fpModeRead(void) { return _mm_getcsr(); }
static inline void fpModeWrite(FpControlWord w) { _mm_setcsr(w); }

#elif defined(__aarch64__) && defined(__GNUC__)

typedef uint64_t FpControlWord;
static const FpControlWord fpModeFlushBits = (FpControlWord)1u << 24;  // FZ
// RMode, DN, FZ, the trap enables, AH, FIZ, NEP.
static const FpControlWord fpModeDefinedBits =
    ((FpControlWord)3u << 22) | ((FpControlWord)1u << 25) | fpModeFlushBits | 0x9F00u | 0x7u;
// All of them clear: nearest, no trap, NaNs propagated, no alternate handling.
static const FpControlWord fpModeArithmeticBits = 0u;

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
static const FpControlWord fpModeDefinedBits = 0u;
static const FpControlWord fpModeArithmeticBits = 0u;

static inline FpControlWord fpModeRead(void) { return 0u; }
static inline void fpModeWrite(FpControlWord) {}

#endif

// The block's mode: the arithmetic bits with the flush bits set.
static const FpControlWord fpModeBlockBits = fpModeArithmeticBits | fpModeFlushBits;

// Writing the control register is slow, a large part of what a process call
// costs apart from its samples (bench/README.md: processCall/defaults beside
// processCallHostFlushes/defaults). Reading it is cheap. So each call below
// writes it only when a bit it defines differs: a host whose audio thread
// runs the block's mode already (round to nearest, masked, flushing, as many
// do) pays for two reads a block.

// [audio-thread] Sets the block's mode; returns the caller's whole register,
// for fpModeLeave.
static inline FpControlWord fpModeEnter(void) {
  const FpControlWord w = fpModeRead();
  if ((w & fpModeDefinedBits) != fpModeBlockBits) fpModeWrite((w & ~fpModeDefinedBits) | fpModeBlockBits);
  return w;
}

// [audio-thread] Gives back the register fpModeEnter found, when it had to
// change it; otherwise leaves it alone (flags raised in the block included,
// which with every exception masked trap nothing).
static inline void fpModeLeave(FpControlWord saved) {
  if ((saved & fpModeDefinedBits) != fpModeBlockBits) fpModeWrite(saved);
}

// [any-thread] The same pair for arithmetic done outside a block (a binding
// that maps a host's values before it enters the block, an activation): round
// to nearest and no trap, the caller's flush bits left as they are.
static inline FpControlWord fpModeArithmeticEnter(void) {
  const FpControlWord defined = fpModeDefinedBits & ~fpModeFlushBits;
  const FpControlWord w = fpModeRead();
  if ((w & defined) != fpModeArithmeticBits) fpModeWrite((w & ~defined) | fpModeArithmeticBits);
  return w;
}

static inline void fpModeArithmeticLeave(FpControlWord saved) {
  const FpControlWord defined = fpModeDefinedBits & ~fpModeFlushBits;
  if ((saved & defined) != fpModeArithmeticBits) fpModeWrite(saved);
}

#endif  // GRIT_DSP_FP_MODE_H
