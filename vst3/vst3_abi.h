// SPDX-License-Identifier: MIT
// The VST 3 binary interface, as far as this module speaks it (the version
// its classes report is GRIT_VST3_SDK_VERSION, cmake/GritProduct.cmake).
//
// Only declarations live here: scalar types, result codes, the records that
// cross the boundary, one flat method table per interface, and the interface
// identifiers. The binding's code is beside it: vst3_plugin.cpp (the objects,
// the factory, the entry routines), parameters.h (the parameter records and
// texts) and state.h (the state on a stream). The host-side tools and tests
// include this header too, so both ends of every call agree.
//
// Conventions of the binary interface:
//  - An interface pointer is the address of a record whose first member points
//    to a table of functions. Every function takes that interface pointer
//    first. Each table repeats the inherited slots in order, starting with
//    queryInterface, addRef and release.
//  - References in the standard's C++ declarations (BusInfo&, ParamValue&)
//    are plain pointers here.
//  - The calling convention is the platform's default C convention (x86-64
//    System V, Windows x64, or the AArch64 procedure call standard).
//
// Thread tags on the module's slots: [main-thread] the host's interface
// thread, [audio-thread] the host's audio thread, [any-thread] whatever
// thread the host chooses; a lifecycle condition follows the tag in words.
#ifndef GRIT_VST3_ABI_H
#define GRIT_VST3_ABI_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Platform block: everything that differs between Windows, Linux and macOS.
// ---------------------------------------------------------------------------
#if defined(_WIN32)
// Windows speaks COM: identifiers are stored in the COM byte order and the
// result codes are the HRESULT values.
#define GRIT_COM_COMPATIBLE 1
#define GRIT_EXPORT extern "C" __declspec(dllexport)
// TCharToD keeps external linkage but stays out of the DLL's export table.
#define GRIT_TCHARTOD_LINKAGE
#else
#define GRIT_COM_COMPATIBLE 0
#define GRIT_EXPORT extern "C" __attribute__((visibility("default")))
#define GRIT_TCHARTOD_LINKAGE __attribute__((visibility("default")))
#endif

typedef int32_t tresult;

#if GRIT_COM_COMPATIBLE
static constexpr tresult kResultOk = 0;  // S_OK
static constexpr tresult kResultTrue = 0;
static constexpr tresult kResultFalse = 1;  // S_FALSE
static constexpr tresult kInvalidArgument = (tresult)0x80070057;  // E_INVALIDARG
static constexpr tresult kNotImplemented = (tresult)0x80004001;   // E_NOTIMPL
static constexpr tresult kInternalError = (tresult)0x80004005;    // E_FAIL
static constexpr tresult kOutOfMemory = (tresult)0x8007000E;      // E_OUTOFMEMORY
static constexpr tresult kNoInterface = (tresult)0x80004002;      // E_NOINTERFACE
#else
static constexpr tresult kResultOk = 0;
static constexpr tresult kResultTrue = 0;
static constexpr tresult kResultFalse = 1;
static constexpr tresult kInvalidArgument = 2;
static constexpr tresult kNotImplemented = 3;
static constexpr tresult kInternalError = 4;
static constexpr tresult kOutOfMemory = 6;
static constexpr tresult kNoInterface = -1;
#endif

// An identifier is written as four 32-bit words and stored as 16 bytes.
// Elsewhere each word is stored most significant byte first. In the COM order
// the first word is little-endian, the second is stored as its upper half
// then its lower half, each little-endian, and words 3 and 4 stay big-endian.
#define GRIT_BYTE(w, shift) ((char)(((uint32_t)(w) >> (shift)) & 0xFFu))
#define GRIT_WORD_BE(w) GRIT_BYTE(w, 24), GRIT_BYTE(w, 16), GRIT_BYTE(w, 8), GRIT_BYTE(w, 0)
#if GRIT_COM_COMPATIBLE
#define GRIT_TUID(w1, w2, w3, w4)                                               \
  {GRIT_BYTE(w1, 0),  GRIT_BYTE(w1, 8), GRIT_BYTE(w1, 16), GRIT_BYTE(w1, 24), \
   GRIT_BYTE(w2, 16), GRIT_BYTE(w2, 24), GRIT_BYTE(w2, 0), GRIT_BYTE(w2, 8),  \
   GRIT_WORD_BE(w3),  GRIT_WORD_BE(w4)}
#else
#define GRIT_TUID(w1, w2, w3, w4) \
  {GRIT_WORD_BE(w1), GRIT_WORD_BE(w2), GRIT_WORD_BE(w3), GRIT_WORD_BE(w4)}
