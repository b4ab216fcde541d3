// SPDX-License-Identifier: MIT
// vst3_plugin.cpp: tb_demo_grit, a mono bit crusher, as a VST 3 module, in
// one unit.
//
// Where things are:
//   vst3/vst3_abi.h       the binary interface: types, records, method tables
//   vst3/parameters.h     the parameters as VST 3 records, and their texts
//   vst3/state.h          the saved state on a VST 3 stream
//   core/plugin_core.h    the effect every format shares: the stage records,
//                         how a plain value reaches them, one block
//   core/parameters.h     the parameter rows, their mapping and constraint
//   core/state.h          the saved state's bytes
//   dsp/                  the two signal stages, and the call that runs both
//   crmath/               the correctly rounded exp and log of the mapping
// and in this unit, top-down:
//   1. the class identifiers and TCharToD
//   2. interface plumbing shared by the objects (counts, queryInterface)
//   3. the audio processor `plugin`
//   4. the edit controller `controller`
//   5. the static method tables
//   6. the factory
//   7. module entry and exit, per platform
//
// The module calls the C library's heap, string and formatting functions,
// and to find its own file the loader's dladdr and realpath (Linux, macOS)
// or GetModuleHandleExA and GetModuleFileNameA (Windows); nothing else (its
// exp and log are its own, so every platform gives the same answers): no
// C++ runtime, no exceptions, no static constructors.
// Only the entry routines, GetPluginFactory and TCharToD have external linkage.

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "core/plugin_core.h"
#include "grit_product.h"
#include "vst3/parameters.h"
#include "vst3/state.h"
#include "vst3/vst3_abi.h"

// ===========================================================================
// 1. Class identifiers and the exported text parser
// ===========================================================================

// The module's two classes (their words are product facts, written once in
// cmake/GritProduct.cmake; GRIT_TUID_OF expands them into GRIT_TUID's four
// arguments).
#define GRIT_TUID_OF(...) GRIT_TUID(__VA_ARGS__)
static const TUID dataPluginCID = GRIT_TUID_OF(GRIT_PROCESSOR_CID_WORDS);
static const TUID dataControllerCID = GRIT_TUID_OF(GRIT_CONTROLLER_CID_WORDS);

// Reads a typed parameter text (parameters.h has the rule). Linux and macOS
// export it, as the standard names it; a null value is not written.
extern "C" GRIT_TCHARTOD_LINKAGE void TCharToD(const TChar *string, double *value) {
  if (value) *value = textToPlainValue(string);
}

// ===========================================================================
// 2. Interface plumbing
// ===========================================================================

// Hosts take and drop references on several threads, so counts are atomic.
static uint32_t refCountUp(int32_t *count) {
  return (uint32_t)__atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
}
static uint32_t refCountDown(int32_t *count) {
  return (uint32_t)__atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL);
}

static bool sameTuid(const char *a, const char *b) { return memcmp(a, b, sizeof(TUID)) == 0; }

// Which table member of a record answers an interface, as its offset in the
// record; kNoMember when the object does not have the interface.
static const ptrdiff_t kNoMember = -1;

// What queryInterface does once the member is known: the interface pointer
// and one more reference, or null and no reference.
static tresult queryAnswer(void *record, ptrdiff_t member, int32_t *refCount, void **obj) {
  if (member == kNoMember) {
    *obj = nullptr;
    return kNoInterface;
  }
  *obj = (char *)record + member;
  refCountUp(refCount);
  return kResultOk;
}

// Drops one reference; the last one frees the record, and that is all.
static uint32 releaseRecord(void *record, int32_t *refCount) {
  const uint32 count = refCountDown(refCount);
  if (count == 0) free(record);
  return count;
}

// ===========================================================================
// 3. The audio processor
// ===========================================================================

// The processor record: the core's record (core/plugin_core.h) and what VST 3
// adds to it. Who writes what, and on which thread:
//  - the core's stage records (srCoeffs, srState, bdCoeffs) are written by
//    initialize and setActive [main-thread] while the processor is inactive,
//    and by process [audio-thread]; the host never runs those calls at the
//    same time;
//  - the core's parameterValues are shared between process and the state
//    calls, which a host may run [main-thread] while process runs (see
//    pluginSetState).
struct plugin {
  const IComponentVtbl *vtblIComponent;
  const IAudioProcessorVtbl *vtblIAudioProcessor;
  const IProcessContextRequirementsVtbl *vtblIProcessContextRequirements;
  int32_t refCount;
  FUnknown *context;  // borrowed, never counted or called; non-null = initialised
  pluginCore core;
  // The host's rate, kept as the standard's set-up hands it. Nothing reads it:
  // the reduction is a fraction of whatever rate the host runs at.
  float sampleRate;
  // The block's mono channels, gathered afresh by every process call (one
  // slot per direction: the buses are mono).
  float *inputChannels[1];
  float *outputChannels[1];
  bool busesActive;      // both buses were active at the last setActive(true)
  bool inputBusActive;   // activateBus flags, combined by setActive(true)
  bool outputBusActive;
  // A restore bumps stateSerial after storing its values; the audio thread
  // drives the stages from them when it sees a serial it has not applied.
  uint32_t stateSerial;
  uint32_t appliedStateSerial;  // written by the thread that applies, only
};

