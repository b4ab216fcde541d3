// SPDX-License-Identifier: MIT
// Samples per second of the signal path at a 512-sample block, beside the
// baselines that bound it: memcpy of the same block and the bare phase
// recurrence. The whole process call runs through the built module, loaded
// the way a host loads it; the stages and their alternatives run from dsp/
// directly. Every stage runs with subnormals flushed (dsp/fp_mode.h), as the
// processor runs them. Then calls per second of the parameter mapping's exp
// and log (crmath) beside the C library's. After the table, the ratios that
// the path and the functions are held to are printed with their targets, and
// cycle counts estimated from the recurrence at 1 %, which is one dependent
// float addition per sample. The context at the top names the CPU the
// figures come from. bench/README.md lists every row, says which figures
// carry over to another machine, and keeps the measurements the signal code
// was tuned by. A cross build run under an emulator runs it for correctness
// only.
//
//   build/release/bench/grit_bench                       # all of it
//   taskset -c 2 build/release/bench/grit_bench --benchmark_repetitions=5
//   build/release/bench/grit_bench --benchmark_filter=process
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "crmath/crmath.h"
#include "dsp/bit_crusher.h"
#include "dsp/bit_depth_reducer.h"
#include "dsp/fp_mode.h"
#include "dsp/sample_rate_reducer.h"
#include "dsp/vector_form.h"
#if defined(GRIT_BENCH_MODULE)
#include "core/parameters.h"
#include "host/host.h"
#endif

#if defined(GRIT_DSP_SSE2)
#include <immintrin.h>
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

// The C library's memcpy, called as a host calls it: through a pointer the
// compiler cannot see through, so the copy of a size it knows is not inlined
// (GCC makes a fixed 2 KiB copy a rep movsq, about twice the library's time
// on Zen 5). memcpyBlock copies between two heap blocks, as a host's buffers
// are; memcpyAligned between two 64-byte aligned ones, the library's best.
void *(*volatile libraryMemcpy)(void *, const void *, size_t) = memcpy;

void copyBlocks(benchmark::State &state, float *x, float *y) {
  void *(*copy)(void *, const void *, size_t) = libraryMemcpy;
  for (auto _ : state) {
    copy(y, x, sizeof(float) * blockSize);
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

void memcpyBlock(benchmark::State &state) {
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  copyBlocks(state, x.data(), y.data());
}

void memcpyAligned(benchmark::State &state) {
  alignas(64) static float x[blockSize], y[blockSize];
  const std::vector<float> s = signalBlock();
  memcpy(x, s.data(), sizeof x);
  copyBlocks(state, x, y);
}

// The least a per-sample effect can do: y = x * g, one multiply per sample,
// at the vector width the module runs (dsp/vector_form.h) on this processor.
// The floor for settings that do work on every sample.
void plainGainBase(const float *x, float *y, float g, int32_t n) {
#if defined(GRIT_DSP_SSE2)
  const __m128 v = _mm_set1_ps(g);
  for (int32_t i = 0; i < n; i += 4) _mm_storeu_ps(y + i, _mm_mul_ps(_mm_loadu_ps(x + i), v));
#elif defined(GRIT_DSP_NEON)
  const float32x4_t v = vdupq_n_f32(g);
  for (int32_t i = 0; i < n; i += 4) vst1q_f32(y + i, vmulq_f32(vld1q_f32(x + i), v));
#else
  for (int32_t i = 0; i < n; ++i) y[i] = x[i] * g;
#endif
}

#if defined(GRIT_DSP_X86_FORMS)
__attribute__((target("avx2"))) void plainGainAvx2(const float *x, float *y, float g, int32_t n) {
  const __m256 v = _mm256_set1_ps(g);
  for (int32_t i = 0; i < n; i += 8) _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), v));
}
__attribute__((target("avx512f"))) void plainGainAvx512(const float *x, float *y, float g, int32_t n) {
  const __m512 v = _mm512_set1_ps(g);
  for (int32_t i = 0; i < n; i += 16) _mm512_storeu_ps(y + i, _mm512_mul_ps(_mm512_loadu_ps(x + i), v));
}
#endif

