// SPDX-License-Identifier: MIT
// host: a small VST 3 host that drives the module the way a DAW does.
//
// A host's day with the module, in the order the calls happen:
//
//   using namespace grit::host;
//   Module module;
//   if (!moduleOpen(&module, "build/debug/tb_demo_grit.vst3"))  // load, entry, factory
//     fprintf(stderr, "%s\n", module.error.c_str());
//   Processor proc;
//   processorCreate(module, &proc);               // IComponent and IAudioProcessor
//   HostContext context;
//   processorSetUp(proc, &context.unknown, 48000.0, 512);
//   ParameterChanges changes = parameterChangesFrom({{bitDepthId, 0, 0.25}});
//   processMono(proc.audio, in, out, 512, &changes.changes);
//   processorTearDown(proc);
//   processorRelease(&proc);
//   moduleClose(&module);                         // exit, unload
//
// Every host object here is a record whose first member is the interface
// record the module sees (`stream`, `changes`, `handler`, `unknown`): hand the
// module the address of that member. The records keep counts of the calls
// they get, so a test can say what the module did with them.
//
// Plain C++20 and the standard library, no exceptions thrown; builds for Linux
// and, with MinGW-w64, for Windows.
#ifndef GRIT_HOST_H
#define GRIT_HOST_H

#include <deque>
#include <string>
#include <vector>

#include "vst3/vst3_abi.h"

