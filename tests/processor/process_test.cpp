// SPDX-License-Identifier: MIT
// Activation and processing through the built module: silence when a bus was
// off, the rules of the parameter queues, the ratio a normalised value gives,
// the degenerate blocks hosts send, invalid queued values, the caller's
// floating-point mode, and processing on another thread.
//
// Every audible expectation is a reference model run on the same input, so
// a test fails on the first sample whose bits differ.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "dsp/fp_mode.h"
#include "processor_test_support.h"
#include "tests/support/host_fp_modes.h"

namespace grit::processortest {
namespace {

// A host buffer: the block, then guard samples the module must never touch.
constexpr size_t kGuard = 8;
constexpr float kGarbage = 1234.5f;

struct HostChannel {
  HostChannel(size_t length, float fill) : n(length), samples(length + kGuard, fill) {
    for (size_t i = n; i < samples.size(); ++i) samples[i] = kGarbage;
  }
  explicit HostChannel(const std::vector<float> &x) : HostChannel(x.size(), 0.0f) {
    std::copy(x.begin(), x.end(), samples.begin());
  }
  float *data() { return samples.data(); }
  std::vector<float> block() const {
    return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n)};
  }
  bool untouchedBeyondTheBlock() const {
    for (size_t i = n; i < samples.size(); ++i)
      if (bitsOf(samples[i]) != bitsOf(kGarbage)) return false;
    return true;
  }
  bool untouched() const {
    for (float s : samples)
      if (bitsOf(s) != bitsOf(kGarbage)) return false;
    return true;
  }
  size_t n;
  std::vector<float> samples;
};

// --- activation ----------------------------------------------------------------

using ProcessorActivation = ProcessorFixture;

TEST_F(ProcessorActivation, silenceWhenABusWasOffAtActivation) {
  const size_t n = 64;
  const struct {
    bool input, output;
  } cases[] = {{false, false}, {true, false}, {false, true}};
  const std::vector<float> nan = nanBuffer(n);
  const std::vector<float> in = testSignal(n);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input << " output " << c.output);
    ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
    ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kInput, 0, c.input), kResultOk);
    ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kOutput, 0, c.output), kResultOk);
    ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);

    // Two output buses, the first with an extra channel: every channel of
    // both is zeroed, and the NaN input is never read.
    HostChannel nanIn(nan), out0(n, kGarbage), out1(n, kGarbage), out2(n, kGarbage);
    float *inputs[1] = {nanIn.data()};
    float *outputs0[2] = {out0.data(), out1.data()};
    float *outputs1[1] = {out2.data()};
    AudioBusBuffers inBus = audioBus(inputs, 1);
    AudioBusBuffers outBuses[2] = {audioBus(outputs0, 2), audioBus(outputs1, 1)};
    ProcessData data = processDataFor((int32)n, &inBus, 1, outBuses, 2);
    EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
    for (const HostChannel *ch : {&out0, &out1, &out2}) {
      EXPECT_TRUE(allSamplesAre(ch->samples.data(), n, 0u));
      EXPECT_TRUE(ch->untouchedBeyondTheBlock());
    }

    // Switching the missing bus on while active changes nothing yet.
    ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kInput, 0, 1), kResultOk);
    ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kOutput, 0, 1), kResultOk);
    std::vector<float> out = processBlock(in);
    EXPECT_TRUE(allSamplesAre(out.data(), n, 0u));

    // The next activation takes both flags.
    ASSERT_EQ(component->lpVtbl->setActive(component, 0), kResultOk);
    ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
    ReferenceModel ref;
    EXPECT_TRUE(sameSamples(processBlock(in), ref.process(in)));
    ASSERT_EQ(component->lpVtbl->terminate(component), kResultOk);
  }
}

// Deactivation keeps the stages; activation starts them afresh (the first
// sample is a take again), and the sample rate plays no part.
TEST_F(ProcessorActivation, activationRestartsTheStages) {
  const Settings s{25.0f, 6.0f, 0.0f};
  const std::vector<float> in = testSignal(111);
  const std::vector<float> first(in.begin(), in.begin() + 37);
  const std::vector<float> second(in.begin() + 37, in.end());

  std::vector<std::vector<float>> runs;
  for (double rate : {44100.0, 96000.0}) {
    SCOPED_TRACE(rate);
    setUpAgain(rate);
    ASSERT_EQ(setState(component, s), kResultOk);
    ReferenceModel ref(s);
    EXPECT_TRUE(sameSamples(processBlock(first), ref.process(first)));
    EXPECT_TRUE(sameSamples(processBlock(second), ref.process(second)));
    ASSERT_EQ(component->lpVtbl->setActive(component, 0), kResultOk);
    ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
    ref.activate();
    const std::vector<float> out = processBlock(second);
    EXPECT_TRUE(sameSamples(out, ref.process(second)));
    runs.push_back(out);
  }
  EXPECT_TRUE(sameSamples(runs[0], runs[1]));
}

