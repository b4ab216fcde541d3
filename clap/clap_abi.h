// SPDX-License-Identifier: MIT
// clap_abi.h: the parts of CLAP's binary interface (version 1.2) that a mono
// audio effect with parameters and a state uses, declared by this project
// for itself: the scalar types, the records in their measured layout, the
// method tables as records of function pointers, the identifiers and
// constants. Nothing else lives here: behaviour is in clap/clap_plugin.cpp.
//
// The names are CLAP's own (clap_plugin, clap_process, CLAP_EXT_PARAMS), so
// that a reader can look each up in CLAP's documentation. Every layout is the
// same on x86-64 Linux, aarch64 Linux, macOS and Windows x64: CLAP never uses
// `long`, the one type whose size differs; the static_asserts at the end pin
// sizes and offsets. Strings are NUL-terminated UTF-8. Every function slot
// takes its own record's pointer first.
//
// Thread tags, CLAP's: [main-thread] is one fixed thread for an instance's
// life; [audio-thread] is a role (successive calls may come from different
// threads, never two at once per instance); [thread-safe] may come from any
// thread at any time.
#ifndef GRIT_CLAP_CLAP_ABI_H
#define GRIT_CLAP_CLAP_ABI_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Platform block: calling convention and export
// ---------------------------------------------------------------------------

// The C convention of each platform: __cdecl on Windows (which x64 ignores),
// nothing elsewhere.
#if defined(_WIN32) || defined(__CYGWIN__)
#define CLAP_ABI __cdecl
#define GRIT_CLAP_EXPORT __attribute__((dllexport))
#else
#define CLAP_ABI
#define GRIT_CLAP_EXPORT __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------
// Scalar types and constants
// ---------------------------------------------------------------------------

typedef uint32_t clap_id;
typedef int32_t clap_process_status;
typedef uint32_t clap_param_info_flags;

struct clap_version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};

// The version this module implements; a host accepts any major of 1 or more.
enum : uint32_t { CLAP_VERSION_MAJOR = 1, CLAP_VERSION_MINOR = 2, CLAP_VERSION_REVISION = 10 };

enum : uint32_t {
  CLAP_NAME_SIZE = 256,  // bytes of a name array, its NUL included
  CLAP_PATH_SIZE = 1024,
};
static constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;

// clap_process_status
enum : int32_t {
  CLAP_PROCESS_ERROR = 0,  // the host discards the output
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};

// ---------------------------------------------------------------------------
// Identifiers: factory, extensions, features, port types
// ---------------------------------------------------------------------------

static constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";
static constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
static constexpr char CLAP_EXT_PARAMS[] = "clap.params";
static constexpr char CLAP_EXT_STATE[] = "clap.state";
static constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
static constexpr char CLAP_EXT_TAIL[] = "clap.tail";

#define CLAP_PLUGIN_FEATURE_AUDIO_EFFECT "audio-effect"
#define CLAP_PLUGIN_FEATURE_DISTORTION "distortion"
#define CLAP_PLUGIN_FEATURE_MONO "mono"

static constexpr char CLAP_PORT_MONO[] = "mono";

// ---------------------------------------------------------------------------
// Host
// ---------------------------------------------------------------------------

struct clap_host {
  struct clap_version clap_version;
  void *host_data;  // the host's own
  const char *name;
  const char *vendor;
  const char *url;
  const char *version;
  // [thread-safe] The host side of an extension, or null.
  const void *(CLAP_ABI *get_extension)(const clap_host *host, const char *extension_id);
  // [thread-safe] Deactivate and reactivate the plug-in.
  void(CLAP_ABI *request_restart)(const clap_host *host);
  // [thread-safe] Activate and start processing.
  void(CLAP_ABI *request_process)(const clap_host *host);
  // [thread-safe] Call on_main_thread soon.
  void(CLAP_ABI *request_callback)(const clap_host *host);
};

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

static constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// Event types of the core space.
enum : uint16_t {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
};

// Event flags.
enum : uint32_t { CLAP_EVENT_IS_LIVE = 1, CLAP_EVENT_DONT_RECORD = 2 };

// The header every event starts with; `size` bytes in all, header included.
struct clap_event_header {
  uint32_t size;
  uint32_t time;  // sample offset from the start of the block
  uint16_t space_id;
  uint16_t type;  // meaning only within space_id
  uint32_t flags;
};