static plugin *pluginFromIComponent(void *self) { return (plugin *)self; }
static plugin *pluginFromIAudioProcessor(void *self) {
  return (plugin *)((char *)self - offsetof(plugin, vtblIAudioProcessor));
}
static plugin *pluginFromIProcessContextRequirements(void *self) {
  return (plugin *)((char *)self - offsetof(plugin, vtblIProcessContextRequirements));
}

// --- FUnknown ---------------------------------------------------------------

// The processor's interfaces; the factory makes the same choice at creation.
static ptrdiff_t pluginInterfaceMember(const char *iid) {
  if (sameTuid(iid, Steinberg_FUnknown_iid) || sameTuid(iid, Steinberg_IPluginBase_iid) ||
      sameTuid(iid, Steinberg_Vst_IComponent_iid))
    return offsetof(plugin, vtblIComponent);
  if (sameTuid(iid, Steinberg_Vst_IAudioProcessor_iid)) return offsetof(plugin, vtblIAudioProcessor);
  if (sameTuid(iid, Steinberg_Vst_IProcessContextRequirements_iid))
    return offsetof(plugin, vtblIProcessContextRequirements);
  return kNoMember;
}

static tresult pluginQueryInterface(plugin *p, const TUID iid, void **obj) {
  if (!obj) return kInvalidArgument;
  return queryAnswer(p, iid ? pluginInterfaceMember(iid) : kNoMember, &p->refCount, obj);
}

static uint32 pluginAddRef(plugin *p) { return refCountUp(&p->refCount); }
static uint32 pluginRelease(plugin *p) { return releaseRecord(p, &p->refCount); }

static tresult pluginIComponentQueryInterface(void *self, const TUID iid, void **obj) {
  return pluginQueryInterface(pluginFromIComponent(self), iid, obj);
}
static uint32 pluginIComponentAddRef(void *self) { return pluginAddRef(pluginFromIComponent(self)); }
static uint32 pluginIComponentRelease(void *self) { return pluginRelease(pluginFromIComponent(self)); }

static tresult pluginIAudioProcessorQueryInterface(void *self, const TUID iid, void **obj) {
  return pluginQueryInterface(pluginFromIAudioProcessor(self), iid, obj);
}
static uint32 pluginIAudioProcessorAddRef(void *self) {
  return pluginAddRef(pluginFromIAudioProcessor(self));
}
static uint32 pluginIAudioProcessorRelease(void *self) {
  return pluginRelease(pluginFromIAudioProcessor(self));
}

static tresult pluginIProcessContextRequirementsQueryInterface(void *self, const TUID iid,
                                                               void **obj) {
  return pluginQueryInterface(pluginFromIProcessContextRequirements(self), iid, obj);
}
static uint32 pluginIProcessContextRequirementsAddRef(void *self) {
  return pluginAddRef(pluginFromIProcessContextRequirements(self));
}
static uint32 pluginIProcessContextRequirementsRelease(void *self) {
  return pluginRelease(pluginFromIProcessContextRequirements(self));
}

// --- parameters -------------------------------------------------------------

// Drives the stages from values that setState stored since the last time.
static void pluginApplyRestoredState(plugin *p) {
  const uint32_t serial = __atomic_load_n(&p->stateSerial, __ATOMIC_ACQUIRE);
  if (serial == p->appliedStateSerial) return;
  p->appliedStateSerial = serial;
  pluginDriveStages(&p->core);
}

// Parameter values and stage settings at their defaults; bus flags cleared.
static void pluginResetToDefaults(plugin *p) {
  pluginCoreReset(&p->core);
  p->busesActive = false;
  p->inputBusActive = false;
  p->outputBusActive = false;
}

// --- IPluginBase ------------------------------------------------------------

static tresult pluginInitialize(void *self, FUnknown *context) {
  plugin *p = pluginFromIComponent(self);
  if (p->context) return kResultFalse;
  p->context = context;
  pluginResetToDefaults(p);
  return kResultOk;
}

static tresult pluginTerminate(void *self) {
  pluginFromIComponent(self)->context = nullptr;
  return kResultOk;
}

// --- IComponent: buses and fixed answers ------------------------------------

// The bus names are the product's (grit_product.h), in UTF-16.
static const BusInfo dataInputBusInfo = {kAudio, kInput, 1, u"" GRIT_INPUT_NAME, kMain,
                                         kDefaultActive};
static const BusInfo dataOutputBusInfo = {kAudio, kOutput, 1, u"" GRIT_OUTPUT_NAME, kMain,
                                          kDefaultActive};

// True when (dir, index) names one of the two buses; the media type is the
// caller's test.
static bool pluginIsBus(BusDirection dir, int32 index) {
  return index == 0 && (dir == kInput || dir == kOutput);
}

static tresult pluginGetControllerClassId(void *, TUID classId) {
  if (!classId) return kResultFalse;
  memcpy(classId, dataControllerCID, sizeof(TUID));
  return kResultOk;
}

static tresult pluginSetIoMode(void *, IoMode) { return kNotImplemented; }

static int32 pluginGetBusCount(void *, MediaType type, BusDirection dir) {
  return (type == kAudio && (dir == kInput || dir == kOutput)) ? 1 : 0;
}

