// The VST 3 (3.7.9) binary interface, as far as this module speaks it.
//
// Only declarations live here: scalar types, result codes, the records that
// cross the boundary, one flat method table per interface, and the interface
// identifiers. Everything that moves is in tb_demo_grit.cpp. The host-side
// tools and tests include this header too, so both ends of every call agree.
//
// Conventions of the binary interface:
//  - An interface pointer is the address of a record whose first member points
//    to a table of functions. Every function takes that interface pointer
//    first. Each table repeats the inherited slots in order, starting with
//    queryInterface, addRef and release.
//  - References in the standard's C++ declarations (BusInfo&, ParamValue&)
//    are plain pointers here.
//  - The calling convention is the platform's default C convention on x86-64.
//
// Thread tags on the module's slots: [main] the host's interface thread,
// [audio] the host's audio thread, [any] whatever thread the host chooses.
#ifndef GRIT_VST3_ABI_H
#define GRIT_VST3_ABI_H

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
static constexpr int32_t kManyInstances = 0x7FFFFFFF;
enum : int32_t { kUnicode = 16 };                              // PFactoryInfo flags
enum : uint32_t { kDistributable = 1, kSimpleModeSupported = 2 };  // class flags
#define GRIT_EDITOR_VIEW_NAME "editor"

// ---------------------------------------------------------------------------
// Records (natural alignment; sizes and offsets are checked by a layout test)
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
// ---------------------------------------------------------------------------
#define GRIT_FUNKNOWN_SLOTS                                                 \
  tresult (*queryInterface)(void *self, const TUID iid, void **obj);       \
  uint32 (*addRef)(void *self);                                             \
  uint32 (*release)(void *self)

struct FUnknownVtbl {
  GRIT_FUNKNOWN_SLOTS;
};
struct FUnknown {
  const FUnknownVtbl *lpVtbl;
};

// --- implemented by the module ---------------------------------------------

struct IPluginFactory3Vtbl {
  GRIT_FUNKNOWN_SLOTS;
  // IPluginFactory
  tresult (*getFactoryInfo)(void *self, PFactoryInfo *info);               // [any]
  int32 (*countClasses)(void *self);                                       // [any]
  tresult (*getClassInfo)(void *self, int32 index, PClassInfo *info);      // [any]
  tresult (*createInstance)(void *self, FIDString cid, FIDString iid, void **obj);  // [main]
  // IPluginFactory2
  tresult (*getClassInfo2)(void *self, int32 index, PClassInfo2 *info);    // [any]
  // IPluginFactory3
  tresult (*getClassInfoUnicode)(void *self, int32 index, PClassInfoW *info);  // [any]
  tresult (*setHostContext)(void *self, FUnknown *context);                // [main]
};

struct IBStream;

#define GRIT_IPLUGINBASE_SLOTS                        \
  tresult (*initialize)(void *self, FUnknown *context); \
  tresult (*terminate)(void *self)

struct IComponentVtbl {
  GRIT_FUNKNOWN_SLOTS;
  GRIT_IPLUGINBASE_SLOTS;  // [main]
  tresult (*getControllerClassId)(void *self, TUID classId);              // [main]
  tresult (*setIoMode)(void *self, IoMode mode);                          // [main]
  int32 (*getBusCount)(void *self, MediaType type, BusDirection dir);     // [main]
  tresult (*getBusInfo)(void *self, MediaType type, BusDirection dir, int32 index,
                        BusInfo *bus);                                    // [main]
  tresult (*getRoutingInfo)(void *self, RoutingInfo *inInfo, RoutingInfo *outInfo);  // [main]
  tresult (*activateBus)(void *self, MediaType type, BusDirection dir, int32 index,
                         TBool state);                                    // [main]
  tresult (*setActive)(void *self, TBool state);                          // [main]
  tresult (*setState)(void *self, IBStream *state);                       // [main], while [audio] runs
  tresult (*getState)(void *self, IBStream *state);                       // [main], while [audio] runs
};

