// SPDX-License-Identifier: MIT
// Real-time safety of process through the built module: not one heap call on
// any of its paths. A separate program, because the heap counter replaces the
// allocation functions of the whole executable.

#include "processor_test_support.h"
#include "tests/support/heap_counter.h"

namespace grit::processortest {
namespace {

using namespace grit::test;
using ProcessorRealtime = ProcessorFixture;

TEST_F(ProcessorRealtime, processMakesNoHeapCall) {
  if (!heapCounterAvailable()) GTEST_SKIP() << "the heap counter is not available here";

  // The counter does see the module's own calls: creating a processor allocates.
  heapCounterStart();
  Processor probe;
  const bool created = processorCreate(module(), &probe);
  const HeapCounts creation = heapCounterStop();
  ASSERT_TRUE(created);
  EXPECT_GE(creation.mallocs + creation.callocs, 1);
  processorRelease(&probe);

  setUpForProcessing();
  Processor silent = anotherProcessor();
  ASSERT_EQ(silent.component->lpVtbl->initialize(silent.component, &context.unknown), kResultOk);
  ASSERT_EQ(silent.component->lpVtbl->setActive(silent.component, 1), kResultOk);

  // Everything is made before counting starts: the buffers, the changes (ordinary,
  // late and invalid values) and a restored state that the first block picks up.
  const std::vector<float> in = testSignal(512);
  std::vector<float> out(in.size()), extra(in.size());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ParameterChanges changes = parameterChangesFrom({{kRatioId, 0, 0.3},
                                                   {kBitDepthId, 0, 0.5},
                                                   {kGateId, 0, nan},
                                                   {kBitDepthId, 200, 1e300},
                                                   {0x12345678, 0, 0.5}});
  float *inputs[2] = {const_cast<float *>(in.data()), nullptr};
  float *outputs[2] = {out.data(), extra.data()};
  AudioBusBuffers inBus{}, outBus{};
  inBus.numChannels = 2;
  inBus.channelBuffers32 = inputs;
  outBus.numChannels = 2;
  outBus.channelBuffers32 = outputs;
  ProcessData wide{};
  wide.numSamples = (int32)in.size();
  wide.numInputs = wide.numOutputs = 1;
  wide.inputs = &inBus;
  wide.outputs = &outBus;
  wide.inputParameterChanges = &changes.changes;
  ProcessData flush{};
  flush.inputParameterChanges = &changes.changes;
  ASSERT_EQ(setState(component, {25.0f, 6.0f, 0.1f}), kResultOk);

  heapCounterStart();
  tresult results[6] = {
      processMono(audio, const_cast<float *>(in.data()), out.data(), 512, &changes.changes),
      processMono(audio, const_cast<float *>(in.data()), out.data(), 512, nullptr),
      audio->lpVtbl->process(audio, &wide),
      audio->lpVtbl->process(audio, &flush),
      audio->lpVtbl->process(audio, nullptr),
      processMono(silent.audio, const_cast<float *>(in.data()), out.data(), 512, &changes.changes),
  };
  const HeapCounts counts = heapCounterStop();

  for (tresult r : results) EXPECT_EQ(r, kResultOk);
  EXPECT_EQ(counts.mallocs, 0);
  EXPECT_EQ(counts.callocs, 0);
  EXPECT_EQ(counts.reallocs, 0);
  EXPECT_EQ(counts.frees, 0);
}

}  // namespace
}  // namespace grit::processortest
