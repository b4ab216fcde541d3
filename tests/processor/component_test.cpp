// SPDX-License-Identifier: MIT
// The component's life and its buses, through the built module: what
// initialize and terminate reset, what each bus query writes into the host's
// record and what a refusal leaves alone, and the arrangement rules.

#include <cstring>

#include "processor_test_support.h"

namespace grit::processortest {
namespace {

using ProcessorComponent = ProcessorFixture;

// All three values differ from the defaults (100 %, 16 bits, gate 0), so a reset of even one field
// shows up in the saved state.
const Settings kNonDefault{50.0f, 8.0f, 0.5f};

// --- initialize and terminate ------------------------------------------------

TEST_F(ProcessorComponent, secondInitializeIsRefusedAndKeepsEverything) {
  // The test runs in three steps: make the state non-default, offer a second context, then check
  // values, bus flags and contexts for any trace of the refused call.
  const std::vector<float> in = testSignal(256);
  setUpForProcessing();
  ASSERT_EQ(setState(component, kNonDefault), kResultOk);

  HostContext other;
  // The refusal is kResultFalse rather than an error code, and it depends on the first context
  // having been non-null. A separate host object lets the calls on each context be counted apart.
  EXPECT_EQ(component->lpVtbl->initialize(component, &other.unknown), kResultFalse);

  EXPECT_EQ(savedState(component), stateBitsOf(kNonDefault));
  // Bus flags kept too: a new activation still finds both buses on.
  ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
  // Activation restarts the stages, so a fresh model at the kept settings has to match from the
  // first sample. Had the refused call reset the values, the ratio would be 100 % instead of 50 %
  // and the samples would differ.
  ReferenceModel ref(kNonDefault);
  EXPECT_TRUE(sameSamples(processBlock(in), ref.process(in)));
  // The context is borrowed: never queried, counted or called.
  EXPECT_EQ(context.calls, 0);
  EXPECT_EQ(other.calls, 0);
}

TEST_F(ProcessorComponent, terminateKeepsValuesAndInitializeResetsThem) {
  const std::vector<float> in = testSignal(256);
  // The first cycle begins with a component that has never been changed. Only the later ones show
  // that initialize resets values left over from before, and that terminate makes the component
  // accept a context again.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    setUpForProcessing();
    // Every cycle starts from the defaults, whatever the last one left.
    EXPECT_EQ(savedState(component), stateBitsOf(kDefaults));
    ReferenceModel ref;
    EXPECT_TRUE(sameSamples(processBlock(in), ref.process(in)));
    // Set after the block has run, so the comparison above still uses the defaults while the next
    // cycle finds something to reset.
    ASSERT_EQ(setState(component, kNonDefault), kResultOk);
    processorTearDown(proc());
    // The state stays readable after terminate, and the reset belongs to initialize alone.
    EXPECT_EQ(savedState(component), stateBitsOf(kNonDefault));
  }

  // Initialize clears both bus flags: activating without them gives silence.
  ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
  ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
  const std::vector<float> out = processBlock(in);
  EXPECT_TRUE(allSamplesAre(out.data(), out.size(), 0u));
}

TEST_F(ProcessorComponent, nullContextLeavesTheComponentUninitialised) {
  ASSERT_EQ(component->lpVtbl->initialize(component, nullptr), kResultOk);
  // Non-default values are needed here: without them the next initialize could return kResultOk
  // without doing anything and the test would still pass.
  ASSERT_EQ(setState(component, kNonDefault), kResultOk);
  // A null context is no mark of being initialised: the next one is accepted
  // and resets the defaults again.
  EXPECT_EQ(component->lpVtbl->initialize(component, nullptr), kResultOk);
  EXPECT_EQ(savedState(component), stateBitsOf(kDefaults));
  EXPECT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
  // The same call succeeded one line earlier. Only the stored non-null context makes the
  // difference, so these two lines must keep their order.
  EXPECT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultFalse);
}

// --- bus queries -------------------------------------------------------------