#endif

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------
typedef uint8_t TBool;
typedef int16_t int16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef int16_t CtrlNumber;
typedef uint32_t ParamID;
typedef double ParamValue;
typedef char16_t TChar;
typedef TChar String128[128];
typedef char char8;
typedef const char8 *FIDString;
typedef char TUID[16];
typedef uint64_t SpeakerArrangement;
typedef int32_t MediaType;
typedef int32_t BusDirection;
typedef int32_t BusType;
typedef int32_t IoMode;

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
enum : int32_t { kAudio = 0, kEvent = 1 };                   // MediaType
enum : int32_t { kInput = 0, kOutput = 1 };                  // BusDirection
enum : int32_t { kMain = 0, kAux = 1 };                      // BusType
enum : uint32_t { kDefaultActive = 1 };                      // BusInfo flags
enum : int32_t { kSample32 = 0, kSample64 = 1 };             // symbolic sample size
enum : int32_t { kRealtime = 0, kPrefetch = 1, kOffline = 2 };  // process mode
enum : int32_t { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };  // IoMode
enum : int32_t { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
static constexpr SpeakerArrangement kSpeakerM = (SpeakerArrangement)1 << 19;
static constexpr SpeakerArrangement kSpeakerStereo = 0x3;

enum : int32_t {  // ParameterInfo flags
  kCanAutomate = 1,
  kIsReadOnly = 2,
  kIsWrapAround = 4,
  kIsList = 8,
  kIsHidden = 16,
  kIsProgramChange = 0x8000,
  kIsBypass = 0x10000,
};
enum : int32_t { kRootUnitId = 0 };                            // ParameterInfo unitId
static constexpr int32_t kManyInstances = 0x7FFFFFFF;
enum : int32_t { kUnicode = 16 };                              // PFactoryInfo flags
enum : uint32_t { kDistributable = 1, kSimpleModeSupported = 2 };  // class flags
#define GRIT_EDITOR_VIEW_NAME "editor"

// ---------------------------------------------------------------------------
// Records (natural alignment; the layout checks at the end pin every size and
// offset)
// ---------------------------------------------------------------------------
struct PFactoryInfo {
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32 flags;
};

struct PClassInfo {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};

struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};

struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  TChar name[64];
  uint32 classFlags;
  char8 subCategories[128];
  TChar vendor[64];
  TChar version[64];
  TChar sdkVersion[64];
};

struct BusInfo {
  MediaType mediaType;
  BusDirection direction;
  int32 channelCount;
  String128 name;
  BusType busType;
  uint32 flags;
};

struct RoutingInfo {
  MediaType mediaType;
  int32 busIndex;
  int32 channel;
};

struct ParameterInfo {
  ParamID id;
  String128 title;
  String128 shortTitle;
  String128 units;
  int32 stepCount;
  ParamValue defaultNormalizedValue;
  int32 unitId;
  int32 flags;
};

struct ProcessSetup {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 maxSamplesPerBlock;
  double sampleRate;
};

struct AudioBusBuffers {
  int32 numChannels;
  uint64 silenceFlags;
  union {
    float **channelBuffers32;
    double **channelBuffers64;
  };
};

struct IParameterChanges;
struct IEventList;
struct ProcessContext;

struct ProcessData {
  int32 processMode;
  int32 symbolicSampleSize;
  int32 numSamples;
  int32 numInputs;
  int32 numOutputs;
  AudioBusBuffers *inputs;
  AudioBusBuffers *outputs;
  IParameterChanges *inputParameterChanges;
  IParameterChanges *outputParameterChanges;
  IEventList *inputEvents;
  IEventList *outputEvents;
  ProcessContext *processContext;
};

// ---------------------------------------------------------------------------
// Method tables. `self` is always the interface pointer the call came through.
// Every table repeats the slots it inherits, in order, so that the table a
// reader sees is the table in memory; the layout checks at the end of this
// header pin each slot to its index.
// ---------------------------------------------------------------------------

// FUnknown alone: what the module knows of the host context it is given.
struct FUnknownVtbl {
  // [any-thread] the object's interface for iid with one more reference, or null and kNoInterface
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);
  // [any-thread] one more reference; returns the new count
  uint32 (*addRef)(void *self);
  // [any-thread] one reference less; the last one frees the object; returns the new count
  uint32 (*release)(void *self);
};
struct FUnknown {
  const FUnknownVtbl *lpVtbl;
};

