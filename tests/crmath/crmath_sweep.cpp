// SPDX-License-Identifier: MIT
// Every 32-bit float in [0, 1] through the "Sample rate ratio" mapping,
// against MPFR, on every core:
//
//   grit_crmath_sweep [--threads N] [--step K]
//
// For each normalised value x (a float, as a host sends one), the plain value
// crExp(ln100 x) must be MPFR's exponential of the same double product, and
// crLog(plain) / ln100 MPFR's logarithm followed by the same division. Beside
// that the program lists where the mapping through the C library's exp and log
// (which the module called before) gives other answers, how many of those
// change the text that getParamStringByValue shows, and the inputs that come
// closest to a rounding boundary. The texts are checked against the built
// module itself. Exits with status 1 when any answer differs from MPFR's.
// tools/crmath-sweep.sh builds and runs it; it is not part of the test suite.

#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crmath/crmath.h"
#include "host/host.h"
#include "tests/crmath/crmath_reference.h"
#include "tests/support/bits.h"

using namespace grit::test;

namespace {

constexpr double kMapK = 4.605170185988092;  // ln 100
constexpr uint32_t kOne = 0x3F800000u;        // the float 1
constexpr uint32_t kSampleRateRatioId = 0x578B9161u;

// The value text of the module (two decimals, truncated), for the plain values
// of this mapping: positive, finite, below 1000.
std::string textOf(double v) {
  auto digit = [](double q) { return !(q > 0.0) ? 0 : q >= 9.0 ? 9 : (int)q; };
  std::string out;
  if (v < 1.0) {
    out += '0';
  } else {
    double p = 1.0;
    while (v >= p) p *= 10.0;
    p *= 0.1;
    while (p >= 1.0) {
      const int d = digit(v / p);
      out += (char)('0' + d);
      v = v - d * p;
      p = p * 0.1;
    }
  }
  out += '.';
  const int tenths = digit(v / 0.1);
  out += (char)('0' + tenths);
  v = v - tenths * 0.1;
  out += (char)('0' + digit(v / (0.1 * 0.1)));
  return out;
}

struct Change {
  uint32_t pattern;  // the float x
  double before;     // through the C library
  double now;        // through crmath, MPFR's answer
};

struct Hard {
  double input;
  double run;  // bits after the rounding bit that repeat it
};

struct Tally {
  uint64_t inputs = 0;
  uint64_t wrongForward = 0, wrongReverse = 0;
  std::vector<Change> wrong;
  uint64_t changedForward = 0, changedText = 0, changedReverse = 0;
  std::vector<Change> forward, text, reverse;
  uint64_t accurateExp = 0, accurateLog = 0;
  std::vector<Hard> hardExp, hardLog;
};

// Keeps the first few of a list in the order of the inputs.
void keepFirst(std::vector<Change> *list, const Change &c, size_t n = 12) {
  if (list->size() < n) list->push_back(c);
}

// Many floats map to one plain value near 1: each input is listed once.
void keepHardest(std::vector<Hard> *list, Hard h, size_t n = 8) {
  for (const Hard &k : *list)
    if (k.input == h.input) return;
  list->push_back(h);
  std::sort(list->begin(), list->end(), [](const Hard &a, const Hard &b) { return a.run > b.run; });
  if (list->size() > n) list->resize(n);
}

void sweepBlock(uint32_t first, uint32_t last, uint32_t step, Tally *t) {
  for (uint64_t u = first; u <= last; u += step) {
    const uint32_t pattern = (uint32_t)u;
    const double x = (double)floatFromBits(pattern);
    const double product = kMapK * x;
    ++t->inputs;

    const double plain = crExp(product);
    const double wantPlain = mpfrExp(product);
    if (bitsOf(plain) != bitsOf(wantPlain)) {
      ++t->wrongForward;
      keepFirst(&t->wrong, {pattern, wantPlain, plain});
    }
    const double before = std::exp(product);
    if (bitsOf(before) != bitsOf(plain)) {
      ++t->changedForward;
      keepFirst(&t->forward, {pattern, before, plain});
      if (textOf(before) != textOf(plain)) {
        ++t->changedText;
        keepFirst(&t->text, {pattern, before, plain}, 1000);
      }
    }

    const double back = crLog(plain) / kMapK;
    const double wantBack = mpfrLog(plain) / kMapK;
    if (bitsOf(back) != bitsOf(wantBack)) {
      ++t->wrongReverse;
      keepFirst(&t->wrong, {pattern, wantBack, back});
    }
    const double backBefore = std::log(plain) / kMapK;
    if (bitsOf(backBefore) != bitsOf(back)) {
      ++t->changedReverse;
      keepFirst(&t->reverse, {pattern, backBefore, back});
    }

    // The inputs that the fast evaluations leave to the accurate ones lie
    // closest to a boundary; measure how close.
    double y;
    if (product >= 0x1p-54 && !crExpFast(product, &y)) {
      ++t->accurateExp;
      keepHardest(&t->hardExp, {product, mpfrRunAfterRoundingBit(product, mpfr_exp)});
    }
    if (plain != 1.0 && !crLogFast(plain, 0, &y)) {
      ++t->accurateLog;
      keepHardest(&t->hardLog, {plain, mpfrRunAfterRoundingBit(plain, mpfr_log)});
    }
  }
}

void merge(Tally *into, const Tally &t) {
  into->inputs += t.inputs;
  into->wrongForward += t.wrongForward;
  into->wrongReverse += t.wrongReverse;
  into->changedForward += t.changedForward;
  into->changedText += t.changedText;
  into->changedReverse += t.changedReverse;
  into->accurateExp += t.accurateExp;
  into->accurateLog += t.accurateLog;
  auto append = [](std::vector<Change> *a, const std::vector<Change> &b) {
    a->insert(a->end(), b.begin(), b.end());
  };
  append(&into->wrong, t.wrong);
  append(&into->forward, t.forward);
  append(&into->text, t.text);
  append(&into->reverse, t.reverse);
  for (const Hard &h : t.hardExp) keepHardest(&into->hardExp, h);
  for (const Hard &h : t.hardLog) keepHardest(&into->hardLog, h);
}

void printChanges(const char *title, uint64_t count, std::vector<Change> list, size_t shown,
                  bool texts) {
  std::sort(list.begin(), list.end(),
            [](const Change &a, const Change &b) { return a.pattern < b.pattern; });
  std::printf("%s: %llu\n", title, (unsigned long long)count);
  for (size_t i = 0; i < list.size() && i < shown; ++i) {
    const Change &c = list[i];
    std::printf("  x = %.9g (0x%08X): %.17g -> %.17g", (double)floatFromBits(c.pattern),
                c.pattern, c.before, c.now);
    if (texts) std::printf("   \"%s\" -> \"%s\"", textOf(c.before).c_str(), textOf(c.now).c_str());
    std::printf("\n");
  }
}

// The module's text for every input whose text changed must be textOf of the
// new plain value: the count of those that are not.
int textsDisagreeingWithTheModule(const std::vector<Change> &changes) {
  grit::host::Module module;
  if (!grit::host::moduleOpen(&module, GRIT_BUNDLE_DIR)) {
    std::printf("the module does not load (%s): texts not checked against it\n",
                module.error.c_str());
    return -1;
  }
  grit::host::HostContext context;
  grit::host::EditController *ec = grit::host::controllerCreate(module);
  int disagree = 0;
  if (ec && ec->lpVtbl->initialize(ec, &context.unknown) == kResultOk) {
    for (const Change &c : changes) {
      String128 out{};
      ec->lpVtbl->getParamStringByValue(ec, kSampleRateRatioId, (double)floatFromBits(c.pattern),
                                        out);
      std::string shown;
      for (int i = 0; i < 128 && out[i]; ++i) shown += (char)out[i];
      if (shown != textOf(c.now)) ++disagree;
    }
    ec->lpVtbl->terminate(ec);
  } else {
    disagree = -1;
  }
  if (ec) grit::host::release(ec);
  grit::host::moduleClose(&module);
  return disagree;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned threads = std::thread::hardware_concurrency();
  uint32_t step = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = (unsigned)std::strtoul(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--step") && i + 1 < argc) {
      step = (uint32_t)std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: grit_crmath_sweep [--threads N] [--step K]\n");
      return 2;
    }
  }
  if (threads == 0 || step == 0) {
    std::fprintf(stderr, "grit_crmath_sweep: --threads and --step take a positive number\n");
    return 2;
  }
  if (!mpfr_buildopt_tls_p()) {
    std::fprintf(stderr, "grit_crmath_sweep: this MPFR keeps its state per process, not per "
                         "thread; run with --threads 1\n");
    if (threads > 1) return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  // Blocks of 2^16 consecutive patterns (rounded to whole steps), handed out
  // in order to whichever thread is free.
  const uint64_t block = ((1u << 16) + step - 1) / step * step;
  std::atomic<uint64_t> next{0};
  std::vector<Tally> tallies(threads);
  std::vector<std::thread> pool;
  for (unsigned n = 0; n < threads; ++n) {
    pool.emplace_back([&, n] {
      for (;;) {
        const uint64_t first = next.fetch_add(block);
        if (first > kOne) break;
        const uint64_t last = std::min<uint64_t>(first + block - 1, kOne);
        sweepBlock((uint32_t)first, (uint32_t)last, step, &tallies[n]);
      }
    });
  }
  for (std::thread &t : pool) t.join();
  Tally all;
  for (const Tally &t : tallies) merge(&all, t);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("floats in [0, 1]: %llu (every %u), %u threads, %.0f s\n",
              (unsigned long long)all.inputs, step, threads, seconds);
  std::printf("plain values different from MPFR's: %llu\n",
              (unsigned long long)all.wrongForward);
  std::printf("normalised values read back different from MPFR's: %llu\n",
              (unsigned long long)all.wrongReverse);
  for (const Change &c : all.wrong)
    std::printf("  x = 0x%08X: MPFR %.17g, got %.17g\n", c.pattern, c.before, c.now);
  std::printf("left to the accurate paths: exp %llu, log %llu\n",
              (unsigned long long)all.accurateExp, (unsigned long long)all.accurateLog);
  std::printf("\nthrough the C library's exp and log instead (before):\n");
  printChanges("plain values that differ", all.changedForward, all.forward, 12, false);
  printChanges("texts that differ", all.changedText, all.text, 1000, true);
  printChanges("normalised values read back that differ", all.changedReverse, all.reverse, 12,
               false);
  std::printf("\nclosest to a rounding boundary (bits after the rounding bit that repeat it):\n");
  for (const Hard &h : all.hardExp)
    std::printf("  e^%a (%.17g): %.1f\n", h.input, h.input, h.run);
  for (const Hard &h : all.hardLog)
    std::printf("  ln %a (%.17g): %.1f\n", h.input, h.input, h.run);

  const int disagree = textsDisagreeingWithTheModule(all.text);
  if (disagree >= 0)
    std::printf("\nchanged texts that the module shows otherwise than listed: %d of %zu\n",
                disagree, all.text.size());
  const bool ok = all.wrongForward == 0 && all.wrongReverse == 0 && disagree <= 0;
  std::printf("%s\n", ok ? "sweep passed" : "SWEEP FAILED");
  return ok ? 0 : 1;
}
