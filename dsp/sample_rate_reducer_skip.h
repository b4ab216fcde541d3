// SPDX-License-Identifier: MIT
// sample_rate_reducer_skip.h: the sample-rate reducer's phases, many steps at
// a time.
//
//   if (sampleRateReducerSkipFits(ratio, phase) && sampleRateReducerSkipPays(ratio, 0.04f))
//     sampleRateReducerSkipBlock(ratio, &phase, &held, x, y, n, kept, map, context);
//
// The stage (sample_rate_reducer.h) is defined one sample at a time by
// sampleRateReducerProcessDefined: add the ratio to the phase; on reaching
// 1.0 keep the fractional part and take the input; otherwise repeat the
// sample last taken. That definition is the contract this file is tested
// against, block by block and bit for bit
// (tests/dsp/sample_rate_reducer_skip_test.cpp).
// This file finds the same take indices without stepping through every
// sample, so that a block costs a few cycles per take instead of one float
// addition per sample.
//
// Terms
//
//   fixed point  A phase p in [0, 2) as the integer P = p * 2^30, a "unit"
//                being 2^-30. Exact for every phase the recurrence reaches
//                once the ratio is at least 2^-7 (the parameter's 1 % is
//                0.0099999998): every sum is then a multiple of 2^-30. R is
//                the ratio in fixed point.
//   binade       Binade k (0 to 6) holds the phases from 2^(k-7) up to
//                2^(k-6), fixed point [2^(23+k), 2^(24+k)); binade 7 is
//                [1, 2). Floats in one binade share one exponent.
//   grid         The floats of binade k lie on a grid of 2^k units (2^7 for
//                [1, 2)). A float sum is the exact sum rounded onto the grid
//                of the binade it falls in, ties to even (Grid, roundTo).
//   step         The amount one addition of the ratio adds while sum and
//                result stay in one binade: R rounded onto that grid
//                (Binade::step). It is the same at every such addition.
//   run          The steps in one binade, all adding the same step, counted
//                at once instead of made one by one (runLength).
//   run edge     The phases from which a run has one step more or less: a
//                walk enters a binade within a step or two of its bottom,
//                where two comparisons against these edges count the run
//                (Binade::runBase, runEdge).
//   tie          R's remainder on a binade's grid is exactly half a unit:
//                an addition from an odd unit then rounds the other way from
//                one from an even unit (Binade::tie).
//   parity step  The one step in such a binade that starts on an odd unit;
//                it lands on an even unit, and from there the step is
//                constant again (the step itself is an even number of units).
//   walk         Stepping the phase from binade to binade: a run, then the
//                single rounded step into the binade above, until a take
//                (walk, walkPeriod).
//   period       The steps from one take to the next. Its "post-take phase"
//                q, the phase just after the take, lies on the grid of
//                [1, 2) less 1.0, a multiple of 2^7 units.
//   description  One period walked once from a post-take phase (its origin),
//                kept as the interval [from, to) of post-take phases it also
//                holds for: each of them has its next take the same number
//                of steps on (length), and the post-take phase after it
//                moved by the same amount (shift) (Period, walkPeriod).
//   oddShift     When the take itself rounds a tie onto the grid of [1, 2),
//                a description holds only for an even multiple of 2^7 away
//                from its origin: oddShift is then 2^7, and 0 otherwise.
//   walker       SampleRateReducerSkip: the binade table of one ratio, the
//                descriptions found so far and where the block stands. It
//                hands out a block's take indices in order (takes).
//   kept walker  A walker the caller keeps from block to block (the
//                processor's record holds one). Everything in it is derived
//                from the ratio and the phase alone, so it is never stale:
//                its tables are keyed by the ratio's bits (keyRatio).
//   resume       Where a kept walker left off: the block ended resumeSteps
//                steps into the description period[resume], walked from
//                post-take phase resumeQ, at the phase whose float bits are
//                keyPhase. A next block that starts at exactly that phase
//                takes up the walk there instead of walking to its first take.
//   drift point  Where the float rounding of the phase has added up to a
//                whole sample and one gap between takes is one longer or
//                shorter (at 1 %, every 1.68 M samples): the post-take phase
//                leaves one description's interval and another is walked.
//
// Why the result is exactly the definition's
//
// The phases depend on the ratio and the starting phase alone, never on the
// signal, so only the take indices and the phase after the block need to
// come out right; the held values then follow by copying inputs. Every step
// of a walk is the defined float addition, done in integers: inside a binade
// the sum of P and R rounded onto the grid is P plus the step, so a run of j
// steps is P + j * step exactly, as long as every sum stays below the
// binade's top (Binade::limit), and the step out of a binade is rounded on
// its own with the rounding of the float addition (roundTo). The float drift
// of the serial recurrence therefore comes out identical; only the counting
// differs.
//
// A description is exact for every q in its interval: after a take every
// grid the period meets has units of 2^7 or finer, so moving q by a multiple
// of 2^7 moves every phase of the period by the same amount, and no rounding
// changes as long as every sum stays on the same side of its binade's
// bottom and top and the take stays on the same step. walkPeriod narrows
// [from, to) by exactly those conditions as it walks (and oddShift keeps the
// parity of a tie at the take). A walker that does not find q in any
// description walks a new one, so a wrong guess costs time, never bits.
//
// Where it pays: where 1 / ratio is close to an integer (1 %, 10 %, 25 %, ...)
// the post-take phase creeps and one description holds for thousands of
// takes; elsewhere it sweeps its range and a block needs up to six. The
// measurements behind the thresholds of sampleRateReducerSkipPays are in
// bench/README.md.
//
// Names: what the stage and the fused call use is prefixed sampleRateReducer
// and documented with its thread; everything in the namespace
// sampleRateReducerDetail is private to the stage's two headers (the tests
// look inside it, nothing else should).
#ifndef GRIT_DSP_SAMPLE_RATE_REDUCER_SKIP_H
#define GRIT_DSP_SAMPLE_RATE_REDUCER_SKIP_H

