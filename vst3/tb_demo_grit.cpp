// tb_demo_grit: a mono bit crusher as a VST 3 module, in one unit.
//
// Reading order:
//   1. class identifiers, parameter tables and the four parameter operations
//   2. parameter texts (value to text, text to value)
//   3. interface plumbing shared by the objects (counts, host streams)
//   4. the audio processor `plugin`
//   5. the edit controller `controller`
//   6. the static method tables
//   7. the factory
//   8. module entry and exit, per platform
//
// The module uses the C heap, string and formatting functions, exp and log,
// and nothing else: no C++ runtime, no exceptions, no static constructors.
// Only the entry routines, GetPluginFactory and TCharToD have external linkage.

#include <math.h>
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

#include "dsp/bit_depth_reducer.h"
#include "dsp/fp_mode.h"
#include "dsp/sample_rate_reducer.h"
#include "vst3/vst3_abi.h"

// ===========================================================================
// 1. Constant tables and the parameter operations
// ===========================================================================

// The module's two classes.
static const TUID dataPluginCID = GRIT_TUID(0x2F4DDF20, 0xE28446B7, 0x807A61A2, 0xA9530316);
static const TUID dataControllerCID =
    GRIT_TUID(0x171DC1CF, 0xA8534557, 0x96B6ABE2, 0xD539E9F9);

enum : uint32_t { kParameterCount = 3 };

// Flags of a parameterData row. The two two-state bits have the same effect.
enum : uint32_t {
  parameterFlagTwoStateA = 1,
  parameterFlagTwoStateB = 2,
  parameterFlagInteger = 4,
  parameterFlagExponential = 8,
};

// Which effect setting a row drives.
enum : uint64_t {
  parameterIndexSampleRateRatio = 0,
  parameterIndexBitDepth = 1,
  parameterIndexGate = 2,
};

struct ParameterData {
  uint64_t index;  // the effect setting the row drives
  double min;
  double max;
  double def;
  uint32_t flags;
  double mapK;  // ln(max / min) for exponential rows, else 0
};

// What the host is told. The unused units of every text stay zero.
static const ParameterInfo parameterInfo[kParameterCount] = {
    {0x578B9161, u"Sample rate ratio", u"SR ratio", u"%", 0, 1.0, 0, kCanAutomate},
    {0x3B057B10, u"Bit depth", u"Bit depth", u"", 15, 1.0, 0, kCanAutomate},
    {0x179BE1CB, u"Gate", u"Gate", u"", 0, 0.0, 0, kCanAutomate},
};

// How each parameter maps and constrains, row for row with parameterInfo.
static const ParameterData parameterData[kParameterCount] = {
    // index                         min  max    def    flags                     mapK
    {parameterIndexSampleRateRatio, 1.0, 100.0, 100.0, parameterFlagExponential, 4.605170185988092},
    {parameterIndexBitDepth,        1.0, 16.0,  16.0,  parameterFlagInteger,      0.0},
    {parameterIndexGate,            0.0, 1.0,   0.0,   0,                         0.0},
};

// Finds the row of a parameter id; false for an id that is not one of ours.
static bool parameterIndexFromId(ParamID id, uint32_t *index) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (parameterInfo[i].id == id) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Normalised (0..1) to plain, without rounding or clamping.
static double parameterNormalizedToPlain(uint32_t index, double normalized) {
  const ParameterData *row = &parameterData[index];
  if (row->flags & parameterFlagExponential) return row->min * exp(row->mapK * normalized);
  return (row->max - row->min) * normalized + row->min;
}

// Plain to normalised, without clamping. A plain value of 0 or below on the
// exponential row gives what the logarithm gives (-inf or NaN).
static double parameterPlainToNormalized(uint32_t index, double plain) {
  const ParameterData *row = &parameterData[index];
  if (row->flags & parameterFlagExponential) return log(plain / row->min) / row->mapK;
  return (plain - row->min) / (row->max - row->min);
}