// The stages read 32-bit samples only: a set-up for 64-bit samples (or any
// other size) is refused, and a processor that was set up for 32 bits goes on
// processing them as before.
TEST_F(ProcessorActivation, setUpForAnySampleSizeButThirtyTwoBitsIsRefused) {
  setUpForProcessing();
  const Settings s{25.0f, 6.0f, 0.0f};
  ASSERT_EQ(setState(component, s), kResultOk);
  for (int32 size : {(int32)kSample64, 2, -1}) {
    SCOPED_TRACE(size);
    ProcessSetup setup{kRealtime, size, 512, 48000.0};
    EXPECT_EQ(audio->lpVtbl->setupProcessing(audio, &setup), kResultFalse);
  }
  EXPECT_EQ(audio->lpVtbl->setupProcessing(audio, nullptr), kResultFalse);
  const std::vector<float> in = testSignal(64);
  EXPECT_TRUE(sameSamples(processBlock(in), ReferenceModel(s).process(in)));
  ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
  EXPECT_EQ(audio->lpVtbl->setupProcessing(audio, &setup), kResultOk);
}

// --- parameter queues ------------------------------------------------------------

using ProcessorQueues = ProcessorFixture;

struct QueueCase {
  const char *name;
  std::function<ParameterChanges()> changes;
  Settings during;  // in effect for the block that carries the changes
  Settings after;   // saved after it, and in effect for the next block
};

// Host changes with a hole: getParameterData gives null at one index inside
// the count, the way a host with a sparse list of queues might.
struct ChangesWithHole {
  IParameterChanges changes;
  ParameterChanges *inner;
  int32 hole;
};
ChangesWithHole *withHole(void *self) { return static_cast<ChangesWithHole *>(self); }
const IParameterChangesVtbl changesWithHoleVtbl = {
    .queryInterface = [](void *, const TUID, void **obj) -> tresult {
      *obj = nullptr;
      return kNoInterface;
    },
    .addRef = [](void *) -> uint32 { return 1; },
    .release = [](void *) -> uint32 { return 1; },
    .getParameterCount = [](void *self) -> int32 { return withHole(self)->inner->count + 1; },
    .getParameterData = [](void *self, int32 index) -> IParamValueQueue * {
      ChangesWithHole *c = withHole(self);
      if (index == c->hole) return nullptr;
      IParameterChanges *inner = &c->inner->changes;
      return inner->lpVtbl->getParameterData(inner, index < c->hole ? index : index - 1);
    },
    .addParameterData = [](void *, const ParamID *, int32 *) -> IParamValueQueue * {
      return nullptr;
    },
};

ParameterChanges unusableQueuesAroundOneChange() {
  ParameterChanges changes;
  auto add = [&](ParamID id, std::initializer_list<QueuePoint> points) -> ParamValueQueue & {
    changes.queues.emplace_back();
    changes.queues.back().id = id;
    changes.queues.back().points = points;
    return changes.queues.back();
  };
  add(0x12345678, {{0, 0.0}});  // an id that is not ours
  add(kGateId, {});             // no points
  add(kGateId, {{0, 0.75}}).pointAnswer = kResultFalse;  // getPoint fails
  add(kBitDepthId, {{0, bitDepthNormalized(4)}});
  // Two indices past the last queue: getParameterData gives null there.
  changes.count = (int32)changes.queues.size() + 2;
  return changes;
}

// A null queue in the middle of the list is skipped like the others.
TEST_F(ProcessorQueues, nullQueueInsideTheCountIsSkipped) {
  setUpForProcessing();
  ParameterChanges inner =
      parameterChangesFrom({{kGateId, 0, 0.25}, {kBitDepthId, 0, bitDepthNormalized(5)}});
  ChangesWithHole changes{{&changesWithHoleVtbl}, &inner, 1};
  const std::vector<float> in = testSignal(64);
  const Settings want{100.0f, 5.0f, 0.25f};
  ReferenceModel ref(want);
  EXPECT_TRUE(sameSamples(processBlock(in, &changes.changes), ref.process(in)));
  EXPECT_EQ(savedState(component), stateBitsOf(want));
}

