// SPDX-License-Identifier: MIT
// The CLAP plug-in this build made, through the test host, against the VST 3
// module of the same build. Every comparison of audio is bit for bit: a CLAP
// block with parameter events must equal the VST 3 module run with block
// boundaries at the events' times and each change at its block's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "grit_product.h"
#include "tests/clap/clap_test_host.h"
#include "tests/processor/processor_test_support.h"

namespace grit::claptest {
namespace {

using namespace grit::host;
using grit::processortest::kDefaults;
using grit::processortest::kInf;
using grit::processortest::kNaN;
using grit::processortest::sameSamples;
using grit::processortest::Settings;
using grit::processortest::stateBytes;
using grit::processortest::testSignal;
using grit::test::bitsOf;
using grit::test::kBitDepthId;
using grit::test::kGateId;
using grit::test::kSampleRateRatioId;

// A parameter event as a test writes it: the CLAP value (normalised for the
// ratio, plain for the other two) at a frame of its block.
struct Event {
  clap_id id;
  uint32_t time;
  double value;
};

// The VST 3 normalised value a CLAP value stands for.
double vst3Normalized(clap_id id, double clapValue) {
  if (id == kSampleRateRatioId) return clapValue;
  uint32_t row = 0;
  parameterIndexFromId(id, &row);
  return parameterPlainToNormalized(row, clapValue);
}

// The module opened once per program, the VST 3 module beside it.
class ClapPlugin : public grit::processortest::ProcessorFixture {
 protected:
  static void SetUpTestSuite() {
    ProcessorFixture::SetUpTestSuite();
    clapModuleOpen(&clap_);
  }
  static void TearDownTestSuite() {
    clapModuleClose(&clap_);
    ProcessorFixture::TearDownTestSuite();
  }
  void SetUp() override {
    ProcessorFixture::SetUp();
    ASSERT_NE(clap_.factory, nullptr) << clap_.error;
  }

  static const ClapModule &clap() { return clap_; }

  // The VST 3 module from a fresh set-up with the values of `s`, then the
  // CLAP blocks' frames with the events of each block, split at every
  // event's time (clamped to its block's end) and each change applied at the
  // start of its piece.
  std::vector<float> vst3Reference(Settings s, const std::vector<float> &in,
                                   const std::vector<size_t> &blocks,
                                   const std::vector<std::vector<Event>> &events) {
    setUpAgain();
    EXPECT_EQ(grit::processortest::setState(component, s), kResultOk);
    std::multimap<size_t, Event> at;  // absolute frame -> event, in list order
    size_t start = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      if (b < events.size())
        for (const Event &e : events[b])
          at.emplace(start + std::min<size_t>(e.time, blocks[b]), e);
      start += blocks[b];
    }
    std::vector<float> out;
    size_t done = 0;
    while (done < in.size()) {
      std::vector<ParamPoint> points;
      for (auto [it, end] = at.equal_range(done); it != end; ++it)
        points.push_back({it->second.id, 0, vst3Normalized(it->second.id, it->second.value)});
      auto next = at.upper_bound(done);
      const size_t until = next == at.end() ? in.size() : std::min(next->first, in.size());
      ParameterChanges changes = parameterChangesFrom(points);
      std::vector<float> part = processBlock(in.data() + done, until - done, &changes.changes);
      out.insert(out.end(), part.begin(), part.end());
      done = until;
    }
    return out;
  }

  // The CLAP plug-in, loaded with the values of `s`, activated, then the
  // blocks with their events.
  static std::vector<float> clapRender(Settings s, const std::vector<float> &in,
                                       const std::vector<size_t> &blocks,
                                       const std::vector<std::vector<Event>> &events) {
    ClapInstance plugin(clap_);
    EXPECT_TRUE(plugin.ok());
    EXPECT_TRUE(plugin.load(stateBytes(s)));
    EXPECT_TRUE(plugin.activate());
    std::vector<float> out(in.size(), 1234.5f);
    size_t start = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      ClapEvents list;
      if (b < events.size())
        for (const Event &e : events[b]) list.param(e.id, e.time, e.value);
      EXPECT_EQ(plugin.process(in.data() + start, out.data() + start, (uint32_t)blocks[b], &list),
                CLAP_PROCESS_CONTINUE);
      start += blocks[b];
    }
    return out;
  }

