// SPDX-License-Identifier: MIT
// The parameters' identifiers for every test suite, taken from the table
// (core/parameters.h), never written again: by name, and all of them in
// table order.
#ifndef GRIT_TESTS_SUPPORT_PARAMETER_IDS_H
#define GRIT_TESTS_SUPPORT_PARAMETER_IDS_H

#include <array>
#include <cstdint>

#include "core/parameters.h"

namespace grit::test {

inline constexpr uint32_t kSampleRateRatioId = parameterRows[parameterIndexSampleRateRatio].id;
inline constexpr uint32_t kBitDepthId = parameterRows[parameterIndexBitDepth].id;
inline constexpr uint32_t kGateId = parameterRows[parameterIndexGate].id;

inline constexpr std::array<uint32_t, kParameterCount> kParameterIds = [] {
  std::array<uint32_t, kParameterCount> ids{};
  for (uint32_t i = 0; i < kParameterCount; ++i) ids[i] = parameterRows[i].id;
  return ids;
}();

}  // namespace grit::test

#endif  // GRIT_TESTS_SUPPORT_PARAMETER_IDS_H
