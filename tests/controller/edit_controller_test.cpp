// SPDX-License-Identifier: MIT
// The edit controller of the built module, as a host drives it: the three
// parameter descriptions byte for byte, normalised values in and out through
// the constraint, the processor's state taken over, the component handler's
// references, the initialise and terminate cycle, and the fixed answers (no
// editor, no MIDI mapping).

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "tests/controller/controller_fixture.h"

using namespace grit::test;
using grit::host::ComponentHandler;
using grit::host::MemoryStream;
using grit::host::StreamCall;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The float nearest 0.1, widened: what a saved gate of 0.1 becomes.
constexpr double kWidenedTenth = 0.10000000149011612;

class EditController : public ControllerFixture {};

// --- parameter descriptions ------------------------------------------------------------

// Every byte of the record is a field: no padding is left to chance.
static_assert(sizeof(ParameterInfo) == 4 + 3 * 128 * 2 + 4 + 8 + 4 + 4);

ParameterInfo expectedInfo(ParamID id, const char16_t *title, const char16_t *shortTitle,
                           const char16_t *units, int32 stepCount, double defaultNormalized) {
  ParameterInfo r;
  std::memset(&r, 0, sizeof r);  // every unit after a terminator is zero
  r.id = id;
  for (int i = 0; title[i]; ++i) r.title[i] = title[i];
  for (int i = 0; shortTitle[i]; ++i) r.shortTitle[i] = shortTitle[i];
  for (int i = 0; units[i]; ++i) r.units[i] = units[i];
  r.stepCount = stepCount;
  r.defaultNormalizedValue = defaultNormalized;
  r.unitId = 0;
  r.flags = kCanAutomate;
  return r;
}

::testing::AssertionResult sameBytes(const void *got, const void *want, size_t size) {
  const auto *g = static_cast<const unsigned char *>(got);
  const auto *w = static_cast<const unsigned char *>(want);
  for (size_t i = 0; i < size; ++i)
    if (g[i] != w[i])
      return ::testing::AssertionFailure() << "first difference at byte " << i << " of " << size
                                           << ": got " << (int)g[i] << ", want " << (int)w[i];
  return ::testing::AssertionSuccess();
}

constexpr unsigned char kPattern = 0xA5;

TEST_F(EditController, describesThreeParametersByteForByte) {
  EXPECT_EQ(ec->lpVtbl->getParameterCount(ec), 3);
  const ParameterInfo want[3] = {
      expectedInfo(kSampleRateRatioId, u"Sample rate ratio", u"SR ratio", u"%", 0, 1.0),
      expectedInfo(kBitDepthId, u"Bit depth", u"Bit depth", u"", 15, 1.0),
      expectedInfo(kGateId, u"Gate", u"Gate", u"", 0, 0.0),
  };
  for (int32 index = 0; index < 3; ++index) {
    SCOPED_TRACE(::testing::Message() << "index " << index);
    ParameterInfo got;
    std::memset(&got, kPattern, sizeof got);
    ASSERT_EQ(ec->lpVtbl->getParameterInfo(ec, index, &got), kResultOk);
    EXPECT_TRUE(sameBytes(&got, &want[index], sizeof got));
  }
}

TEST_F(EditController, otherIndicesAreRefusedAndWriteNothing) {
  for (int32 index : {3, 4, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(::testing::Message() << "index " << index);
    ParameterInfo got, untouched;
    std::memset(&got, kPattern, sizeof got);
    std::memset(&untouched, kPattern, sizeof untouched);
    EXPECT_EQ(ec->lpVtbl->getParameterInfo(ec, index, &got), kResultFalse);
    EXPECT_TRUE(sameBytes(&got, &untouched, sizeof got));
  }
  EXPECT_EQ(ec->lpVtbl->getParameterInfo(ec, 0, nullptr), kInvalidArgument);
}

// --- normalised values ------------------------------------------------------------------

TEST_F(EditController, initialisedValuesAreTheDefaults) {
  EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), 1.0));
  EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 1.0));
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.0));
}