#include <stdint.h>
#include <string.h>

#include "fast_math.h"
#include "vector_form.h"

#if defined(GRIT_DSP_X86_FORMS)
#include <immintrin.h>
#endif

// Lays a branch out as the rare case: the compiler keeps the other path as
// the straight fall-through. A hint only; it changes no result.
#if defined(__GNUC__)
#define GRIT_DSP_RARELY(c) __builtin_expect(!!(c), 0)
#else
#define GRIT_DSP_RARELY(c) (c)
#endif

// Keeps a rarely taken function out of line, so that the loop that calls it
// keeps its state in registers.
#if defined(__GNUC__)
#define GRIT_DSP_OUT_OF_LINE __attribute__((noinline))
#else
#define GRIT_DSP_OUT_OF_LINE
#endif

namespace sampleRateReducerDetail {

// Four words in one 16-byte register (fast_math.h), for the holds' fills.
typedef FastMathWords4 Words4;

// 1.0 in fixed point. Every phase and sum the walks see is below 2^31.
static const uint32_t fixedOne = 1u << 30;

// The grid of binade k, which depends on k alone.
struct Grid {
  uint32_t top;    // 2^(24+k): the binade above starts here (2^31 for [1, 2))
  int32_t bottom;  // 2^(23+k) less a quarter unit: from here up the grid rounds a sum as the float sum rounds
  uint32_t bias;   // half a unit less one (0 when the unit is 1): round to nearest, ties up to odd
  uint32_t odd;    // 1 where the unit is above 1: the unit's bit of the sum, for ties to even
  uint32_t mask;   // clears the bits below the unit
};

// Binade by binade: top, bottom, bias, odd, mask.
static const Grid grids[8] = {
    {0x01000000u, 0x00800000,  0u, 0u, 0xFFFFFFFFu},  // 0
    {0x02000000u, 0x01000000,  0u, 1u, 0xFFFFFFFEu},  // 1
    {0x04000000u, 0x01FFFFFF,  1u, 1u, 0xFFFFFFFCu},  // 2
    {0x08000000u, 0x03FFFFFE,  3u, 1u, 0xFFFFFFF8u},  // 3
    {0x10000000u, 0x07FFFFFC,  7u, 1u, 0xFFFFFFF0u},  // 4
    {0x20000000u, 0x0FFFFFF8, 15u, 1u, 0xFFFFFFE0u},  // 5
    {0x40000000u, 0x1FFFFFF0, 31u, 1u, 0xFFFFFFC0u},  // 6
    {0x80000000u, 0x3FFFFFE0, 63u, 1u, 0xFFFFFF80u},  // 7
};

// The sum s rounded onto the grid of binade k, ties to even: the float sum.
// Sums just below the binade's bottom (within a quarter unit) come out as
// the bottom, which is also what the grid below makes of them.
static inline uint32_t roundTo(uint32_t s, int32_t k) {
  const Grid *g = &grids[k];
  return (s + g->bias + ((s >> k) & g->odd)) & g->mask;
}

// The binade whose grid rounds a sum s (2^23 <= s < 2^31): 0 to 7.
static inline int32_t binadeOf(uint32_t s) {
#if defined(__GNUC__)
  return 8 - __builtin_clz(s);
#else
  int32_t k = 0;
  while (k < 7 && s >= grids[k].top) {
    ++k;
  }
  return k;
#endif
}

// What a block needs to know about one binade below 1.0.
struct Binade {
  uint32_t step;     // the increment of a step whose sum stays here (R rounded onto the grid)
  int32_t limit;     // from a phase below this, sum and result of the next step stay in the binade
  int32_t runBase;   // steps left here from a phase P in [bottom, bottom + 2 step): runBase, plus
  int32_t runEdge;   //   one if P < runEdge, plus one if P < runEdge - step
  uint32_t runSpan;  // runBase * step
  uint32_t tie;      // R's remainder is half a unit: a step from an odd unit differs from step
};

// A description records one run per pass of walkPeriod's loop: one for each
// binade from that of the period's first sum up to binade 6 (at most seven,
// 0 to 6), and one more after the parity step, which happens at most once a
// period: only one binade's grid can tie with R (the one whose half unit is
// R's lowest set bit), and after its parity step the phase stays on even
// units. The tests walk a ratio that reaches this bound.
enum { maxRuns = 8 };

// One take period, walked once from the post-take phase origin.
struct Period {
  uint32_t from, to;  // post-take phases q in [from, to) that this period describes
  uint32_t origin;    // the post-take phase it was walked from
  uint32_t oddShift;  // 2^7 when q - origin must be an even multiple of 2^7, else 0
  uint32_t shift;     // the post-take phase moves by this much per period (modulo 2^32)
  int32_t length;     // steps from this take to the next
  const Period *next;  // the period that followed this one last time: the first guess
  // The phase after every step, for the end of a block: from step runStart[r]
  // on it is runPhase[r] plus runStep[r] per step, plus q - origin.
  int32_t runs;
  int32_t runStart[maxRuns];
  uint32_t runPhase[maxRuns];
  uint32_t runStep[maxRuns];
};

// Descriptions a walker holds; a block needs at most six (see find).
enum { maxPeriods = 8 };

// Where a walker stands in its block.
enum Stage : int32_t {
  findFirstTake,  // the walk to the block's first take is still to be made
  inPeriods,      // at a take; the next ones come from descriptions
  blockDone,      // no take is left in the block
};

}  // namespace sampleRateReducerDetail