// Any plain value to one the parameter can take: two-state or whole-number
// rule first, then the clamp.
static double parameterConstrainPlain(uint32_t index, double plain) {
  const ParameterData *row = &parameterData[index];
  double v = plain;
  if (row->flags & (parameterFlagTwoStateA | parameterFlagTwoStateB)) {
    v = v >= 0.5 ? 1.0 : 0.0;  // a NaN compares false and becomes 0
  } else if (row->flags & parameterFlagInteger) {
    // Halves round away from zero through a 32-bit integer. Magnitudes of
    // 2^31 - 1 and more (and NaN) would overflow that conversion; they are
    // far outside every row's range, so the clamp below decides them alone.
    if (fabs(v) < 2147483647.0) v = (double)(int32_t)(v + (v >= 0.0 ? 0.5 : -0.5));
  }
  // A NaN carries no value at all: it falls back to the default, so nothing
  // undefined ever reaches the signal stages or the saved state.
  if (v != v) return row->def;
  if (v < row->min) return row->min;
  if (v > row->max) return row->max;
  return v;
}

// ===========================================================================
// 2. Parameter texts
// ===========================================================================
//
// Texts are built and read with fixed 64-bit digit arithmetic, never with the
// C library's formatting or parsing, so they do not depend on the locale and
// are the same on every platform.

enum : int { kString128Units = 128 };

// A text may hold 127 units and its terminator: a sign, the integer digits, the
// point and two decimals leave room for 123 integer digits.
enum : int { kMaxIntegerDigits = kString128Units - 5 };

static TChar *textPut(TChar *out, const char *ascii) {
  while (*ascii) *out++ = (TChar)*ascii++;
  return out;
}

// The digit of q = v / p truncated toward zero. Rounding in the divisions can
// push q a hair past 9 or below 0 far outside the parameter ranges; the digit
// is kept in 0..9 so that only digits are ever written.
static int textDigit(double q) {
  if (!(q > 0.0)) return 0;
  if (q >= 9.0) return 9;
  return (int)q;
}

// Writes the plain value v as "[-]digits.dd", the decimals truncated.
// Non-finite values read "nan", "inf" or "-inf"; a finite value whose integer
// part needs more than kMaxIntegerDigits digits shows as that many nines, so
// the text always fits its String128.
static void textFromPlainValue(double v, TChar *string) {
  TChar *out = string;
  if (v != v) {
    *textPut(out, "nan") = 0;
    return;
  }
  if (v < 0.0) {
    *out++ = '-';
    v = -v;
  }
  if (v == HUGE_VAL) {
    *textPut(out, "inf") = 0;
    return;
  }
  if (v < 1.0) {
    *out++ = '0';
  } else {
    // p becomes the first power of ten above v, one digit per step.
    double p = 1.0;
    int digits = 0;
    while (v >= p && digits <= kMaxIntegerDigits) {
      p *= 10.0;
      ++digits;
    }
    if (digits > kMaxIntegerDigits) {
      for (int i = 0; i < kMaxIntegerDigits; ++i) *out++ = '9';
      *textPut(out, ".99") = 0;
      return;
    }
    p *= 0.1;
    while (p >= 1.0) {
      const int d = textDigit(v / p);
      *out++ = (TChar)('0' + d);
      v = v - d * p;
      p = p * 0.1;
    }
  }
  *out++ = '.';
  const int tenths = textDigit(v / 0.1);
  *out++ = (TChar)('0' + tenths);
  v = v - tenths * 0.1;
  // The divisor is the double product 0.1 * 0.1, not the double nearest 0.01.
  const double hundredth = 0.1 * 0.1;
  *out++ = (TChar)('0' + textDigit(v / hundredth));
  *out = 0;
}

static bool textIsDigit(TChar c) { return c >= '0' && c <= '9'; }

// Reads "[-]digits[.digits]" and stops at the first unit that does not fit.
// It never reads more than one String128 (128 units), terminator or not: a
// host text without a terminator ends there. No digits read as 0, a lone "-"
// as -0. A null string reads as the empty text; a null value is not written.
extern "C" GRIT_TCHARTOD_LINKAGE void TCharToD(const TChar *string, double *value) {
  if (!value) return;
  double v = 0.0;
  bool negative = false;
  if (string) {
    const TChar *end = string + kString128Units;
    const TChar *s = string;
    if (*s == '-') {
      negative = true;
      ++s;
    }
    for (; s < end && textIsDigit(*s); ++s) v = v * 10.0 + (double)(*s - '0');
    if (s < end && *s == '.') {
      double f = 1.0;
      for (++s; s < end && textIsDigit(*s); ++s) {
        f = f * 0.1;
        v = v + (double)(*s - '0') * f;
      }
    }
  }
  *value = negative ? -v : v;
}