// The controller stores plain values, so what comes back has been through
// the constraint.
TEST_F(EditController, setValuesComeBackThroughTheConstraint) {
  struct {
    ParamID id;
    double set;
    double want;
  } cases[] = {
      {kBitDepthId, 0.5, 8.0 / 15.0},  // 8.5 rounds to 9
      {kBitDepthId, 1.0 / 30.0, 1.0 / 15.0},  // 1.5 rounds to 2
      {kBitDepthId, 0.3, 5.0 / 15.0},  // 5.5 rounds to 6
      {kBitDepthId, -0.1, 0.0},  // -0.5 rounds to -1, clamped to 1
      {kBitDepthId, 1.0, 1.0},
      {kBitDepthId, 1e10, 1.0},  // beyond a 32-bit integer: the clamp alone decides
      {kGateId, 0.25, 0.25},
      {kGateId, 0.3, 0.3},
      {kGateId, 1.5, 1.0},
      {kGateId, -0.2, 0.0},
      {kSampleRateRatioId, 0.0, 0.0},
      {kSampleRateRatioId, 1.0, 1.0},  // just above 100, clamped to 100
      {kSampleRateRatioId, 2.0, 1.0},
      {kSampleRateRatioId, -1.0, 0.0},
      // Infinities clamp.
      {kGateId, kInf, 1.0},
      {kGateId, -kInf, 0.0},
      {kBitDepthId, kInf, 1.0},
      {kBitDepthId, -kInf, 0.0},
      {kSampleRateRatioId, kInf, 1.0},
      {kSampleRateRatioId, -kInf, 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " set to " << c.set);
    ASSERT_EQ(setNormalized(c.id, c.set), kResultOk);
    EXPECT_TRUE(sameDouble(normalized(c.id), c.want));
  }
}

// A NaN carries no value: the parameter falls back to its default.
TEST_F(EditController, nanStoresTheDefault) {
  ASSERT_EQ(setNormalized(kSampleRateRatioId, 0.0), kResultOk);
  ASSERT_EQ(setNormalized(kBitDepthId, 0.0), kResultOk);
  ASSERT_EQ(setNormalized(kGateId, 0.5), kResultOk);
  for (double nan : {kNan, -kNan}) {
    EXPECT_EQ(setNormalized(kSampleRateRatioId, nan), kResultOk);
    EXPECT_EQ(setNormalized(kBitDepthId, nan), kResultOk);
    EXPECT_EQ(setNormalized(kGateId, nan), kResultOk);
    EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), 1.0));
    EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 1.0));
    EXPECT_TRUE(sameDouble(normalized(kGateId), 0.0));
  }
}

TEST_F(EditController, settingOneParameterLeavesTheOthers) {
  ASSERT_EQ(setNormalized(kGateId, 0.75), kResultOk);
  EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), 1.0));
  EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 1.0));
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.75));
}

// The two conversions only map: no constraint, no clamp.
TEST_F(EditController, conversionsMapWithoutConstraining) {
  struct {
    ParamID id;
    double normalized;
    double plain;
  } toPlain[] = {
      {kGateId, 1.5, 1.5},
      {kBitDepthId, 0.5, 8.5},
      {kBitDepthId, -0.1, -0.5},
      {kBitDepthId, 1.0 / 30.0, 1.5},
      {kSampleRateRatioId, 0.0, 1.0},
  };
  for (const auto &c : toPlain) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " normalised " << c.normalized);
    EXPECT_TRUE(sameDouble(ec->lpVtbl->normalizedParamToPlain(ec, c.id, c.normalized), c.plain));
  }
  struct {
    ParamID id;
    double plain;
    double normalized;
  } toNormalized[] = {
      {kSampleRateRatioId, 100.0, 1.0},
      {kSampleRateRatioId, 1.0, 0.0},
      {kSampleRateRatioId, 0.0, -kInf},
      {kBitDepthId, 16.0, 1.0},
      {kBitDepthId, 8.5, 0.5},
      {kBitDepthId, 31.0, 2.0},
      {kGateId, 0.3, 0.3},
      {kGateId, -2.0, -2.0},
  };
  for (const auto &c : toNormalized) {
    SCOPED_TRACE(::testing::Message() << parameterName(c.id) << " plain " << c.plain);
    EXPECT_TRUE(sameDouble(ec->lpVtbl->plainParamToNormalized(ec, c.id, c.plain), c.normalized));
  }
}

TEST_F(EditController, unknownIdsChangeNothing) {
  ASSERT_EQ(setNormalized(kSampleRateRatioId, 0.0), kResultOk);
  ASSERT_EQ(setNormalized(kBitDepthId, 0.5), kResultOk);
  ASSERT_EQ(setNormalized(kGateId, 0.25), kResultOk);
  for (ParamID id : {0u, 1u, kGateId + 1, kBitDepthId - 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(::testing::Message() << "id " << id);
    EXPECT_EQ(setNormalized(id, 0.75), kResultFalse);
    // The conversions hand the value back as it came; the stored value reads 0.
    EXPECT_TRUE(sameDouble(ec->lpVtbl->normalizedParamToPlain(ec, id, 0.37), 0.37));
    EXPECT_TRUE(sameDouble(ec->lpVtbl->plainParamToNormalized(ec, id, 42.5), 42.5));
    EXPECT_TRUE(sameDouble(normalized(id), 0.0));
  }
  EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), 0.0));
  EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 8.0 / 15.0));
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.25));
}