// --- implemented by the module ---------------------------------------------

// IPluginFactory3, with IPluginFactory2 and IPluginFactory before it. The
// factory is static: its counts are fixed, and it works before the entry.
struct IPluginFactory3Vtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);  // [any-thread] the factory itself, no count
  uint32 (*addRef)(void *self);                                       // [any-thread] always 1
  uint32 (*release)(void *self);                                      // [any-thread] always 1
  // IPluginFactory
  tresult (*getFactoryInfo)(void *self, PFactoryInfo *info);          // [any-thread] vendor, url, e-mail, flags
  int32 (*countClasses)(void *self);                                  // [any-thread] number of classes
  tresult (*getClassInfo)(void *self, int32 index, PClassInfo *info);  // [any-thread] one class, 8-bit texts
  // [main-thread] a new object of class cid, answering iid, with one reference for the caller
  tresult (*createInstance)(void *self, FIDString cid, FIDString iid, void **obj);
  // IPluginFactory2
  tresult (*getClassInfo2)(void *self, int32 index, PClassInfo2 *info);  // [any-thread] with flags, version
  // IPluginFactory3
  tresult (*getClassInfoUnicode)(void *self, int32 index, PClassInfoW *info);  // [any-thread] UTF-16 texts
  tresult (*setHostContext)(void *self, FUnknown *context);           // [main-thread] the host's context
};

struct IBStream;

// IComponent, with IPluginBase and FUnknown before it: the processor's
// lifecycle, buses and saved state.
struct IComponentVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);  // [any-thread]
  uint32 (*addRef)(void *self);                                       // [any-thread]
  uint32 (*release)(void *self);                                      // [any-thread]
  // IPluginBase
  tresult (*initialize)(void *self, FUnknown *context);  // [main-thread] first call; context is borrowed
  tresult (*terminate)(void *self);                      // [main-thread] last call before release
  // IComponent
  tresult (*getControllerClassId)(void *self, TUID classId);  // [main-thread] the edit controller's class
  tresult (*setIoMode)(void *self, IoMode mode);               // [main-thread] offline or realtime I/O
  int32 (*getBusCount)(void *self, MediaType type, BusDirection dir);  // [main-thread] buses of a kind
  // [main-thread] the description of one bus
  tresult (*getBusInfo)(void *self, MediaType type, BusDirection dir, int32 index, BusInfo *bus);
  // [main-thread] which output an input routes to
  tresult (*getRoutingInfo)(void *self, RoutingInfo *inInfo, RoutingInfo *outInfo);
  // [main-thread] while inactive: the host will (not) give buffers for this bus
  tresult (*activateBus)(void *self, MediaType type, BusDirection dir, int32 index, TBool state);
  tresult (*setActive)(void *self, TBool state);     // [main-thread] never during process: start or stop
  tresult (*setState)(void *self, IBStream *state);  // [main-thread] also while process runs: restore saved state
  tresult (*getState)(void *self, IBStream *state);  // [main-thread] also while process runs: write saved state
};

// IAudioProcessor: arrangement, set-up and the per-block call.
struct IAudioProcessorVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);  // [any-thread]
  uint32 (*addRef)(void *self);                                       // [any-thread]
  uint32 (*release)(void *self);                                      // [any-thread]
  // IAudioProcessor
  // [main-thread] the host offers speaker arrangements; kResultOk when they are taken
  tresult (*setBusArrangements)(void *self, SpeakerArrangement *inputs, int32 numIns,
                                SpeakerArrangement *outputs, int32 numOuts);
  // [main-thread] the arrangement of one bus
  tresult (*getBusArrangement)(void *self, BusDirection dir, int32 index, SpeakerArrangement *arr);
  tresult (*canProcessSampleSize)(void *self, int32 symbolicSampleSize);  // [main-thread] 32 or 64 bit
  uint32 (*getLatencySamples)(void *self);                      // [main-thread] delay the effect adds
  tresult (*setupProcessing)(void *self, ProcessSetup *setup);  // [main-thread] while inactive: rate, block size
  tresult (*setProcessing)(void *self, TBool state);            // [audio-thread] processing starts or stops
  tresult (*process)(void *self, ProcessData *data);            // [audio-thread] one block
  uint32 (*getTailSamples)(void *self);                         // [main-thread] samples after silence in
};

