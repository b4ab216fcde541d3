// Samples per second of the two signal stages at a 512-sample block, beside
// the baselines that bound them: memcpy of the same block and the bare phase
// recurrence. Every stage runs with subnormals flushed (dsp/fp_mode.h), as the
// processor runs them. Then calls per second of the parameter mapping's exp
// and log (crmath) beside the C library's. After the table, the ratios that
// the stages and functions are held to are printed with their targets. The
// figures are those of x86-64; an aarch64 build runs under an emulator, for
// correctness only.
//
//   build/release/bench/grit_bench                       # all of it
//   build/release/bench/grit_bench --benchmark_repetitions=5
//   build/release/bench/grit_bench --benchmark_filter=bitDepth
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "crmath/crmath.h"
#include "dsp/bit_depth_reducer.h"
#include "dsp/fp_mode.h"
#include "dsp/sample_rate_reducer.h"

#if defined(GRIT_DSP_SSE2)
#include <emmintrin.h>
#elif defined(GRIT_DSP_NEON)
#include <arm_neon.h>
#endif

namespace {

const int blockSize = 512;

// The processor's floating-point mode for the life of one benchmark.
class ProcessMode {
 public:
  ProcessMode() : saved_(fpModeEnter()) {}
  ~ProcessMode() { fpModeLeave(saved_); }