// --- the processor's state --------------------------------------------------------------

// The processor's state: one little-endian float per parameter.
std::vector<uint8_t> stateBytes(std::initializer_list<float> entries) {
  std::vector<uint8_t> bytes;
  for (float f : entries) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    bytes.insert(bytes.end(), b, b + 4);
  }
  return bytes;
}

int32 readCalls(const MemoryStream &s) {
  int32 n = 0;
  for (const StreamCall &c : s.calls) {
    EXPECT_EQ(c.kind, StreamCall::read);
    EXPECT_EQ(c.requested, 4);
    if (c.kind == StreamCall::read) ++n;
  }
  return n;
}

TEST_F(EditController, componentStateIsWidenedAndConstrained) {
  struct {
    const char *name;
    std::initializer_list<float> entries;
    double sampleRateRatio, bitDepth, gate;
  } cases[] = {
      // The float nearest 0.1 is kept as it widens, not turned into 0.1.
      {"plain values", {1.0f, 4.0f, 0.1f}, 0.0, 3.0 / 15.0, kWidenedTenth},
      {"out of range above", {150.0f, 20.0f, 2.0f}, 1.0, 1.0, 1.0},
      {"out of range below", {0.5f, -3.0f, -0.2f}, 0.0, 0.0, 0.0},
      {"bit depth rounded up", {100.0f, 8.5f, 0.0f}, 1.0, 8.0 / 15.0, 0.0},
      {"bit depth rounded down", {100.0f, 0.2f, 0.0f}, 1.0, 0.0, 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream;
    stream.bytes = stateBytes(c.entries);
    ASSERT_EQ(ec->lpVtbl->setComponentState(ec, &stream.stream), kResultOk);
    EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), c.sampleRateRatio));
    EXPECT_TRUE(sameDouble(normalized(kBitDepthId), c.bitDepth));
    EXPECT_TRUE(sameDouble(normalized(kGateId), c.gate));
    // One read of 4 bytes per entry; the stream is neither counted nor queried.
    EXPECT_EQ(readCalls(stream), 3);
    EXPECT_EQ(stream.addRefs + stream.releases + stream.queries, 0);
  }
}

TEST_F(EditController, nanInTheStateFallsBackToTheDefaults) {
  MemoryStream stream;
  stream.bytes = stateBytes({1.0f, 1.0f, 0.5f});
  ASSERT_EQ(ec->lpVtbl->setComponentState(ec, &stream.stream), kResultOk);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  MemoryStream nans;
  nans.bytes = stateBytes({nan, nan, nan});
  ASSERT_EQ(ec->lpVtbl->setComponentState(ec, &nans.stream), kResultOk);
  EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), 1.0));
  EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 1.0));
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.0));
}

// A short stream stores the entries read before it ran out and keeps the rest.
// Only the count of bytes decides, not what read answers.
TEST_F(EditController, shortComponentStateKeepsWhatWasReadBefore) {
  struct {
    const char *name;
    size_t bytes;
    int32 perCall;
    tresult answer;
    tresult want;
    int32 reads;
    bool ratio, bitDepth, gate;  // which entries were taken over
  } cases[] = {
      {"16 bytes", 16, -1, kResultOk, kResultOk, 3, true, true, true},
      {"12 bytes", 12, -1, kResultOk, kResultOk, 3, true, true, true},
      {"11 bytes", 11, -1, kResultOk, kResultFalse, 3, true, true, false},
      {"8 bytes", 8, -1, kResultOk, kResultFalse, 3, true, true, false},
      {"4 bytes", 4, -1, kResultOk, kResultFalse, 2, true, false, false},
      {"0 bytes", 0, -1, kResultOk, kResultFalse, 1, false, false, false},
      {"3 bytes a call", 12, 3, kResultOk, kResultFalse, 1, false, false, false},
      {"all bytes, read answers false", 12, -1, kResultFalse, kResultOk, 3, true, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Start from values that differ from every entry of the state.
    ASSERT_EQ(setNormalized(kSampleRateRatioId, 0.0), kResultOk);
    ASSERT_EQ(setNormalized(kBitDepthId, 0.0), kResultOk);
    ASSERT_EQ(setNormalized(kGateId, 0.25), kResultOk);

    MemoryStream stream;
    stream.bytes = stateBytes({100.0f, 16.0f, 1.0f, 0.5f});
    stream.bytes.resize(c.bytes);
    stream.readLimitPerCall = c.perCall;
    stream.answer = c.answer;
    EXPECT_EQ(ec->lpVtbl->setComponentState(ec, &stream.stream), c.want);
    EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), c.ratio ? 1.0 : 0.0));
    EXPECT_TRUE(sameDouble(normalized(kBitDepthId), c.bitDepth ? 1.0 : 0.0));
    EXPECT_TRUE(sameDouble(normalized(kGateId), c.gate ? 1.0 : 0.25));
    EXPECT_EQ(readCalls(stream), c.reads);
  }
  ASSERT_EQ(setNormalized(kGateId, 0.25), kResultOk);
  EXPECT_EQ(ec->lpVtbl->setComponentState(ec, nullptr), kResultFalse);
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.25));
}