// IProcessContextRequirements: which ProcessContext fields process wants.
struct IProcessContextRequirementsVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);  // [any-thread]
  uint32 (*addRef)(void *self);                                       // [any-thread]
  uint32 (*release)(void *self);                                      // [any-thread]
  // IProcessContextRequirements
  uint32 (*getProcessContextRequirements)(void *self);  // [main-thread] a mask of wanted fields
};

struct IComponentHandler;

// IEditController, with IPluginBase and FUnknown before it: the host-side
// copy of the parameters, their descriptions and texts.
struct IEditControllerVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);  // [any-thread]
  uint32 (*addRef)(void *self);                                       // [any-thread]
  uint32 (*release)(void *self);                                      // [any-thread]
  // IPluginBase
  tresult (*initialize)(void *self, FUnknown *context);  // [main-thread] first call; context is borrowed
  tresult (*terminate)(void *self);                      // [main-thread] last call before release
  // IEditController
  tresult (*setComponentState)(void *self, IBStream *state);  // [main-thread] the processor's saved state
  tresult (*setState)(void *self, IBStream *state);           // [main-thread] the controller's own state
  tresult (*getState)(void *self, IBStream *state);           // [main-thread] the controller's own state
  int32 (*getParameterCount)(void *self);                     // [main-thread] number of parameters
  // [main-thread] the description of the parameter at an index
  tresult (*getParameterInfo)(void *self, int32 paramIndex, ParameterInfo *info);
  // [main-thread] a normalised value as text, into a String128
  tresult (*getParamStringByValue)(void *self, ParamID id, ParamValue valueNormalized,
                                   TChar *string);
  // [main-thread] a typed text as a normalised value
  tresult (*getParamValueByString)(void *self, ParamID id, TChar *string,
                                   ParamValue *valueNormalized);
  // [main-thread] normalised to plain, and back
  ParamValue (*normalizedParamToPlain)(void *self, ParamID id, ParamValue valueNormalized);
  ParamValue (*plainParamToNormalized)(void *self, ParamID id, ParamValue plainValue);
  ParamValue (*getParamNormalized)(void *self, ParamID id);                // [main-thread] stored value
  tresult (*setParamNormalized)(void *self, ParamID id, ParamValue value);  // [main-thread] store a value
  tresult (*setComponentHandler)(void *self, IComponentHandler *handler);   // [main-thread] host's handler
  void *(*createView)(void *self, FIDString name);  // [main-thread] an IPlugView*, or null for no editor
};

// IMidiMapping: which parameter a MIDI controller drives.
struct IMidiMappingVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);  // [any-thread]
  uint32 (*addRef)(void *self);                                       // [any-thread]
  uint32 (*release)(void *self);                                      // [any-thread]
  // IMidiMapping
  // [main-thread] the parameter of a controller number on a bus and channel
  tresult (*getMidiControllerAssignment)(void *self, int32 busIndex, int16 channel,
                                         CtrlNumber midiControllerNumber, ParamID *id);
};

// --- implemented by the host -----------------------------------------------
// The module calls only read and write of IBStream, the read side of the two
// parameter-change interfaces, and addRef and release of IComponentHandler.

// IBStream: the host's byte stream for saved states.
struct IBStreamVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);
  uint32 (*addRef)(void *self);
  uint32 (*release)(void *self);
  // IBStream
  // up to numBytes into buffer; *numBytesRead says how many came
  tresult (*read)(void *self, void *buffer, int32 numBytes, int32 *numBytesRead);
  // numBytes from buffer; *numBytesWritten says how many went
  tresult (*write)(void *self, void *buffer, int32 numBytes, int32 *numBytesWritten);
  tresult (*seek)(void *self, int64 pos, int32 mode, int64 *result);  // move; kIBSeek* mode
  tresult (*tell)(void *self, int64 *pos);                            // the current position
};
struct IBStream {
  const IBStreamVtbl *lpVtbl;
};

struct IParamValueQueue;

// IParameterChanges: the queues of one block, one queue per parameter.
struct IParameterChangesVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);
  uint32 (*addRef)(void *self);
  uint32 (*release)(void *self);
  // IParameterChanges
  int32 (*getParameterCount)(void *self);                          // number of queues
  IParamValueQueue *(*getParameterData)(void *self, int32 index);  // one queue, or null
  // a queue for id, made if needed (output changes only)
  IParamValueQueue *(*addParameterData)(void *self, const ParamID *id, int32 *index);
};
struct IParameterChanges {
  const IParameterChangesVtbl *lpVtbl;
};