// ===========================================================================
// 3. Interface plumbing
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

// One 4-byte entry through the host's stream. Only the reported count
// decides success; the result code of read and write is not looked at.
static bool streamRead4(IBStream *stream, void *entry) {
  int32 count = 0;
  stream->lpVtbl->read(stream, entry, 4, &count);
  return count == 4;
}
static bool streamWrite4(IBStream *stream, void *entry) {
  int32 count = 0;
  stream->lpVtbl->write(stream, entry, 4, &count);
  return count == 4;
}

// The state holds one 32-bit float per parameter that is not read-only.
static bool parameterIsSaved(uint32_t index) {
  return (parameterInfo[index].flags & kIsReadOnly) == 0;
}

// ===========================================================================
// 4. The audio processor
// ===========================================================================

struct plugin {
  const IComponentVtbl *vtblIComponent;
  const IAudioProcessorVtbl *vtblIAudioProcessor;
  const IProcessContextRequirementsVtbl *vtblIProcessContextRequirements;
  int32_t refCount;
  FUnknown *context;  // borrowed, never counted or called; non-null = initialised
  SampleRateReducerCoeffs srCoeffs;
  SampleRateReducerState srState;
  BitDepthReducerCoeffs bdCoeffs;
  float sampleRate;
  // Plain values in table order. The audio thread and the host's interface
  // thread (saving and restoring state) share them, so every access is an
  // atomic 32-bit load or store: no torn value, no data race.
  float parameterValues[kParameterCount];
  float *inputChannels[1];
  float *outputChannels[1];
  bool busesActive;
  bool inputBusActive;
  bool outputBusActive;
  // setState publishes restored values by bumping stateSerial after storing
  // them; the audio thread drives the stages from them when it sees a serial
  // it has not applied yet. The stages are only ever written by the thread
  // that processes.
  uint32_t stateSerial;
  uint32_t appliedStateSerial;
};

static plugin *pluginFromIComponent(void *self) { return (plugin *)self; }
static plugin *pluginFromIAudioProcessor(void *self) {
  return (plugin *)((char *)self - offsetof(plugin, vtblIAudioProcessor));
}
static plugin *pluginFromIProcessContextRequirements(void *self) {
  return (plugin *)((char *)self - offsetof(plugin, vtblIProcessContextRequirements));
}

static float pluginValueLoad(const float *value) {
  float v;
  __atomic_load(value, &v, __ATOMIC_RELAXED);
  return v;
}
static void pluginValueStore(float *value, float v) { __atomic_store(value, &v, __ATOMIC_RELAXED); }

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

// Sets the signal-stage field that a row drives from its plain value.
static void pluginDriveStage(plugin *p, uint32_t index, float value) {
  switch (parameterData[index].index) {
    case parameterIndexSampleRateRatio:
      p->srCoeffs.ratio = value * 0.01f;
      break;
    case parameterIndexBitDepth:
      // The constrained value is a whole number from 1 to 16: exact.
      p->bdCoeffs.bitDepth = (int8_t)(int32_t)value;
      break;
    case parameterIndexGate:
      p->bdCoeffs.gate = value;
      break;
    default:
      break;
  }
}

// The one way a constrained plain value reaches the stored values and the
// stages. The stages pick it up from the next sample (ratio, gate) or the next
// coefficient update (bit depth); nothing is recomputed here.
static void pluginSetParameter(plugin *p, uint32_t index, float value) {
  pluginValueStore(&p->parameterValues[index], value);
  pluginDriveStage(p, index, value);
}

// Drives the stages from values that setState stored since the last time.
static void pluginApplyRestoredState(plugin *p) {
  const uint32_t serial = __atomic_load_n(&p->stateSerial, __ATOMIC_ACQUIRE);
  if (serial == p->appliedStateSerial) return;
  p->appliedStateSerial = serial;
  for (uint32_t i = 0; i < kParameterCount; ++i)
    pluginDriveStage(p, i, pluginValueLoad(&p->parameterValues[i]));
}