// The walker. Built on the stack for one block, or kept by the caller from
// block to block (zeroed once, sampleRateReducerSkipForget at each
// activation; see "kept walker" above). The fields are private to this file.
struct SampleRateReducerSkip {
  uint32_t ratio;   // R, the fixed-point ratio
  float inverse;    // 1 / R, for counts without a division
  int32_t lowest;   // the binade of R: no phase after a step lies below it
  int32_t periods;  // descriptions walked so far (at this ratio, when kept)
  sampleRateReducerDetail::Binade binade[7];  // binades lowest to 6
  sampleRateReducerDetail::Period period[sampleRateReducerDetail::maxPeriods];
  const sampleRateReducerDetail::Period *current;  // the description of the last take, or null
  int32_t n;                              // samples in the block
  int32_t last;                           // index of the last take, -1 before the first
  uint32_t phase;                         // fixed-point phase after the last sample stepped
  sampleRateReducerDetail::Stage stage;  // where the block stands
  int32_t lastNotHandedOut;               // the take at `last` is found but not handed out yet
  // Kept between blocks. The tables above are for ratio bits keyRatio while
  // self is this record's own address: all zero (or a copy) is never valid.
  // resume >= 0: the phase with bits keyPhase lies resumeSteps steps after a
  // take whose post-take phase was resumeQ, inside period[resume].
  const SampleRateReducerSkip *self;
  uint32_t keyRatio;
  uint32_t keyPhase;
  int32_t resume;
  uint32_t resumeQ;
  int32_t resumeSteps;
};

// [main-thread] while inactive, at every activation: forgets a kept walker's
// tables. They could not be stale, being keyed by ratio and
// phase, but a fresh activation starts from nothing.
static inline void sampleRateReducerSkipForget(SampleRateReducerSkip *w) {
  w->self = nullptr;
  w->resume = -1;
}

// [any-thread] True when skip-ahead gives the defined phases for this ratio
// and starting phase: ratio in [2^-7, 1) and phase in [0, 1). (A reset's 1.0,
// a NaN or a negative phase go through the defined step instead.)
static inline int sampleRateReducerSkipFits(float ratio, float phase) {
  return ratio >= 0.0078125f && ratio < 1.0f && phase >= 0.0f && phase < 1.0f;
}