void plainGain(benchmark::State &state) {
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  void (*gain)(const float *, float *, float, int32_t) = plainGainBase;
#if defined(GRIT_DSP_X86_FORMS)
  const int8_t form = vectorFormBest();
  gain = form == vectorFormAvx512 ? plainGainAvx512 : form == vectorFormAvx2 ? plainGainAvx2 : plainGainBase;
#endif
  for (auto _ : state) {
    gain(x.data(), y.data(), 0.5f, blockSize);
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

typedef void (*SampleRateLoop)(const SampleRateReducerCoeffs *, SampleRateReducerState *, const float *, float *,
                               int32_t);

void sampleRateLoop(benchmark::State &state, SampleRateLoop loop, float ratio) {
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  SampleRateReducerCoeffs c = {ratio};
  SampleRateReducerState s = {0.0f, 0.0f};
  for (auto _ : state) {
    loop(&c, &s, x.data(), y.data(), blockSize);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

// The skip-ahead path and the serial loop, each forced, whatever the block
// would choose: the pair shows the cross-over.
void skipAhead(benchmark::State &state, float ratio) {
  sampleRateLoop(
      state,
      [](const SampleRateReducerCoeffs *c, SampleRateReducerState *s, const float *x, float *y, int32_t n) {
        sampleRateReducerProcessSkip(c, s, x, y, n);
      },
      ratio);
}

void serialLoop(benchmark::State &state, float ratio) {
  sampleRateLoop(state, sampleRateReducerProcessSerial, ratio);
}

#if defined(GRIT_DSP_SSE2)

// The quantiser loop as it shipped before this one: the gate in front, the
// floor by two conversions, the offset added. Thirteen operations per four
// samples. Kept here as the baseline; same bits.
void quantiserBefore(BitDepthReducerCoeffs *c, const float *x, float *y, int32_t n) {
  bitDepthReducerUpdateCoeffs(c);
  const BitDepthReducerCoeffs k = *c;
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 gate = _mm_set1_ps(k.gate);
  const __m128 lo = _mm_set1_ps(-k.clipBound);
  const __m128 hi = _mm_set1_ps(k.clipBound);
  const __m128 scale = _mm_set1_ps(k.scale);
  const __m128 offset = _mm_set1_ps(k.offset);
  const __m128 step = _mm_set1_ps(k.step);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 v = _mm_loadu_ps(x + i);
    __m128 gated = _mm_cmplt_ps(_mm_and_ps(v, absMask), gate);
    v = _mm_andnot_ps(gated, v);
    __m128 cl = _mm_min_ps(_mm_max_ps(v, lo), hi);
    __m128 p = _mm_mul_ps(cl, scale);
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(p));
    __m128 q = _mm_sub_ps(t, _mm_and_ps(_mm_cmplt_ps(p, t), one));
    _mm_storeu_ps(y + i, _mm_mul_ps(_mm_add_ps(q, offset), step));
  }
  for (; i < n; ++i) {
    y[i] = bitDepthReducerSample(&k, x[i]);
  }
}

// SSE4.1's roundps floors in one operation: eight per four samples. Not
// shipped at 128 bits (the AVX2 and AVX-512 forms floor the same way, wider).
__attribute__((target("sse4.1"))) void quantiserRound(BitDepthReducerCoeffs *c, const float *x, float *y,
                                                        int32_t n) {
  bitDepthReducerUpdateCoeffs(c);
  const BitDepthReducerCoeffs k = *c;
  const __m128i absMask = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i gate = _mm_set1_epi32((int32_t)fastMathBits(k.gate));
  const __m128 lo = _mm_set1_ps(-k.clipBound), hi = _mm_set1_ps(k.clipBound);
  const __m128 scale = _mm_set1_ps(k.scale), step = _mm_set1_ps(k.step);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int32_t j = i; j < i + 8; j += 4) {
      const __m128 v = _mm_loadu_ps(x + j);
      const __m128i gated = _mm_cmpgt_epi32(gate, _mm_and_si128(_mm_castps_si128(v), absMask));
      const __m128 p = _mm_mul_ps(_mm_min_ps(_mm_max_ps(v, lo), hi), scale);
      _mm_storeu_ps(y + j, _mm_andnot_ps(_mm_castsi128_ps(gated), _mm_mul_ps(_mm_floor_ps(p), step)));
    }
  }
  for (; i < n; ++i) {
    y[i] = bitDepthReducerSample(&k, x[i]);
  }
}

