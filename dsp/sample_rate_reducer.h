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
// Threads: Init runs in the processor's initialize, Reset in setActive, and
// Process in process, on the audio thread; the host never overlaps them.
// Process gives the bits of the per-sample definition in whatever FTZ/DAZ
// mode the caller set.
#ifndef GRIT_DSP_SAMPLE_RATE_REDUCER_H
#define GRIT_DSP_SAMPLE_RATE_REDUCER_H

#include <stdint.h>
#include <string.h>

#include "fast_math.h"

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

struct SampleRateReducerCoeffs {
  float ratio;  // takes per input sample, 0.01 to 1.0; written between blocks
};

struct SampleRateReducerState {
  float phase;  // in [0, 1) between takes; 1.0 after a reset
  float held;   // the sample last taken, repeated until the next take
};

// [initialize] ratio 1.0, the parameter's default of 100 %.
static inline void sampleRateReducerInit(SampleRateReducerCoeffs *c) {
  c->ratio = 1.0f;
}

// [setActive] At every activation. A phase of 1.0 makes the first sample a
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

// True when a step from phase takes and lands on the same phase again: then
// every later step at this ratio does the same, and the output is the input.
static inline int sampleRateReducerIsFixedPoint(float phase, float ratio) {
  int take;
  float next = sampleRateReducerAdvance(phase, ratio, &take);
  return take && fastMathBits(next) == fastMathBits(phase);
}

// Copies n samples without a call into the C library. x == y is a no-op.
// The words are moved as bits, never as floats. Eight at a time through two
// 16-byte values (SSE or Advanced SIMD registers), both loaded before either
// is stored, then one at a time; a fixed-size memcpy into a local is a
// register load, not a call.
#if defined(__GNUC__)
typedef uint32_t SampleRateReducerWords4 __attribute__((vector_size(16)));
#else
struct SampleRateReducerWords4 {
  uint32_t w[4];
};
#endif

static inline void sampleRateReducerCopy(const float *x, float *y, int32_t n) {
  if (x == y) {
    return;
  }
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    SampleRateReducerWords4 a, b;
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

// [audio-thread] The stage one sample at a time (n <= 0 processes nothing and
// leaves the state alone). x[i] is read before y[i] is written, so x may
// equal y. This is the form sampleRateReducerProcess uses near 100 %, and
// the reference the skip-ahead path below is tested against.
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
// The first sample after a reset (phase 1.0) and any state outside these
// cases go through the defined step, one sample at a time.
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
    if (!sampleRateReducerIsFixedPoint(phase, ratio)) {
      phase = sampleRateReducerAdvance(phase, ratio, &take);
      held = take ? x[0] : held;
      y[0] = held;
      i = 1;
    }
    if (i < n && sampleRateReducerIsFixedPoint(phase, ratio)) {
      held = x[n - 1];
      sampleRateReducerCopy(x + i, y + i, n - i);
      i = n;
    }
  } else if (ratio < 1.0f) {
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
      // select on that path at every sample; it measured 1.5x to 2.5x
      // slower at every ratio from 1 % to 99 %, predictor cold or warm.
      // Laid out with the hold as the fall-through, the loop has one taken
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

  // Any other ratio or state: the defined step as it stands.
  for (; i < n; ++i) {
    float xi = x[i];
    phase = sampleRateReducerAdvance(phase, ratio, &take);
    held = take ? xi : held;
    y[i] = held;
  }

  s->phase = phase;
  s->held = held;
}