struct IAudioProcessorVtbl {
  GRIT_FUNKNOWN_SLOTS;
  tresult (*setBusArrangements)(void *self, SpeakerArrangement *inputs, int32 numIns,
                                SpeakerArrangement *outputs, int32 numOuts);  // [main]
  tresult (*getBusArrangement)(void *self, BusDirection dir, int32 index,
                               SpeakerArrangement *arr);                  // [main]
  tresult (*canProcessSampleSize)(void *self, int32 symbolicSampleSize);  // [main]
  uint32 (*getLatencySamples)(void *self);                                // [main]
  tresult (*setupProcessing)(void *self, ProcessSetup *setup);            // [main]
  tresult (*setProcessing)(void *self, TBool state);                      // [audio]
  tresult (*process)(void *self, ProcessData *data);                      // [audio]
  uint32 (*getTailSamples)(void *self);                                   // [main]
};

struct IProcessContextRequirementsVtbl {
  GRIT_FUNKNOWN_SLOTS;
  uint32 (*getProcessContextRequirements)(void *self);                    // [main]
};

struct IComponentHandler;

struct IEditControllerVtbl {
  GRIT_FUNKNOWN_SLOTS;
  GRIT_IPLUGINBASE_SLOTS;  // [main]
  tresult (*setComponentState)(void *self, IBStream *state);              // [main]
  tresult (*setState)(void *self, IBStream *state);                       // [main]
  tresult (*getState)(void *self, IBStream *state);                       // [main]
  int32 (*getParameterCount)(void *self);                                 // [main]
  tresult (*getParameterInfo)(void *self, int32 paramIndex, ParameterInfo *info);  // [main]
  tresult (*getParamStringByValue)(void *self, ParamID id, ParamValue valueNormalized,
                                   TChar *string);                        // [main]
  tresult (*getParamValueByString)(void *self, ParamID id, TChar *string,
                                   ParamValue *valueNormalized);          // [main]
  ParamValue (*normalizedParamToPlain)(void *self, ParamID id, ParamValue valueNormalized);  // [main]
  ParamValue (*plainParamToNormalized)(void *self, ParamID id, ParamValue plainValue);       // [main]
  ParamValue (*getParamNormalized)(void *self, ParamID id);               // [main]
  tresult (*setParamNormalized)(void *self, ParamID id, ParamValue value);  // [main]
  tresult (*setComponentHandler)(void *self, IComponentHandler *handler);   // [main]
  void *(*createView)(void *self, FIDString name);  // [main]; returns an IPlugView*
};

struct IMidiMappingVtbl {
  GRIT_FUNKNOWN_SLOTS;
  tresult (*getMidiControllerAssignment)(void *self, int32 busIndex, int16 channel,
                                         CtrlNumber midiControllerNumber, ParamID *id);  // [main]
};

// --- implemented by the host -----------------------------------------------

struct IBStreamVtbl {
  GRIT_FUNKNOWN_SLOTS;
  tresult (*read)(void *self, void *buffer, int32 numBytes, int32 *numBytesRead);
  tresult (*write)(void *self, void *buffer, int32 numBytes, int32 *numBytesWritten);
  tresult (*seek)(void *self, int64 pos, int32 mode, int64 *result);
  tresult (*tell)(void *self, int64 *pos);
};
struct IBStream {
  const IBStreamVtbl *lpVtbl;
};

struct IParamValueQueue;

struct IParameterChangesVtbl {
  GRIT_FUNKNOWN_SLOTS;
  int32 (*getParameterCount)(void *self);
  IParamValueQueue *(*getParameterData)(void *self, int32 index);
  IParamValueQueue *(*addParameterData)(void *self, const ParamID *id, int32 *index);
};
struct IParameterChanges {
  const IParameterChangesVtbl *lpVtbl;
};

struct IParamValueQueueVtbl {
  GRIT_FUNKNOWN_SLOTS;
  ParamID (*getParameterId)(void *self);
  int32 (*getPointCount)(void *self);
  tresult (*getPoint)(void *self, int32 index, int32 *sampleOffset, ParamValue *value);
  tresult (*addPoint)(void *self, int32 sampleOffset, ParamValue value, int32 *index);
};
struct IParamValueQueue {
  const IParamValueQueueVtbl *lpVtbl;
};

struct IComponentHandlerVtbl {
  GRIT_FUNKNOWN_SLOTS;
  tresult (*beginEdit)(void *self, ParamID id);
  tresult (*performEdit)(void *self, ParamID id, ParamValue valueNormalized);
  tresult (*endEdit)(void *self, ParamID id);
  tresult (*restartComponent)(void *self, int32 flags);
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

#endif  // GRIT_VST3_ABI_H