static tresult pluginGetBusInfo(void *, MediaType type, BusDirection dir, int32 index,
                                BusInfo *bus) {
  if (type != kAudio || !pluginIsBus(dir, index) || !bus) return kInvalidArgument;
  *bus = dir == kInput ? dataInputBusInfo : dataOutputBusInfo;
  return kResultOk;
}

static tresult pluginGetRoutingInfo(void *, RoutingInfo *, RoutingInfo *) {
  return kNotImplemented;
}

static tresult pluginActivateBus(void *self, MediaType type, BusDirection dir, int32 index,
                                 TBool state) {
  plugin *p = pluginFromIComponent(self);
  if (type != kAudio || !pluginIsBus(dir, index)) return kInvalidArgument;
  if (dir == kInput)
    p->inputBusActive = state != 0;
  else
    p->outputBusActive = state != 0;
  return kResultOk;
}

// --- activation -------------------------------------------------------------

static tresult pluginSetActive(void *self, TBool state) {
  plugin *p = pluginFromIComponent(self);
  if (!state) return kResultOk;
  pluginApplyRestoredState(p);
  p->busesActive = p->inputBusActive && p->outputBusActive;
  pluginCoreActivate(&p->core);
  return kResultOk;
}

// --- saved state --------------------------------------------------------------
//
// A host may save or restore the state on its main thread while process runs
// on the audio thread. The design that makes this safe without a lock:
//  - a restore stores the constrained values into parameterValues at once
//    (atomic stores), then bumps stateSerial (a release store);
//  - the stages are driven from those values by the thread that runs the
//    stages, at its next process call or at the next setActive(true), when it
//    sees a serial it has not applied yet (pluginApplyRestoredState);
//  - a save reads parameterValues with atomic loads.
// So the audio thread is the only writer of the stage records while it runs,
// and a restore never tears a value. A host that calls everything from one
// thread cannot tell this from driving the stages inside setState: nothing
// reads the stage fields between the restore and the next process or
// activation, and both apply the restored values before anything else.

static tresult pluginSetState(void *self, IBStream *state) {
  plugin *p = pluginFromIComponent(self);
  if (!state) return kResultFalse;
  double plain[kParameterCount];
  const uint32_t rows = stateRead(state, plain);
  // Entries read before a short read are applied, like a complete state.
  for (uint32_t i = 0; i < rows; ++i) pluginValueStore(&p->core.parameterValues[i], (float)plain[i]);
  __atomic_add_fetch(&p->stateSerial, 1, __ATOMIC_RELEASE);
  return rows == kParameterCount ? kResultOk : kResultFalse;
}

static tresult pluginGetState(void *self, IBStream *state) {
  plugin *p = pluginFromIComponent(self);
  if (!state) return kResultFalse;
  float values[kParameterCount];
  for (uint32_t i = 0; i < kParameterCount; ++i) values[i] = pluginValueLoad(&p->core.parameterValues[i]);
  return stateWrite(state, values) ? kResultOk : kResultFalse;
}

// --- IAudioProcessor ----------------------------------------------------------

static tresult pluginSetBusArrangements(void *, SpeakerArrangement *inputs, int32 numIns,
                                        SpeakerArrangement *outputs, int32 numOuts) {
  if (numIns < 0 || numOuts < 0) return kInvalidArgument;
  if (numIns != 1 || numOuts != 1) return kResultFalse;
  if (!inputs || !outputs) return kInvalidArgument;
  if (inputs[0] != kSpeakerM || outputs[0] != kSpeakerM) return kResultFalse;
  return kResultOk;
}

static tresult pluginGetBusArrangement(void *, BusDirection dir, int32 index,
                                       SpeakerArrangement *arr) {
  if (!pluginIsBus(dir, index) || !arr) return kInvalidArgument;
  *arr = kSpeakerM;
  return kResultOk;
}

static tresult pluginCanProcessSampleSize(void *, int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultOk : kNotImplemented;
}

static uint32 pluginGetLatencySamples(void *) { return 0; }
static uint32 pluginGetTailSamples(void *) { return 0; }
static tresult pluginSetProcessing(void *, TBool) { return kNotImplemented; }

// Blocks are read as 32-bit samples only (channelBuffers32), so a set-up for
// any other sample size is refused and the previous one stays: a host that
// processed 64-bit buffers regardless would have their doubles read as floats.
static tresult pluginSetupProcessing(void *self, ProcessSetup *setup) {
  if (!setup || setup->symbolicSampleSize != kSample32) return kResultFalse;
  pluginFromIAudioProcessor(self)->sampleRate = (float)setup->sampleRate;
  return kResultOk;
}

// --- processing ---------------------------------------------------------------

// One queued point, mapped, reaches the processor as any plain value from a
// host does (pluginApplyPlain: constrained, and set when it changed).
static void pluginApplyPoint(plugin *p, IParamValueQueue *queue, ParamValue normalized) {
  uint32_t row;
  if (!parameterIndexFromId(queue->lpVtbl->getParameterId(queue), &row)) return;
  pluginApplyPlain(&p->core, row, parameterNormalizedToPlain(row, normalized));
}

// The point of a queue that a pass looks at: the first or the last. False
// for a null queue, a queue without points, or a point it cannot give.
enum : int32 { kFirstPoint = 0, kLastPoint = -1 };
static bool queuePoint(IParamValueQueue *queue, int32 which, int32 *offset, ParamValue *value) {
  if (!queue) return false;
  const int32 count = queue->lpVtbl->getPointCount(queue);
  if (count <= 0) return false;
  const int32 index = which == kLastPoint ? count - 1 : which;
  return queue->lpVtbl->getPoint(queue, index, offset, value) == kResultOk;
}

