// SPDX-License-Identifier: MIT
// The test host for the Windows ARM64 module: a console program for Windows
// on ARM64 that loads the built DLL the way a native ARM64 host does and asks
// it what the x64 module's Windows tests ask (tests/windows), and what the
// other builds' suites pin: the factory and its classes with identifiers in
// the COM byte order, HRESULT result codes, the export table and DllMain,
// the saved state, the parameter texts, the golden renders, unwinding
// through the module's frames, and the module finding its own file: bindir
// and datadir of a bundle laid out where the installer puts one, a copy
// beside the original, a path longer than MAX_PATH, a drive's root refused.
//
// Debian has no C++ runtime (nor GoogleTest) for aarch64 Windows, so this is
// C++ written like the module: no C++ runtime, no exceptions, no static
// constructors, the C runtime's heap and string calls from msvcrt.dll and the
// loader's calls from kernel32.dll, through import libraries made from
// kernel32.def and msvcrt.def beside this file. Its entry point is hostMain;
// no start-up code runs before it.
//
// Inputs, from the environment (Windows paths):
//   GRIT_BUNDLE   the bundle under test (its Contents\arm64-win\ DLL)
//   GRIT_PROBE    the unit probe DLL (the module unit with probeRefs,
//                 probeBindir and probeDatadir exported)
//   GRIT_SCRATCH  a folder for the bundles this program lays out (default:
//                 C:\Program Files\Common Files\VST3, where the installer
//                 puts the bundle); each is removed again
// Output: one PASS or FAIL line per check, as tools/lib.sh prints them, and a
// summary; exit status 0 when every check passed, 1 otherwise, 2 when the
// inputs are missing.
//
// The expected identifiers, result codes and hashes are written out here,
// not taken from vst3/vst3_abi.h (whose records and tables this program uses
// to call the module): a wrong constant there would otherwise agree with
// itself.

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <stdlib.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "grit_product.h"
#include "vst3/vst3_abi.h"

// ===========================================================================
// Output: a line buffer written to standard output with WriteFile. Numbers
// are formatted here, so that no variadic call crosses into the C runtime.
// ===========================================================================

namespace {

char line[1024];
size_t lineLength = 0;
int failures = 0;
int checks = 0;

void put(const char *text) {
  while (*text && lineLength + 1 < sizeof line) line[lineLength++] = *text++;
}
void putChar(char c) {
  if (lineLength + 1 < sizeof line) line[lineLength++] = c;
}
void putHex(uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) putChar("0123456789ABCDEF"[(value >> (4 * i)) & 0xF]);
}
void putDecimal(int64_t value) {
  char digits[24];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) putChar('-');
  while (n) putChar(digits[--n]);
}
void putUtf16(const TChar *text, size_t limit) {
  for (size_t i = 0; i < limit && text[i]; ++i) putChar(text[i] < 0x80 ? (char)text[i] : '?');
}
void flushLine() {
  putChar('\n');
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)lineLength, &written, nullptr);
  lineLength = 0;
}

// One verdict: "PASS  name  detail" or "FAIL  name  detail", the detail being
// whatever was put into the line buffer since the last verdict.
char detail[768];
void verdict(bool passed, const char *name) {
  const size_t detailLength = lineLength;
  memcpy(detail, line, detailLength);
  lineLength = 0;
  put(passed ? "PASS  " : "FAIL  ");
  put(name);
  for (size_t pad = strlen(name); pad < 34; ++pad) putChar(' ');
  putChar(' ');
  for (size_t i = 0; i < detailLength; ++i) putChar(detail[i]);
  flushLine();
  ++checks;
  if (!passed) ++failures;
}

// ===========================================================================
// Expected values, written out
// ===========================================================================

// The HRESULTs the Windows module answers with.
const tresult kHresultOk = 0;
const tresult kHresultFalse = 1;
const tresult kHresultNoInterface = (tresult)0x80004002;
const tresult kHresultInvalidArg = (tresult)0x80070057;
const tresult kHresultNotImplemented = (tresult)0x80004001;

struct Id {
  char bytes[16];
};
void putBigEndian(char *to, uint32_t word) {
  for (int i = 0; i < 4; ++i) to[i] = (char)(word >> (24 - 8 * i));
}
// Each word most significant byte first: the order of every other platform.
Id plainOrder(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  Id id;
  putBigEndian(id.bytes, w1);
  putBigEndian(id.bytes + 4, w2);
  putBigEndian(id.bytes + 8, w3);
  putBigEndian(id.bytes + 12, w4);
  return id;
}
// The COM order: the first word least significant byte first, the second as
// its upper half then its lower half, each least significant byte first.
Id comOrder(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  const Id plain = plainOrder(w1, w2, w3, w4);
  Id id = plain;
  static const int kFrom[8] = {3, 2, 1, 0, 5, 4, 7, 6};
  for (int i = 0; i < 8; ++i) id.bytes[i] = plain.bytes[kFrom[i]];
  return id;
}
void putId(const char *bytes) {
  for (int i = 0; i < 16; ++i) {
    if (i) putChar(' ');
    putHex((unsigned char)bytes[i], 2);
  }
}

// The two classes, as the factory must list them on Windows.
const uint8_t kProcessorCidBytes[16] = {0x20, 0xDF, 0x4D, 0x2F, 0x84, 0xE2, 0xB7, 0x46,
                                        0x80, 0x7A, 0x61, 0xA2, 0xA9, 0x53, 0x03, 0x16};
const uint8_t kControllerCidBytes[16] = {0xCF, 0xC1, 0x1D, 0x17, 0x53, 0xA8, 0x57, 0x45,
                                         0x96, 0xB6, 0xAB, 0xE2, 0xD5, 0x39, 0xE9, 0xF9};

