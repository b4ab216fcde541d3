// SPDX-License-Identifier: MIT
// The LV2 plug-in against the VST 3 module of the same build, and against a
// host that gets things wrong. Every comparison is bit for bit.
#include <cmath>
#include <cstring>

#include "grit_product.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/host_fp_modes.h"

namespace grit::lv2test {
namespace {

using Lv2Binding = Vst3Reference;

// Plain values as a host may send them: in range, between steps, outside the
// ranges, not numbers at all, and a subnormal gate. Each must sound as the
// VST 3 module sounds restored from a state holding the same floats.
const Settings kSettings[] = {
    {100.0f, 16.0f, 0.0f},            // the defaults
    {1.0f, 8.0f, 0.1f},               // 1 %, 8 bits, gate 0.1
    {55.0f, 12.0f, 0.0f},
    {3.0f, 2.0f, 0.05f},
    {33.3f, 8.5f, 0.3f},              // a half step rounds away from zero
    {12.5f, 7.49f, 0.999f},
    {-5.0f, 40.0f, 2.0f},             // outside every range
    {0.0f, -3.0f, -1.0f},
    {kNaN, kNaN, kNaN},               // NaN falls back to the defaults
    {kInf, kInf, kInf},
    {-kInf, -kInf, -kInf},
    {50.0f, 4.0f, 1e-40f},            // a subnormal gate
    {99.99f, 1.0f, 1.0f},
};

TEST_F(Lv2Binding, soundsAsTheVst3ModuleRestoredWithTheSameValues) {
  const std::vector<float> in = testSignal(6000);
  for (const Settings &s : kSettings) {
    SCOPED_TRACE(::testing::Message() << s.ratioPercent << " % " << s.bitDepth << " bits gate "
                                      << s.gate);
    Lv2Instance lv2(s);
    ASSERT_TRUE(lv2.ok());
    lv2.activate();
    EXPECT_TRUE(sameSamples(lv2.process(in, 333), vst3Render(s, in, 512)));
  }
}

// A control that moves between runs lands as a restored state does: at the
// next block, with the stages running on.
TEST_F(Lv2Binding, aChangedControlActsFromTheNextRunAsARestoreDoes) {
  const std::vector<float> in = testSignal(2048);
  const Settings first{40.0f, 6.0f, 0.0f}, second{7.0f, 12.0f, 0.2f};
  Lv2Instance lv2(first);
  lv2.activate();
  std::vector<float> a(in.begin(), in.begin() + 1024), b(in.begin() + 1024, in.end());
  std::vector<float> got = lv2.process(a, 1024);
  lv2.set(second);
  std::vector<float> tail = lv2.process(b, 1024);
  got.insert(got.end(), tail.begin(), tail.end());

  std::vector<float> want = vst3Render(first, a, 1024);
  ASSERT_EQ(grit::processortest::setState(component, second), kResultOk);
  std::vector<float> rest = processBlock(b);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_TRUE(sameSamples(got, want));
}

// Block sizes never show in the output: one huge run, runs of 0 samples in
// between, odd sizes and in-place buffers all give one and the same signal.
TEST_F(Lv2Binding, blockSizesZeroSampleRunsAndInPlaceBuffersChangeNothing) {
  const Settings s{17.0f, 8.0f, 0.05f};
  const std::vector<float> in = testSignal(1u << 20);
  const std::vector<float> want = vst3Render(s, in, 4096);

  Lv2Instance huge(s);
  huge.activate();
  EXPECT_TRUE(sameSamples(huge.process(in, in.size()), want));

  Lv2Instance odd(s);
  odd.activate();
  std::vector<float> out(in.size(), 1234.5f);
  for (size_t at = 0, step = 1; at < in.size(); at += step, step = step % 997 + 1) {
    const size_t n = std::min(step, in.size() - at);
    odd.connect(kPortIn, const_cast<float *>(in.data() + at));
    odd.connect(kPortOut, out.data() + at);
    odd.run(0);
    odd.run((uint32_t)n);
  }
  EXPECT_TRUE(sameSamples(out, want));

  Lv2Instance inPlace(s);
  inPlace.activate();
  std::vector<float> buffer = in;
  inPlace.connect(kPortIn, buffer.data());
  inPlace.connect(kPortOut, buffer.data());
  for (size_t at = 0; at < buffer.size(); at += 4096) {
    inPlace.connect(kPortIn, buffer.data() + at);
    inPlace.connect(kPortOut, buffer.data() + at);
    inPlace.run(4096);
  }
  EXPECT_TRUE(sameSamples(buffer, want));
}

// activate starts the stages afresh, as setActive(true) does, however often
// the host cycles; a host that runs before activating gets the same.
TEST_F(Lv2Binding, activateStartsTheStagesAfreshEveryTime) {
  const Settings s{23.0f, 5.0f, 0.0f};
  const std::vector<float> in = testSignal(1500);
  const std::vector<float> want = vst3Render(s, in, 500);

  Lv2Instance unactivated(s);
  EXPECT_TRUE(sameSamples(unactivated.process(in, 500), want));

  Lv2Instance lv2(s);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    lv2.activate();
    EXPECT_TRUE(sameSamples(lv2.process(in, 500), want));
    lv2.deactivate();
  }
}

// A control port left unconnected, or connected to null, reads as its
// default; a port index the plug-in does not have is ignored.
TEST_F(Lv2Binding, nullAndUnknownPortsAreDefined) {
  const std::vector<float> in = testSignal(2000);
  const std::vector<float> want = vst3Render(kDefaults, in, 500);

  Lv2Instance lv2({1.0f, 1.0f, 1.0f});
  for (uint32_t i = 0; i < kParameterCount; ++i) lv2.connect(kPortFirstControl + i, nullptr);
  float stray = 5.0f;
  for (uint32_t port : {kPortCount, kPortCount + 1, 0xFFFFFFFFu}) lv2.connect(port, &stray);
  lv2.activate();
  EXPECT_TRUE(sameSamples(lv2.process(in, 500), want));
  EXPECT_EQ(stray, 5.0f);
}

// Without both audio ports run has nowhere to write: it leaves every buffer
// as it was, and the next connected run goes on as if it had not happened.
TEST_F(Lv2Binding, runWithAMissingAudioPortTouchesNothing) {
  const Settings s{30.0f, 6.0f, 0.0f};
  const std::vector<float> in = testSignal(1024);
  const std::vector<float> want = vst3Render(s, in, 1024);
  Lv2Instance lv2(s);
  lv2.activate();
  std::vector<float> in2 = in, out(in.size(), 1234.5f);
  struct Case {
    float *input;
    float *output;
  } cases[] = {{nullptr, nullptr}, {in2.data(), nullptr}, {nullptr, out.data()}};
  for (const Case &c : cases) {
    lv2.connect(kPortIn, c.input);
    lv2.connect(kPortOut, c.output);
    lv2.run((uint32_t)in.size());
  }
  EXPECT_TRUE(grit::processortest::allSamplesAre(out.data(), out.size(), 0x449A5000u));  // 1234.5f
  EXPECT_TRUE(sameSamples(in2, in));
  EXPECT_TRUE(sameSamples(lv2.process(in, 1024), want));
}

// Any sample rate is taken, nonsense included: the reduction is a fraction of
// whatever rate the host runs at.
TEST_F(Lv2Binding, anySampleRateGivesTheSameOutput) {
  const Settings s{11.0f, 9.0f, 0.0f};
  const std::vector<float> in = testSignal(1024);
  const std::vector<float> want = vst3Render(s, in, 1024);
  for (double rate : {44100.0, 1.0, 0.0, -48000.0, 1e12, (double)kNaN}) {
    SCOPED_TRACE(rate);
    Lv2Instance lv2(s, rate);
    ASSERT_TRUE(lv2.ok());
    lv2.activate();
    EXPECT_TRUE(sameSamples(lv2.process(in, 1024), want));
  }
}

// Whatever floating-point mode the host's threads run in (every rounding
// mode, exceptions unmasked, flushing; tests/support/host_fp_modes.h), the
// plug-in sounds as in the default mode, NaN controls and samples trap
// nothing, and the caller's control bits come back after each call. The
// activation and the runs are made in the host's mode, with controls that
// move between runs. A subnormal control value traps where the host unmasks
// the denormal exception before the plug-in is called: the binding widens
// each control to double before it can set a mode, so that mode runs only
// normal controls.
TEST(Lv2PluginFloatingPointMode, everyHostModeGivesTheDefaultModesBits) {
  if (fpModeDefinedBits == 0u) GTEST_SKIP() << "no floating-point control on this processor";
  std::vector<float> in = testSignal(5000);
  const float specials[] = {kNaN, -kInf, kInf, -0.0f, 1e-40f, -1e-40f, 3.0f};
  for (size_t i = 5; i < in.size(); i += 13) in[i] = specials[(i / 13) % (sizeof specials / sizeof specials[0])];
  const Settings settings[] = {{55.0f, 12.0f, 0.0f}, {kNaN, kNaN, kNaN}, {7.0f, 3.0f, 0.2f},
                               {100.0f, 16.0f, 0.0f}, {33.3f, 8.5f, 1e-40f}, {1.0f, 8.0f, 0.1f}};
  const auto render = [&](FpControlWord callerRegister, bool subnormalControls, bool *modeKept) {
    Lv2Instance lv2(settings[0]);
    std::vector<float> out(in.size(), 1234.5f);
    // Chosen before the mode is set: a comparison with a subnormal is itself
    // a denormal operand.
    std::vector<Settings> perBlock;
    for (size_t b = 0; b * 700 < in.size(); ++b) {
      const Settings &s = settings[b % (sizeof settings / sizeof settings[0])];
      perBlock.push_back(subnormalControls || bitsOf(s.gate) != bitsOf(1e-40f) ? s
                                                                                : Settings{s.ratioPercent, s.bitDepth, 0.0f});
    }
    FpControlWord after[64];
    int calls = 0;
    const FpControlWord original = fpModeRead();
    fpModeWrite(callerRegister);
    const FpControlWord caller = fpModeRead();  // trap enables may read as zero
    lv2.activate();
    after[calls++] = fpModeRead();
    for (size_t at = 0, b = 0; at < in.size(); at += 700, ++b) {
      lv2.set(perBlock[b]);
      lv2.connect(kPortIn, in.data() + at);
      lv2.connect(kPortOut, out.data() + at);
      lv2.run((uint32_t)std::min<size_t>(700, in.size() - at));
      after[calls++] = fpModeRead();
    }
    fpModeWrite(original);
    *modeKept = true;
    for (int i = 0; i < calls; ++i)
      *modeKept = *modeKept && (after[i] & fpModeDefinedBits) == (caller & fpModeDefinedBits);
    return out;
  };
  const FpControlWord original = fpModeRead();
  bool kept = false;
  const FpControlWord plain = (original & ~fpModeDefinedBits) | fpModeArithmeticBits;
  const std::vector<float> want = render(plain, true, &kept), wantNormal = render(plain, false, &kept);
  for (const grit::test::HostFpMode &mode : grit::test::hostFpModes()) {
    SCOPED_TRACE(mode.name);
    const std::vector<float> got = render(grit::test::hostFpRegister(original, mode), !mode.trapsDenormals, &kept);
    EXPECT_TRUE(kept) << "the caller's mode did not come back";
    EXPECT_TRUE(sameSamples(got, mode.trapsDenormals ? wantNormal : want));
  }
}

TEST(Lv2Descriptor, oneDescriptorUnderTheProductsUri) {
  const LV2_Descriptor *d = lv2Descriptor(0);
  ASSERT_NE(d, nullptr) << dlerror();
  EXPECT_STREQ(d->URI, GRIT_LV2_URI);
  EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
  for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(lv2Descriptor(index), nullptr);
}

}  // namespace
}  // namespace grit::lv2test