static int32 changesQueueCount(IParameterChanges *changes) {
  return changes ? changes->lpVtbl->getParameterCount(changes) : 0;
}

// Before the stages run: the first point of each queue counts when it lies at
// offset 0, so it acts on the whole block.
static void processParamsBeforeBlock(plugin *p, IParameterChanges *changes) {
  const int32 queueCount = changesQueueCount(changes);
  for (int32 i = 0; i < queueCount; ++i) {
    IParamValueQueue *queue = changes->lpVtbl->getParameterData(changes, i);
    int32 offset = 0;
    ParamValue value = 0.0;
    if (queuePoint(queue, kFirstPoint, &offset, &value) && offset == 0)
      pluginApplyPoint(p, queue, value);
  }
}

// After them: the last point of each queue counts when it lies after offset
// 0, so it acts from the next block. Points in between are never applied: no
// change lands mid-block.
static void processParamsAfterBlock(plugin *p, IParameterChanges *changes) {
  const int32 queueCount = changesQueueCount(changes);
  for (int32 i = 0; i < queueCount; ++i) {
    IParamValueQueue *queue = changes->lpVtbl->getParameterData(changes, i);
    int32 offset = 0;
    ParamValue value = 0.0;
    if (queuePoint(queue, kLastPoint, &offset, &value) && offset > 0)
      pluginApplyPoint(p, queue, value);
  }
}

// The mono channel of a direction: channel 0 of the first bus that carries
// channels (a bus of zero channels contributes none). Null when the host left
// that buffer out, which the caller treats as a missing channel.
static float *monoChannel(AudioBusBuffers *buses, int32 busCount) {
  if (!buses) return nullptr;
  for (int32 b = 0; b < busCount; ++b) {
    if (buses[b].numChannels <= 0) continue;
    return buses[b].channelBuffers32 ? buses[b].channelBuffers32[0] : nullptr;
  }
  return nullptr;
}

// Zeroes n samples of every output channel the host gave, except `keep`.
static void zeroOutputChannels(ProcessData *data, int32 n, const float *keep) {
  if (!data->outputs) return;
  for (int32 b = 0; b < data->numOutputs; ++b) {
    float **channels = data->outputs[b].channelBuffers32;
    if (!channels) continue;
    for (int32 c = 0; c < data->outputs[b].numChannels; ++c)
      if (channels[c] && channels[c] != keep) memset(channels[c], 0, (size_t)n * sizeof(float));
  }
}

static tresult pluginProcess(void *self, ProcessData *data) {
  plugin *p = pluginFromIAudioProcessor(self);
  if (!data) return kResultOk;
  const FpControlWord savedFpMode = pluginBlockEnter();
  pluginApplyRestoredState(p);
  processParamsBeforeBlock(p, data->inputParameterChanges);

  const int32 n = data->numSamples > 0 ? data->numSamples : 0;
  p->inputChannels[0] = monoChannel(data->inputs, data->numInputs);
  p->outputChannels[0] = monoChannel(data->outputs, data->numOutputs);
  if (p->busesActive && p->inputChannels[0] && p->outputChannels[0]) {
    pluginCoreProcess(&p->core, p->inputChannels[0], p->outputChannels[0], n);
    // Channels beyond the mono one (a host that ignored the arrangement) get
    // silence rather than whatever their buffers held.
    zeroOutputChannels(data, n, p->outputChannels[0]);
  } else {
    // Inactive buses, or no input to read: silence on every output channel.
    // A pending bit-depth change still refreshes the coefficients.
    if (p->busesActive) pluginCoreBlockWithoutAudio(&p->core);
    zeroOutputChannels(data, n, nullptr);
  }

  processParamsAfterBlock(p, data->inputParameterChanges);
  pluginBlockLeave(savedFpMode);
  return kResultOk;
}

// --- IProcessContextRequirements -------------------------------------------

static uint32 pluginGetProcessContextRequirements(void *) { return 0; }

// ===========================================================================
// 4. The edit controller
// ===========================================================================

struct controller {
  const IEditControllerVtbl *vtblIEditController;
  const IMidiMappingVtbl *vtblIMidiMapping;
  int32_t refCount;
  FUnknown *context;  // borrowed, never counted or called; non-null = initialised
  double parameterValues[kParameterCount];  // plain values in table order
  IComponentHandler *componentHandler;      // held with one counted reference
};

static controller *controllerFromIEditController(void *self) { return (controller *)self; }
static controller *controllerFromIMidiMapping(void *self) {
  return (controller *)((char *)self - offsetof(controller, vtblIMidiMapping));
}

static void controllerResetToDefaults(controller *c) {
  for (uint32_t i = 0; i < kParameterCount; ++i) c->parameterValues[i] = parameterRows[i].def;
}

// --- FUnknown ---------------------------------------------------------------

static ptrdiff_t controllerInterfaceMember(const char *iid) {
  if (sameTuid(iid, Steinberg_FUnknown_iid) || sameTuid(iid, Steinberg_IPluginBase_iid) ||
      sameTuid(iid, Steinberg_Vst_IEditController_iid))
    return offsetof(controller, vtblIEditController);
  if (sameTuid(iid, Steinberg_Vst_IMidiMapping_iid)) return offsetof(controller, vtblIMidiMapping);
  return kNoMember;
}