TEST_F(ProcessorQueues, firstPointBeforeTheBlockLastPointAfterIt) {
  const double bits4 = bitDepthNormalized(4), bits6 = bitDepthNormalized(6);
  const double bits8 = bitDepthNormalized(8), bits12 = bitDepthNormalized(12);
  const QueueCase cases[] = {
      {"points at 0, 10 and 20: 0 before, 20 after, 10 never",
       [=] {
         return parameterChangesFrom(
             {{kBitDepthId, 0, bits4}, {kBitDepthId, 10, bits12}, {kBitDepthId, 20, bits8}});
       },
       {100.0f, 4.0f, 0.0f}, {100.0f, 8.0f, 0.0f}},
      {"a lone point at 17 acts from the next block",
       [=] { return parameterChangesFrom({{kBitDepthId, 17, bits4}}); },
       kDefaults, {100.0f, 4.0f, 0.0f}},
      {"a late first point that is not the last is never applied",
       [=] { return parameterChangesFrom({{kBitDepthId, 5, bits4}, {kBitDepthId, 30, bits8}}); },
       kDefaults, {100.0f, 8.0f, 0.0f}},
      {"a negative offset is neither at the start nor after it",
       [=] { return parameterChangesFrom({{kBitDepthId, -3, bits4}}); },
       kDefaults, kDefaults},
      {"all three at offset 0",
       [=] {
         return parameterChangesFrom(
             {{kRatioId, 0, 0.0}, {kBitDepthId, 0, bits4}, {kGateId, 0, 0.25}});
       },
       {1.0f, 4.0f, 0.25f}, {1.0f, 4.0f, 0.25f}},
      {"ratio before, bit depth before and after",
       [=] {
         return parameterChangesFrom(
             {{kRatioId, 0, 0.5}, {kBitDepthId, 0, bits12}, {kBitDepthId, 33, bits6}});
       },
       {10.0f, 12.0f, 0.0f}, {10.0f, 6.0f, 0.0f}},
      {"unknown id, empty and failing queues, null queues",
       unusableQueuesAroundOneChange, {100.0f, 4.0f, 0.0f}, {100.0f, 4.0f, 0.0f}},
      {"unchanged values, normalised 1.0 included",
       [=] {
         return parameterChangesFrom({{kRatioId, 0, 1.0},
                                      {kBitDepthId, 0, 1.0},
                                      {kGateId, 0, 0.0},
                                      {kRatioId, 40, 1.0}});
       },
       kDefaults, kDefaults},
  };
  const std::vector<float> in = testSignal(128);
  const std::vector<float> block1(in.begin(), in.begin() + 64), block2(in.begin() + 64, in.end());
  for (const QueueCase &c : cases) {
    SCOPED_TRACE(c.name);
    setUpAgain();
    ParameterChanges changes = c.changes();
    ReferenceModel ref(c.during);
    EXPECT_TRUE(sameSamples(processBlock(block1, &changes.changes), ref.process(block1)));
    EXPECT_EQ(savedState(component), stateBitsOf(c.after));
    ref.set(c.after);
    EXPECT_TRUE(sameSamples(processBlock(block2), ref.process(block2)));
  }
}