// ---------------------------------------------------------------------------
// Skip-ahead: the same phases, many steps at a time
// ---------------------------------------------------------------------------
//
// The phase sequence depends on ratio and the starting phase only, never on
// the signal, and float addition inside one binade is integer arithmetic.
// The skip-ahead path works in fixed point: a phase p in [0, 2) is the
// integer P = p * 2^30, exact for every phase the recurrence reaches once
// ratio is at least 2^-7 (the parameter's 1 % is 0.0099999998): every sum
// is then a multiple of 2^-30. Binade k (0 to 6) holds the phases from
// 2^(k-7) up to 2^(k-6), whose floats lie on a grid of 2^k fixed units;
// binade 7 is [1, 2). One step of the recurrence is exactly
//
//     P = round(P + R) onto the grid of the binade of the sum, ties to even,
//
// and while sum and result stay inside one binade every step adds the same
// amount, R rounded onto that grid. (When R's remainder is exactly half a
// unit, the step from an odd unit rounds the other way once; from then on
// the phase sits on even units and the step is constant.) So the steps
// inside a binade are counted and added at once, and only the step into the
// next binade is rounded on its own: at 1 % a take period of 100 samples is
// 7 such runs, at 10 % 10 samples are 4.
//
// Whole periods are skipped too. After a take the phase q lies on the grid
// of [1, 2), 2^7 units, and every grid below is finer. Shifting q by a
// multiple of 2^7 therefore shifts every phase of the period after it by the
// same amount, as long as every sum stays where its grid rounds it the same
// way and the take stays on the same step (and, when the take itself rounds
// a tie onto the 2^7 grid, the shift is an even multiple). One walk of a
// period from q thus describes an interval of post-take phases around q:
// each has its next take the same number of steps on, and the phase after
// it moves by the same shift. Where 1 / ratio is close to an integer (1 %,
// 10 %, 25 %, ...) the post-take phase creeps and one description holds for
// thousands of takes (at 1 %, all of the about 16 000 between two drift
// points, the 1.68 M samples after which one gap becomes 101); elsewhere the
// phase sweeps its range and a block needs up to six. A block walks to its
// first take, walks each description it needs once, and from then on finds
// each take with three comparisons and an addition. The float drift of the
// serial recurrence comes out identical, because every step is the defined
// one; only the counting differs.

// 1.0 in fixed point. Every phase and sum the walks see is below 2^31.
static const uint32_t sampleRateReducerFixedOne = 1u << 30;

// The grid of binade k, which depends on k alone.
struct SampleRateReducerGrid {
  uint32_t top;    // 2^(24+k): the binade above starts here (2^31 for [1, 2))
  int32_t bottom;  // 2^(23+k) less a quarter unit: from here up the grid rounds a sum as the float sum rounds
  uint32_t bias;   // half a unit less one (0 when the unit is 1): round to nearest, ties up to odd
  uint32_t odd;    // 1 where the unit is above 1: the unit's bit of the sum, for ties to even
  uint32_t mask;   // clears the bits below the unit
};