static tresult controllerQueryInterface(controller *c, const TUID iid, void **obj) {
  if (!obj) return kInvalidArgument;
  return queryAnswer(c, iid ? controllerInterfaceMember(iid) : kNoMember, &c->refCount, obj);
}

static uint32 controllerAddRef(controller *c) { return refCountUp(&c->refCount); }
static uint32 controllerRelease(controller *c) { return releaseRecord(c, &c->refCount); }

static tresult controllerIEditControllerQueryInterface(void *self, const TUID iid, void **obj) {
  return controllerQueryInterface(controllerFromIEditController(self), iid, obj);
}
static uint32 controllerIEditControllerAddRef(void *self) {
  return controllerAddRef(controllerFromIEditController(self));
}
static uint32 controllerIEditControllerRelease(void *self) {
  return controllerRelease(controllerFromIEditController(self));
}

static tresult controllerIMidiMappingQueryInterface(void *self, const TUID iid, void **obj) {
  return controllerQueryInterface(controllerFromIMidiMapping(self), iid, obj);
}
static uint32 controllerIMidiMappingAddRef(void *self) {
  return controllerAddRef(controllerFromIMidiMapping(self));
}
static uint32 controllerIMidiMappingRelease(void *self) {
  return controllerRelease(controllerFromIMidiMapping(self));
}

// --- IPluginBase ------------------------------------------------------------

static tresult controllerInitialize(void *self, FUnknown *context) {
  controller *c = controllerFromIEditController(self);
  if (c->context) return kResultFalse;
  c->context = context;
  controllerResetToDefaults(c);
  return kResultOk;
}

static tresult controllerTerminate(void *self) {
  controllerFromIEditController(self)->context = nullptr;
  return kResultOk;
}

// --- IEditController ----------------------------------------------------------

// Takes over the processor's saved state. The 32-bit entries are widened and
// kept as 64-bit values, without narrowing again; entries read before a
// short read stay stored.
static tresult controllerSetComponentState(void *self, IBStream *state) {
  controller *c = controllerFromIEditController(self);
  if (!state) return kResultFalse;
  double plain[kParameterCount];
  const uint32_t rows = stateRead(state, plain);
  for (uint32_t i = 0; i < rows; ++i) c->parameterValues[i] = plain[i];
  return rows == kParameterCount ? kResultOk : kResultFalse;
}

// The controller has no state of its own.
static tresult controllerSetState(void *, IBStream *) { return kNotImplemented; }
static tresult controllerGetState(void *, IBStream *) { return kNotImplemented; }

static int32 controllerGetParameterCount(void *) { return kParameterCount; }

static tresult controllerGetParameterInfo(void *, int32 paramIndex, ParameterInfo *info) {
  if ((uint32_t)paramIndex >= kParameterCount) return kResultFalse;
  if (!info) return kInvalidArgument;
  parameterInfoToVst3((uint32_t)paramIndex, info);
  return kResultOk;
}

// The text shows the mapped value, not the constrained one that
// setParamNormalized would store.
static tresult controllerGetParamStringByValue(void *, ParamID id, ParamValue valueNormalized,
                                               TChar *string) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return kResultFalse;
  if (!string) return kInvalidArgument;
  textFromPlainValue(parameterNormalizedToPlain(row, valueNormalized), string);
  return kResultOk;
}

// No text is refused: a text without a number reads as 0, and the result is
// not clamped to 0..1.
static tresult controllerGetParamValueByString(void *, ParamID id, TChar *string,
                                               ParamValue *valueNormalized) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return kResultFalse;
  if (!valueNormalized) return kInvalidArgument;
  double plain;
  TCharToD(string, &plain);
  *valueNormalized = parameterPlainToNormalized(row, plain);
  return kResultOk;
}

// For an id that is not ours, the two conversions hand the value back as it
// came and getParamNormalized answers 0.
static ParamValue controllerNormalizedParamToPlain(void *, ParamID id, ParamValue valueNormalized) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return valueNormalized;
  return parameterNormalizedToPlain(row, valueNormalized);
}

static ParamValue controllerPlainParamToNormalized(void *, ParamID id, ParamValue plainValue) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return plainValue;
  return parameterPlainToNormalized(row, plainValue);
}

static ParamValue controllerGetParamNormalized(void *self, ParamID id) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return 0.0;
  return parameterPlainToNormalized(row, controllerFromIEditController(self)->parameterValues[row]);
}

static tresult controllerSetParamNormalized(void *self, ParamID id, ParamValue value) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return kResultFalse;
  controllerFromIEditController(self)->parameterValues[row] =
      parameterConstrainPlain(row, parameterNormalizedToPlain(row, value));
  return kResultOk;
}

// Holds one reference to the latest handler. It is never called otherwise:
// the controller has no editor and sends no edits or restarts. Only a
// replacement gives the reference up; terminate and the final release leave
// it, so that a host which tears its handler down before it drops the
// controller's last reference is never called back into an object that is
// gone.
static tresult controllerSetComponentHandler(void *self, IComponentHandler *handler) {
  controller *c = controllerFromIEditController(self);
  if (handler == c->componentHandler) return kResultOk;
  if (c->componentHandler) c->componentHandler->lpVtbl->release(c->componentHandler);
  c->componentHandler = handler;
  if (handler) handler->lpVtbl->addRef(handler);
  return kResultOk;
}