TEST_F(ProcessorComponent, busCounts) {
  // The last four rows use a direction or type that is neither of the known ones. The answer is a
  // plain count, so an unknown value gives 0 and not an error code.
  const struct {
    MediaType type;
    BusDirection dir;
    int32 want;
  } cases[] = {
      {kAudio, kInput, 1}, {kAudio, kOutput, 1}, {kEvent, kInput, 0}, {kEvent, kOutput, 0},
      {kAudio, 2, 0},      {kAudio, -1, 0},      {2, kInput, 0},      {-1, kOutput, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " dir " << c.dir);
    EXPECT_EQ(component->lpVtbl->getBusCount(component, c.type, c.dir), c.want);
  }
}

// A host record full of 0xA5, so that every byte the module does or does not
// write shows.
template <typename Record>
Record patterned() {
  Record r;
  // The fill goes over the raw bytes, so Record must be a plain C struct. Callers then compare
  // whole records with memcmp.
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

TEST_F(ProcessorComponent, busInfoOverwritesTheWholeRecord) {
  const struct {
    BusDirection dir;
    const char16_t *name;
  } cases[] = {{kInput, u"Input"}, {kOutput, u"Output"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    BusInfo want;
    // Zeroing first supplies the name's terminator and its whole tail, since the copy below brings
    // only the letters.
    std::memset(&want, 0, sizeof want);
    want.mediaType = kAudio;
    want.direction = c.dir;
    want.channelCount = 1;
    // The length counts 16-bit units without the terminator, hence the factor 2: "Input" is 5
    // units, so 10 bytes are copied.
    std::memcpy(want.name, c.name, std::char_traits<char16_t>::length(c.name) * 2);
    want.busType = kMain;
    want.flags = kDefaultActive;

    BusInfo got = patterned<BusInfo>();
    ASSERT_EQ(component->lpVtbl->getBusInfo(component, kAudio, c.dir, 0, &got), kResultOk);
    // No padding in the record, so bytes compare as fields: the name is
    // followed by zero units only.
    static_assert(sizeof(BusInfo) == 12 + sizeof(String128) + 8);
    // The asserted size adds up as three 4-byte fields before the name (12 bytes), the name
    // itself, then busType and flags (8 bytes).
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
}

TEST_F(ProcessorComponent, busInfoRefusalsLeaveTheRecordAlone) {
  const struct {
    MediaType type;
    BusDirection dir;
    int32 index;
  } cases[] = {
      {kAudio, kInput, 1},  {kAudio, kOutput, -1}, {kEvent, kInput, 0}, {kEvent, kOutput, 0},
      {kAudio, 2, 0},       {kAudio, -1, 0},       {7, kOutput, 0},
  };
  const BusInfo untouched = patterned<BusInfo>();
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " dir " << c.dir << " index "
                                    << c.index);
    BusInfo got = patterned<BusInfo>();
    EXPECT_EQ(component->lpVtbl->getBusInfo(component, c.type, c.dir, c.index, &got),
              kInvalidArgument);
    EXPECT_EQ(std::memcmp(&got, &untouched, sizeof got), 0);
  }
  // Type, direction and index are all valid here, so the null record is the only possible cause of
  // the refusal.
  EXPECT_EQ(component->lpVtbl->getBusInfo(component, kAudio, kInput, 0, nullptr), kInvalidArgument);
}

TEST_F(ProcessorComponent, busArrangementIsAlwaysMono) {
  const SpeakerArrangement untouched = 0xA5A5A5A5A5A5A5A5u;
  const struct {
    BusDirection dir;
    int32 index;
    tresult want;
  } cases[] = {
      {kInput, 0, kResultOk},         {kOutput, 0, kResultOk},        {kInput, 1, kInvalidArgument},
      {kOutput, -1, kInvalidArgument}, {2, 0, kInvalidArgument},      {-1, 0, kInvalidArgument},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "dir " << c.dir << " index " << c.index);
    SpeakerArrangement arr = untouched;
    EXPECT_EQ(audio->lpVtbl->getBusArrangement(audio, c.dir, c.index, &arr), c.want);
    // One check serves both outcomes: an accepted query must have replaced the pattern with mono,
    // a refused one must have left all 64 bits as they were.
    EXPECT_EQ(arr, c.want == kResultOk ? kSpeakerM : untouched);
  }
  EXPECT_EQ(audio->lpVtbl->getBusArrangement(audio, kInput, 0, nullptr), kInvalidArgument);
}

