// SPDX-License-Identifier: MIT
// The saved state through the built module: its bytes, streams that move less
// than asked, entries no parameter can take, when restored values act, and
// saving and restoring while another thread processes.

#include <atomic>
#include <cmath>

#include "processor_test_support.h"

namespace grit::processortest {
namespace {

using ProcessorState = ProcessorFixture;

const Settings kBase{50.0f, 8.0f, 0.5f};

// The module moves one 4-byte entry per call, only reads or only writes, and
// leaves the stream's count and position alone.
::testing::AssertionResult onlyEntryCalls(const MemoryStream &s, StreamCall::Kind kind) {
  for (const StreamCall &call : s.calls)
    if (call.kind != kind || call.requested != 4)
      return ::testing::AssertionFailure() << "a call of kind " << call.kind << " for "
                                           << call.requested << " bytes";
  if (s.queries || s.addRefs || s.releases || s.refCount != 1)
    return ::testing::AssertionFailure() << "the stream's count was touched";
  return ::testing::AssertionSuccess();
}

TEST_F(ProcessorState, bytesAfterInitialize) {
  ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
  MemoryStream s;
  EXPECT_EQ(component->lpVtbl->getState(component, &s.stream), kResultOk);
  const std::vector<uint8_t> want = {0x00, 0x00, 0xC8, 0x42, 0x00, 0x00,
                                     0x80, 0x41, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(s.bytes, want);
  EXPECT_EQ(s.calls.size(), 3u);
  EXPECT_TRUE(onlyEntryCalls(s, StreamCall::write));

  EXPECT_EQ(component->lpVtbl->getState(component, nullptr), kResultFalse);
  EXPECT_EQ(component->lpVtbl->setState(component, nullptr), kResultFalse);
  EXPECT_EQ(savedState(component), stateBitsOf(kDefaults));
}

TEST_F(ProcessorState, shortWritesStopAtTheFirstShortEntry) {
  const struct {
    const char *name;
    int32 perCall;
    int64 total;
    tresult answer;
    tresult want;
    size_t calls;
    size_t bytes;
  } cases[] = {
      {"3 bytes per call", 3, -1, kResultOk, kResultFalse, 1, 3},
      {"no byte per call", 0, -1, kResultOk, kResultFalse, 1, 0},
      {"room for one entry", -1, 4, kResultOk, kResultFalse, 2, 4},
      {"room for two entries and a half", -1, 10, kResultOk, kResultFalse, 3, 10},
      // Only the count decides, not the result code.
      {"every byte written, an error code returned", -1, -1, kInternalError, kResultOk, 3, 12},
  };
  ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
  const std::vector<uint8_t> full = stateBytes(kDefaults);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream s;
    s.writeLimitPerCall = c.perCall;
    s.writeLimitTotal = c.total;
    s.answer = c.answer;
    EXPECT_EQ(component->lpVtbl->getState(component, &s.stream), c.want);
    EXPECT_EQ(s.calls.size(), c.calls);
    EXPECT_TRUE(onlyEntryCalls(s, StreamCall::write));
    EXPECT_EQ(s.bytes, std::vector<uint8_t>(full.begin(), full.begin() + (std::ptrdiff_t)c.bytes));
  }
}

// A short read keeps what came before it and leaves the rest; the stages
// follow the stored values from the next block.
TEST_F(ProcessorState, shortReadsApplyTheEntriesBeforeThem) {
  const std::vector<uint8_t> restored = stateBytes({25.0f, 4.0f, 0.25f, 77.0f});
  const struct {
    const char *name;
    size_t bytes;
    int32 perCall;
    tresult answer;
    tresult want;
    size_t calls;
    Settings after;
  } cases[] = {
      {"empty stream", 0, -1, kResultOk, kResultFalse, 1, kBase},
      {"4 bytes", 4, -1, kResultOk, kResultFalse, 2, {25.0f, 8.0f, 0.5f}},
      {"8 bytes", 8, -1, kResultOk, kResultFalse, 3, {25.0f, 4.0f, 0.5f}},
      {"11 bytes", 11, -1, kResultOk, kResultFalse, 3, {25.0f, 4.0f, 0.5f}},
      {"12 bytes", 12, -1, kResultOk, kResultOk, 3, {25.0f, 4.0f, 0.25f}},
      {"16 bytes: the last 4 are not read", 16, -1, kResultOk, kResultOk, 3, {25.0f, 4.0f, 0.25f}},
      {"3 bytes per call", 12, 3, kResultOk, kResultFalse, 1, kBase},
      {"every byte read, an error code returned", 12, -1, kInternalError, kResultOk, 3,
       {25.0f, 4.0f, 0.25f}},
  };
  const std::vector<float> x = testSignal(400);
  const std::vector<float> a(x.begin(), x.begin() + 200), b(x.begin() + 200, x.end());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setUpAgain();
    ASSERT_EQ(setState(component, kBase), kResultOk);
    // A block at the old values first, so that the stages have taken them up.
    ReferenceModel ref(kBase);
    EXPECT_TRUE(sameSamples(processBlock(a), ref.process(a)));
    MemoryStream s;
    s.bytes.assign(restored.begin(), restored.begin() + (std::ptrdiff_t)c.bytes);
    s.readLimitPerCall = c.perCall;
    s.answer = c.answer;
    EXPECT_EQ(component->lpVtbl->setState(component, &s.stream), c.want);
    EXPECT_EQ(s.calls.size(), c.calls);
    EXPECT_TRUE(onlyEntryCalls(s, StreamCall::read));
    EXPECT_EQ(savedState(component), stateBitsOf(c.after));
    ref.set(c.after);
    EXPECT_TRUE(sameSamples(processBlock(b), ref.process(b)));
  }
}

// Whatever an entry holds, the parameter ends with a value it can take: the
// whole-number rule and the clamp for finite values, the default for NaN,
// the nearer end of the range for infinities and huge values.
TEST_F(ProcessorState, entriesAreConstrained) {
  const float big = 3.0e38f;
  const struct {
    int row;
    float entry;
    float want;
  } cases[] = {
      {1, 8.5f, 9.0f},   {1, 0.2f, 1.0f},     {1, 20.0f, 16.0f},  {1, -3.0f, 1.0f},
      {1, 2.49f, 2.0f},  {1, 1.5f, 2.0f},     {1, 15.5f, 16.0f},  {1, 0.0f, 1.0f},
      {0, 0.5f, 1.0f},   {0, 150.0f, 100.0f}, {0, 37.25f, 37.25f}, {0, -0.0f, 1.0f},
      {2, -0.2f, 0.0f},  {2, 2.0f, 1.0f},     {2, 0.3f, 0.3f},
      {0, kNaN, 100.0f}, {1, kNaN, 16.0f},    {2, kNaN, 0.0f},
      {0, -kNaN, 100.0f}, {1, floatFromBits(0x7FA00001u), 16.0f},  // a signalling NaN
      {0, kInf, 100.0f}, {1, kInf, 16.0f},    {2, kInf, 1.0f},
      {0, -kInf, 1.0f},  {1, -kInf, 1.0f},    {2, -kInf, 0.0f},
      {0, big, 100.0f},  {1, big, 16.0f},     {2, big, 1.0f},
      {0, -big, 1.0f},   {1, -big, 1.0f},     {2, -big, 0.0f},
      // Beyond the 32-bit range of the whole-number rule, and at its edge.
      {1, 3.0e9f, 16.0f}, {1, -3.0e9f, 1.0f}, {1, 2147483648.0f, 16.0f}, {1, -2147483648.0f, 1.0f},
      {1, 2147483520.0f, 16.0f},
  };
  const std::vector<float> in = testSignal(256);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.row << " = " << c.entry << " (0x" << std::hex
                                    << bitsOf(c.entry) << ")");
    setUpAgain();
    float entries[3] = {kBase.ratioPercent, kBase.bitDepth, kBase.gate};
    entries[c.row] = c.entry;
    const std::vector<uint8_t> bytes = stateBytes({entries[0], entries[1], entries[2]});
    ASSERT_EQ(setStateBytes(component, bytes), kResultOk);
    float wants[3] = {kBase.ratioPercent, kBase.bitDepth, kBase.gate};
    wants[c.row] = c.want;
    const Settings want{wants[0], wants[1], wants[2]};
    EXPECT_EQ(savedState(component), stateBitsOf(want));
    ReferenceModel ref(want);
    EXPECT_TRUE(sameSamples(processBlock(in), ref.process(in)));
  }
}