// No editor, under any view name.
static void *controllerCreateView(void *, FIDString) { return nullptr; }

// --- IMidiMapping -------------------------------------------------------------

static tresult controllerGetMidiControllerAssignment(void *, int32, int16, CtrlNumber, ParamID *) {
  return kInvalidArgument;
}

// ===========================================================================
// 5. Method tables
// ===========================================================================

static const IComponentVtbl pluginVtblIComponent = {
    .queryInterface = pluginIComponentQueryInterface,
    .addRef = pluginIComponentAddRef,
    .release = pluginIComponentRelease,
    .initialize = pluginInitialize,
    .terminate = pluginTerminate,
    .getControllerClassId = pluginGetControllerClassId,
    .setIoMode = pluginSetIoMode,
    .getBusCount = pluginGetBusCount,
    .getBusInfo = pluginGetBusInfo,
    .getRoutingInfo = pluginGetRoutingInfo,
    .activateBus = pluginActivateBus,
    .setActive = pluginSetActive,
    .setState = pluginSetState,
    .getState = pluginGetState,
};

static const IAudioProcessorVtbl pluginVtblIAudioProcessor = {
    .queryInterface = pluginIAudioProcessorQueryInterface,
    .addRef = pluginIAudioProcessorAddRef,
    .release = pluginIAudioProcessorRelease,
    .setBusArrangements = pluginSetBusArrangements,
    .getBusArrangement = pluginGetBusArrangement,
    .canProcessSampleSize = pluginCanProcessSampleSize,
    .getLatencySamples = pluginGetLatencySamples,
    .setupProcessing = pluginSetupProcessing,
    .setProcessing = pluginSetProcessing,
    .process = pluginProcess,
    .getTailSamples = pluginGetTailSamples,
};

static const IProcessContextRequirementsVtbl pluginVtblIProcessContextRequirements = {
    .queryInterface = pluginIProcessContextRequirementsQueryInterface,
    .addRef = pluginIProcessContextRequirementsAddRef,
    .release = pluginIProcessContextRequirementsRelease,
    .getProcessContextRequirements = pluginGetProcessContextRequirements,
};

static const IEditControllerVtbl controllerVtblIEditController = {
    .queryInterface = controllerIEditControllerQueryInterface,
    .addRef = controllerIEditControllerAddRef,
    .release = controllerIEditControllerRelease,
    .initialize = controllerInitialize,
    .terminate = controllerTerminate,
    .setComponentState = controllerSetComponentState,
    .setState = controllerSetState,
    .getState = controllerGetState,
    .getParameterCount = controllerGetParameterCount,
    .getParameterInfo = controllerGetParameterInfo,
    .getParamStringByValue = controllerGetParamStringByValue,
    .getParamValueByString = controllerGetParamValueByString,
    .normalizedParamToPlain = controllerNormalizedParamToPlain,
    .plainParamToNormalized = controllerPlainParamToNormalized,
    .getParamNormalized = controllerGetParamNormalized,
    .setParamNormalized = controllerSetParamNormalized,
    .setComponentHandler = controllerSetComponentHandler,
    .createView = controllerCreateView,
};

static const IMidiMappingVtbl controllerVtblIMidiMapping = {
    .queryInterface = controllerIMidiMappingQueryInterface,
    .addRef = controllerIMidiMappingAddRef,
    .release = controllerIMidiMappingRelease,
    .getMidiControllerAssignment = controllerGetMidiControllerAssignment,
};

// ===========================================================================
// 6. The factory
// ===========================================================================

// Whole 64-unit arrays: the text, then zeros to the end.
// The product's facts come from cmake/GritProduct.cmake (grit_product.h);
// u"" in front makes the same literal UTF-16.
static const TChar dataProductNameW[64] = u"" GRIT_PRODUCT_NAME;
static const TChar dataVST3ControllerNameW[64] = u"" GRIT_CONTROLLER_NAME;
static const TChar dataProductVersionW[64] = u"" GRIT_VERSION;
static const TChar dataVST3SDKVersionW[64] = u"" GRIT_VST3_SDK_VERSION;

static const char dataVendor[] = GRIT_VENDOR;
static const char dataUrl[] = GRIT_VENDOR_URL;
static const char dataEmail[] = GRIT_VENDOR_EMAIL;
static const char dataProductName[] = GRIT_PRODUCT_NAME;
static const char dataVST3ControllerName[] = GRIT_CONTROLLER_NAME;
static const char dataProductVersion[] = GRIT_VERSION;
static const char dataAudioModuleClass[] = "Audio Module Class";
static const char dataComponentControllerClass[] = "Component Controller Class";
static const char dataPluginSubCategories[] = "Fx|" GRIT_CATEGORY;
// The 8-bit SDK text is its own, different from the UTF-16 one (which
// saved projects and the module's readers know it by).
static const char dataVST3SDKVersion[] = "VST " GRIT_VST3_SDK_VERSION " | Varek";

// The fields one class description shares with the others.
struct ClassData {
  const char *cid;
  const char *category;
  const char *name;
  const TChar *nameW;
  uint32 classFlags;
  const char *subCategories;
};

