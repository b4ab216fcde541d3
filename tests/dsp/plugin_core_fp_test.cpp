// SPDX-License-Identifier: MIT
// The core call every format makes (core/plugin_core.h), under every
// floating-point mode a host may call in: the same bits as in the default
// mode, no trap, the caller's mode back. The bindings' own tests do the same
// through the built VST 3 module and LV2 plug-in; this one needs no binary,
// so it also covers a format whose module is not built here.
#include <gtest/gtest.h>

#include <vector>

#include "core/plugin_core.h"
#include "dsp_test_support.h"
#include "tests/support/host_fp_modes.h"

namespace {

// A binding's work as pluginCore's header shows it: activation, then per
// block the plain values applied (before the block's mode, as LV2 does, or
// inside it, as VST 3 does) and the block processed.
std::vector<float> renderThroughTheCore(const std::vector<float> &in, bool valuesInsideTheBlock) {
  const double values[][3] = {{55.0, 12.0, 0.0},   {__builtin_nan(""), __builtin_nan(""), __builtin_nan("")},
                              {7.0, 3.0, 0.2},     {100.0, 16.0, 0.0},
                              {33.3, 8.5, 0.7},    {1.0, 8.0, 0.1},
                              {12.0, 5.0, 1e300},  {__builtin_inf(), -__builtin_inf(), 0.5}};
  std::vector<float> out(in.size(), 1234.5f);
  pluginCore core;
  memset(&core, 0, sizeof core);
  pluginCoreReset(&core);
  pluginCoreActivate(&core);
  size_t b = 0;
  for (size_t at = 0; at < in.size(); ++b) {
    const int32_t n = (int32_t)(b % 5 == 4 ? 1 : 300 + 97 * (b % 7));
    const int32_t m = at + (size_t)n > in.size() ? (int32_t)(in.size() - at) : n;
    const double *v = values[b % (sizeof values / sizeof values[0])];
    FpControlWord saved = 0;
    if (valuesInsideTheBlock) saved = pluginBlockEnter();
    for (uint32_t i = 0; i < kParameterCount; ++i) pluginApplyPlain(&core, i, v[i]);
    if (!valuesInsideTheBlock) saved = pluginBlockEnter();
    pluginCoreProcess(&core, in.data() + at, out.data() + at, m);
    pluginBlockLeave(saved);
    at += (size_t)m;
  }
  return out;
}

TEST(PluginCoreFloatingPointMode, everyHostModeGivesTheDefaultModesBits) {
  if (fpModeDefinedBits == 0u) GTEST_SKIP() << "no floating-point control on this processor";
  TestRandom random(0xF9u);
  std::vector<float> in(6000);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = i % 5 == 0 ? floatFromBits(random.nextBits()) : random.nextFloat(-1.25f, 1.25f);
  const FpControlWord original = fpModeRead();
  const FpControlWord plain = (original & ~fpModeDefinedBits) | fpModeArithmeticBits;
  for (bool inside : {false, true}) {
    fpModeWrite(plain);
    const std::vector<float> want = renderThroughTheCore(in, inside);
    fpModeWrite(original);
    for (const grit::test::HostFpMode &mode : grit::test::hostFpModes()) {
      SCOPED_TRACE(testing::Message() << mode.name << (inside ? ", values inside the block" : ""));
      fpModeWrite(grit::test::hostFpRegister(original, mode));
      // As the register holds it: a processor without trapping ignores the
      // trap enables.
      const FpControlWord caller = fpModeRead();
      const std::vector<float> got = renderThroughTheCore(in, inside);
      const FpControlWord after = fpModeRead();
      fpModeWrite(original);
      EXPECT_EQ(after & fpModeDefinedBits, caller & fpModeDefinedBits);
      ASSERT_EQ(bitsOfAll(got), bitsOfAll(want));
    }
  }
}

// The block's mode itself, read from inside the bracket: nearest, nothing
// trapped, flushing, whatever the caller had; and the arithmetic mode, with
// the caller's flush bits.
TEST(PluginCoreFloatingPointMode, theBlockSetsEveryBitItDefines) {
  if (fpModeDefinedBits == 0u) GTEST_SKIP() << "no floating-point control on this processor";
  const FpControlWord original = fpModeRead();
  for (const grit::test::HostFpMode &mode : grit::test::hostFpModes()) {
    SCOPED_TRACE(mode.name);
    fpModeWrite(grit::test::hostFpRegister(original, mode));
    const FpControlWord caller = fpModeRead();  // trap enables may read as zero
    const FpControlWord saved = pluginBlockEnter();
    const FpControlWord inside = fpModeRead();
    pluginBlockLeave(saved);
    const FpControlWord arithmeticSaved = fpModeArithmeticEnter();
    const FpControlWord arithmetic = fpModeRead();
    fpModeArithmeticLeave(arithmeticSaved);
    const FpControlWord after = fpModeRead();
    fpModeWrite(original);
    EXPECT_EQ(inside & fpModeDefinedBits, fpModeBlockBits);
    EXPECT_EQ(inside & ~fpModeDefinedBits, caller & ~fpModeDefinedBits);
    EXPECT_EQ(arithmetic & fpModeDefinedBits, fpModeArithmeticBits | (caller & fpModeFlushBits));
    EXPECT_EQ(after & fpModeDefinedBits, caller & fpModeDefinedBits);
  }
}

}  // namespace