// Restored values are saved at once and act from the next block, without a
// restart of the stages; before activation they act from the activation.
TEST_F(ProcessorState, restoredValuesActFromTheNextBlock) {
  const Settings s{25.0f, 4.0f, 0.1f};
  const std::vector<float> x = testSignal(300);
  const std::vector<float> a(x.begin(), x.begin() + 100), b(x.begin() + 100, x.end());

  setUpForProcessing();
  ReferenceModel ref;
  EXPECT_TRUE(sameSamples(processBlock(a), ref.process(a)));
  ASSERT_EQ(setState(component, s), kResultOk);
  EXPECT_EQ(savedState(component), stateBitsOf(s));
  ref.set(s);
  EXPECT_TRUE(sameSamples(processBlock(b), ref.process(b)));

  // Saving and restoring the same bytes leaves everything as it was,
  // the phase of the sample-rate stage included.
  MemoryStream saved;
  ASSERT_EQ(component->lpVtbl->getState(component, &saved.stream), kResultOk);
  ASSERT_EQ(setStateBytes(component, saved.bytes), kResultOk);
  EXPECT_EQ(savedState(component), stateBitsOf(s));
  EXPECT_TRUE(sameSamples(processBlock(a), ref.process(a)));

  // Between initialize and activation.
  processorTearDown(proc());
  ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
  ASSERT_EQ(setState(component, s), kResultOk);
  ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kInput, 0, 1), kResultOk);
  ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kOutput, 0, 1), kResultOk);
  ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
  ReferenceModel fresh(s);
  EXPECT_TRUE(sameSamples(processBlock(x), fresh.process(x)));
}