  // The CLAP plug-in at the values of `s`, in blocks of `block` frames.
  static std::vector<float> clapRender(Settings s, const std::vector<float> &in, size_t block) {
    ClapInstance plugin(clap_);
    EXPECT_TRUE(plugin.load(stateBytes(s)));
    EXPECT_TRUE(plugin.activate());
    return plugin.render(in, block);
  }
  std::vector<float> vst3Render(Settings s, const std::vector<float> &in, size_t block = 512) {
    setUpAgain();
    EXPECT_EQ(grit::processortest::setState(component, s), kResultOk);
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += block) {
      std::vector<float> part = processBlock(in.data() + at, std::min(block, in.size() - at));
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

 private:
  inline static ClapModule clap_;
};

// ---------------------------------------------------------------------------
// Entry, factory, descriptor, extensions
// ---------------------------------------------------------------------------

TEST_F(ClapPlugin, entryAndFactoryAnswerAsAHostAsks) {
  const clap_plugin_entry *entry = clap().entry;
  EXPECT_EQ(entry->clap_version.major, 1u);
  EXPECT_GE(entry->clap_version.minor, 2u);
  // init may come again before deinit (a wrapper loading the same file).
  EXPECT_TRUE(entry->init(clap().path.c_str()));
  entry->deinit();
  for (const char *other : {"clap.preset-discovery-factory/2", "clap.plugin-factory/2", "", "clap"})
    EXPECT_EQ(entry->get_factory(other), nullptr) << other;
  EXPECT_EQ(entry->get_factory(nullptr), nullptr);

  const clap_plugin_factory *f = clap().factory;
  EXPECT_EQ(f->get_plugin_count(f), 1u);
  for (uint32_t index : {1u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(f->get_plugin_descriptor(f, index), nullptr);
}

TEST_F(ClapPlugin, theDescriptorCarriesTheProductsFacts) {
  const clap_plugin_descriptor *d = clap().factory->get_plugin_descriptor(clap().factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_STREQ(d->id, "com.kestwick.tb_demo_grit");
  EXPECT_STREQ(d->id, GRIT_CLAP_ID);
  EXPECT_STREQ(d->name, "Tamberlyne bitcrusher example");
  EXPECT_STREQ(d->vendor, GRIT_VENDOR);
  EXPECT_STREQ(d->url, GRIT_VENDOR_URL);
  EXPECT_STREQ(d->version, GRIT_VERSION);
  EXPECT_STRNE(d->description, "");
  std::vector<std::string> features;
  for (const char *const *f = d->features; *f; ++f) features.push_back(*f);
  EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "distortion", "mono"}));
}

TEST_F(ClapPlugin, createPluginRefusesWhatIsNotOurs) {
  const clap_plugin_factory *f = clap().factory;
  ClapTestHost host;
  for (const char *id : {"", "com.kestwick.tb_demo_grit.x", "com.kestwick.tb_demo_gri",
                         "COM.KESTWICK.TB_DEMO_GRIT"})
    EXPECT_EQ(f->create_plugin(f, &host.host, id), nullptr) << id;
  EXPECT_EQ(f->create_plugin(f, &host.host, nullptr), nullptr);
  EXPECT_EQ(f->create_plugin(f, nullptr, GRIT_CLAP_ID), nullptr);
  // The host is not called during creation.
  const clap_plugin *p = f->create_plugin(f, &host.host, GRIT_CLAP_ID);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(host.requests, 0);
  EXPECT_STREQ(p->desc->id, GRIT_CLAP_ID);
  EXPECT_TRUE(p->init(p));
  p->destroy(p);
}

TEST_F(ClapPlugin, fiveExtensionsAndNothingElse) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.ok());
  const clap_plugin *p = plugin.plugin();
  for (const char *id : {"clap.audio-ports", "clap.params", "clap.state", "clap.latency", "clap.tail"})
    EXPECT_NE(p->get_extension(p, id), nullptr) << id;
  for (const char *id : {"clap.gui", "clap.note-ports", "clap.render", "clap.state-context/2",
                         "clap.audio-ports-config", "clap.remote-controls/2", "clap.params.x",
                         "clap.param", "", "CLAP.PARAMS"})
    EXPECT_EQ(p->get_extension(p, id), nullptr) << id;
  EXPECT_EQ(p->get_extension(p, nullptr), nullptr);

  auto latency = (const clap_plugin_latency *)p->get_extension(p, CLAP_EXT_LATENCY);
  auto tail = (const clap_plugin_tail *)p->get_extension(p, CLAP_EXT_TAIL);
  ASSERT_TRUE(plugin.activate());
  EXPECT_EQ(latency->get(p), 0u);
  EXPECT_EQ(tail->get(p), 0u);
}