// CLAP_EVENT_PARAM_VALUE: a plain value, in [min_value, max_value].
struct clap_event_param_value {
  clap_event_header header;
  clap_id param_id;
  void *cookie;  // what get_info gave, or null
  int32_t note_id;  // -1 for any; likewise the three below
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double value;
};

// CLAP_EVENT_PARAM_MOD: the same record; `amount` is an offset to the value.
struct clap_event_param_mod {
  clap_event_header header;
  clap_id param_id;
  void *cookie;
  int32_t note_id;
  int16_t port_index;
  int16_t channel;
  int16_t key;
  double amount;
};

// The host's list of events for one call, sorted by time.
struct clap_input_events {
  void *ctx;  // the host's
  uint32_t(CLAP_ABI *size)(const clap_input_events *list);
  // The event at an index, owned by the host.
  const clap_event_header *(CLAP_ABI *get)(const clap_input_events *list, uint32_t index);
};

struct clap_output_events {
  void *ctx;  // the host's
  // Copies header->size bytes; false when the host could not take them.
  bool(CLAP_ABI *try_push)(const clap_output_events *list, const clap_event_header *event);
};

// ---------------------------------------------------------------------------
// Processing
// ---------------------------------------------------------------------------

struct clap_audio_buffer {
  float **data32;  // one pointer per channel; one of data32 and data64 is set
  double **data64;
  uint32_t channel_count;
  uint32_t latency;
  uint64_t constant_mask;  // a hint only: the samples are always written in full
};

struct clap_event_transport;  // never read: the effect keeps no time

struct clap_process {
  int64_t steady_time;  // -1 when unknown
  uint32_t frames_count;
  const clap_event_transport *transport;
  const clap_audio_buffer *audio_inputs;  // one per input port, read-only
  clap_audio_buffer *audio_outputs;       // one per output port
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events *in_events;
  const clap_output_events *out_events;
};

// ---------------------------------------------------------------------------
// The plug-in, its descriptor, the factory and the entry
// ---------------------------------------------------------------------------

struct clap_plugin_descriptor {
  struct clap_version clap_version;
  const char *id;  // reverse-domain form
  const char *name;
  const char *vendor;
  const char *url;
  const char *manual_url;
  const char *support_url;
  const char *version;
  const char *description;
  const char *const *features;  // ended by a null pointer
};

struct clap_plugin {
  const clap_plugin_descriptor *desc;
  void *plugin_data;  // the plug-in's own; the host never touches it
  // [main-thread] After create_plugin; false: the host destroys it.
  bool(CLAP_ABI *init)(const clap_plugin *plugin);
  // [main-thread & !active]
  void(CLAP_ABI *destroy)(const clap_plugin *plugin);
  // [main-thread & !active] The sample rate and the bounds of every frames_count.
  bool(CLAP_ABI *activate)(const clap_plugin *plugin, double sample_rate,
                           uint32_t min_frames_count, uint32_t max_frames_count);
  // [main-thread & active]
  void(CLAP_ABI *deactivate)(const clap_plugin *plugin);
  // [audio-thread & active & !processing]
  bool(CLAP_ABI *start_processing)(const clap_plugin *plugin);
  // [audio-thread & active & processing]
  void(CLAP_ABI *stop_processing)(const clap_plugin *plugin);
  // [audio-thread & active] Clears the signal state, keeps the parameter values.
  void(CLAP_ABI *reset)(const clap_plugin *plugin);
  // [audio-thread & active & processing]
  clap_process_status(CLAP_ABI *process)(const clap_plugin *plugin, const clap_process *process);
  // [thread-safe] The plug-in side of an extension, or null.
  const void *(CLAP_ABI *get_extension)(const clap_plugin *plugin, const char *id);
  // [main-thread] After host->request_callback.
  void(CLAP_ABI *on_main_thread)(const clap_plugin *plugin);
};

struct clap_plugin_factory {
  // [thread-safe]
  uint32_t(CLAP_ABI *get_plugin_count)(const clap_plugin_factory *factory);
  // [thread-safe] Null for an index out of range.
  const clap_plugin_descriptor *(CLAP_ABI *get_plugin_descriptor)(
      const clap_plugin_factory *factory, uint32_t index);
  // [thread-safe] A new instance, or null for an id that is not the factory's.
  const clap_plugin *(CLAP_ABI *create_plugin)(const clap_plugin_factory *factory,
                                               const clap_host *host, const char *plugin_id);
};