// [any-thread] Whether skip-ahead pays for a block at this ratio: below
// `always` whatever the ratio, and up to 25 % where 1 / ratio lies within
// 1/1000 of an integer (1 %, 2 %, 2.5 %, 4 %, 5 %, 10 %, 12.5 %, 20 %, 25 %).
// It costs a walk to the block's first take and one walk per description the
// block needs (each a few hundred cycles), then a few cycles per take; the
// serial loop costs one float addition's latency per sample. How many
// descriptions a block needs depends on how far the post-take phase moves
// from one take to the next, K * ratio - 1 for a gap of K samples: near those
// ratios it creeps and one or two serve a whole block, elsewhere it sweeps
// the range and a block needs up to six. Above 25 % the gaps are too short
// for it to pay at all. `always` is 4 % for the stage alone and 10 % for the
// fused call, which also saves the quantiser's work on every held sample;
// bench/README.md has the measurements behind both.
static inline int sampleRateReducerSkipPays(float ratio, float always) {
  if (ratio < always) {
    return 1;
  }
  if (!(ratio <= 0.25f)) {
    return 0;
  }
  const float gaps = 1.0f / ratio;
  const float nearest = (float)(int32_t)(gaps + 0.5f);
  return fastAbs(gaps - nearest) < 0.001f;
}