TEST_F(ClapPlugin, oneMonoMainPortEachWayInPlace) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.ok());
  const clap_plugin *p = plugin.plugin();
  for (bool isInput : {true, false}) {
    SCOPED_TRACE(isInput ? "input" : "output");
    EXPECT_EQ(plugin.ports->count(p, isInput), 1u);
    clap_audio_port_info info;
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_TRUE(plugin.ports->get(p, 0, isInput, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
    EXPECT_EQ(info.flags, (uint32_t)CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ(info.channel_count, 1u);
    EXPECT_STREQ(info.port_type, "mono");
    EXPECT_EQ(info.in_place_pair, 0u);
    EXPECT_FALSE(plugin.ports->get(p, 1, isInput, &info));
    EXPECT_FALSE(plugin.ports->get(p, 0, isInput, nullptr));
  }
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TEST_F(ClapPlugin, threeParametersUnderTheVst3Ids) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.ok());
  const clap_plugin *p = plugin.plugin();
  struct Want {
    clap_id id;
    const char *name;
    uint32_t flags;
    double min, max, def;
  } const wants[] = {
      {0x578B9161, "Sample rate ratio", CLAP_PARAM_IS_AUTOMATABLE, 0.0, 1.0, 1.0},
      {0x3B057B10, "Bit depth", CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED, 1.0, 16.0, 16.0},
      {0x179BE1CB, "Gate", CLAP_PARAM_IS_AUTOMATABLE, 0.0, 1.0, 0.0},
  };
  ASSERT_EQ(plugin.params->count(p), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(wants[i].name);
    clap_param_info info;
    std::memset(&info, 0xA5, sizeof info);
    ASSERT_TRUE(plugin.params->get_info(p, i, &info));
    EXPECT_EQ(info.id, wants[i].id);
    EXPECT_STREQ(info.name, wants[i].name);
    EXPECT_STREQ(info.module, "");
    EXPECT_EQ(info.cookie, nullptr);
    EXPECT_EQ(info.flags, wants[i].flags);
    EXPECT_EQ(info.min_value, wants[i].min);
    EXPECT_EQ(info.max_value, wants[i].max);
    EXPECT_EQ(info.default_value, wants[i].def);
    EXPECT_EQ(plugin.value(info.id), wants[i].def);
  }
  clap_param_info info;
  EXPECT_FALSE(plugin.params->get_info(p, 3, &info));
  EXPECT_FALSE(plugin.params->get_info(p, 0, nullptr));
  double v = 5.0;
  EXPECT_FALSE(plugin.params->get_value(p, 0x12345678, &v));
  EXPECT_EQ(v, 5.0);
  EXPECT_FALSE(plugin.params->get_value(p, kGateId, nullptr));
}

// The VST 3 controller's text of the same normalised value, and its unit.
std::string vst3Text(EditController *ec, ParamID id, double normalized) {
  TChar text[128] = {};
  EXPECT_EQ(ec->lpVtbl->getParamStringByValue(ec, id, normalized, text), kResultOk);
  std::string out;
  for (const TChar *t = text; *t; ++t) out += (char)*t;
  return out;
}

TEST_F(ClapPlugin, valueTextsAreTheVst3ControllersWithTheUnit) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.ok());
  const clap_plugin *p = plugin.plugin();
  EditController *ec = controllerCreate(module());
  ASSERT_NE(ec, nullptr);
  ASSERT_EQ(ec->lpVtbl->initialize(ec, &context.unknown), kResultOk);
  const double normalized[] = {0.0, 1e-9, 0.25, 0.3, 1.0 / 3.0, 0.5, 0.7, 0.77, 0.999999, 1.0,
                               -0.5, 1.5};
  for (clap_id id : {kSampleRateRatioId, kBitDepthId, kGateId}) {
    uint32_t row = 0;
    parameterIndexFromId(id, &row);
    for (double n : normalized) {
      SCOPED_TRACE(::testing::Message() << std::hex << id << std::dec << " at " << n);
      const double value = id == kSampleRateRatioId ? n : parameterNormalizedToPlain(row, n);
      char text[64];
      ASSERT_TRUE(plugin.params->value_to_text(p, id, value, text, sizeof text));
      EXPECT_EQ(std::string(text), vst3Text(ec, id, n) + (id == kSampleRateRatioId ? " %" : ""));
    }
  }
  // Pinned: the truncation, the unit. The values are stored floats widened,
  // as get_value answers them.
  struct Pin {
    clap_id id;
    double value;
    const char *text;
  } const pins[] = {
      {kSampleRateRatioId, 1.0, "100.00 %"},  {kSampleRateRatioId, 0.0, "1.00 %"},
      {kSampleRateRatioId, 0.5, "10.00 %"},    {kGateId, (double)0.7f, "0.69"},
      {kGateId, (double)0.3f, "0.30"},         {kBitDepthId, 8.0, "8.00"},
  };
  for (const Pin &pin : pins) {
    char text[64];
    ASSERT_TRUE(plugin.params->value_to_text(p, pin.id, pin.value, text, sizeof text));
    EXPECT_STREQ(text, pin.text);
  }
  // The buffer holds the text and its NUL, or the call fails.
  char small[9];
  std::memset(small, 'x', sizeof small);
  EXPECT_TRUE(plugin.params->value_to_text(p, kSampleRateRatioId, 1.0, small, 9));
  EXPECT_STREQ(small, "100.00 %");
  EXPECT_FALSE(plugin.params->value_to_text(p, kSampleRateRatioId, 1.0, small, 8));
  EXPECT_FALSE(plugin.params->value_to_text(p, kSampleRateRatioId, 1.0, small, 0));
  EXPECT_FALSE(plugin.params->value_to_text(p, kSampleRateRatioId, 1.0, nullptr, 64));
  EXPECT_FALSE(plugin.params->value_to_text(p, 0x12345678, 1.0, small, 9));
  ec->lpVtbl->terminate(ec);
  ec->lpVtbl->release(ec);
}

