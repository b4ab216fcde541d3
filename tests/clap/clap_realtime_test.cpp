// SPDX-License-Identifier: MIT
// Real-time safety of the CLAP plug-in's audio-thread calls: not one heap
// call in process, flush, reset, start and stop, on any of their paths. A
// separate program, because the heap counter replaces the allocation
// functions of the whole executable.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/clap/clap_test_host.h"
#include "tests/processor/processor_test_support.h"
#include "tests/support/heap_counter.h"

namespace grit::claptest {
namespace {

using namespace grit::test;

// The module, closed after every instance of the test is gone.
struct OpenModule {
  ClapModule module;
  OpenModule() { clapModuleOpen(&module); }
  ~OpenModule() { clapModuleClose(&module); }
};

TEST(ClapRealtime, audioThreadCallsMakeNoHeapCall) {
  if (!heapCounterAvailable()) GTEST_SKIP() << "the heap counter is not available here";
  OpenModule open;
  const ClapModule &module = open.module;
  ASSERT_NE(module.factory, nullptr) << module.error;
  {
    // The counter does see the plug-in's own calls: creating one allocates.
    heapCounterStart();
    ClapInstance probe(module);
    const HeapCounts creation = heapCounterStop();
    ASSERT_TRUE(probe.ok());
    EXPECT_GE(creation.mallocs + creation.callocs, 1);
  }

  // Everything is made before counting starts: the buffers, the events
  // (ordinary, at odd times, past the end, not numbers, not ours) and a
  // loaded state that the first block picks up.
  ClapInstance plugin(module);
  ASSERT_TRUE(plugin.ok());
  ASSERT_TRUE(plugin.activate());
  const std::vector<float> in = grit::processortest::testSignal(512);
  std::vector<float> out(in.size()), extra(in.size());
  ClapEvents events;
  events.param(kSampleRateRatioId, 0, 0.3);
  events.param(kBitDepthId, 17, 5.0);
  events.param(kGateId, 300, std::nan(""));
  events.param(kBitDepthId, 511, 1e300);
  events.param(kBitDepthId, 4000, 2.0);
  events.param(0x12345678, 20, 0.5);
  events.param(kGateId, 30, 0.5, CLAP_EVENT_PARAM_MOD);
  float *inputs[1] = {const_cast<float *>(in.data())};
  float *outputs[2] = {out.data(), extra.data()};
  clap_audio_buffer input{inputs, nullptr, 1, 0, 0};
  clap_audio_buffer wideOutput{outputs, nullptr, 2, 0, 0};
  ClapNoOutput none;
  clap_process wide{-1, 512, nullptr, &input, &wideOutput, 1, 1, events.list(), &none.list};
  clap_process empty{-1, 0, nullptr, &input, &wideOutput, 1, 1, events.list(), &none.list};
  clap_process noOutput{-1, 512, nullptr, &input, nullptr, 1, 0, events.list(), &none.list};
  ASSERT_TRUE(plugin.load(grit::processortest::stateBytes({25.0f, 6.0f, 0.1f})));
  const clap_plugin *p = plugin.plugin();

  heapCounterStart();
  const clap_process_status results[5] = {
      plugin.process(in.data(), out.data(), 512, &events),
      plugin.process(in.data(), out.data(), 512),
      plugin.processRecord(&wide),
      plugin.processRecord(&empty),
      plugin.processRecord(&noOutput),
  };
  plugin.flush(events);
  p->stop_processing(p);
  p->reset(p);
  p->start_processing(p);
  const HeapCounts counts = heapCounterStop();

  const clap_process_status want[5] = {CLAP_PROCESS_CONTINUE, CLAP_PROCESS_CONTINUE,
                                       CLAP_PROCESS_CONTINUE, CLAP_PROCESS_CONTINUE,
                                       CLAP_PROCESS_ERROR};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i], want[i]) << i;
  EXPECT_EQ(counts.mallocs, 0);
  EXPECT_EQ(counts.callocs, 0);
  EXPECT_EQ(counts.reallocs, 0);
  EXPECT_EQ(counts.frees, 0);
}

}  // namespace
}  // namespace grit::claptest