 private:
  FpControlWord saved_;
};

// A fixed pseudo-random block in [-1, 1): a signal with no pattern that a
// branch predictor could learn.
std::vector<float> signalBlock() {
  std::vector<float> x(blockSize);
  uint32_t s = 0x12345678u;
  for (float &v : x) {
    s = s * 1664525u + 1013904223u;
    v = (float)(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }
  return x;
}

float ratioFromBits(uint32_t u) {
  float r;
  memcpy(&r, &u, sizeof r);
  return r;
}

void memcpyBlock(benchmark::State &state) {
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  for (auto _ : state) {
    memcpy(y.data(), x.data(), sizeof(float) * blockSize);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

// The serial part of the sample-rate reducer and nothing else: add, compare,
// subtract, with no input read and no output written. The subtract is laid
// out as the rare branch, as in the stage itself; left to itself, GCC puts a
// taken branch on the common path, and the recurrence then runs up to 1.7x
// slower on some machines (two taken branches per sample), depending on where
// the loop lands in memory.
void phaseRecurrence(benchmark::State &state, float ratio) {
  ProcessMode mode;
  float phase = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < blockSize; ++i) {
      phase = phase + ratio;
      if (GRIT_DSP_RARELY(phase >= 1.0f)) {
        phase = phase - 1.0f;
      }
    }
    benchmark::DoNotOptimize(phase);
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

void sampleRateReducer(benchmark::State &state, float ratio) {
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  SampleRateReducerCoeffs c = {ratio};
  SampleRateReducerState s;
  sampleRateReducerReset(&s);
  for (auto _ : state) {
    sampleRateReducerProcess(&c, &s, x.data(), y.data(), blockSize);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

// The hold loop of sampleRateReducerProcess with the take as a branchless
// select instead of a branch (same bits for a ratio and phase below 1.0). Not
// shipped: it puts the subtract and the select on the serial path at every
// sample. Kept here so that the table shows the difference.
void branchlessTake(benchmark::State &state, float ratio) {
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  float phase = 0.0f;
  float held = 0.0f;
  for (auto _ : state) {
#if defined(GRIT_DSP_SSE2)
    const __m128 one = _mm_set_ss(1.0f);
    const __m128 r = _mm_set_ss(ratio);
    __m128 ph = _mm_set_ss(phase);
    __m128 hd = _mm_set_ss(held);
    for (int i = 0; i < blockSize; ++i) {
      __m128 xi = _mm_load_ss(x.data() + i);
      ph = _mm_add_ss(ph, r);
      __m128 m = _mm_cmpge_ss(ph, one);
      __m128 wrapped = _mm_sub_ss(ph, one);
      ph = _mm_or_ps(_mm_and_ps(m, wrapped), _mm_andnot_ps(m, ph));
      hd = _mm_or_ps(_mm_and_ps(m, xi), _mm_andnot_ps(m, hd));
      _mm_store_ss(y.data() + i, hd);
    }
    phase = _mm_cvtss_f32(ph);
    held = _mm_cvtss_f32(hd);
#elif defined(GRIT_DSP_NEON)
    const float32x2_t one = vdup_n_f32(1.0f);
    const float32x2_t r = vdup_n_f32(ratio);
    float32x2_t ph = vdup_n_f32(phase);
    float32x2_t hd = vdup_n_f32(held);
    for (int i = 0; i < blockSize; ++i) {
      float32x2_t xi = vld1_dup_f32(x.data() + i);
      ph = vadd_f32(ph, r);
      uint32x2_t m = vcge_f32(ph, one);
      ph = vbsl_f32(m, vsub_f32(ph, one), ph);
      hd = vbsl_f32(m, xi, hd);
      vst1_lane_f32(y.data() + i, hd, 0);
    }
    phase = vget_lane_f32(ph, 0);
    held = vget_lane_f32(hd, 0);
#else
    for (int i = 0; i < blockSize; ++i) {
      phase = phase + ratio;
      const bool take = phase >= 1.0f;
      phase = take ? phase - 1.0f : phase;
      held = take ? x[(size_t)i] : held;
      y[(size_t)i] = held;
    }
#endif
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

typedef void (*BitDepthLoop)(BitDepthReducerCoeffs *, const float *, float *, int32_t);

void bitDepthReducer(benchmark::State &state, BitDepthLoop loop, int bitDepth, float gate) {
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  BitDepthReducerCoeffs c;
  bitDepthReducerInit(&c);
  c.bitDepth = (int8_t)bitDepth;
  c.gate = gate;
  bitDepthReducerResetCoeffs(&c);
  for (auto _ : state) {
    loop(&c, x.data(), y.data(), blockSize);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

void bitDepthReducerScalarLoop(benchmark::State &state, int bitDepth, float gate) {
  bitDepthReducer(state, bitDepthReducerProcessScalar, bitDepth, gate);
}

void bitDepthReducerVectorLoop(benchmark::State &state, int bitDepth, float gate) {
  bitDepthReducer(state, bitDepthReducerProcess, bitDepth, gate);
}

// The inputs that the mapping of "Sample rate ratio" gives each function: the
// exponent ln100 x for x in [0, 1], and the plain value v in [1, 100].
std::vector<double> mappingInputs(double from, double to) {
  std::vector<double> v(1024);
  uint32_t s = 0x2545F491u;
  for (double &x : v) {
    s = s * 1664525u + 1013904223u;
    x = from + (to - from) * ((double)(s >> 8) / 16777216.0);
  }
  return v;
}

// Independent calls, their results summed so that none is dropped: the
// throughput of a function that the compiler sees (crmath's are inlined, as
// in the module) against one that it calls.
template <typename F>
void mathCalls(benchmark::State &state, F f, double from, double to) {
  const std::vector<double> in = mappingInputs(from, to);
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : in) sum += f(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)in.size());
}

void crExpCalls(benchmark::State &state) {
  mathCalls(state, [](double x) { return crExp(x); }, 0.0, 4.605170185988092);
}
void libraryExpCalls(benchmark::State &state) {
  mathCalls(state, [](double x) { return exp(x); }, 0.0, 4.605170185988092);
}
void crLogCalls(benchmark::State &state) {
  mathCalls(state, [](double x) { return crLog(x); }, 1.0, 100.0);
}
void libraryLogCalls(benchmark::State &state) {
  mathCalls(state, [](double x) { return log(x); }, 1.0, 100.0);
}

}  // namespace

BENCHMARK(memcpyBlock);

BENCHMARK_CAPTURE(phaseRecurrence, ratio50, 0.5f);
BENCHMARK_CAPTURE(phaseRecurrence, ratio10, ratioFromBits(0x3DCCCCCCu));
BENCHMARK_CAPTURE(phaseRecurrence, ratio1, 1.0f * 0.01f);

BENCHMARK_CAPTURE(sampleRateReducer, ratio100, 1.0f);
BENCHMARK_CAPTURE(sampleRateReducer, ratio50, 0.5f);
BENCHMARK_CAPTURE(sampleRateReducer, ratio10, ratioFromBits(0x3DCCCCCCu));
BENCHMARK_CAPTURE(sampleRateReducer, ratio1, 1.0f * 0.01f);

BENCHMARK_CAPTURE(branchlessTake, ratio50, 0.5f);
BENCHMARK_CAPTURE(branchlessTake, ratio10, ratioFromBits(0x3DCCCCCCu));
BENCHMARK_CAPTURE(branchlessTake, ratio1, 1.0f * 0.01f);

BENCHMARK_CAPTURE(bitDepthReducerScalarLoop, bits1gate0, 1, 0.0f);
BENCHMARK_CAPTURE(bitDepthReducerScalarLoop, bits8gate0, 8, 0.0f);
BENCHMARK_CAPTURE(bitDepthReducerScalarLoop, bits16gate0, 16, 0.0f);
BENCHMARK_CAPTURE(bitDepthReducerScalarLoop, bits1gate10, 1, 0.1f);
BENCHMARK_CAPTURE(bitDepthReducerScalarLoop, bits8gate10, 8, 0.1f);
BENCHMARK_CAPTURE(bitDepthReducerScalarLoop, bits16gate10, 16, 0.1f);

BENCHMARK_CAPTURE(bitDepthReducerVectorLoop, bits1gate0, 1, 0.0f);
BENCHMARK_CAPTURE(bitDepthReducerVectorLoop, bits8gate0, 8, 0.0f);
BENCHMARK_CAPTURE(bitDepthReducerVectorLoop, bits16gate0, 16, 0.0f);
BENCHMARK_CAPTURE(bitDepthReducerVectorLoop, bits1gate10, 1, 0.1f);
BENCHMARK_CAPTURE(bitDepthReducerVectorLoop, bits8gate10, 8, 0.1f);
BENCHMARK_CAPTURE(bitDepthReducerVectorLoop, bits16gate10, 16, 0.1f);

BENCHMARK(crExpCalls);
BENCHMARK(libraryExpCalls);
BENCHMARK(crLogCalls);
BENCHMARK(libraryLogCalls);

namespace {

// The console table, plus the best samples per second of each benchmark over
// its repetitions, for the ratios at the end: on a shared machine the fastest
// repetition is the least disturbed one. With repetitions the table shows
// only the median of each benchmark.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    std::vector<Run> shown;
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        auto rate = run.counters.find("items_per_second");
        if (rate != run.counters.end()) {
          double &best = rates_[run.run_name.str()];
          best = rate->second.value > best ? rate->second.value : best;
        }
        if (run.repetitions <= 1) {
          shown.push_back(run);
        }
      } else if (run.aggregate_name == "median") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) {
      ConsoleReporter::ReportRuns(shown);
    }
  }

  // "faster / slower" with its target; "-" when a run was filtered out.
  void printRatio(const char *what, const char *faster, const char *slower, const char *target) {
    auto f = rates_.find(faster);
    auto s = rates_.find(slower);
    if (f == rates_.end() || s == rates_.end() || s->second <= 0.0) {
      printf("  %-58s %8s   target %s\n", what, "-", target);
      return;
    }
    printf("  %-58s %7.2fx   target %s\n", what, f->second / s->second, target);
  }

  void printTargets() {
    printf("\nRatios of samples per second, best repetition of each, from this run:\n");
    printRatio("bit depth 16, gate 0:   vector / scalar", "bitDepthReducerVectorLoop/bits16gate0",
               "bitDepthReducerScalarLoop/bits16gate0", ">= 4");
    printRatio("bit depth 16, gate 0.1: vector / scalar", "bitDepthReducerVectorLoop/bits16gate10",
               "bitDepthReducerScalarLoop/bits16gate10", ">= 4");
    printRatio("bit depth 16, gate 0:   memcpy / vector", "memcpyBlock", "bitDepthReducerVectorLoop/bits16gate0",
               "<= 8");
    printRatio("bit depth 16, gate 0.1: memcpy / vector", "memcpyBlock", "bitDepthReducerVectorLoop/bits16gate10",
               "<= 8");
    printRatio("ratio 50 %: bare recurrence / sample-rate reducer", "phaseRecurrence/ratio50",
               "sampleRateReducer/ratio50", "<= 1.3");
    printRatio("ratio 10 %: bare recurrence / sample-rate reducer", "phaseRecurrence/ratio10",
               "sampleRateReducer/ratio10", "<= 1.3");
    printRatio("ratio 1 %:  bare recurrence / sample-rate reducer", "phaseRecurrence/ratio1",
               "sampleRateReducer/ratio1", "<= 1.3");
    printRatio("ratio 100 %: memcpy / sample-rate reducer", "memcpyBlock", "sampleRateReducer/ratio100", "<= 2");
    printRatio("exp: C library / crExp", "libraryExpCalls", "crExpCalls", "<= 2");
    printRatio("log: C library / crLog", "libraryLogCalls", "crLogCalls", "<= 2");
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTargets();
  benchmark::Shutdown();
  return 0;
}