// A typed text lands on the value the VST 3 controller stores for it: the
// same reading, the same constraint.
TEST_F(ClapPlugin, typedTextsLandWhereTheVst3ControllersDo) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.ok());
  const clap_plugin *p = plugin.plugin();
  EditController *ec = controllerCreate(module());
  ASSERT_NE(ec, nullptr);
  ASSERT_EQ(ec->lpVtbl->initialize(ec, &context.unknown), kResultOk);
  const char *texts[] = {"35", "34.99", "35 %", "100", "1", "0", "0.5", "-5", "250", "abc", "",
                         "8.5", "7.5", "7.49", "16.4", "0.7", "0.30", "1e3", "-", ".5", "12.345"};
  for (clap_id id : {kSampleRateRatioId, kBitDepthId, kGateId}) {
    uint32_t row = 0;
    parameterIndexFromId(id, &row);
    for (const char *text : texts) {
      SCOPED_TRACE(::testing::Message() << std::hex << id << std::dec << " \"" << text << "\"");
      std::u16string units;
      for (const char *t = text; *t; ++t) units += (char16_t)*t;
      TChar typed[128] = {};
      std::copy(units.begin(), units.end(), typed);
      ParamValue normalized = -1.0;
      ASSERT_EQ(ec->lpVtbl->getParamValueByString(ec, id, typed, &normalized), kResultOk);
      // What setParamNormalized stores, and the processor applies, for it.
      const float want =
          (float)parameterConstrainPlain(row, parameterNormalizedToPlain(row, normalized));

      double value = -1.0;
      ASSERT_TRUE(plugin.params->text_to_value(p, id, text, &value));
      double lo = 0.0, hi = 1.0;
      if (id != kSampleRateRatioId) lo = parameterRows[row].min, hi = parameterRows[row].max;
      EXPECT_GE(value, lo);
      EXPECT_LE(value, hi);
      ClapEvents events;
      events.param(id, 0, value);
      plugin.flush(events);
      const std::vector<uint8_t> saved = plugin.save();
      ASSERT_EQ(saved.size(), 12u);
      float got;
      std::memcpy(&got, saved.data() + 4 * row, 4);
      EXPECT_EQ(bitsOf(got), bitsOf(want)) << got << " against " << want;
    }
  }
  double value = 0.0;
  EXPECT_FALSE(plugin.params->text_to_value(p, 0x12345678, "1", &value));
  EXPECT_FALSE(plugin.params->text_to_value(p, kGateId, "1", nullptr));
  ASSERT_TRUE(plugin.params->text_to_value(p, kBitDepthId, "8.5", &value));
  EXPECT_EQ(value, 9.0);
  ec->lpVtbl->terminate(ec);
  ec->lpVtbl->release(ec);
}

// ---------------------------------------------------------------------------
// Processing: events split the block at their times
// ---------------------------------------------------------------------------

struct Schedule {
  const char *name;
  std::vector<size_t> blocks;
  std::vector<std::vector<Event>> events;  // per block
};

const Schedule kSchedules[] = {
    {"no events", {512, 512}, {}},
    {"one event mid-block", {1024}, {{{kBitDepthId, 300, 5.0}}}},
    {"at frame 0", {512, 512}, {{{kSampleRateRatioId, 0, 0.5}}, {{kGateId, 0, 0.1}}}},
    {"at the block's last frame", {700, 300}, {{{kBitDepthId, 699, 3.0}}, {{kSampleRateRatioId, 299, 0.2}}}},
    {"odd times, every parameter",
     {1000, 333},
     {{{kSampleRateRatioId, 1, 0.3}, {kBitDepthId, 17, 7.0}, {kGateId, 17, 0.05},
       {kSampleRateRatioId, 401, 0.9}, {kBitDepthId, 999, 12.0}},
      {{kGateId, 7, 0.0}, {kBitDepthId, 8, 2.0}, {kSampleRateRatioId, 332, 0.0}}}},
    {"a ratio sweep, one event every 16 frames", {2048}, {[] {
       std::vector<Event> sweep;
       for (uint32_t t = 0; t < 2048; t += 16) sweep.push_back({kSampleRateRatioId, t, 1.0 - t / 2048.0});
       return sweep;
     }()}},
    {"bit depth on every frame for a while", {256}, {[] {
       std::vector<Event> steps;
       for (uint32_t t = 0; t < 64; ++t) steps.push_back({kBitDepthId, t, (double)(1 + t % 16)});
       return steps;
     }()}},
    {"past the block's end: at the next block's start", {400, 400}, {{{kBitDepthId, 400, 4.0}, {kGateId, 9999, 0.2}}}},
    {"values between steps and out of range",
     {600},
     {{{kBitDepthId, 10, 8.5}, {kBitDepthId, 100, 40.0}, {kGateId, 200, -1.0}, {kSampleRateRatioId, 300, 2.0},
       {kSampleRateRatioId, 400, -0.5}, {kGateId, 500, 7.0}}}},
    {"not numbers fall back to the defaults",
     {600},
     {{{kBitDepthId, 10, 4.0}, {kBitDepthId, 50, (double)kNaN}, {kSampleRateRatioId, 100, 0.1},
       {kSampleRateRatioId, 300, (double)kNaN}, {kGateId, 400, (double)kInf}}}},
    {"a subnormal gate", {300}, {{{kGateId, 100, 1e-40}, {kBitDepthId, 100, 3.0}}}},
};