// The ratio is the stored percentage times the float 0.01. Its last bit does
// not show in the output: after the first take the phase lies on a grid of
// 2^-23, and a ratio one unit off in its last place (0.1f instead of
// 0.099999994) leaves every take of a million samples where it was. So the
// output is compared with the exact ratio, the stored value is read back,
// and the two spacing rules that do show are checked directly.
TEST_F(ProcessorQueues, sampleRateRatioFromNormalizedValues) {
  const struct {
    double normalized;
    uint32_t ratioBits;
    float stored;
  } cases[] = {
      {0.5, 0x3DCCCCCCu, 10.0f},  // exp maps to 10.000000000000002, stored as 10
      {1.0, 0x3F800000u, 100.0f},  // exp lands just above 100; the clamp gives 100
      {0.0, 0x3C23D70Au, 1.0f},
  };
  // A ramp whose every sample survives 16 bits as a value of its own, so that
  // each take shows as a change.
  std::vector<float> ramp(4096);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (float)(i + 1) * 0x1p-13f;

  for (const auto &c : cases) {
    SCOPED_TRACE(c.normalized);
    setUpAgain();
    ASSERT_EQ(setState(component, {50.0f, 16.0f, 0.0f}), kResultOk);  // every case is a change
    ParameterChanges changes = parameterChangesFrom({{kRatioId, 0, c.normalized}});
    const std::vector<float> out = processBlock(ramp, &changes.changes);
    EXPECT_EQ(savedState(component), stateBitsOf({c.stored, 16.0f, 0.0f}));
    ReferenceModel ref(kDefaults);
    ref.setRatioBits(c.ratioBits);
    EXPECT_TRUE(sameSamples(out, ref.process(ramp)));

    if (c.normalized == 1.0) {
      // Every sample taken: the output is the input quantised, nothing held.
      BitDepthReducerCoeffs q;
      bitDepthReducerInit(&q);
      bitDepthReducerResetCoeffs(&q);
      for (size_t i = 0; i < ramp.size(); ++i)
        ASSERT_EQ(bitsOf(out[i]), bitsOf(bitDepthReducerSample(&q, ramp[i]))) << "sample " << i;
    }
    if (c.normalized == 0.0) {
      // One take at the start and then exactly one every 100 samples.
      for (size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(out[i] != out[i - 1], i % 100 == 0) << "sample " << i;
    }
  }
}

// Queued values no parameter can take end as values it can: NaN as the
// default, infinities and huge values at the nearer end of the range.
TEST_F(ProcessorQueues, invalidNormalizedValuesEndInRange) {
  const Settings base{50.0f, 8.0f, 0.5f};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    ParamID id;
    double normalized;
    Settings after;
  } cases[] = {
      {kRatioId, nan, {100.0f, 8.0f, 0.5f}},    {kBitDepthId, nan, {50.0f, 16.0f, 0.5f}},
      {kGateId, nan, {50.0f, 8.0f, 0.0f}},      {kRatioId, -nan, {100.0f, 8.0f, 0.5f}},
      {kBitDepthId, -nan, {50.0f, 16.0f, 0.5f}}, {kGateId, -nan, {50.0f, 8.0f, 0.0f}},
      {kRatioId, inf, {100.0f, 8.0f, 0.5f}},    {kBitDepthId, inf, {50.0f, 16.0f, 0.5f}},
      {kGateId, inf, {50.0f, 8.0f, 1.0f}},      {kRatioId, -inf, {1.0f, 8.0f, 0.5f}},
      {kBitDepthId, -inf, {50.0f, 1.0f, 0.5f}}, {kGateId, -inf, {50.0f, 8.0f, 0.0f}},
      {kRatioId, 1e300, {100.0f, 8.0f, 0.5f}},  {kBitDepthId, 1e300, {50.0f, 16.0f, 0.5f}},
      {kGateId, 1e300, {50.0f, 8.0f, 1.0f}},    {kRatioId, -1e300, {1.0f, 8.0f, 0.5f}},
      {kBitDepthId, -1e300, {50.0f, 1.0f, 0.5f}}, {kGateId, -1e300, {50.0f, 8.0f, 0.0f}},
      {kBitDepthId, DBL_MAX, {50.0f, 16.0f, 0.5f}}, {kBitDepthId, -DBL_MAX, {50.0f, 1.0f, 0.5f}},
      // Past the 32-bit range of the whole-number rule, and just inside it.
      {kBitDepthId, 3e8, {50.0f, 16.0f, 0.5f}}, {kBitDepthId, -3e8, {50.0f, 1.0f, 0.5f}},
      {kBitDepthId, 143165576.0, {50.0f, 16.0f, 0.5f}},
      // Ordinary out-of-range values and a half that rounds up.
      {kRatioId, 1.5, {100.0f, 8.0f, 0.5f}},    {kRatioId, -0.5, {1.0f, 8.0f, 0.5f}},
      {kBitDepthId, -0.1, {50.0f, 1.0f, 0.5f}}, {kBitDepthId, 0.5, {50.0f, 9.0f, 0.5f}},
      {kGateId, 1.2, {50.0f, 8.0f, 1.0f}},
  };
  const std::vector<float> in = testSignal(256);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << c.id << std::dec << " value "
                                    << c.normalized);
    setUpAgain();
    ASSERT_EQ(setState(component, base), kResultOk);
    ParameterChanges changes = parameterChangesFrom({{c.id, 0, c.normalized}});
    const std::vector<float> out = processBlock(in, &changes.changes);
    EXPECT_EQ(savedState(component), stateBitsOf(c.after));
    ReferenceModel ref(c.after);
    EXPECT_TRUE(sameSamples(out, ref.process(in)));
  }
}

// --- degenerate blocks -------------------------------------------------------------

using ProcessorDegenerate = ProcessorFixture;

// Hosts flush parameters with empty blocks. The changes land, no sample is
// read or written, the stages keep their state, and the next real block runs
// at the new settings with the bit-depth grid already refreshed.
TEST_F(ProcessorDegenerate, emptyBlocksStillApplyChanges) {
  enum Shape {
    noBuses,
    countsWithoutArrays,
    busesWithoutChannels,
    zeroSamples,
    negativeSamples,
    negativeSamplesTwoChannels,
  };
  const struct {
    const char *name;
    Shape shape;
  } cases[] = {
      {"no buses at all", noBuses},
      {"bus counts without bus arrays", countsWithoutArrays},
      {"buses without channels", busesWithoutChannels},
      {"mono buses, 0 samples", zeroSamples},
      {"mono buses, -5 samples", negativeSamples},
      {"-5 samples, an extra output channel to clear", negativeSamplesTwoChannels},
  };
  const Settings after{1.0f, 4.0f, 0.5f};
  const std::vector<float> in = testSignal(300);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setUpAgain();
    ParameterChanges changes = parameterChangesFrom({{kRatioId, 0, 0.5},
                                                     {kBitDepthId, 0, bitDepthNormalized(4)},
                                                     {kGateId, 0, 0.5},
                                                     {kRatioId, 7, 0.0}});
    HostChannel input(16, kGarbage), output(16, kGarbage), extra(16, kGarbage);
    float *inputs[1] = {input.data()};
    float *outputs[2] = {output.data(), extra.data()};
    AudioBusBuffers inBus = audioBus(inputs, 1), outBus = audioBus(outputs, 1);
    ProcessData data = processDataFor(0, nullptr, 0, nullptr, 0, &changes.changes);
    switch (c.shape) {
      case noBuses:
        break;
      case countsWithoutArrays:
        data.numInputs = data.numOutputs = 1;
        break;
      case busesWithoutChannels:
        inBus = audioBus(nullptr, 0);
        outBus = audioBus(nullptr, 0);
        data = processDataFor(0, &inBus, 1, &outBus, 1, &changes.changes);
        break;
      case zeroSamples:
        data = processDataFor(0, &inBus, 1, &outBus, 1, &changes.changes);
        break;
      case negativeSamples:
        data = processDataFor(-5, &inBus, 1, &outBus, 1, &changes.changes);
        break;
      case negativeSamplesTwoChannels:
        outBus = audioBus(outputs, 2);
        data = processDataFor(-5, &inBus, 1, &outBus, 1, &changes.changes);
        break;
    }
    EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
    EXPECT_TRUE(input.untouched());
    EXPECT_TRUE(output.untouched());
    EXPECT_TRUE(extra.untouched());
    EXPECT_EQ(savedState(component), stateBitsOf(after));
    ReferenceModel ref(after);
    EXPECT_TRUE(sameSamples(processBlock(in), ref.process(in)));
  }
}