// IParamValueQueue: the points of one parameter within a block.
struct IParamValueQueueVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);
  uint32 (*addRef)(void *self);
  uint32 (*release)(void *self);
  // IParamValueQueue
  ParamID (*getParameterId)(void *self);  // the parameter the points belong to
  int32 (*getPointCount)(void *self);     // number of points
  // one point: its sample offset in the block and its normalised value
  tresult (*getPoint)(void *self, int32 index, int32 *sampleOffset, ParamValue *value);
  // adds a point (output changes only)
  tresult (*addPoint)(void *self, int32 sampleOffset, ParamValue value, int32 *index);
};
struct IParamValueQueue {
  const IParamValueQueueVtbl *lpVtbl;
};

// IComponentHandler: the controller's channel back to the host, for edits
// and restarts. The module only holds a reference to it.
struct IComponentHandlerVtbl {
  // FUnknown
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);
  uint32 (*addRef)(void *self);
  uint32 (*release)(void *self);
  // IComponentHandler
  tresult (*beginEdit)(void *self, ParamID id);                               // a gesture starts
  tresult (*performEdit)(void *self, ParamID id, ParamValue valueNormalized);  // a new value
  tresult (*endEdit)(void *self, ParamID id);                                 // the gesture ends
  tresult (*restartComponent)(void *self, int32 flags);                       // re-read something
};
struct IComponentHandler {
  const IComponentHandlerVtbl *lpVtbl;
};