TEST_F(ClapPlugin, eventsSplitTheBlockAsVst3BlockBoundariesDo) {
  for (const Schedule &s : kSchedules) {
    SCOPED_TRACE(s.name);
    size_t frames = 0;
    for (size_t b : s.blocks) frames += b;
    const std::vector<float> in = testSignal(frames);
    for (Settings start : {kDefaults, Settings{40.0f, 6.0f, 0.02f}}) {
      SCOPED_TRACE(start.ratioPercent);
      const std::vector<float> want = vst3Reference(start, in, s.blocks, s.events);
      EXPECT_TRUE(sameSamples(clapRender(start, in, s.blocks, s.events), want));
    }
  }
}

// The split is what makes the difference: a change applied at the block's
// start instead sounds different, so the comparison above has teeth.
TEST_F(ClapPlugin, anEventMidBlockIsNotAppliedAtTheBlocksStart) {
  const std::vector<float> in = testSignal(1024);
  const std::vector<float> split = clapRender(kDefaults, in, {1024}, {{{kBitDepthId, 500, 2.0}}});
  const std::vector<float> early = clapRender(kDefaults, in, {1024}, {{{kBitDepthId, 0, 2.0}}});
  const std::vector<float> head(in.begin(), in.begin() + 500);
  EXPECT_TRUE(sameSamples(std::vector<float>(split.begin(), split.begin() + 500),
                          vst3Render(kDefaults, head, 500)));
  EXPECT_FALSE(sameSamples(split, early));
}

// Of several events for one parameter at one time the last counts, as the
// last of several host edits does.
TEST_F(ClapPlugin, theLastOfSeveralEventsAtOneTimeCounts) {
  const std::vector<float> in = testSignal(1000);
  const std::vector<float> got = clapRender(
      kDefaults, in, {1000}, {{{kBitDepthId, 200, 9.0}, {kBitDepthId, 200, 3.0}}});
  EXPECT_TRUE(sameSamples(got, vst3Reference(kDefaults, in, {1000}, {{{kBitDepthId, 200, 3.0}}})));
}

// Anything but a value event of ours is skipped: other spaces, other types,
// modulation (no parameter is modulatable), records too short, unknown ids.
TEST_F(ClapPlugin, otherEventsAreSkipped) {
  const std::vector<float> in = testSignal(800);
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.activate());
  ClapEvents events;
  events.param(kBitDepthId, 10, 2.0, CLAP_EVENT_PARAM_MOD);
  events.param(kBitDepthId, 20, 2.0, CLAP_EVENT_PARAM_VALUE, 7);
  events.param(kBitDepthId, 30, 2.0, CLAP_EVENT_NOTE_ON);
  events.param(0x12345678, 40, 2.0);
  clap_event_param_value shortEvent{};
  shortEvent.header = {sizeof(clap_event_header) + 8, 50, CLAP_CORE_EVENT_SPACE_ID,
                       CLAP_EVENT_PARAM_VALUE, 0};
  shortEvent.param_id = kBitDepthId;
  shortEvent.value = 2.0;
  events.raw(&shortEvent.header, sizeof shortEvent);
  std::vector<float> out(in.size());
  EXPECT_EQ(plugin.process(in.data(), out.data(), (uint32_t)in.size(), &events), CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(sameSamples(out, vst3Render(kDefaults, in, 800)));
  EXPECT_EQ(plugin.value(kBitDepthId), 16.0);
}

// Events that arrive unsorted apply where the block stands: the host broke
// the order, and the output is still defined (the VST 3 module with the
// late event at the earlier one's time).
TEST_F(ClapPlugin, anEventBeforeTheFramesAlreadyRunAppliesWhereTheRunStands) {
  const std::vector<float> in = testSignal(900);
  const std::vector<float> got =
      clapRender(kDefaults, in, {900}, {{{kBitDepthId, 500, 6.0}, {kGateId, 100, 0.1}}});
  EXPECT_TRUE(sameSamples(
      got, vst3Reference(kDefaults, in, {900}, {{{kBitDepthId, 500, 6.0}, {kGateId, 500, 0.1}}})));
}