TEST_F(ProcessorDegenerate, busesWithoutChannelsGetNothingWritten) {
  setUpForProcessing();
  const size_t n = 64;
  const std::vector<float> nan = nanBuffer(n);
  for (int32 channels : {0, -1}) {
    SCOPED_TRACE(channels);
    HostChannel input(nan), output(n, kGarbage);
    float *inputs[1] = {input.data()};
    float *outputs[1] = {output.data()};
    AudioBusBuffers inBus = audioBus(inputs, channels), outBus = audioBus(outputs, channels);
    ProcessData data = processDataFor((int32)n, &inBus, 1, &outBus, 1);
    EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
    EXPECT_TRUE(output.untouched());

    // An output with no channels beside a good input: still nothing written,
    // and the input buffer is not mistaken for an output.
    HostChannel goodInput(testSignal(n));
    const std::vector<float> before = goodInput.samples;
    inputs[0] = goodInput.data();
    inBus = audioBus(inputs, 1);
    EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
    EXPECT_TRUE(output.untouched());
    EXPECT_TRUE(sameSamples(goodInput.samples, before));
  }
}

// Channels and buses beyond the mono pair: the first input channel feeds the
// first output channel, every other output channel is zeroed, and nothing
// past the block is touched.
TEST_F(ProcessorDegenerate, extraChannelsAndBusesAreSilenced) {
  setUpForProcessing();
  const size_t n = 100;
  const std::vector<float> x = testSignal(n);
  ReferenceModel ref;
  HostChannel in0(x), in1(nanBuffer(n)), in2(nanBuffer(n));
  HostChannel out0(n, kGarbage), out1(n, kGarbage), out2(n, kGarbage);
  float *inputs0[2] = {in0.data(), in1.data()};
  float *inputs1[1] = {in2.data()};
  float *outputs0[2] = {out0.data(), out1.data()};
  float *outputs1[1] = {out2.data()};
  AudioBusBuffers inBuses[2] = {audioBus(inputs0, 2), audioBus(inputs1, 1)};
  AudioBusBuffers outBuses[2] = {audioBus(outputs0, 2), audioBus(outputs1, 1)};
  ProcessData data = processDataFor((int32)n, inBuses, 2, outBuses, 2);
  EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
  EXPECT_TRUE(sameSamples(out0.block(), ref.process(x)));
  EXPECT_TRUE(allSamplesAre(out1.data(), n, 0u));
  EXPECT_TRUE(allSamplesAre(out2.data(), n, 0u));
  for (const HostChannel *ch : {&out0, &out1, &out2}) EXPECT_TRUE(ch->untouchedBeyondTheBlock());
}