// The one exported object, `clap_entry` (data, not a function).
struct clap_plugin_entry {
  struct clap_version clap_version;
  // Never alongside any other call into the module; may be called again
  // before deinit.
  bool(CLAP_ABI *init)(const char *plugin_path);
  void(CLAP_ABI *deinit)(void);
  // [thread-safe] Null for a factory id the module does not have.
  const void *(CLAP_ABI *get_factory)(const char *factory_id);
};

// ---------------------------------------------------------------------------
// Extensions
// ---------------------------------------------------------------------------

// clap.audio-ports
enum : uint32_t {
  CLAP_AUDIO_PORT_IS_MAIN = 1,
  CLAP_AUDIO_PORT_SUPPORTS_64BITS = 2,
  CLAP_AUDIO_PORT_PREFERS_64BITS = 4,
  CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 8,
};

struct clap_audio_port_info {
  clap_id id;  // input and output ids may coincide
  char name[CLAP_NAME_SIZE];
  uint32_t flags;
  uint32_t channel_count;
  const char *port_type;   // "mono", "stereo", or null
  clap_id in_place_pair;   // the port on the other side that may share buffers
};

struct clap_plugin_audio_ports {
  // [main-thread]
  uint32_t(CLAP_ABI *count)(const clap_plugin *plugin, bool is_input);
  // [main-thread] False for an index out of range.
  bool(CLAP_ABI *get)(const clap_plugin *plugin, uint32_t index, bool is_input,
                      clap_audio_port_info *info);
};

// clap.params
enum : uint32_t {
  CLAP_PARAM_IS_STEPPED = 1u << 0,  // whole values only
  CLAP_PARAM_IS_PERIODIC = 1u << 1,
  CLAP_PARAM_IS_HIDDEN = 1u << 2,
  CLAP_PARAM_IS_READONLY = 1u << 3,
  CLAP_PARAM_IS_BYPASS = 1u << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
  CLAP_PARAM_IS_MODULATABLE = 1u << 10,
  CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
  CLAP_PARAM_IS_ENUM = 1u << 16,
};

struct clap_param_info {
  clap_id id;  // stable forever: automation is saved under it
  clap_param_info_flags flags;
  void *cookie;  // returned in events, or null
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];  // '/'-separated group path; "" for none
  double min_value;
  double max_value;
  double default_value;
};

struct clap_plugin_params {
  // [main-thread]
  uint32_t(CLAP_ABI *count)(const clap_plugin *plugin);
  // [main-thread] By position.
  bool(CLAP_ABI *get_info)(const clap_plugin *plugin, uint32_t param_index,
                           clap_param_info *param_info);
  // [main-thread] The applied value.
  bool(CLAP_ABI *get_value)(const clap_plugin *plugin, clap_id param_id, double *out_value);
  // [main-thread] NUL-terminated within out_buffer_capacity bytes.
  bool(CLAP_ABI *value_to_text)(const clap_plugin *plugin, clap_id param_id, double value,
                                char *out_buffer, uint32_t out_buffer_capacity);
  // [main-thread]
  bool(CLAP_ABI *text_to_value)(const clap_plugin *plugin, clap_id param_id,
                                const char *param_value_text, double *out_value);
  // [active ? audio-thread : main-thread] Events outside process; never
  // alongside it.
  void(CLAP_ABI *flush)(const clap_plugin *plugin, const clap_input_events *in,
                        const clap_output_events *out);
};

// clap.state
struct clap_istream {
  void *ctx;  // the host's
  // Bytes read (possibly fewer than asked), 0 at the end, -1 on error.
  int64_t(CLAP_ABI *read)(const clap_istream *stream, void *buffer, uint64_t size);
};

struct clap_ostream {
  void *ctx;  // the host's
  // Bytes written (possibly fewer than asked), -1 on error.
  int64_t(CLAP_ABI *write)(const clap_ostream *stream, const void *buffer, uint64_t size);
};

struct clap_plugin_state {
  // [main-thread] True when the whole state was written.
  bool(CLAP_ABI *save)(const clap_plugin *plugin, const clap_ostream *stream);
  // [main-thread] True when the whole state was read.
  bool(CLAP_ABI *load)(const clap_plugin *plugin, const clap_istream *stream);
};

// clap.latency
struct clap_plugin_latency {
  // [main-thread & (being-activated | active)] Samples.
  uint32_t(CLAP_ABI *get)(const clap_plugin *plugin);
};