// ---------------------------------------------------------------------------
// Blocks: sizes, in place, zero frames, activation, reset
// ---------------------------------------------------------------------------

TEST_F(ClapPlugin, blockSizesZeroFramesAndInPlaceBuffersChangeNothing) {
  const Settings s{17.0f, 8.0f, 0.05f};
  const std::vector<float> in = testSignal(1u << 20);
  const std::vector<float> want = vst3Render(s, in, 4096);
  EXPECT_TRUE(sameSamples(clapRender(s, in, in.size()), want));

  ClapInstance odd(clap());
  ASSERT_TRUE(odd.load(stateBytes(s)));
  ASSERT_TRUE(odd.activate(48000.0, 1, 1u << 20));
  std::vector<float> out(in.size(), 1234.5f);
  for (size_t at = 0, step = 1; at < in.size(); at += step, step = step % 997 + 1) {
    const size_t n = std::min(step, in.size() - at);
    EXPECT_EQ(odd.process(in.data() + at, out.data() + at, 0), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(odd.process(in.data() + at, out.data() + at, (uint32_t)n), CLAP_PROCESS_CONTINUE);
  }
  EXPECT_TRUE(sameSamples(out, want));

  ClapInstance inPlace(clap());
  ASSERT_TRUE(inPlace.load(stateBytes(s)));
  ASSERT_TRUE(inPlace.activate());
  std::vector<float> buffer = in;
  for (size_t at = 0; at < buffer.size(); at += 4096)
    inPlace.process(buffer.data() + at, buffer.data() + at, 4096);
  EXPECT_TRUE(sameSamples(buffer, want));
}

// A bit-depth event in a block of no frames acts from the next block, as a
// VST 3 block of no samples with that change does.
TEST_F(ClapPlugin, anEventInABlockOfNoFramesActsFromTheNext) {
  const std::vector<float> in = testSignal(1000);
  EXPECT_TRUE(sameSamples(clapRender(kDefaults, in, {0, 1000}, {{{kBitDepthId, 0, 4.0}}}),
                          vst3Reference(kDefaults, in, {1000}, {{{kBitDepthId, 0, 4.0}}})));
}

// activate and reset start the stages afresh, as VST 3's setActive(true)
// does; the values stay.
TEST_F(ClapPlugin, activateAndResetStartTheStagesAfresh) {
  const Settings s{23.0f, 5.0f, 0.0f};
  const std::vector<float> in = testSignal(1500);
  const std::vector<float> want = vst3Render(s, in, 500);
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.load(stateBytes(s)));
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(plugin.activate());
    EXPECT_TRUE(sameSamples(plugin.render(in, 500), want));
    plugin.reset();
    EXPECT_TRUE(sameSamples(plugin.render(in, 500), want));
    plugin.deactivate();
  }
}

TEST_F(ClapPlugin, activationRefusesNonsenseAndASecondActivate) {
  ClapInstance plugin(clap());
  const clap_plugin *p = plugin.plugin();
  struct Case {
    double rate;
    uint32_t minFrames, maxFrames;
  } const refused[] = {{0.0, 1, 512}, {-48000.0, 1, 512}, {(double)kNaN, 1, 512},
                       {(double)kInf, 1, 512}, {48000.0, 1, 0}, {48000.0, 600, 512}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.rate);
    EXPECT_FALSE(p->activate(p, c.rate, c.minFrames, c.maxFrames));
  }
  ASSERT_TRUE(p->activate(p, 44100.0, 32, 32));
  EXPECT_FALSE(p->activate(p, 44100.0, 32, 32));
  p->deactivate(p);
  // Any sensible rate gives the same output: the reduction is a fraction of it.
  const std::vector<float> in = testSignal(1024);
  const std::vector<float> want = vst3Render(kDefaults, in, 1024);
  for (double rate : {8000.0, 44100.0, 192000.0, 768000.0}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(plugin.activate(rate, 1, 1024));
    EXPECT_TRUE(sameSamples(plugin.render(in, 1024), want));
    plugin.deactivate();
  }
}