// A host saves and restores on its interface thread while the audio thread
// processes. The audio thread checks every block it makes; the other thread
// checks that each save gives back what it just restored. Short enough to
// run under ThreadSanitizer on every build.
TEST_F(ProcessorState, saveAndRestoreWhileProcessing) {
  // Either state, or any mix of their entries, yields samples on the 12-bit
  // grid: k steps of fastRcp(2^11), which holds the 4-bit grid too (its step
  // is exactly 256 of those).
  const Settings states[2] = {{50.0f, 4.0f, 0.1f}, {100.0f, 12.0f, 0.0f}};
  const float step12 = fastRcp(2048.0f);
  const int rounds = 400;  // even: the last state restored is states[1]

  setUpForProcessing();
  ASSERT_EQ(setState(component, states[1]), kResultOk);
  const std::vector<float> in = testSignal(64);

  std::atomic<bool> restoring{true};
  std::atomic<int> blocks{0};
  int badSamples = 0, badResults = 0;
  TestThread audioThread([&] {
    std::vector<float> out(in.size());
    while (restoring.load() || blocks.load() < 2) {
      if (processMono(audio, const_cast<float *>(in.data()), out.data(), (int32)in.size(),
                      nullptr) != kResultOk)
        ++badResults;
      for (float y : out) {
        const float k = std::nearbyint(y / step12);
        if (!(k >= -2048.0f && k <= 2047.0f) || bitsOf(k * step12) != bitsOf(y)) ++badSamples;
      }
      blocks.fetch_add(1);
    }
  });

  int badSaves = 0, failedCalls = 0;
  {
    // Start once the audio thread is under way, so the two overlap.
    while (blocks.load() == 0) {
    }
    for (int i = 0; i < rounds; ++i) {
      const Settings &s = states[i % 2];
      if (setState(component, s) != kResultOk) ++failedCalls;
      if (savedState(component) != stateBitsOf(s)) ++badSaves;
    }
    restoring.store(false);
  }
  audioThread.join();

  EXPECT_EQ(failedCalls, 0);
  EXPECT_EQ(badSaves, 0);
  EXPECT_EQ(badResults, 0);
  EXPECT_EQ(badSamples, 0);
  EXPECT_GE(blocks.load(), 2);
  // The last restore is the one in effect: at 100 % every sample is taken, so
  // the next block is the input on the 12-bit grid whatever the phase was.
  EXPECT_EQ(savedState(component), stateBitsOf(states[1]));
  BitDepthReducerCoeffs q;
  bitDepthReducerInit(&q);
  q.bitDepth = 12;
  bitDepthReducerResetCoeffs(&q);
  std::vector<float> want(in.size());
  for (size_t i = 0; i < in.size(); ++i) want[i] = bitDepthReducerSample(&q, in[i]);
  EXPECT_TRUE(sameSamples(processBlock(in), want));
}

}  // namespace
}  // namespace grit::processortest