// A block without a usable input or output: every output channel given is
// zeroed (or, with none, nothing is written), the stages do not run, and the
// blocks around it continue as if it had not been there.
TEST_F(ProcessorDegenerate, missingBuffersStopTheStagesForTheBlock) {
  enum Shape { inputArrayNull, inputChannelNull, noInputBus, inputBusesNull, outputChannelNull };
  const struct {
    const char *name;
    Shape shape;
  } cases[] = {
      {"input channel array null", inputArrayNull},
      {"input channel pointer null", inputChannelNull},
      {"no input bus", noInputBus},
      {"input bus count without array", inputBusesNull},
      {"output channel pointer null", outputChannelNull},
  };
  const Settings s{25.0f, 8.0f, 0.0f};
  const std::vector<float> x = testSignal(150);
  const std::vector<float> before(x.begin(), x.begin() + 50), after(x.begin() + 50, x.end());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setUpAgain();
    ASSERT_EQ(setState(component, s), kResultOk);
    ReferenceModel ref(s);
    EXPECT_TRUE(sameSamples(processBlock(before), ref.process(before)));

    const size_t n = 40;
    HostChannel input(testSignal(n, 7)), output(n, kGarbage);
    const std::vector<float> inputBefore = input.samples;
    float *inputs[1] = {input.data()};
    float *outputs[1] = {output.data()};
    AudioBusBuffers inBus = audioBus(inputs, 1), outBus = audioBus(outputs, 1);
    ProcessData data = processDataFor((int32)n, &inBus, 1, &outBus, 1);
    switch (c.shape) {
      case inputArrayNull:
        inBus.channelBuffers32 = nullptr;
        break;
      case inputChannelNull:
        inputs[0] = nullptr;
        break;
      case noInputBus:
        data.numInputs = 0;
        data.inputs = nullptr;
        break;
      case inputBusesNull:
        data.inputs = nullptr;
        break;
      case outputChannelNull:
        outputs[0] = nullptr;
        break;
    }
    EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
    if (c.shape == outputChannelNull) {
      EXPECT_TRUE(output.untouched());
    } else {
      EXPECT_TRUE(allSamplesAre(output.data(), n, 0u));
      EXPECT_TRUE(output.untouchedBeyondTheBlock());
    }
    EXPECT_TRUE(sameSamples(input.samples, inputBefore));

    EXPECT_TRUE(sameSamples(processBlock(after), ref.process(after)));
  }
}

// The mono channel is the first channel buffer the host gave: a null first
// output channel makes the second one the output.
// The mono channel is channel 0 of the first bus that has channels: a null
// pointer there is a missing channel, even with a buffer beside it, and the
// block is silent on every buffer the host did give.
TEST_F(ProcessorDegenerate, nullMonoChannelSilencesTheBlock) {
  setUpForProcessing();
  const size_t n = 64;
  const std::vector<float> x = testSignal(n);
  HostChannel in1(x), out1(n, kGarbage);
  float *inputs[2] = {nullptr, in1.data()};
  float *outputs[2] = {nullptr, out1.data()};
  AudioBusBuffers inBus = audioBus(inputs, 2), outBus = audioBus(outputs, 2);
  ProcessData data = processDataFor((int32)n, &inBus, 1, &outBus, 1);
  EXPECT_EQ(audio->lpVtbl->process(audio, &data), kResultOk);
  EXPECT_TRUE(sameSamples(out1.block(), std::vector<float>(n, 0.0f)));
  EXPECT_TRUE(out1.untouchedBeyondTheBlock());
}

TEST_F(ProcessorDegenerate, nullProcessDataIsANoOp) {
  setUpForProcessing();
  const Settings s{25.0f, 5.0f, 0.0f};
  ASSERT_EQ(setState(component, s), kResultOk);
  const std::vector<float> x = testSignal(90);
  const std::vector<float> a(x.begin(), x.begin() + 45), b(x.begin() + 45, x.end());
  ReferenceModel ref(s);
  EXPECT_TRUE(sameSamples(processBlock(a), ref.process(a)));
  EXPECT_EQ(audio->lpVtbl->process(audio, nullptr), kResultOk);
  EXPECT_TRUE(sameSamples(processBlock(b), ref.process(b)));
}

// --- floating-point mode -------------------------------------------------------------

// process sets the flush bits of the calling thread's control register
// (dsp/fp_mode.h) and puts the caller's back; everything else in the
// register is the caller's. Per processor, the caller's modes tried:
#if defined(__x86_64__) || defined(_M_X64)
// MXCSR: FTZ and DAZ, apart and together. Its exception flags (bits 0-5) are
// raised by the arithmetic, not set by the caller, and are not compared.
constexpr FpControlWord kCallerModes[] = {0u, 0x8000u, 0x0040u, 0x8040u};
constexpr FpControlWord kModeBits = 0x8040u;
constexpr FpControlWord kStatusBits = 0x3Fu;
#elif defined(__aarch64__)
// FPCR: FZ (bit 24) clear and set, each with DN (bit 25, default NaN) clear
// and set, a control bit that process must leave as it is. FPCR holds no
// status: the exception flags live in FPSR.
constexpr FpControlWord kCallerModes[] = {0u, 1u << 24, 1u << 25, (1u << 24) | (1u << 25)};
constexpr FpControlWord kModeBits = (1u << 24) | (1u << 25);
constexpr FpControlWord kStatusBits = 0u;
#else
constexpr FpControlWord kCallerModes[] = {0u};
constexpr FpControlWord kModeBits = 0u;
constexpr FpControlWord kStatusBits = 0u;
#endif

using ProcessorFloatingPointMode = ProcessorFixture;

// Subnormal samples among ordinary ones: inside process they read as zero.
const float kNegativeSubnormal = floatFromBits(0x80400000u), kPositiveSubnormal = floatFromBits(0x00400000u);