// Parameter values and stage settings at their defaults; bus flags cleared.
static void pluginResetToDefaults(plugin *p) {
  sampleRateReducerInit(&p->srCoeffs);
  bitDepthReducerInit(&p->bdCoeffs);
  for (uint32_t i = 0; i < kParameterCount; ++i)
    pluginValueStore(&p->parameterValues[i], (float)parameterData[i].def);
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

static const BusInfo busInfoAudioInput = {kAudio, kInput, 1, u"Input", kMain, kDefaultActive};
static const BusInfo busInfoAudioOutput = {kAudio, kOutput, 1, u"Output", kMain, kDefaultActive};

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
  *bus = dir == kInput ? busInfoAudioInput : busInfoAudioOutput;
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
  sampleRateReducerReset(&p->srState);
  bitDepthReducerResetCoeffs(&p->bdCoeffs);
  return kResultOk;
}

// --- saved state --------------------------------------------------------------

static tresult pluginSetState(void *self, IBStream *state) {
  plugin *p = pluginFromIComponent(self);
  if (!state) return kResultFalse;
  tresult result = kResultOk;
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (!parameterIsSaved(i)) continue;
    float entry;
    if (!streamRead4(state, &entry)) {
      result = kResultFalse;
      break;
    }
    pluginValueStore(&p->parameterValues[i], (float)parameterConstrainPlain(i, entry));
  }
  // Entries stored before a short read stay applied, like the complete ones.
  __atomic_add_fetch(&p->stateSerial, 1, __ATOMIC_RELEASE);
  return result;
}

static tresult pluginGetState(void *self, IBStream *state) {
  plugin *p = pluginFromIComponent(self);
  if (!state) return kResultFalse;
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (!parameterIsSaved(i)) continue;
    float entry = pluginValueLoad(&p->parameterValues[i]);
    if (!streamWrite4(state, &entry)) return kResultFalse;
  }
  return kResultOk;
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

static tresult pluginSetupProcessing(void *self, ProcessSetup *setup) {
  if (setup) pluginFromIAudioProcessor(self)->sampleRate = (float)setup->sampleRate;
  return kResultOk;
}

// --- processing ---------------------------------------------------------------

// Applies the host's queued changes for the block. Before the stages run, the
// first point of a queue counts when it lies at offset 0; after them, the last
// point counts when it lies after offset 0, so it acts from the next block.
// Points in between are never applied: no change lands mid-block.
static void processParams(plugin *p, ProcessData *data, bool before) {
  IParameterChanges *changes = data->inputParameterChanges;
  if (!changes) return;
  const int32 queueCount = changes->lpVtbl->getParameterCount(changes);
  for (int32 i = 0; i < queueCount; ++i) {
    IParamValueQueue *queue = changes->lpVtbl->getParameterData(changes, i);
    if (!queue) continue;
    const int32 pointCount = queue->lpVtbl->getPointCount(queue);
    if (pointCount <= 0) continue;
    int32 offset = 0;
    ParamValue normalized = 0.0;
    if (queue->lpVtbl->getPoint(queue, before ? 0 : pointCount - 1, &offset, &normalized) !=
        kResultOk)
      continue;
    if (before ? offset != 0 : offset <= 0) continue;
    uint32_t row;
    if (!parameterIndexFromId(queue->lpVtbl->getParameterId(queue), &row)) continue;
    const double plain = parameterConstrainPlain(row, parameterNormalizedToPlain(row, normalized));
    if ((double)pluginValueLoad(&p->parameterValues[row]) == plain) continue;
    pluginSetParameter(p, row, (float)plain);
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
  const FpControlWord savedFpMode = fpModeEnter();
  pluginApplyRestoredState(p);
  processParams(p, data, true);

  const int32 n = data->numSamples > 0 ? data->numSamples : 0;
  p->inputChannels[0] = monoChannel(data->inputs, data->numInputs);
  p->outputChannels[0] = monoChannel(data->outputs, data->numOutputs);
  if (p->busesActive && p->inputChannels[0] && p->outputChannels[0]) {
    sampleRateReducerProcess(&p->srCoeffs, &p->srState, p->inputChannels[0],
                             p->outputChannels[0], n);
    bitDepthReducerProcess(&p->bdCoeffs, p->outputChannels[0], p->outputChannels[0], n);
    // Channels beyond the mono one (a host that ignored the arrangement) get
    // silence rather than whatever their buffers held.
    zeroOutputChannels(data, n, p->outputChannels[0]);
  } else {
    // Inactive buses, or no input to read: silence on every output channel.
    // A pending bit-depth change still refreshes the coefficients.
    if (p->busesActive) bitDepthReducerUpdateCoeffs(&p->bdCoeffs);
    zeroOutputChannels(data, n, nullptr);
  }

  processParams(p, data, false);
  fpModeLeave(savedFpMode);
  return kResultOk;
}

// --- IProcessContextRequirements -------------------------------------------

static uint32 pluginGetProcessContextRequirements(void *) { return 0; }

// ===========================================================================
// 5. The edit controller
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
  for (uint32_t i = 0; i < kParameterCount; ++i) c->parameterValues[i] = parameterData[i].def;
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
// kept as 64-bit values, without narrowing again.
static tresult controllerSetComponentState(void *self, IBStream *state) {
  controller *c = controllerFromIEditController(self);
  if (!state) return kResultFalse;
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (!parameterIsSaved(i)) continue;
    float entry;
    if (!streamRead4(state, &entry)) return kResultFalse;
    c->parameterValues[i] = parameterConstrainPlain(i, entry);
  }
  return kResultOk;
}