// clap.tail
struct clap_plugin_tail {
  // [main-thread, audio-thread] Samples; INT32_MAX or more is infinite.
  uint32_t(CLAP_ABI *get)(const clap_plugin *plugin);
};

// ---------------------------------------------------------------------------
// Layouts, as measured on every platform the module is built for
// ---------------------------------------------------------------------------

static_assert(sizeof(bool) == 1, "CLAP's bool is one byte");
static_assert(sizeof(void *) == 8, "the layouts below are the 64-bit ones");
static_assert(sizeof(clap_version) == 12 && alignof(clap_version) == 4, "clap_version");
static_assert(sizeof(clap_plugin_entry) == 40 && offsetof(clap_plugin_entry, init) == 16 &&
                  offsetof(clap_plugin_entry, get_factory) == 32,
              "clap_plugin_entry");
static_assert(sizeof(clap_plugin_factory) == 24, "clap_plugin_factory");
static_assert(sizeof(clap_plugin_descriptor) == 88 && offsetof(clap_plugin_descriptor, id) == 16 &&
                  offsetof(clap_plugin_descriptor, features) == 80,
              "clap_plugin_descriptor");
static_assert(sizeof(clap_plugin) == 96 && offsetof(clap_plugin, init) == 16 &&
                  offsetof(clap_plugin, process) == 72 && offsetof(clap_plugin, on_main_thread) == 88,
              "clap_plugin");
static_assert(sizeof(clap_host) == 88 && offsetof(clap_host, host_data) == 16 &&
                  offsetof(clap_host, get_extension) == 56 &&
                  offsetof(clap_host, request_callback) == 80,
              "clap_host");
static_assert(sizeof(clap_process) == 64 && offsetof(clap_process, transport) == 16 &&
                  offsetof(clap_process, audio_inputs_count) == 40 &&
                  offsetof(clap_process, in_events) == 48 && offsetof(clap_process, out_events) == 56,
              "clap_process");
static_assert(sizeof(clap_audio_buffer) == 32 && offsetof(clap_audio_buffer, channel_count) == 16 &&
                  offsetof(clap_audio_buffer, constant_mask) == 24,
              "clap_audio_buffer");
static_assert(sizeof(clap_input_events) == 24 && sizeof(clap_output_events) == 16, "event lists");
static_assert(sizeof(clap_event_header) == 16 && alignof(clap_event_header) == 4 &&
                  offsetof(clap_event_header, space_id) == 8 &&
                  offsetof(clap_event_header, flags) == 12,
              "clap_event_header");
static_assert(sizeof(clap_event_param_value) == 56 &&
                  offsetof(clap_event_param_value, param_id) == 16 &&
                  offsetof(clap_event_param_value, cookie) == 24 &&
                  offsetof(clap_event_param_value, note_id) == 32 &&
                  offsetof(clap_event_param_value, key) == 40 &&
                  offsetof(clap_event_param_value, value) == 48,
              "clap_event_param_value");
static_assert(sizeof(clap_event_param_mod) == 56 && offsetof(clap_event_param_mod, amount) == 48,
              "clap_event_param_mod");
static_assert(sizeof(clap_audio_port_info) == 288 && offsetof(clap_audio_port_info, flags) == 260 &&
                  offsetof(clap_audio_port_info, port_type) == 272 &&
                  offsetof(clap_audio_port_info, in_place_pair) == 280,
              "clap_audio_port_info");
static_assert(sizeof(clap_plugin_audio_ports) == 16, "clap_plugin_audio_ports");
static_assert(sizeof(clap_param_info) == 1320 && offsetof(clap_param_info, name) == 16 &&
                  offsetof(clap_param_info, module) == 272 &&
                  offsetof(clap_param_info, min_value) == 1296 &&
                  offsetof(clap_param_info, default_value) == 1312,
              "clap_param_info");
static_assert(sizeof(clap_plugin_params) == 48 && offsetof(clap_plugin_params, flush) == 40,
              "clap_plugin_params");
static_assert(sizeof(clap_istream) == 16 && sizeof(clap_ostream) == 16, "streams");
static_assert(sizeof(clap_plugin_state) == 16 && sizeof(clap_plugin_latency) == 8 &&
                  sizeof(clap_plugin_tail) == 8,
              "clap_plugin_state, clap_plugin_latency, clap_plugin_tail");

#endif  // GRIT_CLAP_CLAP_ABI_H
