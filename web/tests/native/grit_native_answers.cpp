// SPDX-License-Identifier: MIT
// grit-native-answers: what the native VST 3 module answers, for the web
// build's tests to hold the WebAssembly module to. It loads the bundle as a
// host does and reads queries from standard input, one a line:
//
//   ROW NORMALIZED_BITS     a parameter row and a normalised value, the
//                           double's 64 bits in hex
//
// and writes one line of answers each, separated by spaces:
//
//   TEXT PLAIN NORMALIZED VALUE_BY_STRING READING STORED
//
// TEXT is getParamStringByValue (its ASCII units), PLAIN normalizedParamToPlain,
// NORMALIZED plainParamToNormalized of PLAIN, VALUE_BY_STRING
// getParamValueByString of TEXT, READING getParamNormalized after
// setParamNormalized, all as double bits in hex; STORED is the 32-bit plain
// value the processor saves after one block that queued the normalised value
// at offset 0 (its float bits in hex): the mapping inside the block, in the
// block's floating-point mode.
//
//   grit-native-answers BUNDLE < queries > answers
//
// With --time it measures instead, for web/tests/bench.mjs: each line is
// RATIO BITS GATE BLOCK (plain values and a block size), and the answer the
// nanoseconds per sample of process calls of BLOCK samples through the
// module, at those values restored as a state, over about a second of a
// noisy triangle wave (the golden test's signal).
//
//   grit-native-answers BUNDLE --time < cases > nanoseconds
//
// A test tool: it never ships.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "host/host.h"
#include "tests/support/bits.h"

using namespace grit::host;

using grit::test::bitsOf;
using grit::test::doubleFromBits;

// The golden test's signal (tests/processor/processor_test_support.h).
static std::vector<float> testSignal(size_t n) {
  std::vector<float> x(n);
  uint32_t noise = 0x2545F491u, phase = 0;
  static const float envelope[4] = {1.25f, 0.5f, 0.15f, 1.0f};
  for (size_t i = 0; i < n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    phase += 0x00A3D70Bu;
    const float white = (float)(int32_t)noise * 0x1p-31f;
    const int32_t s = (int32_t)phase;
    const uint32_t magnitude = s < 0 ? 0u - (uint32_t)s : (uint32_t)s;
    const float triangle = (float)magnitude * 0x1p-30f - 1.0f;
    x[i] = envelope[(i / 512) % 4] * (0.8f * triangle + 0.2f * white);
  }
  return x;
}

static void restore(const Processor &proc, const float plain[3]) {
  MemoryStream state;
  const uint8_t *p = (const uint8_t *)plain;
  state.bytes.assign(p, p + 12);
  proc.component->lpVtbl->setState(proc.component, &state.stream);
}

// ns per sample for each case line on standard input.
static int timeCases(const Processor &proc) {
  const std::vector<float> x = testSignal(1 << 16);
  std::vector<float> y(x.size());
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    float plain[3];
    int block;
    if (std::sscanf(line, "%f %f %f %d", &plain[0], &plain[1], &plain[2], &block) != 4 || block < 1 ||
        block > (int)x.size()) {
      std::fprintf(stderr, "grit-native-answers: not a case: %s", line);
      return 2;
    }
    restore(proc, plain);
    using clock = std::chrono::steady_clock;
    int64_t samples = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(1000)) {
      for (size_t at = 0; at + (size_t)block <= x.size(); at += (size_t)block) {
        processMono(proc.audio, const_cast<float *>(x.data() + at), y.data() + at, block, nullptr);
        samples += block;
      }
      now = clock::now();
    }
    const double ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    std::printf("%.3f\n", ns / (double)samples);
    std::fflush(stdout);
  }
  return 0;
}

int main(int argc, char **argv) {
  const bool timing = argc == 3 && std::strcmp(argv[2], "--time") == 0;
  if (argc != 2 && !timing) {
    std::fprintf(stderr, "usage: grit-native-answers BUNDLE [--time] < queries\n");
    return 2;
  }
  Module module;
  if (!moduleOpen(&module, argv[1])) {
    std::fprintf(stderr, "grit-native-answers: %s\n", module.error.c_str());
    return 2;
  }
  EditController *c = controllerCreate(module);
  Processor proc;
  HostContext context;
  if (!c || c->lpVtbl->initialize(c, &context.unknown) != kResultOk || !processorCreate(module, &proc) ||
      !processorSetUp(proc, &context.unknown, 48000.0, 512)) {
    std::fprintf(stderr, "grit-native-answers: the module's objects could not be set up\n");
    return 2;
  }
  if (timing) return timeCases(proc);
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    unsigned row;
    uint64_t bits;
    if (std::sscanf(line, "%u %" SCNx64, &row, &bits) != 2 || row >= kParameterCount) {
      std::fprintf(stderr, "grit-native-answers: not a query: %s", line);
      return 2;
    }
    const ParamID id = parameterRows[row].id;
    const double normalized = doubleFromBits(bits);
    TChar text[128] = {};
    c->lpVtbl->getParamStringByValue(c, id, normalized, text);
    std::string ascii;
    for (int i = 0; i < 128 && text[i]; ++i) ascii += text[i] > 0x20 && text[i] < 0x7F ? (char)text[i] : '?';
    const double plain = c->lpVtbl->normalizedParamToPlain(c, id, normalized);
    const double back = c->lpVtbl->plainParamToNormalized(c, id, plain);
    ParamValue byString = 0.0;
    c->lpVtbl->getParamValueByString(c, id, text, &byString);
    c->lpVtbl->setParamNormalized(c, id, normalized);
    const double reading = c->lpVtbl->getParamNormalized(c, id);

    // The processor: defaults restored, then one block with the point at
    // offset 0, then its state.
    MemoryStream defaults;
    for (uint32_t i = 0; i < kParameterCount; ++i) {
      const float v = (float)parameterRows[i].def;
      const uint8_t *p = (const uint8_t *)&v;
      defaults.bytes.insert(defaults.bytes.end(), p, p + 4);
    }
    proc.component->lpVtbl->setState(proc.component, &defaults.stream);
    float in = 0.0f, out = 0.0f;
    ParameterChanges changes = parameterChangesFrom({{id, 0, normalized}});
    processMono(proc.audio, &in, &out, 1, &changes.changes);
    MemoryStream saved;
    proc.component->lpVtbl->getState(proc.component, &saved.stream);
    uint32_t stored = 0;
    if (saved.bytes.size() >= 4 * (row + 1)) std::memcpy(&stored, saved.bytes.data() + 4 * row, 4);

    std::printf("%s %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %08" PRIx32 "\n",
                ascii.empty() ? "-" : ascii.c_str(), bitsOf(plain), bitsOf(back), bitsOf(byString),
                bitsOf(reading), stored);
  }
  processorTearDown(proc);
  processorRelease(&proc);
  c->lpVtbl->terminate(c);
  release(c);
  moduleClose(&module);
  return 0;
}