#endif

// The signal path as it was before the two stages were fused: the serial
// loop, then the quantiser as it was over the whole block. The baseline of
// "no worse than before" where the block still goes serial.
void twoStages(benchmark::State &state, float ratio, int bitDepth, float gate) {
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  SampleRateReducerCoeffs c = {ratio};
  SampleRateReducerState s = {0.0f, 0.0f};
  BitDepthReducerCoeffs b;
  bitDepthReducerInit(&b);
  b.bitDepth = (int8_t)bitDepth;
  b.gate = gate;
  bitDepthReducerResetCoeffs(&b);
  for (auto _ : state) {
    sampleRateReducerProcessSerial(&c, &s, x.data(), y.data(), blockSize);
#if defined(GRIT_DSP_SSE2)
    quantiserBefore(&b, y.data(), y.data(), blockSize);
#else
    bitDepthReducerProcess(&b, y.data(), y.data(), blockSize);
#endif
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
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

// The quantiser in one vector form (dsp/vector_form.h), whatever the choice;
// skipped where the processor cannot run it.
void quantiserForm(benchmark::State &state, int8_t form) {
  if (!vectorFormRuns(form)) {
    state.SkipWithError("this CPU lacks the instructions");
    return;
  }
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  BitDepthReducerCoeffs c;
  bitDepthReducerInit(&c);
  c.bitDepth = 16;
  bitDepthReducerResetCoeffs(&c);
  c.form = form;
  for (auto _ : state) {
    bitDepthReducerProcess(&c, x.data(), y.data(), blockSize);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

// The fused call (dsp/bit_crusher.h) as the processor makes it, with its kept
// walker, 8 bits, gate 0.1, in one vector form whatever the processor's
// choice: what the module costs on a processor whose widest form is that
// one, without the call around it.
void fusedForm(benchmark::State &state, float percent, int8_t form) {
  if (!vectorFormRuns(form)) {
    state.SkipWithError("this CPU lacks the instructions");
    return;
  }
  ProcessMode mode;
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  SampleRateReducerCoeffs c = {percent * 0.01f};
  SampleRateReducerState s;
  sampleRateReducerReset(&s);
  BitDepthReducerCoeffs b;
  bitDepthReducerInit(&b);
  b.bitDepth = 8;
  b.gate = 0.1f;
  bitDepthReducerResetCoeffs(&b);
  b.form = form;
  static SampleRateReducerSkip kept;
  sampleRateReducerSkipForget(&kept);
  for (auto _ : state) {
    bitCrusherProcess(&c, &s, &b, x.data(), y.data(), blockSize, &kept);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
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

#if defined(GRIT_DSP_SSE2)
void quantiserVariant(benchmark::State &state, BitDepthLoop loop, const char *needs) {
  const bool has = !needs || __builtin_cpu_supports("sse4.1");
  if (!has) {
    state.SkipWithError("this CPU lacks the instructions");
    return;
  }
  bitDepthReducer(state, loop, 16, 0.0f);
}
#endif

#if defined(GRIT_BENCH_MODULE)

// The built module, opened once for the program, and one processor set up
// the way a host sets it up (48 kHz, 512-sample blocks, mono in and out).
struct ModuleSession {
  grit::host::Module module;
  grit::host::Processor proc;
  grit::host::HostContext context;
  bool ready = false;
  std::string error;
};

ModuleSession &moduleSession() {
  static ModuleSession m;
  static bool opened = false;
  if (!opened) {
    opened = true;
    if (!grit::host::moduleOpen(&m.module, GRIT_BUNDLE_DIR)) {
      m.error = m.module.error;
    } else if (!grit::host::processorCreate(m.module, &m.proc) ||
               !grit::host::processorSetUp(m.proc, &m.context.unknown, 48000.0, blockSize)) {
      m.error = "the processor did not set up";
    } else {
      m.ready = true;
    }
  }
  return m;
}

// One process call per iteration, on the same two buffers. The settings go
// in as a saved state (three plain values), which the next block applies.
// The calling thread's mode is left as the benchmark program starts, with
// subnormals kept, so process sets and restores the flush bits every call.
void processCall(benchmark::State &state, float percent, float bits, float gate) {
  ModuleSession &m = moduleSession();
  if (!m.ready) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  grit::host::MemoryStream stream;
  const float plain[3] = {percent, bits, gate};
  stream.bytes.resize(sizeof plain);
  memcpy(stream.bytes.data(), plain, sizeof plain);
  m.proc.component->lpVtbl->setState(m.proc.component, &stream.stream);
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  float *in = x.data();
  float *out = y.data();
  AudioBusBuffers inBus = grit::host::audioBus(&in, 1);
  AudioBusBuffers outBus = grit::host::audioBus(&out, 1);
  ProcessData data = grit::host::processDataFor(blockSize, &inBus, 1, &outBus, 1);
  grit::host::AudioProcessor *a = m.proc.audio;
  a->lpVtbl->process(a, &data);
  for (auto _ : state) {
    a->lpVtbl->process(a, &data);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

#endif

}  // namespace

BENCHMARK(memcpyBlock);
BENCHMARK(memcpyAligned);
BENCHMARK(plainGain);

BENCHMARK_CAPTURE(phaseRecurrence, ratio50, 0.5f);
BENCHMARK_CAPTURE(phaseRecurrence, ratio10, ratioFromBits(0x3DCCCCCCu));
BENCHMARK_CAPTURE(phaseRecurrence, ratio1, 1.0f * 0.01f);

#if defined(GRIT_BENCH_MODULE)
BENCHMARK_CAPTURE(processCall, defaults, 100.0f, 16.0f, 0.0f);
BENCHMARK_CAPTURE(processCall, crush75, 75.0f, 8.0f, 0.1f);
BENCHMARK_CAPTURE(processCall, crush50, 50.0f, 8.0f, 0.1f);
BENCHMARK_CAPTURE(processCall, crush25, 25.0f, 8.0f, 0.1f);
BENCHMARK_CAPTURE(processCall, crush15, 15.0f, 8.0f, 0.1f);
BENCHMARK_CAPTURE(processCall, crush10, 10.0f, 8.0f, 0.1f);
BENCHMARK_CAPTURE(processCall, crush1, 1.0f, 8.0f, 0.1f);

// The ratio automated, a new value every block between two percentages
// (5 % and 15 % for the targets) with 8 bits and gate 0.1 (crush10's other
// settings): ramped in steps of 0.05 % up and down, or jumping to a value
// anywhere in the range (a fixed pseudo-random sequence). Each block's change is a host's point at offset 0,
// the normalised value of the plain one; the cycle of blocks repeats.
void processCallAutomated(benchmark::State &state, double from, double to, bool jumping) {
  ModuleSession &m = moduleSession();
  if (!m.ready) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  const uint32_t ratioId = parameterRows[parameterIndexSampleRateRatio].id;
  std::vector<grit::host::ParameterChanges> changes;
  uint32_t seed = 0x9E3779B9u;
  const int steps = (int)((to - from) / 0.05 + 0.5);
  for (int k = 0; k < 2 * steps; ++k) {
    double percent = from + 0.05 * (k < steps ? k : 2 * steps - k);
    if (jumping) {
      seed = seed * 1664525u + 1013904223u;
      percent = from + (to - from) * (double)(seed >> 8) / 16777216.0;
    }
    changes.push_back(grit::host::parameterChangesFrom(
        {{ratioId, 0, parameterPlainToNormalized(parameterIndexSampleRateRatio, percent)}}));
  }
  grit::host::MemoryStream stream;
  const float plain[3] = {10.0f, 8.0f, 0.1f};
  stream.bytes.resize(sizeof plain);
  memcpy(stream.bytes.data(), plain, sizeof plain);
  m.proc.component->lpVtbl->setState(m.proc.component, &stream.stream);
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  float *in = x.data();
  float *out = y.data();
  AudioBusBuffers inBus = grit::host::audioBus(&in, 1);
  AudioBusBuffers outBus = grit::host::audioBus(&out, 1);
  ProcessData data = grit::host::processDataFor(blockSize, &inBus, 1, &outBus, 1);
  grit::host::AudioProcessor *a = m.proc.audio;
  size_t k = 0;
  for (auto _ : state) {
    data.inputParameterChanges = &changes[k].changes;
    k = k + 1 == changes.size() ? 0 : k + 1;
    a->lpVtbl->process(a, &data);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}
BENCHMARK_CAPTURE(processCallAutomated, ramp5to15, 5.0, 15.0, false);
BENCHMARK_CAPTURE(processCallAutomated, jump5to15, 5.0, 15.0, true);
// Each half alone: below 10 % every block goes by skip-ahead with the
// walker's tables built afresh, above it most go by the serial loop.
BENCHMARK_CAPTURE(processCallAutomated, ramp5to10, 5.0, 10.0, false);
BENCHMARK_CAPTURE(processCallAutomated, ramp10to15, 10.0, 15.0, false);

// The same on a thread that flushes subnormals already, as many hosts' audio
// threads do: process then leaves the control register alone.
void processCallHostFlushes(benchmark::State &state, float percent, float bits, float gate) {
  ProcessMode mode;
  processCall(state, percent, bits, gate);
}
BENCHMARK_CAPTURE(processCallHostFlushes, defaults, 100.0f, 16.0f, 0.0f);
#endif

BENCHMARK_CAPTURE(twoStages, crush50, 0.5f, 8, 0.1f);
BENCHMARK_CAPTURE(twoStages, crush10, ratioFromBits(0x3DCCCCCCu), 8, 0.1f);
BENCHMARK_CAPTURE(twoStages, crush1, 1.0f * 0.01f, 8, 0.1f);

BENCHMARK_CAPTURE(skipAhead, ratio50, 0.5f);
BENCHMARK_CAPTURE(skipAhead, ratio10, ratioFromBits(0x3DCCCCCCu));
BENCHMARK_CAPTURE(skipAhead, ratio1, 1.0f * 0.01f);
BENCHMARK_CAPTURE(serialLoop, ratio50, 0.5f);
BENCHMARK_CAPTURE(serialLoop, ratio10, ratioFromBits(0x3DCCCCCCu));
BENCHMARK_CAPTURE(serialLoop, ratio1, 1.0f * 0.01f);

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

BENCHMARK_CAPTURE(fusedForm, crush100base, 100.0f, vectorFormBase);
BENCHMARK_CAPTURE(fusedForm, crush100avx2, 100.0f, vectorFormAvx2);
BENCHMARK_CAPTURE(fusedForm, crush100avx512, 100.0f, vectorFormAvx512);
BENCHMARK_CAPTURE(fusedForm, crush50base, 50.0f, vectorFormBase);
BENCHMARK_CAPTURE(fusedForm, crush50avx2, 50.0f, vectorFormAvx2);
BENCHMARK_CAPTURE(fusedForm, crush50avx512, 50.0f, vectorFormAvx512);
BENCHMARK_CAPTURE(fusedForm, crush25base, 25.0f, vectorFormBase);
BENCHMARK_CAPTURE(fusedForm, crush25avx2, 25.0f, vectorFormAvx2);
BENCHMARK_CAPTURE(fusedForm, crush25avx512, 25.0f, vectorFormAvx512);
BENCHMARK_CAPTURE(fusedForm, crush1base, 1.0f, vectorFormBase);
BENCHMARK_CAPTURE(fusedForm, crush1avx2, 1.0f, vectorFormAvx2);
BENCHMARK_CAPTURE(fusedForm, crush1avx512, 1.0f, vectorFormAvx512);

BENCHMARK_CAPTURE(quantiserForm, base, vectorFormBase);
BENCHMARK_CAPTURE(quantiserForm, avx2, vectorFormAvx2);
BENCHMARK_CAPTURE(quantiserForm, avx512, vectorFormAvx512);

#if defined(GRIT_DSP_SSE2)
BENCHMARK_CAPTURE(quantiserVariant, beforeBits16gate0, quantiserBefore, nullptr);
BENCHMARK_CAPTURE(quantiserVariant, roundBits16gate0, quantiserRound, "sse4.1");
#endif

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

  // Cycles per `per` samples of a benchmark, from the recurrence at 1 % in
  // the same run: its add is the only thing on its critical path, so it runs
  // at the add's latency a sample whatever the clock of the moment. The
  // latency is taken as 3 cycles (Zen 1 to 4, and many Intel cores); on a
  // core whose add is faster or slower every figure scales with it.
  void printCycles(const char *what, const char *name, int per) {
    auto clock = rates_.find("phaseRecurrence/ratio1");
    auto r = rates_.find(name);
    if (clock == rates_.end() || r == rates_.end() || r->second <= 0.0) {
      printf("  %-58s %8s\n", what, "-");
      return;
    }
    printf("  %-58s %8.2f\n", what, 3.0 * per * clock->second / r->second);
  }

  void printTargets() {
    printf("\nRatios of time per block, best repetition of each, from this run:\n");
    for (const RatioLine &line : ratioLines) printRatio(line.what, line.faster, line.slower, line.target);
    printf("\nCycles, from the recurrence at 1 %% taken as 3 cycles a sample (the add latency assumed):\n");
    for (const CycleLine &line : cycleLines) printCycles(line.what, line.name, line.per);
  }

  // One line each: what is compared, the faster (or the floor) and the slower
  // row, the target. A format's binding adds its row beside LV2's.
  struct RatioLine {
    const char *what, *faster, *slower, *target;
  };
  static constexpr RatioLine ratioLines[] = {
      {"process, defaults (100 %, 16 bits) / library memcpy", "memcpyBlock", "processCall/defaults", "<= 5"},
      {"process, defaults / plain gain", "plainGain", "processCall/defaults", "-"},
      {"process, 50 %, 8 bits, gate 0.1 / plain gain", "plainGain", "processCall/crush50", "-"},
      {"process, 50 %, 8 bits, gate 0.1 / the two stages before", "twoStages/crush50", "processCall/crush50",
       "<= 0.4"},
      {"process, 10 %, 8 bits, gate 0.1 / bare recurrence", "phaseRecurrence/ratio10", "processCall/crush10", "<= 1.0"},
      {"process, 1 %, 8 bits, gate 0.1 / bare recurrence", "phaseRecurrence/ratio1", "processCall/crush1", "<= 0.3"},
      {"process, ratio ramped 5 to 15 % / steady 10 %", "processCall/crush10", "processCallAutomated/ramp5to15",
       "<= 1.5"},
      {"process, ratio jumping 5 to 15 % / steady 10 %", "processCall/crush10", "processCallAutomated/jump5to15",
       "<= 1.5"},
      {"process, defaults, thread flushing already / not", "processCall/defaults",
       "processCallHostFlushes/defaults", "-"},
      {"skip-ahead, 50 % / serial loop", "serialLoop/ratio50", "skipAhead/ratio50", "-"},
      {"skip-ahead, 10 % / serial loop", "serialLoop/ratio10", "skipAhead/ratio10", "-"},
      {"skip-ahead, 1 % / serial loop", "serialLoop/ratio1", "skipAhead/ratio1", "-"},
      {"bit depth 16, gate 0:   scalar / vector", "bitDepthReducerVectorLoop/bits16gate0",
       "bitDepthReducerScalarLoop/bits16gate0", ">= 4"},
      {"bit depth 16, gate 0.1: scalar / vector", "bitDepthReducerVectorLoop/bits16gate10",
       "bitDepthReducerScalarLoop/bits16gate10", ">= 4"},
      {"quantiser, AVX2 / SSE2 form", "quantiserForm/avx2", "quantiserForm/base", "-"},
      {"quantiser, AVX-512 / SSE2 form", "quantiserForm/avx512", "quantiserForm/base", "-"},
      {"sample-rate reducer, 100 % / library memcpy", "memcpyBlock", "sampleRateReducer/ratio100", "<= 3"},
      {"LV2 run / VST 3 process, defaults", "processCall/defaults", "lv2Run/defaults", "<= 1.1"},
      {"LV2 run / VST 3 process, 1 %, 8 bits, gate 0.1", "processCall/crush1", "lv2Run/crush1", "<= 1.1"},
      {"CLAP process / VST 3 process, defaults", "processCall/defaults", "clapProcess/defaults", "<= 1.1"},
      {"CLAP process / VST 3 process, 1 %, 8 bits, gate 0.1", "processCall/crush1", "clapProcess/crush1", "<= 1.1"},
      {"exp: C library / crExp", "libraryExpCalls", "crExpCalls", "<= 2"},
      {"log: C library / crLog", "libraryLogCalls", "crLogCalls", "<= 2"},
  };

  struct CycleLine {
    const char *what, *name;
    int per;
  };
  static constexpr CycleLine cycleLines[] = {
      {"process, defaults, per sample", "processCall/defaults", 1},
      {"process, defaults, thread flushing already, per sample", "processCallHostFlushes/defaults", 1},
      {"process, 50 %, per sample", "processCall/crush50", 1},
      {"process, 10 %, per sample", "processCall/crush10", 1},
      {"process, 1 %, per sample", "processCall/crush1", 1},
      {"library memcpy, per sample", "memcpyBlock", 1},
      {"plain gain, per sample", "plainGain", 1},
      {"quantiser, 16 bits, gate 0, per 4 samples", "bitDepthReducerVectorLoop/bits16gate0", 4},
      {"quantiser, 8 bits, gate 0.1, per 4 samples", "bitDepthReducerVectorLoop/bits8gate10", 4},
      {"quantiser, SSE2 form, per 4 samples", "quantiserForm/base", 4},
      {"quantiser, AVX2 form, per 4 samples", "quantiserForm/avx2", 4},
      {"quantiser, AVX-512 form, per 4 samples", "quantiserForm/avx512", 4},
      {"quantiser before, per 4 samples", "quantiserVariant/beforeBits16gate0", 4},
      {"quantiser with roundps (SSE4.1), per 4 samples", "quantiserVariant/roundBits16gate0", 4},
  };

 private:
  std::map<std::string, double> rates_;
};

// The processor's name as the platform gives it: the brand string and
// family and model numbers from CPUID on x86 (a virtual machine may shorten
// the brand to "AMD EPYC"; family 23 is Zen 1 and 2, 25 Zen 3 and 4, 26 Zen
// 5), the "model name" or the implementer and part numbers of
// /proc/cpuinfo elsewhere on Linux, "unknown" otherwise.
std::string cpuName() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned regs[12] = {};
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::string name = "unknown";
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
    }
    char brand[49] = {};
    memcpy(brand, regs, 48);
    name = brand;
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    name = first == std::string::npos ? "unknown" : name.substr(first, last - first + 1);
  }
  if (__get_cpuid(1u, &a, &b, &c, &d)) {
    const unsigned family = ((a >> 8) & 0xFu) + (((a >> 8) & 0xFu) == 0xFu ? (a >> 20) & 0xFFu : 0u);
    const unsigned model = ((a >> 4) & 0xFu) | ((a >> 12) & 0xF0u);
    char numbers[64];
    snprintf(numbers, sizeof numbers, " (family %u, model %u)", family, model);
    name += numbers;
  }
  return name;
#elif defined(__linux__)
  FILE *f = fopen("/proc/cpuinfo", "r");
  if (!f) {
    return "unknown";
  }
  // Lines read "key<tabs>: value"; the first processor's are enough.
  std::string name, implementer, part;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    const char *colon = strchr(line, ':');
    if (!colon) continue;
    std::string value(colon + 1 + strspn(colon + 1, " "));
    value.erase(value.find_last_not_of("\r\n") + 1);
    if (name.empty() && strncmp(line, "model name", 10) == 0) name = value;
    if (implementer.empty() && strncmp(line, "CPU implementer", 15) == 0) implementer = value;
    if (part.empty() && strncmp(line, "CPU part", 8) == 0) part = value;
  }
  fclose(f);
  if (!name.empty()) return name;
  if (!implementer.empty()) return "implementer " + implementer + ", part " + part;
  return "unknown";
#else
  return "unknown";
#endif
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::AddCustomContext("cpu", cpuName());
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTargets();
  benchmark::Shutdown();
  return 0;
}

// --- The LV2 plug-in's run beside the VST 3 module's process ----------------
//
// The same work through the other binding: one run of blockSize samples per
// iteration, on the same two buffers, the control ports holding the settings
// that processCall restores as a state. Both bindings call the same core, so
// lv2Run/X and processCall/X should cost the same (within 1.1x).
#if defined(GRIT_BENCH_LV2)
#include <dlfcn.h>
#include <lv2/core/lv2.h>

namespace {

void lv2Run(benchmark::State &state, float percent, float bits, float gate) {
  static void *library = dlopen(GRIT_LV2_BUNDLE_DIR "/tb_demo_grit.so", RTLD_NOW | RTLD_LOCAL);
  auto entry = library ? (LV2_Descriptor_Function)dlsym(library, "lv2_descriptor") : nullptr;
  const LV2_Descriptor *d = entry ? entry(0) : nullptr;
  LV2_Handle h = d ? d->instantiate(d, 48000.0, GRIT_LV2_BUNDLE_DIR, nullptr) : nullptr;
  if (!h) {
    state.SkipWithError("the LV2 plug-in did not load");
    return;
  }
  float controls[3] = {percent, bits, gate};
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  d->connect_port(h, 0, x.data());
  d->connect_port(h, 1, y.data());
  for (uint32_t i = 0; i < 3; ++i) d->connect_port(h, 2 + i, &controls[i]);
  d->activate(h);
  d->run(h, blockSize);
  for (auto _ : state) {
    d->run(h, blockSize);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
  d->deactivate(h);
  d->cleanup(h);
}

}  // namespace

BENCHMARK_CAPTURE(lv2Run, defaults, 100.0f, 16.0f, 0.0f);
BENCHMARK_CAPTURE(lv2Run, crush1, 1.0f, 8.0f, 0.1f);
#endif

// --- The CLAP plug-in's process beside the VST 3 module's --------------------
//
// The same work through the third binding, opened by the CLAP test host
// (tests/clap/clap_test_host.h): one process call of blockSize frames per
// iteration, on the same records (two buffers, an empty event list as a host
// passes one between automation points), the settings loaded as the state
// that processCall restores. clapProcess/X and processCall/X should cost the
// same (within 1.1x).
#if defined(GRIT_BENCH_CLAP)
#include "tests/clap/clap_test_host.h"

namespace {

void clapProcess(benchmark::State &state, float percent, float bits, float gate) {
  static grit::claptest::ClapModule module;
  static const bool opened = grit::claptest::clapModuleOpen(&module, GRIT_CLAP_FILE);
  if (!opened) {
    state.SkipWithError(module.error.c_str());
    return;
  }
  grit::claptest::ClapInstance plugin(module);
  const float plain[3] = {percent, bits, gate};
  std::vector<uint8_t> saved(sizeof plain);
  memcpy(saved.data(), plain, sizeof plain);
  if (!plugin.ok() || !plugin.load(saved) || !plugin.activate(48000.0, 1, (uint32_t)blockSize)) {
    state.SkipWithError("the CLAP plug-in did not set up");
    return;
  }
  std::vector<float> x = signalBlock();
  std::vector<float> y(blockSize);
  // The records a host keeps from block to block: the two buffers, an empty
  // event list and a list that takes nothing.
  float *in = x.data();
  float *out = y.data();
  clap_audio_buffer input{&in, nullptr, 1, 0, 0};
  clap_audio_buffer output{&out, nullptr, 1, 0, 0};
  grit::claptest::ClapEvents none;
  grit::claptest::ClapNoOutput noOutput;
  clap_process p{-1, (uint32_t)blockSize, nullptr, &input, &output, 1, 1, none.list(), &noOutput.list};
  plugin.processRecord(&p);
  for (auto _ : state) {
    plugin.processRecord(&p);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * blockSize);
}

}  // namespace

BENCHMARK_CAPTURE(clapProcess, defaults, 100.0f, 16.0f, 0.0f);
BENCHMARK_CAPTURE(clapProcess, crush1, 1.0f, 8.0f, 0.1f);
#endif