namespace sampleRateReducerDetail {

// floor(a / d) for any 32-bit a whose quotient is below 2^8, d a step within
// 2^5 of R >= 2^23, without a division: inv is 1/R in float, so a * inv is
// within 2^-9 of the quotient, and one correction by the remainder makes it
// exact.
static inline int32_t quotient(uint32_t a, uint32_t d, float inv) {
  int32_t q = (int32_t)((float)a * inv);
  const int64_t rem = (int64_t)a - (int64_t)q * (int64_t)d;
  q -= rem < 0 ? 1 : 0;
  q += rem >= (int64_t)d ? 1 : 0;
  return q;
}

// Steps left in a binade from a phase P < limit: the number of j >= 0 with
// P + j * step < limit. Every walk enters a binade within step + 2^k of its
// bottom (the sum that crossed came from below it), where two comparisons
// with the run edges count them. *end is P + j * step, summed from the same
// comparisons rather than multiplied: it is the walk's critical path.
static inline int32_t runLength(const Binade *b, uint32_t p, uint32_t *end) {
  const int32_t q = (int32_t)p;
  const int c0 = q < b->runEdge, c1 = q < b->runEdge - (int32_t)b->step;
  *end = p + b->runSpan + (c0 ? b->step : 0u) + (c1 ? b->step : 0u);
  return b->runBase + c0 + c1;
}

// The same count from anywhere in the binade (the block's first phase, or
// after a parity step): ceil((limit - P) / step).
static inline int32_t runLengthFrom(const Binade *b, uint32_t p, float inv) {
  return quotient((uint32_t)(b->limit - (int32_t)p) + b->step - 1u, b->step, inv);
}

// The ratio's binade table, and no period described yet.
static inline void buildTables(SampleRateReducerSkip *w, float ratio) {
  const uint32_t r = (uint32_t)(ratio * 1073741824.0f);  // exact: ratio is a multiple of 2^-30
  w->ratio = r;
  w->inverse = 1.0f / (float)r;
  w->lowest = binadeOf(r);
  // From the top down: the block's first walk starts high, and with the
  // table filled in this order it need not wait for the low binades.
  for (int32_t k = 6; k >= w->lowest; --k) {
    Binade *b = &w->binade[k];
    const Grid *g = &grids[k];
    b->step = roundTo(r, k);
    b->tie = (r & ~g->mask) == g->bias + g->odd && g->odd ? 1u : 0u;
    const uint32_t widest = b->step > r ? b->step : r;
    b->limit = (int32_t)(g->top - widest);
    // The edges limit - j * step that a phase in [bottom, bottom + 2 step)
    // can lie either side of start at j = runBase; every smaller j counts.
    // (runBase + 2) * step stays below 2^31, so the edges fit an int32.
    const int64_t above = (int64_t)b->limit - (int64_t)(g->top >> 1) - 2 * (int64_t)b->step;
    const int32_t base = above >= 0 ? quotient((uint32_t)above, b->step, w->inverse) + 1 : 0;
    b->runBase = base;
    b->runEdge = b->limit - base * (int32_t)b->step;
    b->runSpan = (uint32_t)base * b->step;
  }
  w->periods = 0;
  w->self = w;
  w->keyRatio = fastMathBits(ratio);
  w->resume = -1;
}

// Whether the period f describes post-take phase q.
static inline int holds(const Period *f, uint32_t q) {
  return q >= f->from && q < f->to && ((q - f->origin) & f->oddShift) == 0u;
}

// A fixed-point phase as a float (exact: fewer than 24 significant bits on
// every grid).
static inline float phaseFloat(uint32_t p) {
  return (float)(int32_t)p * (1.0f / 1073741824.0f);
}

// The fixed-point phase m steps after a take whose post-take phase was q,
// inside the period f (m below f's length).
static inline uint32_t phaseAt(const Period *f, uint32_t q, int32_t m) {
  if (m <= 0) {
    return q;
  }
  int32_t i = f->runs - 1;
  while (i > 0 && f->runStart[i] > m) {
    --i;
  }
  return f->runPhase[i] + (uint32_t)(m - f->runStart[i]) * f->runStep[i] + (q - f->origin);
}

// Prepares the walk of one block of n >= 1 samples and makes the block's
// first step, as the definition does, in float: the phase may start
// anywhere in [0, 1), also between the fixed-point values. Call only when
// sampleRateReducerSkipFits(ratio, phase). For a kept walker (self == w)
// the tables stay while the ratio does, and a block that starts where the
// one before ended resumes instead of walking to its first take; anything
// else (self null, or garbage) builds the tables first.
static inline void begin(SampleRateReducerSkip *w, float ratio, float phase, int32_t n) {
  if (w->self != w || w->keyRatio != fastMathBits(ratio)) {
    buildTables(w, ratio);
  }
  w->current = nullptr;
  w->n = n;
  w->lastNotHandedOut = 0;
  if (w->resume >= 0 && w->resume < w->periods && w->keyPhase == fastMathBits(phase) &&
      holds(&w->period[w->resume], w->resumeQ)) {
    // The future of a phase is a function of the phase alone: the next take
    // is the one that ends period[resume].
    const Period *f = &w->period[w->resume];
    const int32_t first = f->length - w->resumeSteps - 1;  // its index in this block
    if (first < n) {
      w->current = f;
      w->last = first;
      w->phase = w->resumeQ + f->shift;
      w->lastNotHandedOut = 1;
      w->stage = inPeriods;
    } else {
      w->last = -1;
      w->resumeSteps += n;
      w->phase = phaseAt(f, w->resumeQ, w->resumeSteps);
      w->stage = blockDone;
      w->keyPhase = fastMathBits(phaseFloat(w->phase));
    }
    return;
  }
  w->resume = -1;
  w->last = -1;
  w->stage = findFirstTake;
  float p = phase + ratio;
  if (p >= 1.0f) {
    // Below 2.0, so the floor of the defined wrap is 1.0.
    p = p - 1.0f;
    w->lastNotHandedOut = 1;
    w->last = 0;
    w->stage = inPeriods;
  }
  // p is a multiple of 2^-30 now: at least ratio, or a wrapped phase on the
  // 2^-23 grid.
  w->phase = (uint32_t)(p * 1073741824.0f);
}

// Walks from the phase *p at most budget steps, stopping right after a take.
// Returns the steps made; *took tells whether the last one took, and *p is
// the phase after it (wrapped when it took).
//
// The walk keeps the binade k whose grid rounded the last sum. A sum just
// below a binade's top can round up onto the top itself; the walk then stays
// at k, where no run fits, and the next sum, inside the binade above, is
// rounded by that binade's grid as it should be.
static inline int32_t walk(const SampleRateReducerSkip *w, uint32_t *p, int32_t budget, int *took) {
  const uint32_t r = w->ratio;
  uint32_t P = *p;
  int32_t steps = 0;
  int32_t k;
  *took = 0;
  if (P < (grids[w->lowest].top >> 1)) {
    // Below every binade of the table (a small post-take phase): one step
    // on the grid of its sum.
    if (budget <= 0) {
      return 0;
    }
    const uint32_t sum = P + r;
    k = binadeOf(sum);
    P = roundTo(sum, k);
    steps = 1;
  } else {
    k = binadeOf(P);
  }
  int anywhere = 1;  // P may lie anywhere in its binade, not just near the bottom
  while (P < fixedOne && steps < budget) {
    const Binade *b = &w->binade[k];
    if (GRIT_DSP_RARELY(b->tie && ((P >> k) & 1u) && P + r < grids[k].top)) {
      P = roundTo(P + r, k);  // the parity step
      ++steps;
      anywhere = 1;
      continue;  // it may have taken, onto the top of binade 6
    }
    if ((int32_t)P < b->limit) {
      uint32_t end;
      int32_t j;
      if (anywhere) {
        j = runLengthFrom(b, P, w->inverse);
        end = P + (uint32_t)j * b->step;
      } else {
        j = runLength(b, P, &end);
      }
      if (GRIT_DSP_RARELY(j >= budget - steps)) {
        P += (uint32_t)(budget - steps) * b->step;
        steps = budget;
        break;
      }
      P = end;
      steps += j;
    }
    // Into the binade above.
    P = roundTo(P + r, ++k);
    ++steps;
    anywhere = 0;
  }
  if (P >= fixedOne) {
    *took = 1;
    P -= fixedOne;
  }
  *p = P;
  return steps;
}

// Walks one whole period from the post-take phase q into *f, with the
// interval of post-take phases it describes. Each step between binades
// bounds the shift d = q' - q by where its sum must stay; a run of equal
// steps bounds it by its last sum; the take by its own step and the step
// before.
static inline GRIT_DSP_OUT_OF_LINE void walkPeriod(const SampleRateReducerSkip *w, uint32_t q, Period *f) {
  const uint32_t r = w->ratio;
  // The shifts [lo, hi) this period describes. Every bound fits an int32:
  // sums stay below 2^31, binade edges at most 2^31.
  int32_t lo = INT32_MIN;
  int32_t hi = INT32_MAX;
  uint32_t before = q;  // the phase before the latest step
  // The first step: its sum's binade depends on q.
  uint32_t sum = q + r;
  int32_t k = binadeOf(sum);  // the binade whose grid rounded the latest sum
  const Grid *g = &grids[k];
  lo = g->bottom - (int32_t)sum;
  hi = (int32_t)(g->top - sum);
  uint32_t P = roundTo(sum, k);
  int32_t steps = 1;
  int32_t runs = 0;
  int anywhere = 0;  // after a parity step the run is counted by a division
  // k follows the walk by a counter rather than by arithmetic on P, so each
  // binade's constants load ahead of the phase (see walk for a sum that
  // rounds onto a binade's top).
  while (P < fixedOne) {
    const Binade *b = &w->binade[k];
    f->runStart[runs] = steps;
    f->runPhase[runs] = P;
    f->runStep[runs] = b->step;
    ++runs;
    if (GRIT_DSP_RARELY(b->tie && ((P >> k) & 1u) && P + r < g->top)) {
      // The parity step: its sum stays in this binade.
      before = P;
      sum = P + r;
      const int32_t below = g->bottom - (int32_t)sum, room = (int32_t)(g->top - sum);
      lo = below > lo ? below : lo;
      hi = room < hi ? room : hi;
      P = roundTo(sum, k);
      ++steps;
      anywhere = 1;
      continue;
    }
    if ((int32_t)P < b->limit) {
      uint32_t end;
      if (anywhere) {
        const int32_t j = runLengthFrom(b, P, w->inverse);
        end = P + (uint32_t)j * b->step;
        steps += j;
      } else {
        steps += runLength(b, P, &end);
      }
      P = end;
      const int32_t room = (int32_t)(g->top - (P - b->step + r));  // the run's last sum
      hi = room < hi ? room : hi;
    }
    // Into the binade above.
    anywhere = 0;
    before = P;
    sum = P + r;
    g = &grids[++k];
    const int32_t below = g->bottom - (int32_t)sum, room = (int32_t)(g->top - sum);
    lo = below > lo ? below : lo;
    hi = room < hi ? room : hi;
    P = roundTo(sum, k);
    ++steps;
  }
  // The take must stay on this step, and the step before must not take.
  const int32_t reach = (int32_t)(fixedOne - P);
  const int32_t stay = (int32_t)(fixedOne - before);
  lo = reach > lo ? reach : lo;
  hi = stay < hi ? stay : hi;
  const int64_t from = (int64_t)q + lo;
  const int64_t to = (int64_t)q + hi;
  f->from = from > 0 ? (uint32_t)from : 0u;
  f->to = to < (int64_t)fixedOne ? (uint32_t)to : fixedOne;
  f->origin = q;
  // A tie onto the grid of [1, 2) goes by the parity of the phase's unit.
  f->oddShift = k == 7 && (sum & 127u) == 64u ? 128u : 0u;
  f->shift = P - fixedOne - q;
  f->length = steps;
  f->next = nullptr;
  f->runs = runs;
}

// The description for post-take phase q after the period prev (null at the
// block's first take), when prev's guess did not hold: every other
// description, then a new walk. Links prev to the answer, so that a
// rotation of two or three gap lengths finds each one at the first guess.
static inline GRIT_DSP_OUT_OF_LINE const Period *find(SampleRateReducerSkip *w, const Period *prev, uint32_t q) {
  Period *f = nullptr;
  for (int32_t i = 0; i < w->periods; ++i) {
    if (holds(&w->period[i], q)) {
      f = &w->period[i];
      break;
    }
  }
  if (!f) {
    // When all are taken, one goes (blocks need at most six), and no guess
    // may point at it any more.
    if (w->periods < maxPeriods) {
      f = &w->period[w->periods++];
    } else {
      f = &w->period[(q >> 7) % maxPeriods];
      for (int32_t i = 0; i < w->periods; ++i) {
        if (w->period[i].next == f) {
          w->period[i].next = nullptr;
        }
      }
    }
    walkPeriod(w, q, f);
  }
  if (prev) {
    w->period[prev - w->period].next = f;
  }
  return f;
}

// Hands out the block's next take indices, in order, at most cap of them;
// returns how many (0 once the block has no more). After that
// phaseFloat(w->phase) is the phase after the block.
static inline int32_t takes(SampleRateReducerSkip *w, int32_t *take, int32_t cap) {
  int32_t count = 0;
  if (w->lastNotHandedOut) {
    take[count++] = w->last;
    w->lastNotHandedOut = 0;
  }
  if (w->stage == findFirstTake) {
    int took;
    w->last += walk(w, &w->phase, w->n - 1, &took) + 1;
    if (took) {
      take[count++] = w->last;
      w->stage = inPeriods;
    } else {
      w->stage = blockDone;
    }
  }
  if (w->stage != inPeriods) {
    return count;
  }
  // Locals: take[] could alias the record, and every take would reload it.
  const int32_t end = w->n - 1;
  int32_t last = w->last;
  uint32_t q = w->phase;
  const Period *f = w->current;
  while (count < cap) {
    const Period *g = f ? f->next : nullptr;
    f = g && holds(g, q) ? g : find(w, f, q);
    const uint32_t from = f->from, to = f->to, origin = f->origin, odd = f->oddShift, shift = f->shift;
    const int32_t length = f->length;
    if (length > end - last) {
      // The block ends inside this period: the phase after its last sample,
      // and where the next block resumes if it starts there.
      const int32_t m = end - last;
      w->resume = (int32_t)(f - w->period);
      w->resumeQ = q;
      w->resumeSteps = m;
      q = phaseAt(f, q, m);
      w->keyPhase = fastMathBits(phaseFloat(q));
      w->stage = blockDone;
      break;
    }
    // The same description for as long as it holds: at 1 % and 10 % the
    // whole block, at most other ratios a few takes in a row.
    do {
      last += length;
      q += shift;
      take[count++] = last;
    } while (count < cap && length <= end - last && q >= from && q < to && ((q - origin) & odd) == 0u);
  }
  w->current = f;
  w->last = last;
  w->phase = q;
  return count;
}

// y[a..b) = v, writing nothing outside it: the unread inputs of an in-place
// block after b stay intact. From four samples on in 16-byte words, the last
// one ending at b (overlapping the one before). The number of words depends
// on b - a alone, and a block's holds mostly have one or two lengths, so the
// loop's branches are predicted; long holds run their middle words from a
// 16-byte boundary, since unaligned stores cost more (bench/README.md).
static inline void fill(float *y, int32_t a, int32_t b, float v) {
  uint32_t u;
  memcpy(&u, &v, sizeof u);
  if (b - a >= 4) {
#if defined(__GNUC__)
    const Words4 w = {u, u, u, u};
#else
    const Words4 w = {{u, u, u, u}};
#endif
    float *p = y + a;
    float *const e = y + b - 4;
    if (b - a >= 32) {
      memcpy(p, &w, sizeof w);
      p += 4 - (int32_t)(((uintptr_t)p >> 2) & 3u);
    }
    for (; p < e; p += 4) {
      memcpy(p, &w, sizeof w);
    }
    memcpy(e, &w, sizeof w);
  } else {
    for (int32_t i = a; i < b; ++i) {
      memcpy(y + i, &u, sizeof u);
    }
  }
}

#if defined(GRIT_DSP_X86_FORMS)

// The same fill in the stores of the wider vector forms (vector_form.h),
// 32 and 64 bytes, for a hold of at least one such store; a shorter one goes
// by fill. The first store at a, then from the next boundary of the store's
// size, the last one ending at b: nothing outside [a, b) is written. The
// words are moved as bits.
__attribute__((target("avx2"))) static inline void fill32(float *y, int32_t a, int32_t b, float v) {
  if (b - a < 8) {
    fill(y, a, b, v);
    return;
  }
  const __m256i w = _mm256_set1_epi32((int32_t)fastMathBits(v));
  float *p = y + a;
  float *const e = y + b - 8;
  _mm256_storeu_si256((__m256i *)(void *)p, w);
  p += 8 - (int32_t)(((uintptr_t)p >> 2) & 7u);
  for (; p < e; p += 8) {
    _mm256_storeu_si256((__m256i *)(void *)p, w);
  }
  _mm256_storeu_si256((__m256i *)(void *)e, w);
}

__attribute__((target("avx512f"))) static inline void fill64(float *y, int32_t a, int32_t b, float v) {
  if (b - a < 16) {
    fill(y, a, b, v);
    return;
  }
  const __m512i w = _mm512_set1_epi32((int32_t)fastMathBits(v));
  float *p = y + a;
  float *const e = y + b - 16;
  _mm512_storeu_si512((void *)p, w);
  p += 16 - (int32_t)(((uintptr_t)p >> 2) & 15u);
  for (; p < e; p += 16) {
    _mm512_storeu_si512((void *)p, w);
  }
  _mm512_storeu_si512((void *)e, w);
}

#endif

// The fill of the given vector form. A hold shorter than 32 samples (at 10 %
// most are 10) costs less inline in 16-byte stores than in a call into a
// wider form.
static inline void fillIn(int8_t form, float *y, int32_t a, int32_t b, float v) {
#if defined(GRIT_DSP_X86_FORMS)
  if (b - a >= 32 && form == vectorFormAvx512) {
    fill64(y, a, b, v);
    return;
  }
  if (b - a >= 32 && form == vectorFormAvx2) {
    fill32(y, a, b, v);
    return;
  }
#else
  (void)form;
#endif
  fill(y, a, b, v);
}

}  // namespace sampleRateReducerDetail

