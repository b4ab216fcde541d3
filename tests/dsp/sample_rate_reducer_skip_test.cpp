// SPDX-License-Identifier: MIT
// Skip-ahead (dsp/sample_rate_reducer_skip.h) against the definition,
// sampleRateReducerProcessDefined: output and state, block by block and bit
// for bit, over the parameter's grid of ratios, the ratios whose rounding is
// most delicate, millions of samples across the drift points, and with a
// walker kept from block to block. A few tests look inside the walker.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "dsp/sample_rate_reducer.h"
#include "dsp_test_support.h"

namespace {

// The ratio a plain value of the "Sample rate ratio" parameter gives.
float ratioOfPercent(float percent) { return percent * 0.01f; }

// A signal whose every sample differs from its neighbours, so that a take one
// sample early or late shows in the output.
std::vector<float> distinctSignal(int n) {
  std::vector<float> x((size_t)n);
  for (int i = 0; i < n; ++i) {
    x[(size_t)i] = (float)((i * 7919) % 16777213 + 1);
  }
  return x;
}

// The gaps between the takes of a run, as the definition made them.
struct TakeGaps {
  int64_t takes = 0;
  int64_t shortest = INT64_MAX, longest = 0;
  int64_t atShortest = 0, atLongest = 0;
};

// Runs the definition and sampleRateReducerProcessSkip side by side over
// `total` samples cut into blocks of random length (0 to maxBlock), from the
// same state, and stops at the first block whose output or state differ.
TakeGaps expectSkipMatchesDefinition(float ratio, SampleRateReducerState start, int64_t total, int maxBlock,
                                     uint64_t seed, bool inPlace = false, SampleRateReducerSkip *kept = nullptr) {
  TestRandom random(seed);
  const std::vector<float> x = distinctSignal(maxBlock + 1);
  std::vector<float> want((size_t)maxBlock + 1), got((size_t)maxBlock + 1);
  SampleRateReducerCoeffs c = {ratio};
  SampleRateReducerState defined = start, skipped = start;
  TakeGaps gaps;
  int64_t done = 0, lastTake = -1;
  while (done < total) {
    int n = (int)(random.nextBits() % (uint32_t)(maxBlock + 1));
    n = (int64_t)n > total - done ? (int)(total - done) : n;
    // A different stretch of the signal each block.
    const float *in = x.data() + (random.nextBits() % 2u);
    // The gaps, from the defined step; then the block by the definition.
    float phase = defined.phase;
    for (int i = 0; i < n; ++i) {
      int take;
      phase = sampleRateReducerAdvance(phase, ratio, &take);
      if (take) {
        if (lastTake >= 0) {
          const int64_t gap = done + i - lastTake;
          gaps.atLongest = gap > gaps.longest ? 1 : gaps.atLongest + (gap == gaps.longest ? 1 : 0);
          gaps.longest = gap > gaps.longest ? gap : gaps.longest;
          gaps.atShortest = gap < gaps.shortest ? 1 : gaps.atShortest + (gap == gaps.shortest ? 1 : 0);
          gaps.shortest = gap < gaps.shortest ? gap : gaps.shortest;
        }
        lastTake = done + i;
        ++gaps.takes;
      }
    }
    sampleRateReducerProcessDefined(&c, &defined, in, want.data(), n);
    if (inPlace) {
      got.assign(in, in + n);
      sampleRateReducerProcessSkip(&c, &skipped, got.data(), got.data(), n, kept);
    } else {
      sampleRateReducerProcessSkip(&c, &skipped, in, got.data(), n, kept);
    }
    for (int i = 0; i < n; ++i) {
      if (bitsOf(got[(size_t)i]) != bitsOf(want[(size_t)i])) {
        ADD_FAILURE() << "sample " << done + i << " (block of " << n << ", index " << i << ")";
        return gaps;
      }
    }
    if (bitsOf(skipped.phase) != bitsOf(defined.phase) || bitsOf(skipped.held) != bitsOf(defined.held)) {
      ADD_FAILURE() << "state after sample " << done + n << ": phase " << skipped.phase << " for "
                    << defined.phase;
      return gaps;
    }
    done += n;
  }
  return gaps;
}

// The starting states every ratio is tried from: just after a reset (whose
// first block goes the defined way), the two ends of [0, 1), a phase off the
// 2^-30 grid, and random phases.
std::vector<SampleRateReducerState> startingStates(uint64_t seed) {
  TestRandom random(seed);
  std::vector<SampleRateReducerState> states = {{1.0f, 0.0f},
                                                {0.0f, -1.0f},
                                                {0.99999994f, 2.0f},
                                                {floatFromBits(0x2F000001u), 3.0f},
                                                {floatFromBits(0x00000001u), 3.5f}};
  for (int i = 0; i < 3; ++i) {
    states.push_back({random.nextFloat(0.0f, 1.0f), 4.0f});
  }
  return states;
}

}  // namespace