namespace grit::host {

// ---------------------------------------------------------------------------
// The module's interface records, as the host sees them: a pointer to the
// method table, nothing else. Call through them as in C:
// `proc.audio->lpVtbl->process(proc.audio, &data)`.
// ---------------------------------------------------------------------------
template <typename Vtbl>
struct Interface {
  const Vtbl *lpVtbl;
};
using PluginFactory = Interface<IPluginFactory3Vtbl>;
using Component = Interface<IComponentVtbl>;
using AudioProcessor = Interface<IAudioProcessorVtbl>;
using ProcessContextRequirements = Interface<IProcessContextRequirementsVtbl>;
using EditController = Interface<IEditControllerVtbl>;
using MidiMapping = Interface<IMidiMappingVtbl>;

// The three FUnknown slots, through any interface pointer.
tresult queryInterface(void *iface, const TUID iid, void **obj);
uint32 addRef(void *iface);
uint32 release(void *iface);

// ---------------------------------------------------------------------------
// Loading a bundle
// ---------------------------------------------------------------------------

// Where the module file sits in a bundle, for the platform this host runs
// on, and where a macOS module sits; cmake/GritBundle.cmake names them.
inline constexpr const char *kBundlePlatformDir = GRIT_VST3_PLATFORM_DIR;
inline constexpr const char *kModuleFileSuffix = GRIT_VST3_MODULE_SUFFIX;
inline constexpr const char *kMacosBundlePlatformDir = GRIT_VST3_MACOS_PLATFORM_DIR;

// The kinds of module file this host loads: its own platform's, through the
// system's loader, and on Linux also a bundle's macOS module (Contents/MacOS),
// through the Mach-O test loader of macho/macho_loader.h.
enum class ModuleFormat : int32 { native, macho };

// Where a module file of this format sits in a bundle: the platform folder
// under Contents/ and the suffix after the bundle's name.
const char *bundlePlatformDir(ModuleFormat format);
const char *moduleFileSuffix(ModuleFormat format);
// The entry and exit routines a host calls for this format (null on Windows,
// where the system loader calls DllMain).
const char *moduleEntryName(ModuleFormat format);
const char *moduleExitName(ModuleFormat format);

struct Module {
  void *library = nullptr;           // the dlopen handle, the HMODULE or the MachoImage
  ModuleFormat format = ModuleFormat::native;
  std::string file;                  // the module file that was loaded
  bool entered = false;              // the entry routine has answered true
  PluginFactory *factory = nullptr;  // IPluginFactory3, one reference held
  std::string error;                 // why the last step failed, for people
};

// The module file of a bundle: `<bundle>/Contents/<platform dir>/<name>` with
// <name> the bundle's folder name without ".vst3" plus the platform's suffix;
// on Linux, when the bundle has no module for this platform, its macOS module
// `<bundle>/Contents/MacOS/<name>`. Empty, with the reason in `error`, when
// the folder is not such a bundle. `format` (if given) tells which it found.
std::string moduleFilePath(const std::string &bundleDir, std::string *error,
                           ModuleFormat *format = nullptr);

// Maps the bundle's module file and nothing more: no entry routine runs
// (on Windows the loader runs DllMain, which is the module's entry there).
// A macOS module must also carry the install name of its place in the bundle.
bool moduleLoad(Module *module, const std::string &bundleDir);

// What a host does next: the entry routine (ModuleEntry on Linux, bundleEntry
// for a macOS module; nothing to call on Windows), then GetPluginFactory, then
// the factory's IPluginFactory3.
bool moduleStart(Module *module);

// Whether a module file can be mapped whole, checked before the system's
// loader is given it: on Linux its ELF header and loadable segments (one cut
// short would kill the process with SIGBUS once mapped); elsewhere true. The
// reason, without the path, in `error`. moduleLoad makes this check itself;
// any other loader of a shared object (an LV2 host) calls it first.
bool moduleFileFits(const std::string &file, std::string *error);

// moduleLoad and moduleStart; on failure nothing stays loaded.
bool moduleOpen(Module *module, const std::string &bundleDir);

// Any exported function of the loaded module by name, or null.
void *moduleSymbol(const Module &module, const char *name);

// Gives the factory back, calls the exit routine if the entry succeeded, and
// unloads. Safe on a module that is only partly open.
void moduleClose(Module *module);

// A shared library of this platform opened as a module file is: on Linux its
// ELF header and loadable segments checked first (a file for another
// machine, or one cut short, is refused with the reason before the system's
// loader maps it), then the system's loader. For a plug-in format whose
// binary is one file (CLAP). Null, with the reason in `error`, when it does
// not load; give it back with libraryUnload.
void *libraryLoad(const std::string &file, std::string *error);
void *libraryExport(void *library, const char *name);
void libraryUnload(void *library);

// ---------------------------------------------------------------------------
// Creating the module's objects
// ---------------------------------------------------------------------------

// The class identifier of the first class with this category
// ("Audio Module Class", "Component Controller Class"), as a host scans.
bool findClass(const Module &module, const char *category, TUID cid);

// The factory's createInstance, as it answers.
tresult createInstance(const Module &module, const TUID cid, const TUID iid, void **obj);

// An audio processor held through two interfaces, one reference each.
struct Processor {
  Component *component = nullptr;
  AudioProcessor *audio = nullptr;
};
bool processorCreate(const Module &module, Processor *proc);
void processorRelease(Processor *proc);

// An edit controller, one reference held; give it back with release().
EditController *controllerCreate(const Module &module);

// The set-up a DAW does before the first block: initialize, mono in and out,
// both buses on, 32-bit processing at this rate and block size, setActive and
// setProcessing. False when a step that must succeed did not.
bool processorSetUp(const Processor &proc, FUnknown *context, double sampleRate,
                    int32 maxSamplesPerBlock);
// setProcessing(false), setActive(false), terminate.
void processorTearDown(const Processor &proc);

// A bus as the host hands it over: numChannels buffers of 32-bit samples.
AudioBusBuffers audioBus(float **channels, int32 numChannels);

// One block as a host frames it: real-time, 32-bit samples, the given buses
// and queued changes (or null), no events, no context.
ProcessData processDataFor(int32 numSamples, AudioBusBuffers *inputs, int32 numInputs,
                           AudioBusBuffers *outputs, int32 numOutputs,
                           IParameterChanges *changes = nullptr);

// One process call: one input bus and one output bus with the given channels
// (32-bit samples), the queued changes (or null), no events, no context.
tresult processBlock(AudioProcessor *audio, float **inputs, int32 numInputChannels,
                     float **outputs, int32 numOutputChannels, int32 numSamples,
                     IParameterChanges *changes);
// The same with one channel each way.
tresult processMono(AudioProcessor *audio, float *input, float *output, int32 numSamples,
                    IParameterChanges *changes);

// ---------------------------------------------------------------------------
// Host objects
// ---------------------------------------------------------------------------

extern const IBStreamVtbl memoryStreamVtbl;
extern const IParameterChangesVtbl parameterChangesVtbl;
extern const IParamValueQueueVtbl paramValueQueueVtbl;
extern const IComponentHandlerVtbl componentHandlerVtbl;
extern const FUnknownVtbl hostContextVtbl;

// A stream over bytes in memory. Reads and writes can be cut short: per call
// and in total, a negative limit meaning none. Every read, write, seek and
// tell is recorded with the count asked for and the count done.
struct StreamCall {
  enum Kind : int32 { read, write, seek, tell };
  Kind kind;
  int64 requested;  // bytes asked for; for seek the position asked for
  int64 done;       // bytes moved; for seek and tell the position after
};
struct MemoryStream {
  IBStream stream{&memoryStreamVtbl};
  std::vector<uint8_t> bytes;
  int64 position = 0;
  int32 readLimitPerCall = -1;
  int64 readLimitTotal = -1;
  int32 writeLimitPerCall = -1;
  int64 writeLimitTotal = -1;
  int64 bytesRead = 0;
  int64 bytesWritten = 0;
  tresult answer = kResultOk;  // what read and write return, however much they moved
  std::vector<StreamCall> calls;
  int32 refCount = 1;  // the host's own reference
  int32 queries = 0, addRefs = 0, releases = 0;
};

// Queued parameter changes, one queue per parameter id. The read side is
// what the module uses; add* work too, so the record can serve as output.
struct QueuePoint {
  int32 offset;
  ParamValue value;
};
struct ParamValueQueue {
  IParamValueQueue queue{&paramValueQueueVtbl};
  ParamID id = 0;
  std::vector<QueuePoint> points;
  tresult pointAnswer = kResultOk;  // what getPoint returns for an index it has
};
struct ParameterChanges {
  IParameterChanges changes{&parameterChangesVtbl};
  std::deque<ParamValueQueue> queues;  // a deque: queue addresses stay put as it grows
  int32 count = 0;                     // what getParameterCount reports
};
struct ParamPoint {
  ParamID id;
  int32 offset;
  ParamValue value;
};
// One queue per id, in the order the ids first appear; points in list order.
ParameterChanges parameterChangesFrom(const std::vector<ParamPoint> &points);

// A component handler that only counts. The controller may take and drop
// references on it; anything else it calls lands in otherCalls.
struct ComponentHandler {
  IComponentHandler handler{&componentHandlerVtbl};
  int32 refCount = 1;  // the host's own reference
  int32 addRefs = 0, releases = 0, otherCalls = 0;
};

// The context given to initialize: a bare FUnknown that counts every call.
struct HostContext {
  FUnknown unknown{&hostContextVtbl};
  int32 calls = 0;
};

}  // namespace grit::host

#endif  // GRIT_HOST_H