// Binade by binade: top, bottom, bias, odd, mask.
static const SampleRateReducerGrid sampleRateReducerGrids[8] = {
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
static inline uint32_t sampleRateReducerRoundTo(uint32_t s, int32_t k) {
  const SampleRateReducerGrid *g = &sampleRateReducerGrids[k];
  return (s + g->bias + ((s >> k) & g->odd)) & g->mask;
}

// The binade whose grid rounds a sum s (2^23 <= s < 2^31): 0 to 7.
static inline int32_t sampleRateReducerBinadeOf(uint32_t s) {
#if defined(__GNUC__)
  return 8 - __builtin_clz(s);
#else
  int32_t k = 0;
  while (k < 7 && s >= sampleRateReducerGrids[k].top) {
    ++k;
  }
  return k;
#endif
}

// What a block needs to know about one binade below 1.0.
struct SampleRateReducerBinade {
  uint32_t step;     // the increment of a step whose sum stays here (R rounded onto the grid)
  int32_t limit;     // from a phase below this, sum and result of the next step stay in the binade
  int32_t runBase;   // steps left here from a phase P in [bottom, bottom + 2 step): runBase, plus
  int32_t runEdge;   //   one if P < runEdge, plus one if P < runEdge - step
  uint32_t runSpan;  // runBase * step
  uint32_t tie;      // R's remainder is half a unit: a step from an odd unit differs from step
};

// One take period, walked once from the post-take phase origin. It has at
// most nine runs: the first step, one step into each binade above, and one
// parity step.
enum { sampleRateReducerMaxRuns = 10 };
struct SampleRateReducerPeriod {
  uint32_t from, to;  // post-take phases q in [from, to) that this period describes
  uint32_t origin;    // the post-take phase it was walked from
  uint32_t oddShift;  // 2^7 when q - origin must be an even multiple of 2^7, else 0
  uint32_t shift;     // the post-take phase moves by this much per period (modulo 2^32)
  int32_t length;     // steps from this take to the next
  const SampleRateReducerPeriod *next;  // the period that followed this one last time: the first guess
  // The phase after every step, for the end of a block: from step runStart[r]
  // on it is runPhase[r] plus runStep[r] per step, plus q - origin.
  int32_t runs;
  int32_t runStart[sampleRateReducerMaxRuns];
  uint32_t runPhase[sampleRateReducerMaxRuns];
  uint32_t runStep[sampleRateReducerMaxRuns];
};

// The walker of one block: built on the stack by sampleRateReducerSkipBegin,
// it hands out the block's take indices in order. It can also be kept from
// block to block (sampleRateReducerSkipBeginCached): everything in it is
// derived from the ratio and the phase alone, so a block at the ratio of the
// one before keeps its binade table and period descriptions, and when it
// starts at the phase where that block ended it resumes inside that block's
// last period instead of walking to its first take. Those walks are most of
// the cost of a block at 1 %.
enum { sampleRateReducerMaxPeriods = 8 };
struct SampleRateReducerSkip {
  uint32_t ratio;                     // R, the fixed-point ratio
  float inverse;                      // 1 / R, for counts without a division
  int32_t lowest;                     // the binade of R: no phase after a step lies below it
  int32_t periods;                    // descriptions walked so far (at this ratio, when kept)
  SampleRateReducerBinade binade[7];  // binades lowest to 6
  SampleRateReducerPeriod period[sampleRateReducerMaxPeriods];
  const SampleRateReducerPeriod *current;  // the description of the last take, or null
  int32_t n;                          // samples in the block
  int32_t last;                       // index of the last take, -1 before the first
  uint32_t phase;                     // fixed-point phase after the last sample stepped
  int32_t stage;                      // 0: the first take to find, 1: in periods, 2: block done
  int32_t takeAtZero;                 // sample `last` took and is not handed out yet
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

// [setActive] Forgets a kept walker's tables (they could not be stale, being
// keyed by ratio and phase, but a fresh activation starts from nothing).
static inline void sampleRateReducerSkipForget(SampleRateReducerSkip *w) {
  w->self = nullptr;
  w->resume = -1;
}

// True when the skip-ahead walk gives the defined phases for this ratio and
// starting phase: ratio in [2^-7, 1) and phase in [0, 1). (A reset's 1.0, a
// NaN or a negative phase go through the defined step instead.)
static inline int sampleRateReducerSkipFits(float ratio, float phase) {
  return ratio >= 0.0078125f && ratio < 1.0f && phase >= 0.0f && phase < 1.0f;
}

// floor(a / d) for any 32-bit a whose quotient is below 2^8, d a step within
// 2^5 of R >= 2^23, without a division: inv is 1/R in float, so a * inv is
// within 2^-9 of the quotient, and one correction by the remainder makes it
// exact.
static inline int32_t sampleRateReducerQuotient(uint32_t a, uint32_t d, float inv) {
  int32_t q = (int32_t)((float)a * inv);
  const int64_t rem = (int64_t)a - (int64_t)q * (int64_t)d;
  q -= rem < 0 ? 1 : 0;
  q += rem >= (int64_t)d ? 1 : 0;
  return q;
}

// Steps left in a binade from a phase P < limit: the number of j >= 0 with
// P + j * step < limit. Every walk enters a binade within step + 2^k of its
// bottom (the sum that crossed came from below it), where two comparisons
// count them. *end is P + j * step, summed from the same comparisons rather
// than multiplied: it is the walk's critical path.
static inline int32_t sampleRateReducerRunLength(const SampleRateReducerBinade *b, uint32_t p, uint32_t *end) {
  const int32_t q = (int32_t)p;
  const int c0 = q < b->runEdge, c1 = q < b->runEdge - (int32_t)b->step;
  *end = p + b->runSpan + (c0 ? b->step : 0u) + (c1 ? b->step : 0u);
  return b->runBase + c0 + c1;
}

// The same count from anywhere in the binade (the block's first phase, or
// after a parity step): ceil((limit - P) / step).
static inline int32_t sampleRateReducerRunLengthFrom(const SampleRateReducerBinade *b, uint32_t p, float inv) {
  return sampleRateReducerQuotient((uint32_t)(b->limit - (int32_t)p) + b->step - 1u, b->step, inv);
}

// The ratio's binade table, and no period described yet.
static inline void sampleRateReducerSkipTables(SampleRateReducerSkip *w, float ratio) {
  const uint32_t r = (uint32_t)(ratio * 1073741824.0f);  // exact: ratio is a multiple of 2^-30
  w->ratio = r;
  w->inverse = 1.0f / (float)r;
  w->lowest = sampleRateReducerBinadeOf(r);
  // From the top down: the block's first walk starts high, and with the
  // table filled in this order it need not wait for the low binades.
  for (int32_t k = 6; k >= w->lowest; --k) {
    SampleRateReducerBinade *b = &w->binade[k];
    const SampleRateReducerGrid *g = &sampleRateReducerGrids[k];
    b->step = sampleRateReducerRoundTo(r, k);
    b->tie = (r & ~g->mask) == g->bias + g->odd && g->odd ? 1u : 0u;
    const uint32_t widest = b->step > r ? b->step : r;
    b->limit = (int32_t)(g->top - widest);
    // The edges limit - j * step that a phase in [bottom, bottom + 2 step)
    // can lie either side of start at j = runBase; every smaller j counts.
    // (runBase + 2) * step stays below 2^31, so the edges fit an int32.
    const int64_t above = (int64_t)b->limit - (int64_t)(g->top >> 1) - 2 * (int64_t)b->step;
    const int32_t base = above >= 0 ? sampleRateReducerQuotient((uint32_t)above, b->step, w->inverse) + 1 : 0;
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
static inline int sampleRateReducerSkipHolds(const SampleRateReducerPeriod *f, uint32_t q) {
  return q >= f->from && q < f->to && ((q - f->origin) & f->oddShift) == 0u;
}

// The phase after the block, as a float (exact: fewer than 24 significant
// bits on every grid).
static inline float sampleRateReducerSkipEnd(const SampleRateReducerSkip *w) {
  return (float)(int32_t)w->phase * (1.0f / 1073741824.0f);
}

// The fixed-point phase m steps after a take whose post-take phase was q,
// inside the period f (m below f's length).
static inline uint32_t sampleRateReducerSkipPhaseAt(const SampleRateReducerPeriod *f, uint32_t q, int32_t m) {
  if (m <= 0) {
    return q;
  }
  int32_t i = f->runs - 1;
  while (i > 0 && f->runStart[i] > m) {
    --i;
  }
  return f->runPhase[i] + (uint32_t)(m - f->runStart[i]) * f->runStep[i] + (q - f->origin);
}

// [audio-thread] sampleRateReducerSkipBegin for a walker kept between blocks
// (zeroed once, or forgotten, before its first use): the same takes and
// phases, with the tables kept while the ratio stays and the walk to the
// first take skipped where the block starts where the one before ended.
static inline void sampleRateReducerSkipBeginCached(SampleRateReducerSkip *w, float ratio, float phase, int32_t n) {
  if (w->self != w || w->keyRatio != fastMathBits(ratio)) {
    sampleRateReducerSkipTables(w, ratio);
  }
  w->current = nullptr;
  w->n = n;
  w->takeAtZero = 0;
  if (w->resume >= 0 && w->resume < w->periods && w->keyPhase == fastMathBits(phase) &&
      sampleRateReducerSkipHolds(&w->period[w->resume], w->resumeQ)) {
    // The future of a phase is a function of the phase alone: the next take
    // is the one that ends period[resume].
    const SampleRateReducerPeriod *f = &w->period[w->resume];
    const int32_t first = f->length - w->resumeSteps - 1;  // its index in this block
    if (first < n) {
      w->current = f;
      w->last = first;
      w->phase = w->resumeQ + f->shift;
      w->takeAtZero = 1;
      w->stage = 1;
    } else {
      w->last = -1;
      w->resumeSteps += n;
      w->phase = sampleRateReducerSkipPhaseAt(f, w->resumeQ, w->resumeSteps);
      w->stage = 2;
      w->keyPhase = fastMathBits(sampleRateReducerSkipEnd(w));
    }
    return;
  }
  w->resume = -1;
  w->last = -1;
  w->stage = 0;
  float p = phase + ratio;
  if (p >= 1.0f) {
    // Below 2.0, so the floor of the defined wrap is 1.0.
    p = p - 1.0f;
    w->takeAtZero = 1;
    w->last = 0;
    w->stage = 1;
  }
  // p is a multiple of 2^-30 now: at least ratio, or a wrapped phase on the
  // 2^-23 grid.
  w->phase = (uint32_t)(p * 1073741824.0f);
}

// [audio-thread] Prepares the walk of one block of n >= 1 samples and makes
// the block's first step, as the definition does, in float: the phase may
// start anywhere in [0, 1), also between the fixed-point values. Call only
// when sampleRateReducerSkipFits(ratio, phase). The walker lives for this
// block only.
static inline void sampleRateReducerSkipBegin(SampleRateReducerSkip *w, float ratio, float phase, int32_t n) {
  w->self = nullptr;
  sampleRateReducerSkipBeginCached(w, ratio, phase, n);
}

// Walks from the phase *p at most budget steps, stopping right after a take.
// Returns the steps made; *took tells whether the last one took, and *p is
// the phase after it (wrapped when it took).
//
// The walk keeps the binade k whose grid rounded the last sum. A sum just
// below a binade's top can round up onto the top itself; the walk then stays
// at k, where no run fits, and the next sum, inside the binade above, is
// rounded by that binade's grid as it should be.
static inline int32_t sampleRateReducerSkipWalk(const SampleRateReducerSkip *w, uint32_t *p, int32_t budget,
                                                int *took) {
  const uint32_t r = w->ratio;
  uint32_t P = *p;
  int32_t steps = 0;
  int32_t k;
  *took = 0;
  if (P < (sampleRateReducerGrids[w->lowest].top >> 1)) {
    // Below every binade of the table (a small post-take phase): one step
    // on the grid of its sum.
    if (budget <= 0) {
      return 0;
    }
    const uint32_t sum = P + r;
    k = sampleRateReducerBinadeOf(sum);
    P = sampleRateReducerRoundTo(sum, k);
    steps = 1;
  } else {
    k = sampleRateReducerBinadeOf(P);
  }
  int anywhere = 1;  // P may lie anywhere in its binade, not just near the bottom
  while (P < sampleRateReducerFixedOne && steps < budget) {
    const SampleRateReducerBinade *b = &w->binade[k];
    if (GRIT_DSP_RARELY(b->tie && ((P >> k) & 1u) && P + r < sampleRateReducerGrids[k].top)) {
      P = sampleRateReducerRoundTo(P + r, k);
      ++steps;
      anywhere = 1;
      continue;  // it may have taken, onto the top of binade 6
    }
    if ((int32_t)P < b->limit) {
      uint32_t end;
      int32_t j;
      if (anywhere) {
        j = sampleRateReducerRunLengthFrom(b, P, w->inverse);
        end = P + (uint32_t)j * b->step;
      } else {
        j = sampleRateReducerRunLength(b, P, &end);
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
    P = sampleRateReducerRoundTo(P + r, ++k);
    ++steps;
    anywhere = 0;
  }
  if (P >= sampleRateReducerFixedOne) {
    *took = 1;
    P -= sampleRateReducerFixedOne;
  }
  *p = P;
  return steps;
}

// Walks one whole period from the post-take phase q into *f, with the
// interval of post-take phases it describes. Each general step bounds the
// shift d = q' - q by where its sum must stay; a run of equal steps bounds
// it by its last sum; the take by its own step and the step before.
static inline GRIT_DSP_OUT_OF_LINE void sampleRateReducerSkipPeriod(const SampleRateReducerSkip *w, uint32_t q,
                                                                    SampleRateReducerPeriod *f) {
  const uint32_t r = w->ratio;
  // The shifts [lo, hi) this period describes. Every bound fits an int32:
  // sums stay below 2^31, binade edges at most 2^31.
  int32_t lo = INT32_MIN;
  int32_t hi = INT32_MAX;
  uint32_t before = q;  // the phase before the latest step
  // The first step: its sum's binade depends on q.
  uint32_t sum = q + r;
  int32_t k = sampleRateReducerBinadeOf(sum);  // the binade whose grid rounded the latest sum
  const SampleRateReducerGrid *g = &sampleRateReducerGrids[k];
  lo = g->bottom - (int32_t)sum;
  hi = (int32_t)(g->top - sum);
  uint32_t P = sampleRateReducerRoundTo(sum, k);
  int32_t steps = 1;
  int32_t runs = 0;
  int anywhere = 0;  // after a parity step the run is counted by a division
  // k follows the walk by a counter rather than by arithmetic on P, so each
  // binade's constants load ahead of the phase (see SkipWalk for a sum that
  // rounds onto a binade's top).
  while (P < sampleRateReducerFixedOne) {
    const SampleRateReducerBinade *b = &w->binade[k];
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
      P = sampleRateReducerRoundTo(sum, k);
      ++steps;
      anywhere = 1;
      continue;
    }
    if ((int32_t)P < b->limit) {
      uint32_t end;
      if (anywhere) {
        const int32_t j = sampleRateReducerRunLengthFrom(b, P, w->inverse);
        end = P + (uint32_t)j * b->step;
        steps += j;
      } else {
        steps += sampleRateReducerRunLength(b, P, &end);
      }
      P = end;
      const int32_t room = (int32_t)(g->top - (P - b->step + r));  // the run's last sum
      hi = room < hi ? room : hi;
    }
    // Into the binade above.
    anywhere = 0;
    before = P;
    sum = P + r;
    g = &sampleRateReducerGrids[++k];
    const int32_t below = g->bottom - (int32_t)sum, room = (int32_t)(g->top - sum);
    lo = below > lo ? below : lo;
    hi = room < hi ? room : hi;
    P = sampleRateReducerRoundTo(sum, k);
    ++steps;
  }
  // The take must stay on this step, and the step before must not take.
  const int32_t reach = (int32_t)(sampleRateReducerFixedOne - P);
  const int32_t stay = (int32_t)(sampleRateReducerFixedOne - before);
  lo = reach > lo ? reach : lo;
  hi = stay < hi ? stay : hi;
  const int64_t from = (int64_t)q + lo;
  const int64_t to = (int64_t)q + hi;
  f->from = from > 0 ? (uint32_t)from : 0u;
  f->to = to < (int64_t)sampleRateReducerFixedOne ? (uint32_t)to : sampleRateReducerFixedOne;
  f->origin = q;
  // A tie onto the grid of [1, 2) goes by the parity of the phase's unit.
  f->oddShift = k == 7 && (sum & 127u) == 64u ? 128u : 0u;
  f->shift = P - sampleRateReducerFixedOne - q;
  f->length = steps;
  f->next = nullptr;
  f->runs = runs;
}


// The description for post-take phase q after the period prev (null at the
// block's first take), when prev's guess did not hold: every other
// description, then a new walk. Links prev to the answer, so that a
// rotation of two or three gap lengths finds each one at the first guess.
static inline GRIT_DSP_OUT_OF_LINE const SampleRateReducerPeriod *sampleRateReducerSkipFind(
    SampleRateReducerSkip *w, const SampleRateReducerPeriod *prev, uint32_t q) {
  SampleRateReducerPeriod *f = nullptr;
  for (int32_t i = 0; i < w->periods; ++i) {
    if (sampleRateReducerSkipHolds(&w->period[i], q)) {
      f = &w->period[i];
      break;
    }
  }
  if (!f) {
    // When all are taken, one goes (blocks need at most six), and no guess
    // may point at it any more.
    if (w->periods < sampleRateReducerMaxPeriods) {
      f = &w->period[w->periods++];
    } else {
      f = &w->period[(q >> 7) % sampleRateReducerMaxPeriods];
      for (int32_t i = 0; i < w->periods; ++i) {
        if (w->period[i].next == f) {
          w->period[i].next = nullptr;
        }
      }
    }
    sampleRateReducerSkipPeriod(w, q, f);
  }
  if (prev) {
    w->period[prev - w->period].next = f;
  }
  return f;
}

// [audio-thread] Hands out the block's next take indices, in order, at most
// cap of them; returns how many (0 once the block has no more). After that
// sampleRateReducerSkipEnd gives the phase after the block.
static inline int32_t sampleRateReducerSkipTakes(SampleRateReducerSkip *w, int32_t *take, int32_t cap) {
  int32_t count = 0;
  if (w->takeAtZero) {
    take[count++] = w->last;
    w->takeAtZero = 0;
  }
  if (w->stage == 0) {
    int took;
    w->last += sampleRateReducerSkipWalk(w, &w->phase, w->n - 1, &took) + 1;
    if (took) {
      take[count++] = w->last;
      w->stage = 1;
    } else {
      w->stage = 2;
    }
  }
  if (w->stage != 1) {
    return count;
  }
  // Locals: take[] could alias the record, and every take would reload it.
  const int32_t end = w->n - 1;
  int32_t last = w->last;
  uint32_t q = w->phase;
  const SampleRateReducerPeriod *f = w->current;
  while (count < cap) {
    const SampleRateReducerPeriod *g = f ? f->next : nullptr;
    f = g && sampleRateReducerSkipHolds(g, q) ? g : sampleRateReducerSkipFind(w, f, q);
    const uint32_t from = f->from, to = f->to, origin = f->origin, odd = f->oddShift, shift = f->shift;
    const int32_t length = f->length;
    if (length > end - last) {
      // The block ends inside this period: the phase after its last sample,
      // and where the next block resumes if it starts there.
      const int32_t m = end - last;
      w->resume = (int32_t)(f - w->period);
      w->resumeQ = q;
      w->resumeSteps = m;
      q = sampleRateReducerSkipPhaseAt(f, q, m);
      w->keyPhase = fastMathBits((float)(int32_t)q * (1.0f / 1073741824.0f));
      w->stage = 2;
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
// 16-byte boundary, since unaligned stores cost about half as much again on
// this machine's cores.
static inline void sampleRateReducerFill(float *y, int32_t a, int32_t b, float v) {
  uint32_t u;
  memcpy(&u, &v, sizeof u);
  if (b - a >= 4) {
#if defined(__GNUC__)
    const SampleRateReducerWords4 w = {u, u, u, u};
#else
    const SampleRateReducerWords4 w = {{u, u, u, u}};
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

// The walker a block uses: the kept one, begun from what it kept, or else
// `local` on the caller's stack, begun afresh.
static inline SampleRateReducerSkip &sampleRateReducerSkipFor(SampleRateReducerSkip *keep,
                                                              SampleRateReducerSkip *local, float ratio,
                                                              float phase, int32_t n) {
  if (keep) {
    sampleRateReducerSkipBeginCached(keep, ratio, phase, n);
    return *keep;
  }
  sampleRateReducerSkipBegin(local, ratio, phase, n);
  return *local;
}

// [audio-thread] The stage by skip-ahead wherever sampleRateReducerSkipFits
// holds, by the serial loop elsewhere, whatever the ratio; same contract as
// ProcessSerial. Each chunk of takes is read from x before any of its holds
// is written. keep, when given, is a walker kept from block to block
// (zeroed once before its first block); the bits are the same either way.
static inline void sampleRateReducerProcessSkip(const SampleRateReducerCoeffs *c, SampleRateReducerState *s,
                                                const float *x, float *y, int32_t n,
                                                SampleRateReducerSkip *keep = nullptr) {
  if (n <= 0) {
    return;
  }
  if (!sampleRateReducerSkipFits(c->ratio, s->phase)) {
    sampleRateReducerProcessSerial(c, s, x, y, n);
    return;
  }
  SampleRateReducerSkip local;
  SampleRateReducerSkip &w = sampleRateReducerSkipFor(keep, &local, c->ratio, s->phase, n);
  enum { chunk = 64 };
  int32_t take[chunk];
  float value[chunk];
  float held = s->held;
  int32_t from = 0;  // the first sample not yet written; it holds `held`
  for (;;) {
    const int32_t count = sampleRateReducerSkipTakes(&w, take, chunk);
    if (count == 0) {
      break;
    }
    for (int32_t i = 0; i < count; ++i) {
      value[i] = x[take[i]];
    }
    for (int32_t i = 0; i < count; ++i) {
      sampleRateReducerFill(y, from, take[i], held);
      from = take[i];
      held = value[i];
    }
  }
  sampleRateReducerFill(y, from, n, held);
  s->phase = sampleRateReducerSkipEnd(&w);
  s->held = held;
}

// Whether skip-ahead pays for a block at this ratio. It costs a walk to the
// block's first take and one walk per period description the block needs
// (each a few hundred cycles), then a few cycles per take; the serial loop
// costs about three cycles per sample (its add is on the critical path).
// How many descriptions a block needs depends on how far the post-take
// phase moves from one take to the next: K * ratio - 1 for a gap of K
// samples. Where 1 / ratio is within 1/1000 of an integer (1 %, 2 %, 2.5 %,
// 4 %, 5 %, 10 %, 12.5 %, 20 %, 25 %) it creeps, and one or two
// descriptions serve a whole block; elsewhere it sweeps the range and a
// block needs up to six. So skip-ahead runs below `always` whatever the
// ratio, where the gaps are long enough to pay for several walks, and up to
// 25 % where 1 / ratio is that close to an integer. Above 25 % the gaps are
// too short for it to pay at all. Measured on this machine with skip-ahead
// forced, time per 512-sample block against the serial loop: 0.49 at 1 %,
// 0.74 at 1.5 %, 0.61 at 3 %, 0.88 at 3.5 %, 1.09 at 4.5 %, 0.56 at 5 %,
// 1.08 at 6.5 %, 0.64 at 10 %, 1.38 at 10.5 %, 0.61 at 12.5 %, 0.91 at 20 %
// and 25 %, 1.5 to 2 at 30 % to 50 %. The fused path (bit_crusher.h), which
// saves the quantiser's work on every held sample, gains more: there
// `always` is 10 %.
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

// [audio-thread] Runs the stage over n samples (n <= 0 processes nothing and
// leaves the state alone). x[i] is read before y[i] is written, so x may
// equal y. Either path gives the bits of the per-sample definition; the
// block takes skip-ahead where it fits (sampleRateReducerSkipFits) and pays
// (sampleRateReducerSkipPays, below 4 % always), the serial loop otherwise:
// after a reset (phase 1.0), for any unusual state, and where it is faster.
static inline void sampleRateReducerProcess(const SampleRateReducerCoeffs *c, SampleRateReducerState *s,
                                            const float *x, float *y, int32_t n,
                                            SampleRateReducerSkip *keep = nullptr) {
  if (sampleRateReducerSkipFits(c->ratio, s->phase) && sampleRateReducerSkipPays(c->ratio, 0.04f)) {
    sampleRateReducerProcessSkip(c, s, x, y, n, keep);
  } else {
    sampleRateReducerProcessSerial(c, s, x, y, n);
  }
}

#endif  // GRIT_DSP_SAMPLE_RATE_REDUCER_H