static const ClassData dataClasses[] = {
    {dataPluginCID, dataAudioModuleClass, dataProductName, dataProductNameW, kDistributable,
     dataPluginSubCategories},
    {dataControllerCID, dataComponentControllerClass, dataVST3ControllerName,
     dataVST3ControllerNameW, 0, ""},
};

// An 8-bit text is its characters and one zero; the rest of the host's array
// is left as the host passed it.
static void copyText8(char *dst, const char *src) { memcpy(dst, src, strlen(src) + 1); }

enum : int32 { kClassCount = (int32)(sizeof dataClasses / sizeof dataClasses[0]) };

// The class description at an index; null for any other index, negative
// ones included.
static const ClassData *classDataAt(int32 index) {
  return (index >= 0 && index < kClassCount) ? &dataClasses[index] : nullptr;
}

static tresult factoryQueryInterface(void *self, const TUID iid, void **obj) {
  if (!obj) return kInvalidArgument;
  const bool known = iid && (sameTuid(iid, Steinberg_FUnknown_iid) ||
                             sameTuid(iid, Steinberg_IPluginFactory_iid) ||
                             sameTuid(iid, Steinberg_IPluginFactory2_iid) ||
                             sameTuid(iid, Steinberg_IPluginFactory3_iid));
  *obj = known ? self : nullptr;
  return known ? kResultOk : kNoInterface;
}

// The factory is static: its count is fixed at 1.
static uint32 factoryAddRef(void *) { return 1; }
static uint32 factoryRelease(void *) { return 1; }

static tresult factoryGetFactoryInfo(void *, PFactoryInfo *info) {
  if (!info) return kInvalidArgument;
  copyText8(info->vendor, dataVendor);
  copyText8(info->url, dataUrl);
  copyText8(info->email, dataEmail);
  info->flags = kUnicode;
  return kResultOk;
}

static int32 factoryCountClasses(void *) { return kClassCount; }

static tresult factoryGetClassInfo(void *, int32 index, PClassInfo *info) {
  const ClassData *cls = classDataAt(index);
  if (!cls || !info) return kInvalidArgument;
  memcpy(info->cid, cls->cid, sizeof(TUID));
  info->cardinality = kManyInstances;
  copyText8(info->category, cls->category);
  copyText8(info->name, cls->name);
  return kResultOk;
}

static tresult factoryGetClassInfo2(void *, int32 index, PClassInfo2 *info) {
  const ClassData *cls = classDataAt(index);
  if (!cls || !info) return kInvalidArgument;
  memcpy(info->cid, cls->cid, sizeof(TUID));
  info->cardinality = kManyInstances;
  copyText8(info->category, cls->category);
  copyText8(info->name, cls->name);
  info->classFlags = cls->classFlags;
  copyText8(info->subCategories, cls->subCategories);
  copyText8(info->vendor, "");
  copyText8(info->version, dataProductVersion);
  copyText8(info->sdkVersion, dataVST3SDKVersion);
  return kResultOk;
}

static tresult factoryGetClassInfoUnicode(void *, int32 index, PClassInfoW *info) {
  const ClassData *cls = classDataAt(index);
  if (!cls || !info) return kInvalidArgument;
  memcpy(info->cid, cls->cid, sizeof(TUID));
  info->cardinality = kManyInstances;
  copyText8(info->category, cls->category);
  memcpy(info->name, cls->nameW, sizeof info->name);
  info->classFlags = cls->classFlags;
  copyText8(info->subCategories, cls->subCategories);
  info->vendor[0] = 0;
  memcpy(info->version, dataProductVersionW, sizeof info->version);
  memcpy(info->sdkVersion, dataVST3SDKVersionW, sizeof info->sdkVersion);
  return kResultOk;
}

// Creates a processor or a controller. The requested interface is checked
// before anything is allocated; the caller owns the one reference returned.
static tresult factoryCreateInstance(void *, FIDString cid, FIDString iid, void **obj) {
  if (!obj) return kInvalidArgument;
  const bool isPlugin = cid && sameTuid(cid, dataPluginCID);
  const bool isController = cid && !isPlugin && sameTuid(cid, dataControllerCID);
  if (!isPlugin && !isController) {
    *obj = nullptr;
    return kNoInterface;
  }
  if (!iid) return kNoInterface;

  if (isPlugin) {
    const ptrdiff_t member = pluginInterfaceMember(iid);
    if (member == kNoMember) return kNoInterface;
    plugin *p = (plugin *)malloc(sizeof(plugin));
    if (!p) return kOutOfMemory;
    // Zeros, then the defaults, so that even a host that saves the state
    // before initialize gets a valid one.
    memset(p, 0, sizeof *p);
    p->vtblIComponent = &pluginVtblIComponent;
    p->vtblIAudioProcessor = &pluginVtblIAudioProcessor;
    p->vtblIProcessContextRequirements = &pluginVtblIProcessContextRequirements;
    p->refCount = 1;
    p->context = nullptr;
    pluginResetToDefaults(p);
    *obj = (char *)p + member;
    return kResultOk;
  }

  // A controller is created through IEditController (or its bases) only.
  if (controllerInterfaceMember(iid) != (ptrdiff_t)offsetof(controller, vtblIEditController))
    return kNoInterface;
  controller *c = (controller *)malloc(sizeof(controller));
  if (!c) return kOutOfMemory;
  memset(c, 0, sizeof *c);
  c->vtblIEditController = &controllerVtblIEditController;
  c->vtblIMidiMapping = &controllerVtblIMidiMapping;
  c->refCount = 1;
  c->context = nullptr;
  c->componentHandler = nullptr;
  controllerResetToDefaults(c);
  *obj = c;
  return kResultOk;
}