// The controller has no state of its own and leaves such streams alone.
TEST_F(EditController, ownStateIsNotImplemented) {
  MemoryStream stream;
  stream.bytes = stateBytes({1.0f, 1.0f, 1.0f});
  EXPECT_EQ(ec->lpVtbl->setState(ec, &stream.stream), kNotImplemented);
  EXPECT_EQ(ec->lpVtbl->getState(ec, &stream.stream), kNotImplemented);
  EXPECT_TRUE(stream.calls.empty());
  EXPECT_EQ(stream.bytes.size(), 12u);
  EXPECT_TRUE(sameDouble(normalized(kGateId), 0.0));
}

// --- the component handler ---------------------------------------------------------------

// The counts after every step: one reference for the handler held, none
// taken twice, and the old one given back when another or null replaces it.
TEST_F(EditController, holdsOneReferenceToTheLatestHandler) {
  ComponentHandler a, b;
  auto set = [&](ComponentHandler *h) {
    return ec->lpVtbl->setComponentHandler(ec, h ? &h->handler : nullptr);
  };

  EXPECT_EQ(set(nullptr), kResultOk);  // none held: nothing to do
  EXPECT_EQ(set(&a), kResultOk);
  EXPECT_EQ(a.addRefs, 1);
  EXPECT_EQ(a.refCount, 2);
  EXPECT_EQ(set(&a), kResultOk);  // the same handler again
  EXPECT_EQ(a.addRefs, 1);
  EXPECT_EQ(a.releases, 0);
  EXPECT_EQ(set(&b), kResultOk);
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(a.refCount, 1);
  EXPECT_EQ(b.addRefs, 1);
  EXPECT_EQ(b.refCount, 2);
  EXPECT_EQ(set(nullptr), kResultOk);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(b.refCount, 1);
  EXPECT_EQ(set(nullptr), kResultOk);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(a.addRefs, 1);
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(a.otherCalls + b.otherCalls, 0);
}

// With a handler held, every other method leaves it alone, and so do
// terminate and the last release: the reference stays with the handler.
TEST_F(EditController, neverCallsTheHandlerOtherwise) {
  ComponentHandler h;
  ASSERT_EQ(ec->lpVtbl->setComponentHandler(ec, &h.handler), kResultOk);

  ParameterInfo info;
  String128 units;
  std::u16string typed = utf16("0.5");
  double v;
  MemoryStream state;
  state.bytes = stateBytes({50.0f, 8.0f, 0.5f});
  for (int32 i = 0; i < 3; ++i) ec->lpVtbl->getParameterInfo(ec, i, &info);
  for (ParamID id : kParameterIds) {
    ec->lpVtbl->getParamStringByValue(ec, id, 0.5, units);
    ec->lpVtbl->getParamValueByString(ec, id, typed.data(), &v);
    ec->lpVtbl->setParamNormalized(ec, id, 0.5);
    ec->lpVtbl->getParamNormalized(ec, id);
    ec->lpVtbl->normalizedParamToPlain(ec, id, 0.5);
    ec->lpVtbl->plainParamToNormalized(ec, id, 0.5);
  }
  ec->lpVtbl->setComponentState(ec, &state.stream);
  ec->lpVtbl->setState(ec, &state.stream);
  ec->lpVtbl->getState(ec, &state.stream);
  EXPECT_EQ(ec->lpVtbl->createView(ec, GRIT_EDITOR_VIEW_NAME), nullptr);
  ec->lpVtbl->terminate(ec);
  ec->lpVtbl->initialize(ec, &context.unknown);
  ec->lpVtbl->terminate(ec);
  EXPECT_EQ(grit::host::release(ec), 0u);
  ec = nullptr;

  EXPECT_EQ(h.addRefs, 1);
  EXPECT_EQ(h.releases, 0);
  EXPECT_EQ(h.refCount, 2);
  EXPECT_EQ(h.otherCalls, 0);
  EXPECT_EQ(context.calls, 0);
}