// Every ratio the parameter's 0.5 % grid gives, from every starting state, in
// random block lengths, in place for one of them.
TEST(SampleRateReducerProcessSkip, matchesTheDefinitionOnTheParameterGrid) {
  int tried = 0;
  for (int halfPercent = 2; halfPercent <= 199; ++halfPercent) {
    const float ratio = ratioOfPercent(0.5f * (float)halfPercent);
    int k = 0;
    for (const SampleRateReducerState &start : startingStates(0x51A7u + (uint64_t)halfPercent)) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " (" << 0.5f * (float)halfPercent
                                      << " %), phase " << start.phase);
      expectSkipMatchesDefinition(ratio, start, 5000, 700, (uint64_t)(halfPercent * 16 + k), k == 1);
      ++k;
      ++tried;
    }
    if (testing::Test::HasFailure()) {
      return;
    }
  }
  EXPECT_EQ(tried, 198 * 8);
}

// Ratios where the rounding is most delicate: R's remainder exactly half a
// grid unit in one binade or another (the step alternates until the phase's
// unit is even), the bottom of the ratios skip-ahead takes (2^-7) and the top
// (a few units below 1.0), and a few units either side of 0.5, where a sum
// lands on a binade edge.
TEST(SampleRateReducerProcessSkip, matchesTheDefinitionAtTiesAndEdges) {
  std::vector<float> ratios = {0.0078125f, floatFromBits(0x3C000001u), floatFromBits(0x3C000003u)};
  for (uint32_t u = 1; u <= 3; ++u) {
    ratios.push_back(floatFromBits(0x3F800000u - u));  // 1 - u ulps
    ratios.push_back(floatFromBits(0x3F000000u - u));  // 0.5 - u ulps
    ratios.push_back(floatFromBits(0x3F000000u + u));  // 0.5 + u ulps
  }
  // In fixed point R = ratio * 2^30; the grid of binade k is 2^k units, so a
  // lowest set bit of R at k - 1 is a tie there. One per binade, from the
  // bottom binade of the ratios (1 %) to the top one below 1.0 (75 %).
  const uint32_t bases[] = {0x3C23D700u, 0x3DCCCC00u, 0x3E800000u, 0x3F400000u};
  for (uint32_t base : bases) {
    for (int bit = 0; bit < 7; ++bit) {
      ratios.push_back(floatFromBits(base | (1u << bit)));
    }
  }
  for (float ratio : ratios) {
    int k = 0;
    for (const SampleRateReducerState &start : startingStates(bitsOf(ratio))) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " (bits 0x" << std::hex << bitsOf(ratio) << std::dec
                                      << "), phase " << start.phase);
      expectSkipMatchesDefinition(ratio, start, 6000, 900, bitsOf(ratio) + (uint64_t)k, k == 2);
      ++k;
    }
    if (testing::Test::HasFailure()) {
      return;
    }
  }
}

// A take that rounds a tie onto the grid of [1, 2) lets a period description
// hold only for an even shift of the post-take phase. At 6.5 % that happens
// at most takes; the walker must see it, and the output must not.
TEST(SampleRateReducerProcessSkip, tieAtTheTakeKeepsItsParity) {
  const float ratio = ratioOfPercent(6.5f);
  SampleRateReducerSkip w;
  w.self = nullptr;
  sampleRateReducerDetail::begin(&w, ratio, 0.0f, 4096);
  int32_t take[64];
  while (sampleRateReducerDetail::takes(&w, take, 64) > 0) {
  }
  bool sawParity = false;
  for (int32_t i = 0; i < w.periods; ++i) {
    sawParity = sawParity || w.period[i].oddShift != 0u;
  }
  EXPECT_TRUE(sawParity);
  expectSkipMatchesDefinition(ratio, {0.0f, 0.0f}, 200000, 4096, 65);
}

// A description's runs: one per binade from that of the first sum up, and
// one after a parity step. Just above 2^-7, R = 2^23 + 1 ties on the grid
// of binade 1; from a post-take phase whose first sum lands in binade 0 and
// whose walk enters binade 1 on an odd unit, a period has the most runs the
// record holds room for. Some post-take phase must reach the bound, and none
// may pass it (the record would overflow).
TEST(SampleRateReducerProcessSkip, aPeriodHasAtMostMaxRunsRuns) {
  namespace detail = sampleRateReducerDetail;
  SampleRateReducerSkip w;
  w.self = nullptr;
  detail::begin(&w, floatFromBits(0x3C000001u), 0.0f, 1);
  int32_t most = 0;
  for (uint32_t q = 0; q < (1u << 23); q += 128u) {
    detail::Period f;
    detail::walkPeriod(&w, q, &f);
    most = f.runs > most ? f.runs : most;
  }
  EXPECT_EQ(most, (int32_t)detail::maxRuns);
}