TEST_F(ProcessorFloatingPointMode, callersModeComesBack) {
  if (fpModeFlushBits == 0u) GTEST_SKIP() << "no flush control on this processor";
  setUpForProcessing();
  // A second processor with its buses off takes the silence path.
  Processor silent = anotherProcessor();
  ASSERT_EQ(silent.component->lpVtbl->initialize(silent.component, &context.unknown), kResultOk);
  ASSERT_EQ(silent.component->lpVtbl->setActive(silent.component, 1), kResultOk);

  std::vector<float> in = testSignal(64);
  for (size_t i = 0; i < in.size(); i += 5) in[i] = i % 2 ? kPositiveSubnormal : kNegativeSubnormal;
  const FpControlWord original = fpModeRead();
  for (FpControlWord mode : kCallerModes) {
    for (AudioProcessor *a : {audio, silent.audio}) {
      SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << mode
                                      << (a == audio ? " active" : " silent"));
      ParameterChanges changes = parameterChangesFrom({{kRatioId, 0, 0.3}, {kBitDepthId, 9, 0.7}});
      std::vector<float> out(in.size());
      fpModeWrite((original & ~(kModeBits | kStatusBits)) | mode);
      const FpControlWord before = fpModeRead();
      const tresult result = processMono(a, in.data(), out.data(), (int32)in.size(), &changes.changes);
      const FpControlWord after = fpModeRead();
      fpModeWrite(original);
      EXPECT_EQ(result, kResultOk);
      EXPECT_EQ(after & ~kStatusBits, before & ~kStatusBits);
      EXPECT_EQ(before & kModeBits, mode);
    }
  }
}

// Inside process, subnormal samples read as zero whatever the caller's mode:
// a negative subnormal would otherwise floor to -1 step.
TEST_F(ProcessorFloatingPointMode, subnormalInputsReadAsZero) {
  if (fpModeFlushBits == 0u) GTEST_SKIP() << "no flush control on this processor";
  setUpForProcessing();
  const float neg = kNegativeSubnormal, pos = kPositiveSubnormal;
  const std::vector<float> in = {neg, pos, neg, -1.0e-6f, neg, pos, neg};
  const FpControlWord original = fpModeRead();
  fpModeWrite(original & ~fpModeFlushBits);
  const std::vector<float> out = processBlock(in);
  ReferenceModel ref;  // in the caller's mode: no flushing
  const std::vector<float> unflushed = ref.process(in);
  fpModeWrite(original);
  EXPECT_EQ(bitsOf(unflushed[0]), 0xB7FFFF35u);
  EXPECT_TRUE(sameSamples(out, {0.0f, 0.0f, 0.0f, floatFromBits(0xB7FFFF35u), 0.0f, 0.0f, 0.0f}));
}

// A signal with every class of float among the ordinary samples: NaNs,
// infinities, signed zeros, subnormals, values that clip.
std::vector<float> signalWithSpecials(size_t n) {
  std::vector<float> x = testSignal(n);
  const float specials[] = {std::nanf(""), -INFINITY, INFINITY, -0.0f, kNegativeSubnormal, kPositiveSubnormal,
                            floatFromBits(0xFFC00001u), 3.0f, -7.5f};
  for (size_t i = 3; i < n; i += 11) x[i] = specials[(i / 11) % (sizeof specials / sizeof specials[0])];
  return x;
}

// Whatever floating-point mode the host calls in (every rounding mode,
// exceptions unmasked, flushing on or off; tests/support/host_fp_modes.h),
// the output is the bits of the default mode, nothing traps (a NaN sample or
// a NaN parameter value would raise SIGFPE and end this program), and the
// caller's control bits come back after every call. The activation runs in
// the host's mode too, as a host's main thread may. Blocks of several
// lengths, parameter changes among them (a NaN value, a ratio in the serial
// region and one in skip-ahead's, bit depths), every block's call checked.
TEST_F(ProcessorFloatingPointMode, everyHostModeGivesTheDefaultModesBits) {
  const std::vector<float> in = signalWithSpecials(4000);
  const int32 blocks[] = {1, 7, 512, 333, 64, 1024, 4, 900, 1055};
  std::vector<ParameterChanges> changes;
  changes.push_back(parameterChangesFrom({{kRatioId, 0, 0.55}, {kBitDepthId, 0, bitDepthNormalized(8)}}));
  changes.push_back(parameterChangesFrom({{kGateId, 0, std::nan("")}, {kRatioId, 3, std::nan("")}}));
  changes.push_back(parameterChangesFrom({{kRatioId, 0, 0.2}, {kGateId, 0, 0.01}}));
  changes.push_back(parameterChangesFrom({{kBitDepthId, 0, bitDepthNormalized(3)}, {kRatioId, 10, 0.9}}));
  changes.push_back(parameterChangesFrom({{kRatioId, 0, 1.0}, {kBitDepthId, 0, std::nan("")}}));
  const auto render = [&](FpControlWord callerRegister, bool *modeKept) {
    std::vector<float> out(in.size(), 1234.5f);
    std::vector<FpControlWord> after;
    after.reserve(sizeof blocks / sizeof blocks[0]);
    const FpControlWord original = fpModeRead();
    fpModeWrite(callerRegister);
    // As the register holds it: a processor without trapping ignores the
    // trap enables.
    const FpControlWord caller = fpModeRead();
    processorTearDown(proc());
    const bool ready = processorSetUp(proc(), &context.unknown, 48000.0, 4096);
    size_t at = 0;
    for (size_t b = 0; ready && at < in.size(); ++b) {
      const int32 n = std::min(blocks[b % (sizeof blocks / sizeof blocks[0])], (int32)(in.size() - at));
      processMono(audio, const_cast<float *>(in.data() + at), out.data() + at, n, &changes[b % changes.size()].changes);
      after.push_back(fpModeRead());
      at += (size_t)n;
    }
    fpModeWrite(original);
    EXPECT_TRUE(ready);
    *modeKept = true;
    for (FpControlWord w : after) *modeKept = *modeKept && (w & fpModeDefinedBits) == (caller & fpModeDefinedBits);
    return out;
  };
  if (fpModeDefinedBits == 0u) GTEST_SKIP() << "no floating-point control on this processor";
  setUpForProcessing();
  bool kept = false;
  const FpControlWord original = fpModeRead();
  const std::vector<float> want = render((original & ~fpModeDefinedBits & ~kStatusBits) | fpModeArithmeticBits, &kept);
  for (const grit::test::HostFpMode &mode : grit::test::hostFpModes()) {
    SCOPED_TRACE(mode.name);
    const std::vector<float> got = render(grit::test::hostFpRegister(original & ~kStatusBits, mode), &kept);
    EXPECT_TRUE(kept) << "the caller's mode did not come back";
    EXPECT_TRUE(sameSamples(got, want));
  }
}