struct Interface4 {
  const char *name;
  uint32_t w1, w2, w3, w4;
};
const Interface4 kIPluginBase = {"IPluginBase", 0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
const Interface4 kIPluginFactory = {"IPluginFactory", 0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};
const Interface4 kIPluginFactory2 = {"IPluginFactory2", 0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB};
const Interface4 kIPluginFactory3 = {"IPluginFactory3", 0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931};
const Interface4 kIComponent = {"IComponent", 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
const Interface4 kIAudioProcessor = {"IAudioProcessor", 0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
const Interface4 kIEditController = {"IEditController", 0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
const Interface4 kIMidiMapping = {"IMidiMapping", 0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5};
const Interface4 kIBStream = {"IBStream", 0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B};
Id com(const Interface4 &i) { return comOrder(i.w1, i.w2, i.w3, i.w4); }
Id plain(const Interface4 &i) { return plainOrder(i.w1, i.w2, i.w3, i.w4); }

// The parameters' identifiers (core/parameters.h).
const ParamID kSampleRateRatioId = 0x578B9161;
const ParamID kBitDepthId = 0x3B057B10;
const ParamID kGateId = 0x179BE1CB;

// ===========================================================================
// Calling the module
// ===========================================================================

struct Factory {
  const IPluginFactory3Vtbl *lpVtbl;
};
struct Component {
  const IComponentVtbl *lpVtbl;
};
struct AudioProcessor {
  const IAudioProcessorVtbl *lpVtbl;
};
struct EditController {
  const IEditControllerVtbl *lpVtbl;
};

tresult queryInterface(void *iface, const char *iid, void **obj) {
  FUnknown *u = (FUnknown *)iface;
  return u->lpVtbl->queryInterface(u, iid, obj);
}
uint32 release(void *iface) {
  FUnknown *u = (FUnknown *)iface;
  return u->lpVtbl->release(u);
}

// The loaded module: its DLL and factory.
HMODULE dll = nullptr;
Factory *factory = nullptr;

void *create(const uint8_t *cid, const Interface4 &iface) {
  void *obj = nullptr;
  const Id iid = com(iface);
  if (factory->lpVtbl->createInstance(factory, (const char *)cid, iid.bytes, &obj) != kHresultOk)
    return nullptr;
  return obj;
}

// --- host objects: a memory stream, parameter changes, a context ------------------

struct MemoryStream {
  IBStream stream;
  unsigned char bytes[64];
  int32 size;
  int32 position;
  // What a read callback found when it walked the stack (the unwind check).
  bool walk;
  int framesInModule;
  int moduleFramesWithoutEntry;  // frames of the module that its tables do not describe
  bool reachedCaller;
};

void walkTheStack(MemoryStream *s);

tresult streamQueryInterface(void *self, const TUID iid, void **obj) {
  const Id want = com(kIBStream);
  if (memcmp(iid, want.bytes, 16) == 0) {
    *obj = self;
    return kHresultOk;
  }
  *obj = nullptr;
  return kHresultNoInterface;
}
uint32 streamAddRef(void *) { return 1; }
uint32 streamRelease(void *) { return 1; }
tresult streamRead(void *self, void *buffer, int32 numBytes, int32 *numBytesRead) {
  MemoryStream *s = (MemoryStream *)self;
  if (s->walk) walkTheStack(s);
  int32 n = s->size - s->position;
  if (numBytes < n) n = numBytes;
  if (n < 0) n = 0;
  memcpy(buffer, s->bytes + s->position, (size_t)n);
  s->position += n;
  if (numBytesRead) *numBytesRead = n;
  return kHresultOk;
}
tresult streamWrite(void *self, void *buffer, int32 numBytes, int32 *numBytesWritten) {
  MemoryStream *s = (MemoryStream *)self;
  int32 n = (int32)sizeof s->bytes - s->position;
  if (numBytes < n) n = numBytes;
  memcpy(s->bytes + s->position, buffer, (size_t)n);
  s->position += n;
  if (s->position > s->size) s->size = s->position;
  if (numBytesWritten) *numBytesWritten = n;
  return n == numBytes ? kHresultOk : kHresultFalse;
}
tresult streamSeek(void *self, int64 pos, int32 mode, int64 *result) {
  MemoryStream *s = (MemoryStream *)self;
  const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? s->position : s->size;
  if (base + pos < 0 || base + pos > s->size) return kHresultInvalidArg;
  s->position = (int32)(base + pos);
  if (result) *result = s->position;
  return kHresultOk;
}
tresult streamTell(void *self, int64 *pos) {
  *pos = ((MemoryStream *)self)->position;
  return kHresultOk;
}
const IBStreamVtbl streamVtbl = {
    .queryInterface = streamQueryInterface,
    .addRef = streamAddRef,
    .release = streamRelease,
    .read = streamRead,
    .write = streamWrite,
    .seek = streamSeek,
    .tell = streamTell,
};
void streamReset(MemoryStream *s) {
  memset(s, 0, sizeof *s);
  s->stream.lpVtbl = &streamVtbl;
}
// A stream holding the three values as a state, the first `size` bytes of it.
void streamOfState(MemoryStream *s, float ratio, float bits, float gate, int32 size) {
  streamReset(s);
  const float values[3] = {ratio, bits, gate};
  memcpy(s->bytes, values, sizeof values);
  s->size = size;
}

// One parameter's queue of (offset, value) points, and the changes of a block.
struct ValueQueue {
  IParamValueQueue queue;
  ParamID id;
  int32 offset;
  ParamValue value;
};
ParamID queueId(void *self) { return ((ValueQueue *)self)->id; }
int32 queuePointCount(void *) { return 1; }
tresult queuePoint(void *self, int32 index, int32 *sampleOffset, ParamValue *value) {
  ValueQueue *q = (ValueQueue *)self;
  if (index != 0) return kHresultInvalidArg;
  *sampleOffset = q->offset;
  *value = q->value;
  return kHresultOk;
}
tresult queueAddPoint(void *, int32, ParamValue, int32 *) { return kHresultFalse; }
tresult noInterface(void *, const TUID, void **obj) {
  *obj = nullptr;
  return kHresultNoInterface;
}
uint32 countOne(void *) { return 1; }
const IParamValueQueueVtbl queueVtbl = {
    .queryInterface = noInterface,
    .addRef = countOne,
    .release = countOne,
    .getParameterId = queueId,
    .getPointCount = queuePointCount,
    .getPoint = queuePoint,
    .addPoint = queueAddPoint,
};

struct Changes {
  IParameterChanges changes;
  ValueQueue queue;
  int32 count;  // 0 or 1
};
int32 changesCount(void *self) { return ((Changes *)self)->count; }
IParamValueQueue *changesData(void *self, int32 index) {
  Changes *c = (Changes *)self;
  return index >= 0 && index < c->count ? &c->queue.queue : nullptr;
}
IParamValueQueue *changesAdd(void *, const ParamID *, int32 *) { return nullptr; }
const IParameterChangesVtbl changesVtbl = {
    .queryInterface = noInterface,
    .addRef = countOne,
    .release = countOne,
    .getParameterCount = changesCount,
    .getParameterData = changesData,
    .addParameterData = changesAdd,
};

const FUnknownVtbl contextVtbl = {
    .queryInterface = noInterface,
    .addRef = countOne,
    .release = countOne,
};
FUnknown hostContext = {&contextVtbl};

// A processor with both interfaces.
struct Processor {
  Component *component;
  AudioProcessor *audio;
};
bool processorCreate(Processor *p) {
  p->component = (Component *)create(kProcessorCidBytes, kIComponent);
  p->audio = nullptr;
  if (!p->component) return false;
  const Id iid = com(kIAudioProcessor);
  if (queryInterface(p->component, iid.bytes, (void **)&p->audio) != kHresultOk) {
    release(p->component);
    p->component = nullptr;
    return false;
  }
  return true;
}
void processorRelease(Processor *p) {
  if (p->audio) release(p->audio);
  if (p->component) release(p->component);
  p->audio = nullptr;
  p->component = nullptr;
}
// The whole set-up a DAW does: mono buses on, 48 kHz, active.
bool processorSetUp(const Processor &p) {
  Component *c = p.component;
  AudioProcessor *a = p.audio;
  if (c->lpVtbl->initialize(c, &hostContext) != kHresultOk) return false;
  SpeakerArrangement in = (SpeakerArrangement)1 << 19, out = (SpeakerArrangement)1 << 19;
  if (a->lpVtbl->setBusArrangements(a, &in, 1, &out, 1) != kHresultOk) return false;
  if (c->lpVtbl->activateBus(c, kAudio, kInput, 0, 1) != kHresultOk) return false;
  if (c->lpVtbl->activateBus(c, kAudio, kOutput, 0, 1) != kHresultOk) return false;
  ProcessSetup setup = {kRealtime, kSample32, 4096, 48000.0};
  if (a->lpVtbl->setupProcessing(a, &setup) != kHresultOk) return false;
  if (c->lpVtbl->setActive(c, 1) != kHresultOk) return false;
  a->lpVtbl->setProcessing(a, 1);
  return true;
}
void processorTearDown(const Processor &p) {
  p.audio->lpVtbl->setProcessing(p.audio, 0);
  p.component->lpVtbl->setActive(p.component, 0);
  p.component->lpVtbl->terminate(p.component);
}
tresult processMono(const Processor &p, float *in, float *out, int32 n, IParameterChanges *changes) {
  float *inputs[1] = {in};
  float *outputs[1] = {out};
  AudioBusBuffers inBus, outBus;
  memset(&inBus, 0, sizeof inBus);
  memset(&outBus, 0, sizeof outBus);
  inBus.numChannels = 1;
  inBus.channelBuffers32 = inputs;
  outBus.numChannels = 1;
  outBus.channelBuffers32 = outputs;
  ProcessData data;
  memset(&data, 0, sizeof data);
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = n;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &inBus;
  data.outputs = &outBus;
  data.inputParameterChanges = changes;
  return p.audio->lpVtbl->process(p.audio, &data);
}

uint64_t bitsOf(double x) {
  uint64_t u;
  memcpy(&u, &x, 8);
  return u;
}

// ===========================================================================
// The checks
// ===========================================================================

// --- the DLL as the loader sees it -------------------------------------------------

void checkExports() {
  const char *wanted[] = {"DllMain", "GetPluginFactory"};
  const char *absent[] = {"TCharToD", "InitDll", "ExitDll", "ModuleEntry", "ModuleExit",
                          "bundleEntry", "bundleExit"};
  bool ok = true;
  for (const char *name : wanted) {
    if (!GetProcAddress(dll, name)) {
      put(name);
      put(" missing; ");
      ok = false;
    }
  }
  for (const char *name : absent) {
    if (GetProcAddress(dll, name)) {
      put(name);
      put(" exported; ");
      ok = false;
    }
  }
  put("DllMain and GetPluginFactory, none of the other platforms' entries");
  verdict(ok, "dll.exports");

  // DllMain counts process attaches and detaches and ignores the thread
  // calls; each answers TRUE, and the factory keeps working in between.
  typedef BOOL(WINAPI * DllMainProc)(HINSTANCE, DWORD, LPVOID);
  DllMainProc dllMain = (DllMainProc)(void *)GetProcAddress(dll, "DllMain");
  const DWORD reasons[] = {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_ATTACH,
                           DLL_PROCESS_DETACH, DLL_THREAD_ATTACH};
  ok = dllMain != nullptr;
  for (DWORD reason : reasons) {
    if (!ok) break;
    ok = dllMain((HINSTANCE)dll, reason, nullptr) == TRUE;
    void *obj = create(kProcessorCidBytes, kIComponent);
    ok = ok && obj && release(obj) == 0;
  }
  put("thread attach, detach, a second process attach, its detach: TRUE, the factory works");
  verdict(ok, "dll.dllmain");
}

// --- the factory -------------------------------------------------------------------

void checkFactory() {
  PFactoryInfo info;
  memset(&info, 0, sizeof info);
  bool ok = factory->lpVtbl->getFactoryInfo(factory, &info) == kHresultOk &&
            strcmp(info.vendor, GRIT_VENDOR) == 0 && strcmp(info.url, GRIT_VENDOR_URL) == 0 &&
            strcmp(info.email, GRIT_VENDOR_EMAIL) == 0 && info.flags == 16;
  put(info.vendor);
  put(", ");
  put(info.email);
  put(", flags ");
  putDecimal(info.flags);
  verdict(ok, "factory.info");

  const int32 count = factory->lpVtbl->countClasses(factory);
  ok = count == 2;
  int found = 0;
  for (int32 index = 0; index < count && index < 2; ++index) {
    PClassInfo a;
    PClassInfo2 b;
    PClassInfoW w;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    memset(&w, 0, sizeof w);
    ok = ok && factory->lpVtbl->getClassInfo(factory, index, &a) == kHresultOk &&
         factory->lpVtbl->getClassInfo2(factory, index, &b) == kHresultOk &&
         factory->lpVtbl->getClassInfoUnicode(factory, index, &w) == kHresultOk;
    const bool isProcessor = strcmp(a.category, "Audio Module Class") == 0;
    const bool isController = strcmp(a.category, "Component Controller Class") == 0;
    const uint8_t *want = isProcessor ? kProcessorCidBytes : kControllerCidBytes;
    if (isProcessor || isController) ++found;
    ok = ok && (isProcessor || isController) && memcmp(a.cid, want, 16) == 0 &&
         memcmp(b.cid, want, 16) == 0 && memcmp(w.cid, want, 16) == 0 &&
         a.cardinality == 0x7FFFFFFF && strcmp(b.category, a.category) == 0 &&
         strcmp(b.version, GRIT_VERSION) == 0;
    if (isProcessor)
      ok = ok && strcmp(a.name, GRIT_PRODUCT_NAME) == 0 &&
           strcmp(b.subCategories, "Fx|Distortion") == 0 && b.classFlags == 1;
    put(a.category);
    put(" ");
    putId(a.cid);
    put("; ");
  }
  ok = ok && found == 2;
  verdict(ok, "factory.classes-in-com-order");

  // Indexes outside the two classes, and missing records.
  PClassInfo a;
  PClassInfo2 b;
  PClassInfoW w;
  const int32 outside[] = {-1, 2, 0x7FFFFFFF};
  ok = true;
  for (int32 index : outside) {
    ok = ok && factory->lpVtbl->getClassInfo(factory, index, &a) == kHresultInvalidArg &&
         factory->lpVtbl->getClassInfo2(factory, index, &b) == kHresultInvalidArg &&
         factory->lpVtbl->getClassInfoUnicode(factory, index, &w) == kHresultInvalidArg;
  }
  ok = ok && factory->lpVtbl->getClassInfo(factory, 0, nullptr) == kHresultInvalidArg &&
       factory->lpVtbl->getFactoryInfo(factory, nullptr) == kHresultInvalidArg;
  put("indexes -1, 2, 2^31-1 and null records: E_INVALIDARG (0x80070057)");
  verdict(ok, "factory.bad-index");

  // The processor names its controller in the same order.
  Processor p;
  ok = processorCreate(&p);
  TUID controllerId;
  memset(controllerId, 0, sizeof controllerId);
  ok = ok && p.component->lpVtbl->getControllerClassId(p.component, controllerId) == kHresultOk &&
       memcmp(controllerId, kControllerCidBytes, 16) == 0;
  putId(controllerId);
  verdict(ok, "processor.controller-class");
  processorRelease(&p);
}

// A host on Windows asks in the COM order; the other order is a different
// identifier, which no object of the module knows.
void checkQueryInterface() {
  Processor p;
  bool ok = processorCreate(&p);
  void *controller = create(kControllerCidBytes, kIEditController);
  ok = ok && controller;
  struct Row {
    const char *object;
    void *iface;
    Interface4 id;
  };
  const Row rows[] = {
      {"factory", factory, kIPluginFactory},       {"factory", factory, kIPluginFactory2},
      {"factory", factory, kIPluginFactory3},      {"processor", p.component, kIPluginBase},
      {"processor", p.component, kIComponent},     {"processor", p.component, kIAudioProcessor},
      {"controller", controller, kIPluginBase},    {"controller", controller, kIEditController},
      {"controller", controller, kIMidiMapping},
  };
  for (const Row &row : rows) {
    if (!ok) break;
    void *obj = &obj;
    const Id other = plain(row.id);
    const Id own = com(row.id);
    if (queryInterface(row.iface, other.bytes, &obj) != kHresultNoInterface || obj != nullptr) {
      put(row.object);
      put(" answered ");
      put(row.id.name);
      put(" in the plain order; ");
      ok = false;
    }
    obj = nullptr;
    if (queryInterface(row.iface, own.bytes, &obj) != kHresultOk || !obj) {
      put(row.object);
      put(" refused ");
      put(row.id.name);
      put(" in the COM order; ");
      ok = false;
    } else {
      release(obj);
    }
  }
  put("9 interfaces: S_OK in the COM order, E_NOINTERFACE and null in the plain order");
  verdict(ok, "objects.query-interface");
  if (controller) release(controller);
  processorRelease(&p);

  // createInstance: what the place for the pointer holds afterwards.
  enum After { created, nulled, untouched };
  const Id unknownClass = comOrder(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
  const Id processorPlain = plainOrder(0x2F4DDF20, 0xE28446B7, 0x807A61A2, 0xA9530316);
  const Id controllerPlain = plainOrder(0x171DC1CF, 0xA8534557, 0x96B6ABE2, 0xD539E9F9);
  Id processorCom, controllerCom;
  memcpy(processorCom.bytes, kProcessorCidBytes, 16);
  memcpy(controllerCom.bytes, kControllerCidBytes, 16);
  struct CreateRow {
    const char *label;
    Id cid, iid;
    tresult want;
    After after;
  };
  const CreateRow creates[] = {
      {"processor", processorCom, com(kIComponent), kHresultOk, created},
      {"controller", controllerCom, com(kIEditController), kHresultOk, created},
      {"unknown class", unknownClass, com(kIComponent), kHresultNoInterface, nulled},
      {"processor class in plain order", processorPlain, com(kIComponent), kHresultNoInterface, nulled},
      {"controller class in plain order", controllerPlain, com(kIEditController), kHresultNoInterface,
       nulled},
      {"processor, interface in plain order", processorCom, plain(kIComponent), kHresultNoInterface,
       untouched},
      {"controller, interface in plain order", controllerCom, plain(kIEditController),
       kHresultNoInterface, untouched},
  };
  ok = true;
  for (const CreateRow &row : creates) {
    int placeholder = 0;
    void *const before = &placeholder;
    void *obj = before;
    const tresult result = factory->lpVtbl->createInstance(factory, row.cid.bytes, row.iid.bytes, &obj);
    bool rowOk = result == row.want;
    if (row.after == created) rowOk = rowOk && obj && obj != before && release(obj) == 0;
    if (row.after == nulled) rowOk = rowOk && obj == nullptr;
    if (row.after == untouched) rowOk = rowOk && obj == before;
    if (!rowOk) {
      put(row.label);
      put(": 0x");
      putHex((uint32_t)result, 8);
      put("; ");
      ok = false;
    }
  }
  ok = ok && factory->lpVtbl->createInstance(factory, processorCom.bytes, com(kIComponent).bytes,
                                             nullptr) == kHresultInvalidArg;
  put("7 classes and interfaces, and a null place for the pointer");
  verdict(ok, "factory.create-instance");
}

// --- result codes ------------------------------------------------------------------

void checkResultCodes() {
  Processor p;
  bool ok = processorCreate(&p);
  if (ok) {
    Component *c = p.component;
    AudioProcessor *a = p.audio;
    BusInfo bus;
    ok = c->lpVtbl->getBusInfo(c, kAudio, kInput, 1, &bus) == kHresultInvalidArg &&
         c->lpVtbl->getBusInfo(c, kAudio, kOutput, 1, &bus) == kHresultInvalidArg &&
         c->lpVtbl->getBusInfo(c, kAudio, kInput, 0, &bus) == kHresultOk &&
         c->lpVtbl->setIoMode(c, kSimple) == kHresultNotImplemented &&
         c->lpVtbl->setIoMode(c, kAdvanced) == kHresultNotImplemented &&
         c->lpVtbl->setIoMode(c, kOfflineProcessing) == kHresultNotImplemented &&
         a->lpVtbl->canProcessSampleSize(a, kSample32) == kHresultOk &&
         a->lpVtbl->canProcessSampleSize(a, kSample64) == kHresultNotImplemented &&
         c->lpVtbl->initialize(c, &hostContext) == kHresultOk &&
         c->lpVtbl->initialize(c, &hostContext) == kHresultFalse &&
         c->lpVtbl->terminate(c) == kHresultOk;
  }
  put("E_INVALIDARG for a bus that is not there, E_NOTIMPL for io modes and 64-bit samples, "
      "S_FALSE for a second initialize");
  verdict(ok, "results.hresults");
  processorRelease(&p);
}

// --- the saved state ---------------------------------------------------------------

bool stateIs(Component *c, float ratio, float bits, float gate) {
  MemoryStream s;
  streamReset(&s);
  if (c->lpVtbl->getState(c, &s.stream) != kHresultOk || s.size != 12) return false;
  const float want[3] = {ratio, bits, gate};
  return memcmp(s.bytes, want, 12) == 0;
}

void checkState() {
  Processor p;
  bool ok = processorCreate(&p);
  Component *c = p.component;
  // Before initialize: the defaults, 12 bytes of little-endian floats.
  ok = ok && stateIs(c, 100.0f, 16.0f, 0.0f);
  put("defaults 100 % 16 bits gate 0; ");
  MemoryStream s;
  streamOfState(&s, 25.0f, 8.0f, 0.1f, 12);
  ok = ok && c->lpVtbl->setState(c, &s.stream) == kHresultOk && stateIs(c, 25.0f, 8.0f, 0.1f);
  put("25 % 8 bits 0.1 kept; ");
  // Out of range, between steps, not a number: clamped, rounded, defaulted.
  const float nan = __builtin_nanf("");
  streamOfState(&s, 250.0f, 7.6f, nan, 12);
  ok = ok && c->lpVtbl->setState(c, &s.stream) == kHresultOk && stateIs(c, 100.0f, 8.0f, 0.0f);
  put("250 % 7.6 bits NaN read as 100 % 8 bits 0; ");
  // A short stream: S_FALSE, and the whole values it held are applied.
  streamOfState(&s, 50.0f, 4.0f, 0.5f, 9);
  ok = ok && c->lpVtbl->setState(c, &s.stream) == kHresultFalse && stateIs(c, 50.0f, 4.0f, 0.0f);
  put("9 bytes: S_FALSE, the first two applied");
  ok = ok && c->lpVtbl->setState(c, nullptr) == kHresultFalse;
  verdict(ok, "state.round-trip");

  // The controller takes the same bytes as the processor's state.
  EditController *ec = (EditController *)create(kControllerCidBytes, kIEditController);
  ok = ec && ec->lpVtbl->initialize(ec, &hostContext) == kHresultOk;
  streamOfState(&s, 100.0f, 8.0f, 0.25f, 12);
  ok = ok && ec->lpVtbl->setComponentState(ec, &s.stream) == kHresultOk &&
       bitsOf(ec->lpVtbl->getParamNormalized(ec, kBitDepthId)) == bitsOf(7.0 / 15.0) &&
       bitsOf(ec->lpVtbl->getParamNormalized(ec, kGateId)) == bitsOf(0.25) &&
       bitsOf(ec->lpVtbl->getParamNormalized(ec, kSampleRateRatioId)) == bitsOf(1.0);
  put("setComponentState 100 % 8 bits 0.25: normalised 1, 7/15, 0.25");
  verdict(ok, "state.controller");
  if (ec) {
    ec->lpVtbl->terminate(ec);
    release(ec);
  }
  processorRelease(&p);
}

// --- parameter texts ---------------------------------------------------------------

void checkTexts() {
  EditController *ec = (EditController *)create(kControllerCidBytes, kIEditController);
  bool ok = ec && ec->lpVtbl->initialize(ec, &hostContext) == kHresultOk;
  struct Row {
    ParamID id;
    double normalized;
    const char *want;
  };
  // As tests/controller pins them on every other build.
  const Row rows[] = {
      {kSampleRateRatioId, 0.0, "1.00"}, {kSampleRateRatioId, 1.0, "100.00"},
      {kSampleRateRatioId, 0.5, "10.00"}, {kSampleRateRatioId, 0.75, "31.62"},
      {kSampleRateRatioId, 0.99, "95.49"}, {kBitDepthId, 1.0, "16.00"},
      {kBitDepthId, 0.5, "8.50"},         {kBitDepthId, -0.1, "-0.50"},
      {kGateId, 0.3, "0.29"},             {kGateId, 0.7, "0.69"},
      {kGateId, 0.05, "0.04"},            {kGateId, 1.0, "1.00"},
  };
  int rowsOk = 0;
  for (const Row &row : rows) {
    if (!ok) break;
    TChar text[128];
    for (TChar &u : text) u = 0xA5A5;
    bool same = ec->lpVtbl->getParamStringByValue(ec, row.id, row.normalized, text) == kHresultOk;
    size_t i = 0;
    for (; same && row.want[i]; ++i) same = text[i] == (TChar)row.want[i];
    same = same && text[i] == 0;
    if (same) {
      ++rowsOk;
    } else {
      putUtf16(text, 16);
      put(" for ");
      put(row.want);
      put("; ");
      ok = false;
    }
  }
  putDecimal(rowsOk);
  put(" texts as on every build");
  verdict(ok && rowsOk == (int)(sizeof rows / sizeof rows[0]), "texts.value-to-text");

  struct Typed {
    ParamID id;
    const char *typed;
    double want;
  };
  const Typed typed[] = {
      {kGateId, "0.5", 0.5},
      {kBitDepthId, "8", 7.0 / 15.0},
      {kSampleRateRatioId, "10", 0.5},
      {kSampleRateRatioId, "100", 1.0},
  };
  bool typedOk = ok;
  for (const Typed &t : typed) {
    if (!typedOk) break;
    TChar units[16];
    size_t i = 0;
    for (; t.typed[i]; ++i) units[i] = (TChar)t.typed[i];
    units[i] = 0;
    double v = 42.0;
    typedOk = ec->lpVtbl->getParamValueByString(ec, t.id, units, &v) == kHresultOk &&
              bitsOf(v) == bitsOf(t.want);
    if (!typedOk) {
      put(t.typed);
      put(" read as 0x");
      putHex(bitsOf(v), 16);
    }
  }
  TChar half[4] = {'0', '.', '5', 0};
  double v = 42.25;
  typedOk = typedOk && ec->lpVtbl->getParamValueByString(ec, 0xFFFFFFFFu, half, &v) == kHresultFalse &&
            bitsOf(v) == bitsOf(42.25);
  put("gate 0.5, bit depth 8, SR ratio 10 and 100; an unknown id S_FALSE");
  verdict(typedOk, "texts.text-to-value");
  if (ec) {
    ec->lpVtbl->terminate(ec);
    release(ec);
  }
}

// --- the golden renders --------------------------------------------------------------

// The signal and hashes of tests/processor/golden_render_test.cpp, which every
// build of the module passes: a generated signal from integer arithmetic and
// single float operations, the same bits wherever it is computed.
const size_t kSignalLength = 4096;
const uint64_t kSignalHash = 0xF7814655E33B586Eu;
const size_t kBlockSizes[] = {256, 1, 100, 37, 512, 64, 7, 129};

struct BitDepthChange {
  size_t block;
  int32 offset;
  int bits;
};
struct Render {
  const char *name;
  float ratio, bits, gate;
  BitDepthChange changes[4];
  int changeCount;
  uint64_t hash;
};
const Render kRenders[] = {
    {"defaults", 100.0f, 16.0f, 0.0f, {}, 0, 0xBDB42F180A38B72Cu},
    {"8 bits at 25 %", 25.0f, 8.0f, 0.0f, {}, 0, 0x869C977F890F7459u},
    {"4 bits at 5 % gate 0.1", 5.0f, 4.0f, 0.1f, {}, 0, 0xC73D2CD03F17283Au},
    {"bit depth moving at 50 %", 50.0f, 12.0f, 0.0f, {{3, 0, 3}, {6, 17, 10}, {9, 0, 1}, {12, 40, 16}}, 4,
     0x1F67EE268EF55EEEu},
};

uint64_t fnv1a64(const void *data, size_t size) {
  const unsigned char *bytes = (const unsigned char *)data;
  uint64_t h = 0xCBF29CE484222325u;
  for (size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 0x00000100000001B3u;
  }
  return h;
}

void testSignal(float *x, size_t n) {
  uint32_t noise = 0x2545F491u;
  uint32_t phase = 0;
  static const float envelope[4] = {1.25f, 0.5f, 0.15f, 1.0f};
  for (size_t i = 0; i < n; ++i) {
    noise = noise * 1664525u + 1013904223u;
    phase += 0x00A3D70Bu;
    const float white = (float)(int32_t)noise * 0x1p-31f;
    const int32_t s = (int32_t)phase;
    const uint32_t magnitude = s < 0 ? 0u - (uint32_t)s : (uint32_t)s;
    const float triangle = (float)magnitude * 0x1p-30f - 1.0f;
    const float mix = 0.8f * triangle + 0.2f * white;
    x[i] = envelope[(i / 512) % 4] * mix;
  }
}

void checkGoldenRenders() {
  float *x = (float *)malloc(kSignalLength * sizeof(float));
  float *y = (float *)malloc(kSignalLength * sizeof(float));
  if (!x || !y) {
    put("no memory");
    verdict(false, "render.golden");
    free(x);
    free(y);
    return;
  }
  testSignal(x, kSignalLength);
  const uint64_t signal = fnv1a64(x, kSignalLength * sizeof(float));
  put("0x");
  putHex(signal, 16);
  verdict(signal == kSignalHash, "render.signal");

  for (const Render &r : kRenders) {
    Processor p;
    bool ok = processorCreate(&p) && processorSetUp(p);
    MemoryStream s;
    streamOfState(&s, r.ratio, r.bits, r.gate, 12);
    ok = ok && p.component->lpVtbl->setState(p.component, &s.stream) == kHresultOk;
    for (size_t i = 0; i < kSignalLength; ++i) y[i] = 1234.5f;
    size_t at = 0;
    for (size_t block = 0; ok && at < kSignalLength; ++block) {
      size_t n = kBlockSizes[block % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
      if (n > kSignalLength - at) n = kSignalLength - at;
      Changes changes;
      memset(&changes, 0, sizeof changes);
      changes.changes.lpVtbl = &changesVtbl;
      changes.queue.queue.lpVtbl = &queueVtbl;
      for (int i = 0; i < r.changeCount; ++i) {
        if (r.changes[i].block != block) continue;
        changes.count = 1;
        changes.queue.id = kBitDepthId;
        changes.queue.offset = r.changes[i].offset;
        changes.queue.value = (r.changes[i].bits - 1) / 15.0;
      }
      ok = processMono(p, x + at, y + at, (int32)n, &changes.changes) == kHresultOk;
      at += n;
    }
    const uint64_t hash = fnv1a64(y, kSignalLength * sizeof(float));
    put(r.name);
    put(": 0x");
    putHex(hash, 16);
    verdict(ok && hash == r.hash, "render.golden");
    if (p.component) processorTearDown(p);
    processorRelease(&p);
  }
  free(x);
  free(y);
}

// --- unwinding through the module's frames -------------------------------------------

// Called from the module's setState through the stream's read: walks the
// stack the way a crash handler does, with the unwind tables of each image
// (.pdata and .xdata), from this callback up into the module's frames and on
// into the frame of this program that called the module.
void walkTheStack(MemoryStream *s) {
  const IMAGE_NT_HEADERS *headers =
      (const IMAGE_NT_HEADERS *)((const char *)dll + ((const IMAGE_DOS_HEADER *)dll)->e_lfanew);
  const DWORD64 moduleSize = headers->OptionalHeader.SizeOfImage;
  CONTEXT context;
  RtlCaptureContext(&context);
  HMODULE self = GetModuleHandleA(nullptr);
  for (int frame = 0; frame < 32 && context.Pc; ++frame) {
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Pc, &imageBase, nullptr);
    const bool inModule =
        (HMODULE)imageBase == dll || (!function && (DWORD64)context.Pc - (DWORD64)dll < moduleSize);
    if (inModule) ++s->framesInModule;
    if (s->framesInModule > 0 && (HMODULE)imageBase == self) {
      s->reachedCaller = true;
      return;
    }
    if (!function) {
      // Only a leaf function may lack an entry, and a function with a frame
      // below this callback is no leaf: the module's tables miss it.
      if (inModule) ++s->moduleFramesWithoutEntry;
      context.Pc = context.Lr;  // a leaf function: its return address is in lr
      continue;
    }
    PVOID handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Pc, function, &context, &handlerData,
                     &establisher, nullptr);
  }
}

void checkUnwind() {
  Processor p;
  bool ok = processorCreate(&p);
  MemoryStream s;
  streamOfState(&s, 25.0f, 8.0f, 0.1f, 12);
  s.walk = true;
  ok = ok && p.component->lpVtbl->setState(p.component, &s.stream) == kHresultOk;
  put("from a stream read inside setState: ");
  putDecimal(s.framesInModule);
  put(" frame(s) in the module, ");
  putDecimal(s.moduleFramesWithoutEntry);
  put(" of them without an unwind entry, ");
  put(s.reachedCaller ? "then the caller's frame" : "the caller's frame not reached");
  verdict(ok && s.framesInModule > 0 && s.moduleFramesWithoutEntry == 0 && s.reachedCaller,
          "dll.unwinds");
  processorRelease(&p);
}

// --- bindir and datadir, through the probe ---------------------------------------------

bool fileNameEquals(const char *a, const char *b) { return lstrcmpiA(a, b) == 0; }

char *joined(const char *a, const char *b) {
  const size_t la = strlen(a), lb = strlen(b);
  char *out = (char *)malloc(la + lb + 2);
  if (!out) return nullptr;
  memcpy(out, a, la);
  out[la] = '\\';
  memcpy(out + la + 1, b, lb + 1);
  return out;
}

// Removes the bundle this program laid out, deepest first.
void removeProbeBundle(const char *bundle, const char *contents, const char *platform,
                       const char *resources, const char *file) {
  if (file) DeleteFileA(file);
  if (resources) RemoveDirectoryA(resources);
  if (platform) RemoveDirectoryA(platform);
  if (contents) RemoveDirectoryA(contents);
  if (bundle) RemoveDirectoryA(bundle);
}

void checkPaths(const char *probe, const char *scratch) {
  const char *probeName = strrchr(probe, '\\');
  probeName = probeName ? probeName + 1 : probe;
  CreateDirectoryA(scratch, nullptr);
  char *bundle = joined(scratch, "grit_arm64_probe.vst3");
  char *contents = bundle ? joined(bundle, "Contents") : nullptr;
  char *platform = contents ? joined(contents, "arm64-win") : nullptr;
  char *resources = contents ? joined(contents, "Resources") : nullptr;
  char *file = platform ? joined(platform, probeName) : nullptr;
  bool ok = file && CreateDirectoryA(bundle, nullptr) && CreateDirectoryA(contents, nullptr) &&
            CreateDirectoryA(platform, nullptr) && CreateDirectoryA(resources, nullptr) &&
            CopyFileA(probe, file, TRUE);
  if (!ok) {
    put("cannot lay out a bundle in ");
    put(scratch);
    put(": error ");
    putDecimal((int64_t)GetLastError());
    verdict(false, "paths.bindir-datadir");
  } else {
    HMODULE loaded = LoadLibraryA(file);
    typedef int32_t (*RefsProc)(void);
    typedef const char *(*DirProc)(void);
    RefsProc refs = loaded ? (RefsProc)(void *)GetProcAddress(loaded, "probeRefs") : nullptr;
    DirProc bindir = loaded ? (DirProc)(void *)GetProcAddress(loaded, "probeBindir") : nullptr;
    DirProc datadir = loaded ? (DirProc)(void *)GetProcAddress(loaded, "probeDatadir") : nullptr;
    ok = refs && bindir && datadir && refs() == 1 && bindir() && datadir() &&
         fileNameEquals(bindir(), platform) && fileNameEquals(datadir(), resources);
    put("bindir ");
    put(bindir && bindir() ? bindir() : "(none)");
    put(", datadir ");
    put(datadir && datadir() ? datadir() : "(none)");
    verdict(ok, "paths.bindir-datadir");
    if (loaded) FreeLibrary(loaded);
  }
  removeProbeBundle(bundle, contents, platform, resources, file);
  free(bundle);
  free(contents);
  free(platform);
  free(resources);
  free(file);

  // A module file straight in a drive's root has no platform folder above
  // it: the attach fails, and with it the load.
  char root[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("SystemDrive", root, MAX_PATH - 32);
  if (length == 0 || length >= MAX_PATH - 32) {
    put("no SystemDrive");
    verdict(false, "paths.drive-root-refused");
    return;
  }
  memcpy(root + length, "\\grit-arm64-root.vst3", sizeof "\\grit-arm64-root.vst3");
  char built[MAX_PATH];
  const DWORD builtLength = GetModuleFileNameA(dll, built, MAX_PATH);
  if (builtLength == 0 || builtLength >= MAX_PATH || !CopyFileA(built, root, FALSE)) {
    put("cannot copy the module to ");
    put(root);
    verdict(false, "paths.drive-root-refused");
    return;
  }
  SetLastError(0);
  HMODULE loaded = LoadLibraryA(root);
  const DWORD error = GetLastError();
  if (loaded) FreeLibrary(loaded);
  DeleteFileA(root);
  put(root);
  put(": error ");
  putDecimal((int64_t)error);
  verdict(!loaded && error == ERROR_DLL_INIT_FAILED, "paths.drive-root-refused");
}

// The module finds its own file from one of its addresses: a copy of the
// bundle elsewhere (a folder name with spaces) loads beside the original, as
// a module of its own, and its factory works.
void checkCopyBesideOriginal(const char *scratch) {
  char built[MAX_PATH];
  const DWORD builtLength = GetModuleFileNameA(dll, built, MAX_PATH);
  CreateDirectoryA(scratch, nullptr);
  char *parent = joined(scratch, "grit arm64 copy");
  char *bundle = parent ? joined(parent, "tb_demo_grit.vst3") : nullptr;
  char *contents = bundle ? joined(bundle, "Contents") : nullptr;
  char *platform = contents ? joined(contents, "arm64-win") : nullptr;
  char *resources = contents ? joined(contents, "Resources") : nullptr;
  char *file = platform ? joined(platform, "tb_demo_grit.vst3") : nullptr;
  bool ok = file && builtLength > 0 && builtLength < MAX_PATH && CreateDirectoryA(parent, nullptr) &&
            CreateDirectoryA(bundle, nullptr) && CreateDirectoryA(contents, nullptr) &&
            CreateDirectoryA(platform, nullptr) && CreateDirectoryA(resources, nullptr) &&
            CopyFileA(built, file, TRUE);
  HMODULE copy = ok ? LoadLibraryA(file) : nullptr;
  typedef FUnknown *(*GetFactoryProc)(void);
  GetFactoryProc getFactory = copy ? (GetFactoryProc)(void *)GetProcAddress(copy, "GetPluginFactory") : nullptr;
  Factory *other = getFactory ? (Factory *)getFactory() : nullptr;
  char loaded[MAX_PATH];
  const DWORD loadedLength = copy ? GetModuleFileNameA(copy, loaded, MAX_PATH) : 0;
  ok = ok && copy && copy != dll && other && other != factory &&
       other->lpVtbl->countClasses(other) == 2 && loadedLength > 0 && loadedLength < MAX_PATH &&
       fileNameEquals(loaded, file);
  if (ok) {
    void *obj = nullptr;
    const Id iid = com(kIComponent);
    ok = other->lpVtbl->createInstance(other, (const char *)kProcessorCidBytes, iid.bytes, &obj) ==
             kHresultOk &&
         obj && release(obj) == 0;
  }
  put(file ? file : scratch);
  put(copy ? (copy != dll ? ": a module of its own" : ": the original again") : ": not loaded");
  verdict(ok, "paths.copy-beside-original");
  if (copy) FreeLibrary(copy);
  removeProbeBundle(bundle, contents, platform, resources, file);
  if (parent) RemoveDirectoryA(parent);
  free(parent);
  free(bundle);
  free(contents);
  free(platform);
  free(resources);
  free(file);
}

// Past MAX_PATH the module reads its own path cut short at the buffer's end
// and uses it as it is: both cuts still find a backslash, and the load works
// (Windows itself refuses such paths to a program that does not declare
// itself long-path aware; wine does not, and a refusal here is said so).
void checkLongPath(const char *scratch) {
  char built[MAX_PATH];
  const DWORD builtLength = GetModuleFileNameA(dll, built, MAX_PATH);
  // The folders, as UTF-16 (ASCII only here): scratch, then three of 100
  // letters, then the bundle's own.
  const char *parts[] = {"", "", "", "", "tb_demo_grit.vst3", "Contents", "arm64-win"};
  static wchar_t folders[7][600];
  static char deep[3][101];
  for (int i = 0; i < 3; ++i) {
    memset(deep[i], 'd' + i, 100);
    deep[i][100] = 0;
    parts[i + 1] = deep[i];
  }
  parts[0] = scratch;
  size_t length = 0;
  bool ok = builtLength > 0 && builtLength < MAX_PATH;
  for (int i = 0; ok && i < 7; ++i) {
    if (i) memcpy(folders[i], folders[i - 1], length * sizeof(wchar_t));
    if (i) folders[i][length++] = L'\\';
    for (const char *c = parts[i]; *c && length + 1 < 600; ++c) folders[i][length++] = (wchar_t)*c;
    folders[i][length] = 0;
    CreateDirectoryW(folders[i], nullptr);
  }
  static wchar_t file[640];
  static wchar_t builtWide[MAX_PATH];
  memcpy(file, folders[6], length * sizeof(wchar_t));
  const char suffix[] = "\\tb_demo_grit.vst3";
  size_t fileLength = length;
  for (const char *c = suffix; *c; ++c) file[fileLength++] = (wchar_t)*c;
  file[fileLength] = 0;
  for (DWORD i = 0; i <= builtLength && i < MAX_PATH; ++i) builtWide[i] = (wchar_t)(unsigned char)built[i];
  ok = ok && fileLength > MAX_PATH && CopyFileW(builtWide, file, FALSE);
  SetLastError(0);
  HMODULE loaded = ok ? LoadLibraryW(file) : nullptr;
  const DWORD error = GetLastError();
  typedef FUnknown *(*GetFactoryProc)(void);
  GetFactoryProc getFactory = loaded ? (GetFactoryProc)(void *)GetProcAddress(loaded, "GetPluginFactory") : nullptr;
  Factory *other = getFactory ? (Factory *)getFactory() : nullptr;
  const bool works = other && other->lpVtbl->countClasses(other) == 2;
  putDecimal((int64_t)fileLength);
  put(" characters: ");
  if (!ok) {
    put("cannot lay out the bundle");
  } else if (!loaded) {
    put("not loaded, error ");
    putDecimal((int64_t)error);
  } else {
    put(works ? "loads, and its factory works" : "loads, but has no working factory");
  }
  verdict(ok && loaded && loaded != dll && works, "paths.longer-than-max-path");
  if (loaded) FreeLibrary(loaded);
  DeleteFileW(file);
  for (int i = 6; i >= 1; --i) RemoveDirectoryW(folders[i]);
}

// An environment variable into a heap string; null when it is not set.
char *environment(const char *name) {
  const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
  if (size == 0) return nullptr;
  char *value = (char *)malloc(size);
  if (value && GetEnvironmentVariableA(name, value, size) + 1 != size) {
    free(value);
    return nullptr;
  }
  return value;
}

int run() {
  char *bundle = environment("GRIT_BUNDLE");
  char *probe = environment("GRIT_PROBE");
  char *scratch = environment("GRIT_SCRATCH");
  if (!bundle) {
    put("arm64_host: set GRIT_BUNDLE to the bundle to test (and GRIT_PROBE to the unit probe)");
    flushLine();
    return 2;
  }
  char *contents = joined(bundle, "Contents");
  char *platform = contents ? joined(contents, "arm64-win") : nullptr;
  char *module = platform ? joined(platform, "tb_demo_grit.vst3") : nullptr;
  dll = module ? LoadLibraryA(module) : nullptr;
  typedef FUnknown *(*GetFactoryProc)(void);
  GetFactoryProc getFactory = dll ? (GetFactoryProc)(void *)GetProcAddress(dll, "GetPluginFactory") : nullptr;
  factory = getFactory ? (Factory *)getFactory() : nullptr;
  put(module ? module : bundle);
  if (!factory) {
    put(": no factory, error ");
    putDecimal((int64_t)GetLastError());
  }
  verdict(factory != nullptr, "dll.load");
  if (factory) {
    checkExports();
    checkFactory();
    checkQueryInterface();
    checkResultCodes();
    checkState();
    checkTexts();
    checkGoldenRenders();
    checkUnwind();
    const char *folder = scratch ? scratch : "C:\\Program Files\\Common Files\\VST3";
    checkCopyBesideOriginal(folder);
    checkLongPath(folder);
    if (probe) {
      checkPaths(probe, folder);
    } else {
      put("GRIT_PROBE not set: the bindir and datadir checks are skipped");
      flushLine();
    }
    FreeLibrary(dll);
  }
  put("arm64_host: ");
  putDecimal(checks);
  put(" checks, ");
  putDecimal(failures);
  put(" failed");
  flushLine();
  free(bundle);
  free(probe);
  free(scratch);
  free(contents);
  free(platform);
  free(module);
  return failures ? 1 : 0;
}

}  // namespace

// The program's entry point: no C runtime start-up runs before it (msvcrt.dll
// initialises itself when the loader attaches it).
extern "C" DWORD WINAPI hostMain(void) { ExitProcess((UINT)run()); }