// What a caller makes of a chunk of taken inputs before they are held, in
// place: nothing for the stage alone, the quantiser for the fused call.
typedef void (*SampleRateReducerMapTakes)(const void *context, float *value, int32_t count);

// [audio-thread] One block of n >= 1 samples by skip-ahead, from *phase and
// *held, which it leaves as the definition would. Call only when
// sampleRateReducerSkipFits(ratio, *phase). The takes come in chunks; each
// chunk's inputs are read before any of its holds is written, so x may equal
// y. map, when not null, rewrites each chunk's values (and once the held
// value the block starts with) before they fill y; *held stays the input
// last taken. kept, when not null, is a kept walker; the bits are the same
// with or without it. form is the vector form of the holds' stores
// (vector_form.h; the fused call passes the quantiser's); the bits are the
// same in each.
static inline void sampleRateReducerSkipBlock(float ratio, float *phase, float *held, const float *x, float *y,
                                              int32_t n, SampleRateReducerSkip *kept, SampleRateReducerMapTakes map,
                                              const void *context, int8_t form = vectorFormBase) {
  namespace detail = sampleRateReducerDetail;
  SampleRateReducerSkip local;
  SampleRateReducerSkip *w = kept;
  if (!w) {
    local.self = nullptr;
    w = &local;
  }
  detail::begin(w, ratio, *phase, n);
  enum { chunk = 64 };
  int32_t take[chunk];
  float value[chunk];
  float last = *held;
  float out = last;  // what the samples from `from` on get until the next take
  if (map) {
    map(context, &out, 1);
  }
  int32_t from = 0;  // the first sample not yet written
  for (;;) {
    const int32_t count = detail::takes(w, take, chunk);
    if (count == 0) {
      break;
    }
    for (int32_t i = 0; i < count; ++i) {
      value[i] = x[take[i]];
    }
    last = value[count - 1];
    if (map) {
      map(context, value, count);
    }
    for (int32_t i = 0; i < count; ++i) {
      detail::fillIn(form, y, from, take[i], out);
      from = take[i];
      out = value[i];
    }
  }
  detail::fillIn(form, y, from, n, out);
  *phase = detail::phaseFloat(w->phase);
  *held = last;
}

#endif  // GRIT_DSP_SAMPLE_RATE_REDUCER_SKIP_H