// --- initialise and terminate -------------------------------------------------------------

TEST_F(EditController, initialiseOnceUntilTerminated) {
  grit::host::HostContext other;
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
    ASSERT_EQ(setNormalized(kBitDepthId, 0.5), kResultOk);
    ASSERT_EQ(setNormalized(kGateId, 0.25), kResultOk);
    // Already initialised: refused, nothing changed.
    EXPECT_EQ(ec->lpVtbl->initialize(ec, &other.unknown), kResultFalse);
    EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 8.0 / 15.0));
    EXPECT_TRUE(sameDouble(normalized(kGateId), 0.25));
    // Terminating keeps the values.
    EXPECT_EQ(ec->lpVtbl->terminate(ec), kResultOk);
    EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 8.0 / 15.0));
    EXPECT_TRUE(sameDouble(normalized(kGateId), 0.25));
    // Initialising again restores the defaults.
    EXPECT_EQ(ec->lpVtbl->initialize(ec, &context.unknown), kResultOk);
    EXPECT_TRUE(sameDouble(normalized(kSampleRateRatioId), 1.0));
    EXPECT_TRUE(sameDouble(normalized(kBitDepthId), 1.0));
    EXPECT_TRUE(sameDouble(normalized(kGateId), 0.0));
  }
  EXPECT_EQ(other.calls, 0);
}

// A null context sets the defaults but does not count as initialised.
TEST_F(EditController, nullContextSetsDefaultsWithoutInitialising) {
  grit::host::EditController *c = grit::host::controllerCreate(module);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->lpVtbl->initialize(c, nullptr), kResultOk);
  EXPECT_TRUE(sameDouble(c->lpVtbl->getParamNormalized(c, kBitDepthId), 1.0));
  ASSERT_EQ(c->lpVtbl->setParamNormalized(c, kBitDepthId, 0.5), kResultOk);
  EXPECT_EQ(c->lpVtbl->initialize(c, nullptr), kResultOk);
  EXPECT_TRUE(sameDouble(c->lpVtbl->getParamNormalized(c, kBitDepthId), 1.0));
  EXPECT_EQ(c->lpVtbl->initialize(c, &context.unknown), kResultOk);
  EXPECT_EQ(c->lpVtbl->initialize(c, &context.unknown), kResultFalse);
  EXPECT_EQ(c->lpVtbl->terminate(c), kResultOk);
  EXPECT_EQ(c->lpVtbl->terminate(c), kResultOk);  // terminating twice is harmless
  EXPECT_EQ(grit::host::release(c), 0u);
}

// --- fixed answers ---------------------------------------------------------------------------

TEST_F(EditController, hasNoEditorUnderAnyName) {
  for (const char *name : {GRIT_EDITOR_VIEW_NAME, "Editor", "", "view", "editor2"})
    EXPECT_EQ(ec->lpVtbl->createView(ec, name), nullptr) << "\"" << name << "\"";
  EXPECT_EQ(ec->lpVtbl->createView(ec, nullptr), nullptr);
}

TEST_F(EditController, mapsNoMidiController) {
  void *obj = nullptr;
  ASSERT_EQ(grit::host::queryInterface(ec, Steinberg_Vst_IMidiMapping_iid, &obj), kResultOk);
  auto *midi = static_cast<grit::host::MidiMapping *>(obj);
  struct {
    int32 bus;
    int16 channel;
    CtrlNumber controller;
  } cases[] = {{0, 0, 0}, {0, 0, 7}, {0, 15, 127}, {1, 0, 1}, {-1, -1, -1}, {0, 0, 129}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "bus " << c.bus << " channel " << c.channel
                                      << " controller " << c.controller);
    ParamID id = 0xDEADBEEF;
    EXPECT_EQ(midi->lpVtbl->getMidiControllerAssignment(midi, c.bus, c.channel, c.controller, &id),
              kInvalidArgument);
    EXPECT_EQ(id, 0xDEADBEEFu);
  }
  EXPECT_EQ(midi->lpVtbl->getMidiControllerAssignment(midi, 0, 0, 7, nullptr), kInvalidArgument);
  grit::host::release(midi);
}

}  // namespace
