// SPDX-License-Identifier: MIT
#include "grit-host/check_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "grit-host/text.h"

namespace grit::tool {

// Turns what a check finds into a verdict and supplies shared inputs: a repeatable signal,
// parameter values far from the defaults, and a run of the signal through an instance in cut
// blocks. Findings gathers problems as a check goes on, and result joins them into one text;
// sameBits compares two runs exactly.
CheckResult passed(std::string details) { return {CheckStatus::pass, std::move(details)}; }
CheckResult failed(std::string details) { return {CheckStatus::fail, std::move(details)}; }
CheckResult skipped(std::string details) { return {CheckStatus::skip, std::move(details)}; }

CheckResult Findings::result(const std::string &passDetails) const {
  if (problems.empty()) return passed(passDetails);
  std::string all;
  for (const std::string &p : problems) appendItem(&all, p, "; ");
  return failed(all);
}

Signal checkSignal(size_t n) {
  Signal x(n);
  // The fixed seed makes each call repeat the same samples, and uint32_t wraps by definition, so
  // separate runs can be compared bit by bit.
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = ((double)(seed >> 8) / 16777216.0 - 0.5) * 0.1;
    x[i] =
        (float)(0.6 * std::sin(0.031 * (double)i) + 0.25 * std::sin(0.4 * (double)i + 1.0) + noise);
  }
  return x;
}

bool sameBits(const Signal &a, const Signal &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

double awayFromDefault(const Parameter &p) {
  const double def = p.defaultNormalized;
  // A default of 0.3 gives 0.8 and one of 0.5 gives 0, so the result stays within 0 to 1.
  double v = def >= 0.5 ? def - 0.5 : def + 0.5;
  if (p.steps > 0) v = std::round(v * p.steps) / p.steps;
  return v;
}

BlockChanges changesAwayFromDefaults(const Session &s) {
  BlockChanges changes;
  for (const Parameter &p : s.parameters)
    if (p.settable) changes.push_back({p.id, {{0, awayFromDefault(p)}}});
  return changes;
}

Signal renderCuts(Instance &a, const Signal &in, const std::vector<int32> &cuts,
                  const BlockChanges *first, Findings *f) {
  Signal out(in.size());
  size_t at = 0;
  // `cuts` needs at least one positive length: the modulo fails on an empty list, and zeros alone
  // would leave `at` where it is.
  for (size_t k = 0; at < in.size(); ++k) {
    const auto n = (int32)std::min<size_t>((size_t)cuts[k % cuts.size()], in.size() - at);
    float *x = const_cast<float *>(in.data() + at);
    const std::string answer = a.process(x, out.data() + at, n, k == 0 ? first : nullptr);
    if (!answer.empty()) f->expectTaken(answer, "process of " + counted(n, "sample", "samples"));
    at += (size_t)n;
  }
  return out;
}

}  // namespace grit::tool