// Buffers a host gets wrong: no output gives CLAP_PROCESS_ERROR and touches
// nothing, no input gives silence, channels beyond the first get silence;
// the events count in every case.
TEST_F(ClapPlugin, buffersAHostGetsWrongGiveADefinedAnswer) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.activate());
  const std::vector<float> in = testSignal(256);
  std::vector<float> out(256, 1234.5f), extra(256, 1234.5f);
  float *inChannels[1] = {const_cast<float *>(in.data())};
  float *outChannels[2] = {out.data(), extra.data()};
  float *nullChannel[1] = {nullptr};
  ClapEvents events;
  events.param(kBitDepthId, 3, 4.0);
  ClapNoOutput none;

  EXPECT_EQ(plugin.processRecord(nullptr), CLAP_PROCESS_ERROR);

  clap_audio_buffer input{inChannels, nullptr, 1, 0, 0};
  clap_audio_buffer output{outChannels, nullptr, 2, 0, 0};
  clap_process p{-1, 256, nullptr, &input, &output, 1, 1, events.list(), &none.list};
  clap_audio_buffer noOutput{nullChannel, nullptr, 1, 0, 0};
  p.audio_outputs = &noOutput;
  EXPECT_EQ(plugin.processRecord(&p), CLAP_PROCESS_ERROR);
  EXPECT_EQ(plugin.value(kBitDepthId), 4.0);
  p.audio_outputs_count = 0;
  EXPECT_EQ(plugin.processRecord(&p), CLAP_PROCESS_ERROR);

  p.audio_outputs = &output;
  p.audio_outputs_count = 1;
  p.audio_inputs_count = 0;
  EXPECT_EQ(plugin.processRecord(&p), CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(grit::processortest::allSamplesAre(out.data(), out.size(), 0));
  EXPECT_TRUE(grit::processortest::allSamplesAre(extra.data(), extra.size(), 0));

  std::fill(extra.begin(), extra.end(), 1234.5f);
  p.audio_inputs_count = 1;
  p.in_events = nullptr;  // no list at all: no events
  EXPECT_EQ(plugin.processRecord(&p), CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(grit::processortest::allSamplesAre(extra.data(), extra.size(), 0));
  plugin.reset();
  std::vector<float> again(256);
  plugin.process(in.data(), again.data(), 256);
  EXPECT_TRUE(sameSamples(again, out));
}

// ---------------------------------------------------------------------------
// flush, state
// ---------------------------------------------------------------------------

TEST_F(ClapPlugin, flushAppliesEventsOutsideProcessing) {
  const std::vector<float> in = testSignal(2000);
  ClapInstance plugin(clap());
  ClapEvents events;
  events.param(kSampleRateRatioId, 77, 0.4);
  events.param(kBitDepthId, 0, 6.0);
  events.param(kGateId, 5, 0.01);
  plugin.flush(events);  // inactive: on the main thread
  const double ratio = plugin.value(kSampleRateRatioId);
  EXPECT_EQ(ratio, parameterPlainToNormalized(0, (double)(float)parameterNormalizedToPlain(0, 0.4)));
  ASSERT_TRUE(plugin.activate());
  const std::vector<float> first = plugin.render(std::vector<float>(in.begin(), in.begin() + 1000), 1000);
  ClapEvents later;
  later.param(kBitDepthId, 0, 3.0);
  plugin.flush(later);  // active: between blocks
  const std::vector<float> second = plugin.render(std::vector<float>(in.begin() + 1000, in.end()), 1000);
  std::vector<float> got = first;
  got.insert(got.end(), second.begin(), second.end());
  const std::vector<std::vector<Event>> want = {
      {{kSampleRateRatioId, 0, 0.4}, {kBitDepthId, 0, 6.0}, {kGateId, 0, 0.01}},
      {{kBitDepthId, 0, 3.0}}};
  EXPECT_TRUE(sameSamples(got, vst3Reference(kDefaults, in, {1000, 1000}, want)));
}

TEST_F(ClapPlugin, theStateIsTheVst3StatesTwelveBytes) {
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.activate());
  ClapEvents events;
  events.param(kSampleRateRatioId, 0, 0.61);
  events.param(kBitDepthId, 0, 11.0);
  events.param(kGateId, 0, 0.125);
  const std::vector<float> in = testSignal(64);
  std::vector<float> out(64);
  plugin.process(in.data(), out.data(), 64, &events);

  ParameterChanges changes = parameterChangesFrom({{kSampleRateRatioId, 0, 0.61},
                                                   {kBitDepthId, 0, vst3Normalized(kBitDepthId, 11.0)},
                                                   {kGateId, 0, 0.125}});
  setUpForProcessing();
  processBlock(in, &changes.changes);
  MemoryStream vst3;
  ASSERT_EQ(component->lpVtbl->getState(component, &vst3.stream), kResultOk);
  for (uint64_t chunk : {(uint64_t)UINT64_MAX, (uint64_t)1, (uint64_t)2, (uint64_t)3, (uint64_t)5}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(plugin.save(chunk), vst3.bytes);
  }
  EXPECT_EQ(plugin.save().size(), 12u);
}

TEST_F(ClapPlugin, stateRoundTripsThroughStreamsOfOneToThreeBytesACall) {
  const Settings s{3.5f, 2.0f, 0.25f};
  const std::vector<float> in = testSignal(3000);
  for (uint64_t chunk : {(uint64_t)1, (uint64_t)2, (uint64_t)3}) {
    SCOPED_TRACE(chunk);
    ClapInstance first(clap());
    ASSERT_TRUE(first.load(stateBytes(s), chunk));
    const std::vector<uint8_t> saved = first.save(chunk);
    EXPECT_EQ(saved, stateBytes(s));
    ClapInstance second(clap());
    ASSERT_TRUE(second.load(saved, chunk));
    ASSERT_TRUE(second.activate());
    EXPECT_TRUE(sameSamples(second.render(in, 700), vst3Render(s, in, 700)));
  }
}