// ---------------------------------------------------------------------------
// Interface identifiers, in the platform's byte order
// ---------------------------------------------------------------------------
static const TUID Steinberg_FUnknown_iid =
    GRIT_TUID(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
static const TUID Steinberg_IPluginBase_iid =
    GRIT_TUID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
static const TUID Steinberg_IPluginFactory_iid =
    GRIT_TUID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
static const TUID Steinberg_IPluginFactory2_iid =
    GRIT_TUID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
static const TUID Steinberg_IPluginFactory3_iid =
    GRIT_TUID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
static const TUID Steinberg_Vst_IComponent_iid =
    GRIT_TUID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
static const TUID Steinberg_Vst_IAudioProcessor_iid =
    GRIT_TUID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
static const TUID Steinberg_Vst_IProcessContextRequirements_iid =
    GRIT_TUID(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
static const TUID Steinberg_Vst_IEditController_iid =
    GRIT_TUID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
static const TUID Steinberg_Vst_IMidiMapping_iid =
    GRIT_TUID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
static const TUID Steinberg_IBStream_iid =
    GRIT_TUID(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
static const TUID Steinberg_Vst_IParameterChanges_iid =
    GRIT_TUID(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
static const TUID Steinberg_Vst_IParamValueQueue_iid =
    GRIT_TUID(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
static const TUID Steinberg_Vst_IComponentHandler_iid =
    GRIT_TUID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

// Entry points a host looks up by name.
typedef FUnknown *(*GetFactoryProc)(void);
typedef bool (*ModuleEntryProc)(void *sharedLibraryHandle);
typedef bool (*ModuleExitProc)(void);
typedef void (*TCharToDProc)(const TChar *string, double *value);

// ---------------------------------------------------------------------------
// Layout checks: every record and every method slot against the sizes and
// offsets the standard's own headers give on 64-bit Windows, Linux and macOS
// (natural alignment; no platform differs). A declaration that drifts from the
// binary interface stops the build here, not in a host.
// ---------------------------------------------------------------------------
static_assert(sizeof(void *) == 8, "the module is built for 64-bit platforms only");

#define GRIT_CHECK_RECORD(T, size, align) \
  static_assert(sizeof(T) == (size) && alignof(T) == (align), #T " has the standard's size")
#define GRIT_CHECK_FIELD(T, field, offset) \
  static_assert(offsetof(T, field) == (offset), #T "::" #field " sits at the standard's offset")
// Slot n of a method table lies n pointers from its start.
#define GRIT_CHECK_SLOT(Vtbl, slot, n) \
  static_assert(offsetof(Vtbl, slot) == (n) * sizeof(void *), #Vtbl "::" #slot " is slot " #n)

GRIT_CHECK_RECORD(TUID, 16, 1);
GRIT_CHECK_RECORD(String128, 256, 2);
GRIT_CHECK_RECORD(TBool, 1, 1);
GRIT_CHECK_RECORD(ParamValue, 8, 8);
GRIT_CHECK_RECORD(SpeakerArrangement, 8, 8);

GRIT_CHECK_RECORD(PFactoryInfo, 452, 4);
GRIT_CHECK_FIELD(PFactoryInfo, vendor, 0);
GRIT_CHECK_FIELD(PFactoryInfo, url, 64);
GRIT_CHECK_FIELD(PFactoryInfo, email, 320);
GRIT_CHECK_FIELD(PFactoryInfo, flags, 448);

GRIT_CHECK_RECORD(PClassInfo, 116, 4);
GRIT_CHECK_FIELD(PClassInfo, cid, 0);
GRIT_CHECK_FIELD(PClassInfo, cardinality, 16);
GRIT_CHECK_FIELD(PClassInfo, category, 20);
GRIT_CHECK_FIELD(PClassInfo, name, 52);

GRIT_CHECK_RECORD(PClassInfo2, 440, 4);
GRIT_CHECK_FIELD(PClassInfo2, cid, 0);
GRIT_CHECK_FIELD(PClassInfo2, cardinality, 16);
GRIT_CHECK_FIELD(PClassInfo2, category, 20);
GRIT_CHECK_FIELD(PClassInfo2, name, 52);
GRIT_CHECK_FIELD(PClassInfo2, classFlags, 116);
GRIT_CHECK_FIELD(PClassInfo2, subCategories, 120);
GRIT_CHECK_FIELD(PClassInfo2, vendor, 248);
GRIT_CHECK_FIELD(PClassInfo2, version, 312);
GRIT_CHECK_FIELD(PClassInfo2, sdkVersion, 376);

GRIT_CHECK_RECORD(PClassInfoW, 696, 4);
GRIT_CHECK_FIELD(PClassInfoW, cid, 0);
GRIT_CHECK_FIELD(PClassInfoW, cardinality, 16);
GRIT_CHECK_FIELD(PClassInfoW, category, 20);
GRIT_CHECK_FIELD(PClassInfoW, name, 52);
GRIT_CHECK_FIELD(PClassInfoW, classFlags, 180);
GRIT_CHECK_FIELD(PClassInfoW, subCategories, 184);
GRIT_CHECK_FIELD(PClassInfoW, vendor, 312);
GRIT_CHECK_FIELD(PClassInfoW, version, 440);
GRIT_CHECK_FIELD(PClassInfoW, sdkVersion, 568);

GRIT_CHECK_RECORD(BusInfo, 276, 4);
GRIT_CHECK_FIELD(BusInfo, mediaType, 0);
GRIT_CHECK_FIELD(BusInfo, direction, 4);
GRIT_CHECK_FIELD(BusInfo, channelCount, 8);
GRIT_CHECK_FIELD(BusInfo, name, 12);
GRIT_CHECK_FIELD(BusInfo, busType, 268);
GRIT_CHECK_FIELD(BusInfo, flags, 272);

GRIT_CHECK_RECORD(RoutingInfo, 12, 4);
GRIT_CHECK_FIELD(RoutingInfo, mediaType, 0);
GRIT_CHECK_FIELD(RoutingInfo, busIndex, 4);
GRIT_CHECK_FIELD(RoutingInfo, channel, 8);

GRIT_CHECK_RECORD(ParameterInfo, 792, 8);
GRIT_CHECK_FIELD(ParameterInfo, id, 0);
GRIT_CHECK_FIELD(ParameterInfo, title, 4);
GRIT_CHECK_FIELD(ParameterInfo, shortTitle, 260);
GRIT_CHECK_FIELD(ParameterInfo, units, 516);
GRIT_CHECK_FIELD(ParameterInfo, stepCount, 772);
GRIT_CHECK_FIELD(ParameterInfo, defaultNormalizedValue, 776);
GRIT_CHECK_FIELD(ParameterInfo, unitId, 784);
GRIT_CHECK_FIELD(ParameterInfo, flags, 788);

GRIT_CHECK_RECORD(ProcessSetup, 24, 8);
GRIT_CHECK_FIELD(ProcessSetup, processMode, 0);
GRIT_CHECK_FIELD(ProcessSetup, symbolicSampleSize, 4);
GRIT_CHECK_FIELD(ProcessSetup, maxSamplesPerBlock, 8);
GRIT_CHECK_FIELD(ProcessSetup, sampleRate, 16);

GRIT_CHECK_RECORD(AudioBusBuffers, 24, 8);
GRIT_CHECK_FIELD(AudioBusBuffers, numChannels, 0);
GRIT_CHECK_FIELD(AudioBusBuffers, silenceFlags, 8);
GRIT_CHECK_FIELD(AudioBusBuffers, channelBuffers32, 16);
GRIT_CHECK_FIELD(AudioBusBuffers, channelBuffers64, 16);

GRIT_CHECK_RECORD(ProcessData, 80, 8);
GRIT_CHECK_FIELD(ProcessData, processMode, 0);
GRIT_CHECK_FIELD(ProcessData, symbolicSampleSize, 4);
GRIT_CHECK_FIELD(ProcessData, numSamples, 8);
GRIT_CHECK_FIELD(ProcessData, numInputs, 12);
GRIT_CHECK_FIELD(ProcessData, numOutputs, 16);
GRIT_CHECK_FIELD(ProcessData, inputs, 24);
GRIT_CHECK_FIELD(ProcessData, outputs, 32);
GRIT_CHECK_FIELD(ProcessData, inputParameterChanges, 40);
GRIT_CHECK_FIELD(ProcessData, outputParameterChanges, 48);
GRIT_CHECK_FIELD(ProcessData, inputEvents, 56);
GRIT_CHECK_FIELD(ProcessData, outputEvents, 64);
GRIT_CHECK_FIELD(ProcessData, processContext, 72);

// The three FUnknown slots open every table.
#define GRIT_CHECK_FUNKNOWN_SLOTS(Vtbl)   \
  GRIT_CHECK_SLOT(Vtbl, queryInterface, 0); \
  GRIT_CHECK_SLOT(Vtbl, addRef, 1);         \
  GRIT_CHECK_SLOT(Vtbl, release, 2)

GRIT_CHECK_FUNKNOWN_SLOTS(FUnknownVtbl);
static_assert(sizeof(FUnknownVtbl) == 3 * sizeof(void *), "FUnknown has three slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IPluginFactory3Vtbl);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, getFactoryInfo, 3);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, countClasses, 4);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, getClassInfo, 5);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, createInstance, 6);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, getClassInfo2, 7);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, getClassInfoUnicode, 8);
GRIT_CHECK_SLOT(IPluginFactory3Vtbl, setHostContext, 9);
static_assert(sizeof(IPluginFactory3Vtbl) == 10 * sizeof(void *), "IPluginFactory3 has 10 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IComponentVtbl);
GRIT_CHECK_SLOT(IComponentVtbl, initialize, 3);
GRIT_CHECK_SLOT(IComponentVtbl, terminate, 4);
GRIT_CHECK_SLOT(IComponentVtbl, getControllerClassId, 5);
GRIT_CHECK_SLOT(IComponentVtbl, setIoMode, 6);
GRIT_CHECK_SLOT(IComponentVtbl, getBusCount, 7);
GRIT_CHECK_SLOT(IComponentVtbl, getBusInfo, 8);
GRIT_CHECK_SLOT(IComponentVtbl, getRoutingInfo, 9);
GRIT_CHECK_SLOT(IComponentVtbl, activateBus, 10);
GRIT_CHECK_SLOT(IComponentVtbl, setActive, 11);
GRIT_CHECK_SLOT(IComponentVtbl, setState, 12);
GRIT_CHECK_SLOT(IComponentVtbl, getState, 13);
static_assert(sizeof(IComponentVtbl) == 14 * sizeof(void *), "IComponent has 14 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IAudioProcessorVtbl);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, setBusArrangements, 3);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, getBusArrangement, 4);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, canProcessSampleSize, 5);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, getLatencySamples, 6);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, setupProcessing, 7);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, setProcessing, 8);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, process, 9);
GRIT_CHECK_SLOT(IAudioProcessorVtbl, getTailSamples, 10);
static_assert(sizeof(IAudioProcessorVtbl) == 11 * sizeof(void *), "IAudioProcessor has 11 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IProcessContextRequirementsVtbl);
GRIT_CHECK_SLOT(IProcessContextRequirementsVtbl, getProcessContextRequirements, 3);
static_assert(sizeof(IProcessContextRequirementsVtbl) == 4 * sizeof(void *),
              "IProcessContextRequirements has 4 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IEditControllerVtbl);
GRIT_CHECK_SLOT(IEditControllerVtbl, initialize, 3);
GRIT_CHECK_SLOT(IEditControllerVtbl, terminate, 4);
GRIT_CHECK_SLOT(IEditControllerVtbl, setComponentState, 5);
GRIT_CHECK_SLOT(IEditControllerVtbl, setState, 6);
GRIT_CHECK_SLOT(IEditControllerVtbl, getState, 7);
GRIT_CHECK_SLOT(IEditControllerVtbl, getParameterCount, 8);
GRIT_CHECK_SLOT(IEditControllerVtbl, getParameterInfo, 9);
GRIT_CHECK_SLOT(IEditControllerVtbl, getParamStringByValue, 10);
GRIT_CHECK_SLOT(IEditControllerVtbl, getParamValueByString, 11);
GRIT_CHECK_SLOT(IEditControllerVtbl, normalizedParamToPlain, 12);
GRIT_CHECK_SLOT(IEditControllerVtbl, plainParamToNormalized, 13);
GRIT_CHECK_SLOT(IEditControllerVtbl, getParamNormalized, 14);
GRIT_CHECK_SLOT(IEditControllerVtbl, setParamNormalized, 15);
GRIT_CHECK_SLOT(IEditControllerVtbl, setComponentHandler, 16);
GRIT_CHECK_SLOT(IEditControllerVtbl, createView, 17);
static_assert(sizeof(IEditControllerVtbl) == 18 * sizeof(void *), "IEditController has 18 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IMidiMappingVtbl);
GRIT_CHECK_SLOT(IMidiMappingVtbl, getMidiControllerAssignment, 3);
static_assert(sizeof(IMidiMappingVtbl) == 4 * sizeof(void *), "IMidiMapping has 4 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IBStreamVtbl);
GRIT_CHECK_SLOT(IBStreamVtbl, read, 3);
GRIT_CHECK_SLOT(IBStreamVtbl, write, 4);
GRIT_CHECK_SLOT(IBStreamVtbl, seek, 5);
GRIT_CHECK_SLOT(IBStreamVtbl, tell, 6);
static_assert(sizeof(IBStreamVtbl) == 7 * sizeof(void *), "IBStream has 7 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IParameterChangesVtbl);
GRIT_CHECK_SLOT(IParameterChangesVtbl, getParameterCount, 3);
GRIT_CHECK_SLOT(IParameterChangesVtbl, getParameterData, 4);
GRIT_CHECK_SLOT(IParameterChangesVtbl, addParameterData, 5);
static_assert(sizeof(IParameterChangesVtbl) == 6 * sizeof(void *), "IParameterChanges has 6 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IParamValueQueueVtbl);
GRIT_CHECK_SLOT(IParamValueQueueVtbl, getParameterId, 3);
GRIT_CHECK_SLOT(IParamValueQueueVtbl, getPointCount, 4);
GRIT_CHECK_SLOT(IParamValueQueueVtbl, getPoint, 5);
GRIT_CHECK_SLOT(IParamValueQueueVtbl, addPoint, 6);
static_assert(sizeof(IParamValueQueueVtbl) == 7 * sizeof(void *), "IParamValueQueue has 7 slots");

GRIT_CHECK_FUNKNOWN_SLOTS(IComponentHandlerVtbl);
GRIT_CHECK_SLOT(IComponentHandlerVtbl, beginEdit, 3);
GRIT_CHECK_SLOT(IComponentHandlerVtbl, performEdit, 4);
GRIT_CHECK_SLOT(IComponentHandlerVtbl, endEdit, 5);
GRIT_CHECK_SLOT(IComponentHandlerVtbl, restartComponent, 6);
static_assert(sizeof(IComponentHandlerVtbl) == 7 * sizeof(void *), "IComponentHandler has 7 slots");

// Identifier bytes, per platform: in the COM order the first word is stored
// least significant byte first and the second as two little-endian halves,
// upper half first; elsewhere every word is most significant byte first.
// Words 3 and 4 are the same everywhere.
static constexpr TUID kTuidOrderProbe = GRIT_TUID(0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10);
#if GRIT_COM_COMPATIBLE
static_assert(kTuidOrderProbe[0] == 0x04 && kTuidOrderProbe[4] == 0x06 && kTuidOrderProbe[6] == 0x08,
              "COM order: word 1 little-endian, word 2 as two little-endian halves");
#else
static_assert(kTuidOrderProbe[0] == 0x01 && kTuidOrderProbe[4] == 0x05 && kTuidOrderProbe[6] == 0x07,
              "plain order: every word most significant byte first");
#endif
static_assert(kTuidOrderProbe[8] == 0x09 && kTuidOrderProbe[15] == 0x10,
              "words 3 and 4 are most significant byte first on every platform");

#undef GRIT_CHECK_FUNKNOWN_SLOTS
#undef GRIT_CHECK_SLOT
#undef GRIT_CHECK_FIELD
#undef GRIT_CHECK_RECORD

#endif  // GRIT_VST3_ABI_H