static tresult factorySetHostContext(void *, FUnknown *) { return kNotImplemented; }

static const IPluginFactory3Vtbl factoryVtbl = {
    .queryInterface = factoryQueryInterface,
    .addRef = factoryAddRef,
    .release = factoryRelease,
    .getFactoryInfo = factoryGetFactoryInfo,
    .countClasses = factoryCountClasses,
    .getClassInfo = factoryGetClassInfo,
    .createInstance = factoryCreateInstance,
    .getClassInfo2 = factoryGetClassInfo2,
    .getClassInfoUnicode = factoryGetClassInfoUnicode,
    .setHostContext = factorySetHostContext,
};

struct factoryRecord {
  const IPluginFactory3Vtbl *lpVtbl;
};
static const factoryRecord factory = {&factoryVtbl};

// The factory works before, during and after the entry routine: it keeps no
// state, and the host takes no reference on it.
GRIT_EXPORT FUnknown *GetPluginFactory(void) { return (FUnknown *)&factory; }

// ===========================================================================
// 7. Module entry and exit
// ===========================================================================
//
// The first entry records two directories: bindir, the folder that holds the
// module file, and datadir, the bundle's Contents/Resources folder. The last
// exit frees them. Nothing in the module reads them; a module that cannot
// find its own file refuses to load.

static int32_t refs = 0;
static char *bindir = nullptr;
static char *datadir = nullptr;

// Cuts a path at its last separator; false when there is none.
static bool cutAtLastSeparator(char *path, char separator) {
  char *last = strrchr(path, separator);
  if (!last) return false;
  *last = 0;
  return true;
}

// The common tail of every exit routine.
static bool moduleExit(void) {
  // More exits than entries (a host bug) leave the count at zero.
  if (refs <= 0) return true;
  if (--refs == 0) {
    free(bindir);
    free(datadir);
    bindir = nullptr;
    datadir = nullptr;
  }
  return true;
}

#if defined(_WIN32)

// The path of the DLL that holds this module, found from one of its own
// addresses without changing the loader's count.
static bool moduleEntry(void) {
  if (refs != 0) {
    ++refs;
    return true;
  }
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          (LPCSTR)&bindir, &self))
    return false;
  char path[MAX_PATH];
  // A path longer than the buffer arrives cut short and is used as it is.
  if (GetModuleFileNameA(self, path, MAX_PATH) == 0) return false;
  path[MAX_PATH - 1] = 0;
  if (!cutAtLastSeparator(path, '\\')) return false;  // the file name goes
  const size_t binLength = strlen(path);
  char *bin = (char *)malloc(binLength + 1);
  if (!bin) return false;
  memcpy(bin, path, binLength + 1);
  if (!cutAtLastSeparator(path, '\\')) {  // the platform folder goes
    free(bin);
    return false;
  }
  static const char resources[] = "\\Resources";
  char *data = (char *)malloc(strlen(path) + sizeof resources);  // sizeof counts the zero
  if (!data) {
    free(bin);
    return false;
  }
  sprintf(data, "%s%s", path, resources);
  bindir = bin;
  datadir = data;
  refs = 1;
  return true;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return moduleEntry() ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH) moduleExit();
  return TRUE;
}

#else

// The exit logic; its address is also the anchor with which the module finds
// its own file.
static bool vstExit(void) { return moduleExit(); }

// Allocates and formats; null when the allocation fails.
__attribute__((format(printf, 1, 2))) static char *x_asprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) return nullptr;
  char *text = (char *)malloc((size_t)length + 1);
  if (!text) return nullptr;
  va_start(args, format);
  vsprintf(text, format, args);
  va_end(args);
  return text;
}

static bool moduleEntry(void) {
  if (refs != 0) {
    ++refs;
    return true;
  }
  Dl_info info;
  if (dladdr((void *)&vstExit, &info) == 0 || !info.dli_fname) return false;
  char *path = realpath(info.dli_fname, nullptr);  // every symbolic link resolved
  if (!path) return false;
  char *bin = nullptr;
  char *data = nullptr;
  // A module file needs two separators above it: its own folder and the
  // platform folder. Anything shallower is not a bundle and fails the entry.
  if (cutAtLastSeparator(path, '/')) {  // the file name goes
    bin = strdup(path);
    if (bin && cutAtLastSeparator(path, '/'))  // the platform folder goes
      data = x_asprintf("%s/Resources", path);
  }
  free(path);
  if (!data) {
    free(bin);
    return false;
  }
  bindir = bin;
  datadir = data;
  refs = 1;
  return true;
}

#if defined(__APPLE__)
GRIT_EXPORT bool bundleEntry(void *) { return moduleEntry(); }
GRIT_EXPORT bool bundleExit(void) { return vstExit(); }
#else
GRIT_EXPORT bool ModuleEntry(void *) { return moduleEntry(); }
GRIT_EXPORT bool ModuleExit(void) { return vstExit(); }
#endif

#endif