// A state restored on a thread with any of those modes (a host's main thread
// may unmask invalid operations): NaN, infinite and out-of-range entries are
// constrained without a trap, to the values the default mode gives (the state
// saved after it is the same), and the thread's mode comes back. Subnormal
// entries too, except where the host flushes subnormals or unmasks every
// exception: the binding narrows each constrained value back to float in the
// caller's mode, so a flushing main thread keeps a subnormal gate as 0 (which
// sounds the same: such a gate gates only subnormal samples, which every
// block reads as zero), and an underflow trap sees that narrowing.
TEST_F(ProcessorFloatingPointMode, aStateRestoredInAnyHostModeGivesTheDefaultModesValues) {
  if (fpModeDefinedBits == 0u) GTEST_SKIP() << "no floating-point control on this processor";
  setUpForProcessing();
  const Settings odd[] = {{std::nanf(""), std::nanf(""), std::nanf("")},
                          {INFINITY, -INFINITY, INFINITY},
                          {-1e30f, 1e30f, -0.0f},
                          {33.3f, 8.5f, 0.7f}};
  const Settings subnormal{1e-40f, -1e-40f, 1e-40f};
  const FpControlWord original = fpModeRead();
  for (const grit::test::HostFpMode &mode : grit::test::hostFpModes()) {
    SCOPED_TRACE(mode.name);
    std::vector<Settings> settings(std::begin(odd), std::end(odd));
    if (!mode.trapsDenormals && (mode.bits & fpModeFlushBits) == 0u) settings.push_back(subnormal);
    for (const Settings &s : settings) {
      const std::vector<uint8_t> bytes = stateBytes(s);
      fpModeWrite(grit::test::hostFpRegister(original & ~kStatusBits, mode));
      const FpControlWord caller = fpModeRead();
      const tresult result = setStateBytes(component, bytes);
      const FpControlWord after = fpModeRead();
      fpModeWrite(original);
      EXPECT_EQ(result, kResultOk);
      EXPECT_EQ(after & fpModeDefinedBits, caller & fpModeDefinedBits);
      const StateBits got = savedState(component);
      ASSERT_EQ(setState(component, s), kResultOk);
      EXPECT_EQ(got, savedState(component));
    }
  }
}

// --- threads ---------------------------------------------------------------------------

using ProcessorThreads = ProcessorFixture;

TEST_F(ProcessorThreads, processesOnAThreadOtherThanTheOneThatActivated) {
  setUpForProcessing();
  const Settings s{25.0f, 6.0f, 0.1f};
  ASSERT_EQ(setState(component, s), kResultOk);
  const std::vector<float> in = testSignal(2048);
  std::vector<float> out(in.size(), kGarbage);
  bool allOk = true;
  TestThread audioThread([&] {
    for (size_t at = 0; at < in.size(); at += 256)
      if (processMono(audio, const_cast<float *>(in.data() + at), out.data() + at, 256,
                      nullptr) != kResultOk)
        allOk = false;
  });
  audioThread.join();
  EXPECT_TRUE(allOk);
  ReferenceModel ref(s);
  EXPECT_TRUE(sameSamples(out, ref.process(in)));
}

}  // namespace
}  // namespace grit::processortest