// Short, odd, long and failing streams, each as the VST 3 module takes the
// same bytes: the whole entries read are applied, and anything short of 12
// bytes answers false.
TEST_F(ClapPlugin, shortOddLongAndFailingStatesAsTheVst3ModuleTakesThem) {
  const std::vector<uint8_t> full = stateBytes({7.0f, 99.0f, 0.5f});
  for (size_t size = 0; size <= 16; ++size) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes = full;
    bytes.resize(size, 0x41);
    ClapInstance plugin(clap());
    ClapInStream stream(bytes, 2);
    EXPECT_EQ(plugin.state->load(plugin.plugin(), &stream.stream), size >= 12);
    EXPECT_LE(stream.at, 12u);  // a longer stream is read for its first 12 bytes

    ASSERT_EQ(grit::processortest::setStateBytes(component, stateBytes(kDefaults)), kResultOk);
    EXPECT_EQ(grit::processortest::setStateBytes(component, bytes) == kResultOk, size >= 12);
    MemoryStream vst3;
    ASSERT_EQ(component->lpVtbl->getState(component, &vst3.stream), kResultOk);
    EXPECT_EQ(plugin.save(), vst3.bytes);
  }
  // A read error midway: false, the entries before it applied.
  ClapInstance plugin(clap());
  ClapInStream failing(full, 4);
  failing.failAt = 1;
  EXPECT_FALSE(plugin.state->load(plugin.plugin(), &failing.stream));
  EXPECT_EQ(plugin.value(kSampleRateRatioId), parameterPlainToNormalized(0, 7.0));
  EXPECT_EQ(plugin.value(kBitDepthId), 16.0);
  EXPECT_FALSE(plugin.state->load(plugin.plugin(), nullptr));

  // Writes that fail or take nothing end the save with false.
  ClapOutStream error(4);
  error.failAt = 1;
  EXPECT_FALSE(plugin.state->save(plugin.plugin(), &error.stream));
  ClapOutStream full8;
  full8.capacity = 8;
  EXPECT_FALSE(plugin.state->save(plugin.plugin(), &full8.stream));
  EXPECT_FALSE(plugin.state->save(plugin.plugin(), nullptr));
}

// A state loaded while processing reaches the stages at the next block.
TEST_F(ClapPlugin, aStateLoadedWhileActiveActsFromTheNextBlock) {
  const Settings first{40.0f, 6.0f, 0.0f}, second{7.0f, 12.0f, 0.2f};
  const std::vector<float> in = testSignal(2048);
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.load(stateBytes(first)));
  ASSERT_TRUE(plugin.activate());
  std::vector<float> a(in.begin(), in.begin() + 1024), b(in.begin() + 1024, in.end());
  std::vector<float> got = plugin.render(a, 1024);
  ASSERT_TRUE(plugin.load(stateBytes(second)));
  const std::vector<float> tail = plugin.render(b, 1024);
  got.insert(got.end(), tail.begin(), tail.end());

  std::vector<float> want = vst3Render(first, a, 1024);
  ASSERT_EQ(grit::processortest::setState(component, second), kResultOk);
  const std::vector<float> rest = processBlock(b);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_TRUE(sameSamples(got, want));
}

// The main thread loads states and reads values while the audio thread
// processes, as a host may: every value read is one a state or the start
// held, never a torn one, and each block runs at whole states (the thread
// sanitizer build watches the same test for data races).
TEST_F(ClapPlugin, statesLoadedWhileAnotherThreadProcesses) {
  const Settings a{40.0f, 6.0f, 0.0f}, b{7.0f, 12.0f, 0.2f};
  ClapInstance plugin(clap());
  ASSERT_TRUE(plugin.load(stateBytes(a)));
  ASSERT_TRUE(plugin.activate());
  const std::vector<float> in = testSignal(256);
  bool stop = false;
  grit::processortest::TestThread audioThread([&] {
    std::vector<float> out(in.size());
    while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE))
      plugin.process(in.data(), out.data(), (uint32_t)in.size());
  });
  const double bitsSeen[2] = {6.0, 12.0};
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(plugin.load(stateBytes(i % 2 ? a : b)));
    const double bits = plugin.value(kBitDepthId);
    EXPECT_TRUE(bits == bitsSeen[0] || bits == bitsSeen[1]) << bits;
  }
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  audioThread.join();
  // The last load was a's: the next block runs as a fresh render at a does
  // once the stages start afresh.
  plugin.reset();
  EXPECT_TRUE(sameSamples(plugin.render(in, 256), vst3Render(a, in, 256)));
}

}  // namespace
}  // namespace grit::claptest