TEST_F(ProcessorComponent, setBusArrangementsAcceptsOnlyMonoInAndOut) {
  // Two elements, because one row offers two buses each way. Both are mono there, so only the
  // count can cause that refusal.
  SpeakerArrangement mono[2] = {kSpeakerM, kSpeakerM};
  SpeakerArrangement stereo[1] = {kSpeakerStereo};
  SpeakerArrangement none[1] = {0};
  const struct {
    const char *name;
    SpeakerArrangement *ins;
    int32 numIns;
    SpeakerArrangement *outs;
    int32 numOuts;
    tresult want;
  } cases[] = {
      {"mono to mono", mono, 1, mono, 1, kResultOk},
      {"stereo to stereo", stereo, 1, stereo, 1, kResultFalse},
      {"mono to stereo", mono, 1, stereo, 1, kResultFalse},
      {"stereo to mono", stereo, 1, mono, 1, kResultFalse},
      {"empty arrangement in", none, 1, mono, 1, kResultFalse},
      {"two mono buses each way", mono, 2, mono, 2, kResultFalse},
      // Counts other than one are refused before either array is read.
      {"no input bus", nullptr, 0, nullptr, 1, kResultFalse},
      {"no output bus", nullptr, 1, nullptr, 0, kResultFalse},
      // A negative count is an invalid argument, also beside a refusable one.
      {"negative inputs", nullptr, -1, nullptr, 1, kInvalidArgument},
      {"negative outputs", nullptr, 1, nullptr, -1, kInvalidArgument},
      {"negative inputs, no outputs", nullptr, -1, nullptr, 0, kInvalidArgument},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio->lpVtbl->setBusArrangements(audio, c.ins, c.numIns, c.outs, c.numOuts), c.want);
    // Whatever was offered, the buses stay mono.
    for (BusDirection dir : {kInput, kOutput}) {
      // Starting from 0 instead of mono makes a query that returns kResultOk without writing fail
      // the check below.
      SpeakerArrangement arr = 0;
      EXPECT_EQ(audio->lpVtbl->getBusArrangement(audio, dir, 0, &arr), kResultOk);
      EXPECT_EQ(arr, kSpeakerM);
    }
  }
}

// A refused activateBus changes no flag: the output bus stays off and the
// next activation gives silence.
TEST_F(ProcessorComponent, activateBusRefusalsChangeNoFlag) {
  // Each row misses the output bus by one argument: index, media type or direction. A check that
  // ignored that argument could switch the output on.
  const struct {
    MediaType type;
    BusDirection dir;
    int32 index;
  } cases[] = {
      {kAudio, kOutput, 1}, {kAudio, kOutput, -1}, {kEvent, kOutput, 0}, {kAudio, 2, 0},
  };
  const std::vector<float> in = testSignal(128);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " dir " << c.dir << " index "
                                    << c.index);
    // Initialize clears both flags, so no row inherits a bus from the row before.
    ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
    // With the input on, the output flag alone decides between silence and sound, which makes a
    // wrongly set flag audible.
    ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kInput, 0, 1), kResultOk);
    EXPECT_EQ(component->lpVtbl->activateBus(component, c.type, c.dir, c.index, 1),
              kInvalidArgument);
    // Bus flags take effect at activation, so this call has to come after the refused one for a
    // changed flag to show.
    ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
    const std::vector<float> out = processBlock(in);
    EXPECT_TRUE(allSamplesAre(out.data(), out.size(), 0u));
    // Without this the context would still be held and the next row's initialize would answer
    // kResultFalse.
    ASSERT_EQ(component->lpVtbl->terminate(component), kResultOk);
  }

  // Any nonzero TBool switches a bus on.
  ASSERT_EQ(component->lpVtbl->initialize(component, &context.unknown), kResultOk);
  // The value 2 has its lowest bit clear, so a test of that bit, or a comparison with 1, would
  // leave the input off.
  ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kInput, 0, 2), kResultOk);
  ASSERT_EQ(component->lpVtbl->activateBus(component, kAudio, kOutput, 0, 0xFF), kResultOk);
  ASSERT_EQ(component->lpVtbl->setActive(component, 1), kResultOk);
  ReferenceModel ref;
  EXPECT_TRUE(sameSamples(processBlock(in), ref.process(in)));
}