// The controller has no state of its own.
static tresult controllerSetState(void *, IBStream *) { return kNotImplemented; }
static tresult controllerGetState(void *, IBStream *) { return kNotImplemented; }

static int32 controllerGetParameterCount(void *) { return kParameterCount; }

static tresult controllerGetParameterInfo(void *, int32 paramIndex, ParameterInfo *info) {
  if ((uint32_t)paramIndex >= kParameterCount) return kResultFalse;
  if (!info) return kInvalidArgument;
  *info = parameterInfo[paramIndex];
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
// the controller has no editor and sends no edits or restarts.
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
// 6. Method tables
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
// 7. The factory
// ===========================================================================

// Whole 64-unit arrays: the text, then zeros to the end.
static const TChar dataProductNameW[64] = u"Tamberlyne bitcrusher example";
static const TChar dataVST3ControllerNameW[64] = u"Tamberlyne bitcrusher example Controller";
static const TChar dataProductVersionW[64] = u"1.1.0.1";
static const TChar dataVST3SDKVersionW[64] = u"VST 3.7.9";

static const char dataVendor[] = "Kestwick";
static const char dataUrl[] = "https://www.kestwick.com";
static const char dataEmail[] = "info@kestwick.com";
static const char dataProductName[] = "Tamberlyne bitcrusher example";
static const char dataVST3ControllerName[] = "Tamberlyne bitcrusher example Controller";
static const char dataProductVersion[] = "1.1.0.1";
static const char dataAudioModuleClass[] = "Audio Module Class";
static const char dataComponentControllerClass[] = "Component Controller Class";
static const char dataPluginSubCategories[] = "Fx|Distortion";
// The 8-bit SDK text is its own, different from the UTF-16 one.
static const char dataVST3SDKVersion[] = "VST VST 3.7.9 | Varek";

// The fields one class description shares with the others.
struct ClassData {
  const char *cid;
  const char *category;
  const char *name;
  const TChar *nameW;
  uint32 classFlags;
  const char *subCategories;
};

static const ClassData classData[2] = {
    {dataPluginCID, dataAudioModuleClass, dataProductName, dataProductNameW, kDistributable,
     dataPluginSubCategories},
    {dataControllerCID, dataComponentControllerClass, dataVST3ControllerName,
     dataVST3ControllerNameW, 0, ""},
};

// An 8-bit text is its characters and one zero; the rest of the host's array
// is left as the host passed it.
static void copyText8(char *dst, const char *src) { memcpy(dst, src, strlen(src) + 1); }

static const ClassData *classDataAt(int32 index) {
  return (index == 0 || index == 1) ? &classData[index] : nullptr;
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

static int32 factoryCountClasses(void *) { return 2; }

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
// 8. Module entry and exit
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
  char *data = (char *)malloc(strlen(path) + 11);  // "\Resources" and the zero
  if (!data) {
    free(bin);
    return false;
  }
  sprintf(data, "%s%s", path, "\\Resources");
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