// The float drift of the recurrence: at 1 % the gap between takes is 100
// samples until the rounding of the phase adds up to a whole sample, about
// every 1.68 M samples, when one gap is 101; at 10 % the drift runs the
// other way, and the gap after the reset and the one at 8.39 M samples are
// 9. Runs of millions of samples cross such points, at the processor's
// block size and at random ones.
TEST(SampleRateReducerProcessSkip, longRunsCrossTheDriftPoints) {
  const struct {
    float ratio;
    int64_t samples;
    int maxBlock;
    int64_t driftPoints;  // at least
  } runs[] = {
      {ratioOfPercent(1.0f), 20000000, 512, 10},
      {ratioOfPercent(1.0f), 4000000, 3000, 2},
      {ratioOfPercent(10.0f), 10000000, 512, 2},
      {ratioOfPercent(2.5f), 6000000, 1500, 2},
  };
  for (const auto &run : runs) {
    SCOPED_TRACE(testing::Message() << "ratio " << run.ratio << ", " << run.samples << " samples");
    const TakeGaps gaps = expectSkipMatchesDefinition(run.ratio, {1.0f, 0.0f}, run.samples, run.maxBlock,
                                                      (uint64_t)run.samples + (uint64_t)run.maxBlock);
    // Gaps of two lengths, the rarer one only at the drift points.
    EXPECT_EQ(gaps.longest, gaps.shortest + 1);
    const int64_t rarer = gaps.atShortest < gaps.atLongest ? gaps.atShortest : gaps.atLongest;
    EXPECT_GE(rarer, run.driftPoints);
    EXPECT_LT(rarer, gaps.takes / 100);
  }
}

// A walker kept from block to block: its tables carry over while the ratio
// stays, and a block that starts where the one before ended resumes inside
// that block's last period, also when the block is too short for a take.
// One walker for every run, so each run starts on tables of another ratio
// and a resume point from another phase; short blocks and long ones; the
// drift points at 1 % and 10 %.
TEST(SampleRateReducerProcessSkip, keptWalkerMatchesTheDefinition) {
  const struct {
    float ratio;
    int64_t samples;
    int maxBlock;
  } runs[] = {
      {ratioOfPercent(1.0f), 4000000, 512},  {ratioOfPercent(1.0f), 200000, 150},
      {ratioOfPercent(10.0f), 2000000, 700}, {ratioOfPercent(2.5f), 200000, 90},
      {ratioOfPercent(6.5f), 200000, 600},   {ratioOfPercent(10.5f), 200000, 300},
      {ratioOfPercent(1.5f), 200000, 2000},  {floatFromBits(0x3C23D740u), 200000, 400},
      {ratioOfPercent(1.0f), 200000, 40},
  };
  const SampleRateReducerState starts[] = {{1.0f, 0.0f}, {0.37f, 1.0f}};
  SampleRateReducerSkip kept;
  memset(&kept, 0, sizeof kept);
  int k = 0;
  for (const auto &run : runs) {
    for (const SampleRateReducerState &start : starts) {
      SCOPED_TRACE(testing::Message() << "ratio " << run.ratio << ", blocks up to " << run.maxBlock << ", phase "
                                      << start.phase);
      expectSkipMatchesDefinition(run.ratio, start, run.samples, run.maxBlock, 0x4EE9u + (uint64_t)k, k % 3 == 1,
                                  &kept);
      ++k;
    }
    if (testing::Test::HasFailure()) {
      return;
    }
  }
}

// The sweep behind the tests above, too long for every run (2.4 G samples,
// some tens of seconds on one core): every ratio of the 0.5 % grid for 4 M samples
// from three starting states, and every float ratio whose R has its lowest
// set bit at any of the binades' half units, for 5 bases per binade. Run it
// with --gtest_also_run_disabled_tests --gtest_filter='*Sweep*'.
TEST(SampleRateReducerProcessSkip, DISABLED_longSweepOfTheParameterGridAndTheTieClasses) {
  for (int halfPercent = 2; halfPercent <= 199; ++halfPercent) {
    const float ratio = ratioOfPercent(0.5f * (float)halfPercent);
    const std::vector<SampleRateReducerState> states = startingStates((uint64_t)halfPercent);
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << ", phase " << states[k * 2].phase);
      expectSkipMatchesDefinition(ratio, states[k * 2], 4000000, 4096, (uint64_t)halfPercent * 3 + k, k == 1);
    }
    if (testing::Test::HasFailure()) {
      return;
    }
  }
  TestRandom random(0x7135u);
  for (int exponent = -7; exponent <= -1; ++exponent) {
    for (int base = 0; base < 5; ++base) {
      const uint32_t mantissa = random.nextBits() & 0x007FFF80u;
      for (int bit = 0; bit < 7; ++bit) {
        const float ratio = floatFromBits((uint32_t)(127 + exponent) << 23 | mantissa | (1u << bit));
        SCOPED_TRACE(testing::Message() << "ratio bits 0x" << std::hex << bitsOf(ratio));
        expectSkipMatchesDefinition(ratio, {random.nextFloat(0.0f, 1.0f), 0.0f}, 200000, 2048, bitsOf(ratio));
      }
      if (testing::Test::HasFailure()) {
        return;
      }
    }
  }
}