// --- fixed answers -----------------------------------------------------------

TEST_F(ProcessorComponent, fixedAnswers) {
  TUID controllerCid;
  // The expected id comes from the module's own class list, so the test checks that the component
  // and the factory name the same controller.
  ASSERT_TRUE(findClass(module(), "Component Controller Class", controllerCid));
  // Twice the 16 bytes of an id: the second half must keep its pattern, which exposes a write past
  // the end.
  char classId[32];
  std::memset(classId, 0xA5, sizeof classId);
  EXPECT_EQ(component->lpVtbl->getControllerClassId(component, classId), kResultOk);
  EXPECT_EQ(std::memcmp(classId, controllerCid, 16), 0);
  // Where char is signed, 0xA5 reads as -91, so the cast is needed for the comparison to hold.
  for (int i = 16; i < 32; ++i) EXPECT_EQ((unsigned char)classId[i], 0xA5u) << "byte " << i;
  // A null pointer gives kResultFalse here, while the bus queries answer kInvalidArgument.
  EXPECT_EQ(component->lpVtbl->getControllerClassId(component, nullptr), kResultFalse);

  for (IoMode mode : {kSimple, kAdvanced, kOfflineProcessing})
    EXPECT_EQ(component->lpVtbl->setIoMode(component, mode), kNotImplemented);

  RoutingInfo in = patterned<RoutingInfo>(), out = patterned<RoutingInfo>();
  const RoutingInfo untouched = patterned<RoutingInfo>();
  EXPECT_EQ(component->lpVtbl->getRoutingInfo(component, &in, &out), kNotImplemented);
  EXPECT_EQ(std::memcmp(&in, &untouched, sizeof in), 0);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);

  EXPECT_EQ(audio->lpVtbl->canProcessSampleSize(audio, kSample32), kResultOk);
  // The answer differs from setupProcessing, which refuses the same sample sizes with
  // kResultFalse.
  EXPECT_EQ(audio->lpVtbl->canProcessSampleSize(audio, kSample64), kNotImplemented);
  EXPECT_EQ(audio->lpVtbl->canProcessSampleSize(audio, 2), kNotImplemented);
  EXPECT_EQ(audio->lpVtbl->getLatencySamples(audio), 0u);
  EXPECT_EQ(audio->lpVtbl->getTailSamples(audio), 0u);
  EXPECT_EQ(audio->lpVtbl->setProcessing(audio, 1), kNotImplemented);
  EXPECT_EQ(audio->lpVtbl->setProcessing(audio, 0), kNotImplemented);

  void *requirements = nullptr;
  ASSERT_EQ(queryInterface(component, Steinberg_Vst_IProcessContextRequirements_iid, &requirements),
            kResultOk);
  auto *r = static_cast<ProcessContextRequirements *>(requirements);
  // Zero means no requirement flag is set: the processor asks the host for no field of the process
  // context.
  EXPECT_EQ(r->lpVtbl->getProcessContextRequirements(r), 0u);
  // A successful queryInterface added a reference, and this gives it back.
  release(r);
}

}  // namespace
}  // namespace grit::processortest
