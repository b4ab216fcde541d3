// SPDX-License-Identifier: MIT
// tb_demo_grit as a CLAP plug-in, in one unit: the binding of the core
// (core/plugin_core.h) to CLAP's C interface (clap/clap_abi.h, the module's
// own declarations).
//
// The unit reads top-down:
//   1. parameters as CLAP speaks of them: the info records, the value domain
//   2. the instance record `clapPlugin` and its lifecycle
//   3. processing: the block split at every parameter event
//   4. the extensions: audio-ports, params, state, latency, tail
//   5. the method tables
//   6. the descriptor, the factory and the entry `clap_entry`
//
// Parameter values. CLAP has no normalised domain: events, get_value and the
// texts all carry one value per parameter, and hosts draw and automate it
// linearly between min_value and max_value. "Sample rate ratio" is
// exponential in percent, so a linear 1..100 % lane would spend almost all of
// its travel above 10 %; it is carried as the VST 3 module's normalised 0..1
// value instead, which a host then moves exactly as a VST 3 host moves it,
// and its texts are the module's percent texts. The whole-number and linear
// rows carry their plain values (1..16 bits stepped, 0..1 gate). Every value
// reaches the core as the VST 3 module's would (same mapping, same
// constraint), so that the same automation gives the same bits.
//
// Sample-accurate automation: process splits its block at every parameter
// event's time and applies the event there, so the output equals the VST 3
// module run with block boundaries at those times, bit for bit.
//
// The unit calls the C library's heap and memory functions and nothing else
// of any library: no C++ runtime, no exceptions, no static constructors; only
// clap_entry has external linkage.

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "clap/clap_abi.h"
#include "core/parameter_text.h"
#include "core/parameters.h"
#include "core/plugin_core.h"
#include "core/state.h"
#include "grit_product.h"

// ===========================================================================
// 1. Parameters as CLAP speaks of them
// ===========================================================================

// Two NUL-terminated texts are the same. The module's own, as every import
// must exist in each platform's C library (macOS: macho/README.md).
static bool clapSameText(const char *a, const char *b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Copies a UTF-8 text into `out` of `capacity` bytes (at least 1),
// NUL-terminated, cut before a whole character when it does not fit (never
// inside one: a host may show the name as it is).
static void clapTextCopy(const char *text, char *out, size_t capacity) {
  size_t n = strlen(text);
  if (n + 1 > capacity) {
    n = capacity - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;  // a continuation byte
  }
  memcpy(out, text, n);
  out[n] = 0;
}

// --- the parameter facts: the core's table is read here and nowhere else ---

// Whether a row's CLAP value is the VST 3 normalised value (an exponential
// row) rather than its plain value. The one place that choice is made.
static bool clapValueIsNormalized(uint32_t row) { return parameterRowIsExponential(row); }

// The info record of a row: the core's table as CLAP states it (name, kind,
// range and default in the row's CLAP values).
static void clapParamInfoFill(uint32_t row, clap_param_info *info) {
  const ParameterRow *data = &parameterRows[row];
  memset(info, 0, sizeof *info);
  info->id = data->id;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  if (parameterRowIsStepped(row)) info->flags |= CLAP_PARAM_IS_STEPPED;
  info->cookie = nullptr;
  clapTextCopy(data->title, info->name, sizeof info->name);
  info->module[0] = 0;
  if (clapValueIsNormalized(row)) {
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = parameterDefaultNormalized(row);
  } else {
    info->min_value = data->min;
    info->max_value = data->max;
    info->default_value = data->def;
  }
}

// The unit a value text ends with (" %"), in UTF-8; "" for a row without one.
static void clapUnitSuffix(uint32_t row, char *out, size_t capacity) {
  const char *units = parameterRows[row].units;
  if (!units[0]) {
    out[0] = 0;
    return;
  }
  out[0] = ' ';
  clapTextCopy(units, out + 1, capacity - 1);
}

// --- values ------------------------------------------------------------------

// A CLAP value of a row as the plain value the VST 3 module maps it to, and
// back. Neither constrains.
static double clapPlainFromValue(uint32_t row, double value) {
  return clapValueIsNormalized(row) ? parameterNormalizedToPlain(row, value) : value;
}
static double clapValueFromPlain(uint32_t row, double plain) {
  return clapValueIsNormalized(row) ? parameterPlainToNormalized(row, plain) : plain;
}

// ===========================================================================
// 2. The instance
// ===========================================================================

// One instance. `plugin` is what the host holds; its plugin_data points back
// at this record.
//
// Threads: the stages inside `core` are written by activate and flush while
// inactive [main-thread] and by reset, process and flush while active
// [audio-thread], never by two at once. The core's parameterValues are
// shared with get_value and the state calls [main-thread], which a host may
// run while process runs: a state load stores the values (atomic stores) and
// bumps stateSerial, and the thread that runs the stages drives them from the
// values when it sees a serial it has not applied (clapPluginApplyLoadedState).
struct clapPlugin {
  clap_plugin plugin;
  pluginCore core;
  const clap_host *host;  // borrowed; never called
  uint32_t stateSerial;   // bumped by every load, read with acquire
  uint32_t appliedStateSerial;
  bool active;            // between activate and deactivate [main-thread]
};

static clapPlugin *clapPluginFrom(const clap_plugin *plugin) {
  return (clapPlugin *)plugin->plugin_data;
}

// [audio-thread], or [main-thread] while inactive.
static void clapPluginApplyLoadedState(clapPlugin *p) {
  const uint32_t serial = __atomic_load_n(&p->stateSerial, __ATOMIC_ACQUIRE);
  if (serial == p->appliedStateSerial) return;
  p->appliedStateSerial = serial;
  pluginDriveStages(&p->core);
}

// [main-thread] Nothing to set up beyond creation.
static bool clapPluginInit(const clap_plugin *) { return true; }

// [main-thread & !active]
static void clapPluginDestroy(const clap_plugin *plugin) { free(clapPluginFrom(plugin)); }

// [main-thread & !active] The reduction is a fraction of whatever rate the
// host runs at, so the rate is only checked for sense (a positive, finite
// number); the bounds are checked and not kept, since the core takes any
// count (the stages need no buffer). A second activate is refused.
static bool clapPluginActivate(const clap_plugin *plugin, double sampleRate,
                               uint32_t minFrames, uint32_t maxFrames) {
  clapPlugin *p = clapPluginFrom(plugin);
  if (p->active) return false;
  if (!(sampleRate > 0.0 && sampleRate < HUGE_VAL) || maxFrames == 0 || minFrames > maxFrames)
    return false;
  clapPluginApplyLoadedState(p);
  pluginCoreActivate(&p->core);
  p->active = true;
  return true;
}

// [main-thread & active]
static void clapPluginDeactivate(const clap_plugin *plugin) {
  clapPluginFrom(plugin)->active = false;
}

// [audio-thread & active] Nothing to start or stop: the stages run on from
// where they are, and process gives the same output whether the host called
// these or not.
static bool clapPluginStartProcessing(const clap_plugin *) { return true; }
static void clapPluginStopProcessing(const clap_plugin *) {}

// [audio-thread & active] What VST 3's setActive(true) does to the stages:
// no held sample, no walker, the quantiser's grid made again; the values stay.
static void clapPluginReset(const clap_plugin *plugin) {
  clapPlugin *p = clapPluginFrom(plugin);
  clapPluginApplyLoadedState(p);
  pluginCoreActivate(&p->core);
}

// [main-thread] Never requested.
static void clapPluginOnMainThread(const clap_plugin *) {}

// ===========================================================================
// 3. Processing
// ===========================================================================

// A parameter event of ours, or null for anything else: another space,
// another type, a record shorter than a value event, an id not in the table.
static const clap_event_param_value *clapParamEvent(const clap_event_header *event,
                                                    uint32_t *row) {
  if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return nullptr;
  if (event->type != CLAP_EVENT_PARAM_VALUE) return nullptr;
  if (event->size < sizeof(clap_event_param_value)) return nullptr;
  const clap_event_param_value *value = (const clap_event_param_value *)event;
  if (!parameterIndexFromId(value->param_id, row)) return nullptr;
  return value;
}

// Applies one event, if it is one of ours, as a VST 3 point of the same value
// reaches the core (pluginApplyPlain: mapped, constrained, set when changed).
static void clapPluginApplyEvent(clapPlugin *p, const clap_event_header *event) {
  uint32_t row;
  const clap_event_param_value *value = clapParamEvent(event, &row);
  if (value) pluginApplyPlain(&p->core, row, clapPlainFromValue(row, value->value));
}

static uint32_t clapEventCount(const clap_input_events *events) {
  return events && events->size ? events->size(events) : 0;
}
static const clap_event_header *clapEventAt(const clap_input_events *events, uint32_t index) {
  return events->get ? events->get(events, index) : nullptr;
}

// The mono channel of the first buffer of a list, or null when the host gave
// none (no buffer, no 32-bit channels, a null channel).
static float *clapMonoChannel(const clap_audio_buffer *buffers, uint32_t count) {
  if (!buffers || count == 0 || !buffers[0].data32 || buffers[0].channel_count == 0)
    return nullptr;
  return buffers[0].data32[0];
}

// Zeroes n samples of every output channel the host gave, except `keep`.
static void clapZeroOutputs(const clap_process *process, uint32_t n, const float *keep) {
  if (!process->audio_outputs) return;
  for (uint32_t b = 0; b < process->audio_outputs_count; ++b) {
    float **channels = process->audio_outputs[b].data32;
    if (!channels) continue;
    for (uint32_t c = 0; c < process->audio_outputs[b].channel_count; ++c)
      if (channels[c] && channels[c] != keep) memset(channels[c], 0, (size_t)n * sizeof(float));
  }
}

// The core takes int32 counts; a longer run goes in pieces, which continue
// the stages exactly as one call would.
enum : uint32_t { kClapMaxPiece = 1u << 30 };

static void clapPluginRun(clapPlugin *p, const float *in, float *out, uint32_t from,
                          uint32_t to) {
  while (from < to) {
    const uint32_t piece = to - from < kClapMaxPiece ? to - from : kClapMaxPiece;
    pluginCoreProcess(&p->core, in + from, out + from, (int32_t)piece);
    from += piece;
  }
}

// [audio-thread & active & processing] One block. The frames up to each
// parameter event run at the values before it; the event applies at its
// time. Events arrive sorted; one that lies before the frames already run
// applies where the run stands, and one at or past the block's end after the
// last frame (where the next block starts). The whole block, the events'
// mapping included, runs in the block's floating-point mode, as in the VST 3
// module. A host that gives no output channel gets
// CLAP_PROCESS_ERROR, its events still applied; one that gives no input
// channel gets silence.
static clap_process_status clapPluginProcess(const clap_plugin *plugin,
                                             const clap_process *process) {
  clapPlugin *p = clapPluginFrom(plugin);
  if (!process) return CLAP_PROCESS_ERROR;
  const FpControlWord savedFpMode = pluginBlockEnter();
  clapPluginApplyLoadedState(p);

  const uint32_t n = process->frames_count;
  const float *in = clapMonoChannel(process->audio_inputs, process->audio_inputs_count);
  float *out = clapMonoChannel(process->audio_outputs, process->audio_outputs_count);
  const bool audio = in && out;
  const uint32_t eventCount = clapEventCount(process->in_events);

  uint32_t done = 0;
  for (uint32_t e = 0; e < eventCount; ++e) {
    const clap_event_header *event = clapEventAt(process->in_events, e);
    uint32_t row;
    if (!clapParamEvent(event, &row)) continue;
    const uint32_t at = event->time < n ? event->time : n;
    if (audio && at > done) {
      clapPluginRun(p, in, out, done, at);
      done = at;
    }
    clapPluginApplyEvent(p, event);
  }

  clap_process_status status = CLAP_PROCESS_CONTINUE;
  if (audio) {
    if (n > done) clapPluginRun(p, in, out, done, n);
    if (n == 0) pluginCoreBlockWithoutAudio(&p->core);
    // Channels beyond the mono one get silence rather than what they held.
    clapZeroOutputs(process, n, out);
  } else {
    pluginCoreBlockWithoutAudio(&p->core);
    clapZeroOutputs(process, n, nullptr);
    if (!out) status = CLAP_PROCESS_ERROR;
  }
  pluginBlockLeave(savedFpMode);
  return status;
}

// ===========================================================================
// 4. Extensions
// ===========================================================================

// --- audio-ports: one mono input, one mono output, an in-place pair ---------

// [main-thread]
static uint32_t clapAudioPortsCount(const clap_plugin *, bool) { return 1; }

// [main-thread] Both ports have id 0, each the other's in-place pair.
static bool clapAudioPortsGet(const clap_plugin *, uint32_t index, bool isInput,
                              clap_audio_port_info *info) {
  if (index != 0 || !info) return false;
  memset(info, 0, sizeof *info);
  info->id = 0;
  static const char inputName[] = GRIT_INPUT_NAME, outputName[] = GRIT_OUTPUT_NAME;
  memcpy(info->name, isInput ? inputName : outputName, isInput ? sizeof inputName : sizeof outputName);
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 1;
  info->port_type = CLAP_PORT_MONO;
  info->in_place_pair = 0;
  return true;
}

// --- params -----------------------------------------------------------------

// [main-thread]
static uint32_t clapParamsCount(const clap_plugin *) { return kParameterCount; }

// [main-thread]
static bool clapParamsGetInfo(const clap_plugin *, uint32_t index, clap_param_info *info) {
  if (index >= kParameterCount || !info) return false;
  clapParamInfoFill(index, info);
  return true;
}

// [main-thread] The value the stages run at, or are about to (a loaded
// state, a flushed event).
static bool clapParamsGetValue(const clap_plugin *plugin, clap_id id, double *value) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row) || !value) return false;
  const float plain = pluginValueLoad(&clapPluginFrom(plugin)->core.parameterValues[row]);
  *value = clapValueFromPlain(row, (double)plain);
  return true;
}

// [main-thread] The VST 3 controller's text of the same value (the mapped
// value, not the constrained one; two decimals, truncated), then the row's
// unit: "34.99 %". False when the text does not fit the host's buffer.
static bool clapParamsValueToText(const clap_plugin *, clap_id id, double value, char *buffer,
                                  uint32_t capacity) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row) || !buffer || capacity == 0) return false;
  char text[kValueTextUnits];
  parameterTextFromPlain(clapPlainFromValue(row, value), text);
  char unit[16];
  clapUnitSuffix(row, unit, sizeof unit);
  const size_t textBytes = strlen(text), unitBytes = strlen(unit);
  if (textBytes + unitBytes + 1 > capacity) return false;
  memcpy(buffer, text, textBytes);
  memcpy(buffer + textBytes, unit, unitBytes + 1);
  return true;
}

// [main-thread] What the VST 3 controller reads from the same text
// ("[-]digits[.digits]", whatever follows; no text is refused), and then
// what its setParamNormalized keeps: so a typed value lands on the same
// stored value in both formats. A plain row answers the constrained plain
// value; the normalised row answers the controller's normalised value, held
// to 0..1 (a NaN, from a negative reading, to the default's), which maps to
// the same constrained value.
static bool clapParamsTextToValue(const clap_plugin *, clap_id id, const char *text,
                                  double *value) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row) || !value) return false;
  const double normalized = parameterPlainToNormalized(row, parameterTextToPlain(text));
  if (clapValueIsNormalized(row)) {
    clap_param_info info;
    clapParamInfoFill(row, &info);
    if (normalized != normalized)
      *value = info.default_value;
    else
      *value = normalized < info.min_value   ? info.min_value
               : normalized > info.max_value ? info.max_value
                                             : normalized;
  } else {
    *value = parameterConstrainPlain(row, parameterNormalizedToPlain(row, normalized));
  }
  return true;
}

// [active ? audio-thread : main-thread] Events outside process: applied in
// list order, in the block's floating-point mode, as a VST 3 block of no
// samples applies its points.
static void clapParamsFlush(const clap_plugin *plugin, const clap_input_events *in,
                            const clap_output_events *) {
  clapPlugin *p = clapPluginFrom(plugin);
  const FpControlWord savedFpMode = pluginBlockEnter();
  clapPluginApplyLoadedState(p);
  const uint32_t count = clapEventCount(in);
  for (uint32_t e = 0; e < count; ++e) clapPluginApplyEvent(p, clapEventAt(in, e));
  pluginBlockLeave(savedFpMode);
}

// --- state: the VST 3 component state's 12 bytes (core/state.h) -------------

// [main-thread] One entry per row, written until the stream has
// taken them all. False at a write that fails or takes nothing.
static bool clapStateSave(const clap_plugin *plugin, const clap_ostream *stream) {
  if (!stream || !stream->write) return false;
  clapPlugin *p = clapPluginFrom(plugin);
  uint8_t bytes[kStateBytes];
  uint32_t size = 0;
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    const float entry = pluginValueLoad(&p->core.parameterValues[i]);
    memcpy(bytes + size, &entry, kStateEntryBytes);
    size += kStateEntryBytes;
  }
  for (uint32_t done = 0; done < size;) {
    const int64_t wrote = stream->write(stream, bytes + done, size - done);
    if (wrote <= 0 || (uint64_t)wrote > size - done) return false;
    done += (uint32_t)wrote;
  }
  return true;
}

// [main-thread] Reads until the 12 bytes are in, the stream ends or fails;
// never asks for more than the state's size, so a longer stream is read for
// its first 12 bytes. As the VST 3 module does: the whole entries read are
// applied (widened, constrained), and anything short of 12 bytes answers
// false.
static bool clapStateLoad(const clap_plugin *plugin, const clap_istream *stream) {
  if (!stream || !stream->read) return false;
  clapPlugin *p = clapPluginFrom(plugin);
  uint8_t bytes[kStateBytes];
  uint32_t got = 0;
  bool failed = false;
  while (got < kStateBytes) {
    const int64_t read = stream->read(stream, bytes + got, kStateBytes - got);
    if (read == 0) break;
    if (read < 0 || (uint64_t)read > kStateBytes - got) {
      failed = true;
      break;
    }
    got += (uint32_t)read;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    if (at + kStateEntryBytes > got) break;
    float entry;
    memcpy(&entry, bytes + at, kStateEntryBytes);
    at += kStateEntryBytes;
    pluginValueStore(&p->core.parameterValues[i], (float)stateEntryToPlain(i, entry));
  }
  __atomic_add_fetch(&p->stateSerial, 1, __ATOMIC_RELEASE);
  return !failed && got == kStateBytes;
}

// --- latency and tail: none --------------------------------------------------

// [main-thread & (being-activated | active)]
static uint32_t clapLatencyGet(const clap_plugin *) { return 0; }
// [main-thread, audio-thread]
static uint32_t clapTailGet(const clap_plugin *) { return 0; }

// ===========================================================================
// 5. Method tables
// ===========================================================================

static const clap_plugin_audio_ports clapAudioPorts = {
    .count = clapAudioPortsCount,
    .get = clapAudioPortsGet,
};

static const clap_plugin_params clapParams = {
    .count = clapParamsCount,
    .get_info = clapParamsGetInfo,
    .get_value = clapParamsGetValue,
    .value_to_text = clapParamsValueToText,
    .text_to_value = clapParamsTextToValue,
    .flush = clapParamsFlush,
};

static const clap_plugin_state clapState = {
    .save = clapStateSave,
    .load = clapStateLoad,
};

static const clap_plugin_latency clapLatency = {
    .get = clapLatencyGet,
};

static const clap_plugin_tail clapTail = {
    .get = clapTailGet,
};

// [thread-safe] The five extensions; null for any other id.
static const void *clapPluginGetExtension(const clap_plugin *, const char *id) {
  if (!id) return nullptr;
  if (clapSameText(id, CLAP_EXT_AUDIO_PORTS)) return &clapAudioPorts;
  if (clapSameText(id, CLAP_EXT_PARAMS)) return &clapParams;
  if (clapSameText(id, CLAP_EXT_STATE)) return &clapState;
  if (clapSameText(id, CLAP_EXT_LATENCY)) return &clapLatency;
  if (clapSameText(id, CLAP_EXT_TAIL)) return &clapTail;
  return nullptr;
}

// ===========================================================================
// 6. Descriptor, factory, entry
// ===========================================================================

// The product's facts come from cmake/GritProduct.cmake (grit_product.h).
static const char *const clapFeatures[] = {
    CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
    CLAP_PLUGIN_FEATURE_DISTORTION,
    CLAP_PLUGIN_FEATURE_MONO,
    nullptr,
};

static const clap_plugin_descriptor clapDescriptor = {
    .clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
    .id = GRIT_CLAP_ID,
    .name = GRIT_PRODUCT_NAME,
    .vendor = GRIT_VENDOR,
    .url = GRIT_VENDOR_URL,
    .manual_url = "",
    .support_url = "mailto:" GRIT_VENDOR_EMAIL,
    .version = GRIT_VERSION,
    .description = "A mono bit crusher: a lower sample rate by sample-and-hold, a gate, "
                   "and fewer bits",
    .features = clapFeatures,
};

// [thread-safe]
static uint32_t clapFactoryGetPluginCount(const clap_plugin_factory *) { return 1; }

// [thread-safe]
static const clap_plugin_descriptor *clapFactoryGetPluginDescriptor(const clap_plugin_factory *,
                                                                    uint32_t index) {
  return index == 0 ? &clapDescriptor : nullptr;
}

// The methods of every instance; creation copies them into the instance's
// own clap_plugin and points plugin_data at the instance.
static const clap_plugin clapPluginMethods = {
    .desc = &clapDescriptor,
    .plugin_data = nullptr,
    .init = clapPluginInit,
    .destroy = clapPluginDestroy,
    .activate = clapPluginActivate,
    .deactivate = clapPluginDeactivate,
    .start_processing = clapPluginStartProcessing,
    .stop_processing = clapPluginStopProcessing,
    .reset = clapPluginReset,
    .process = clapPluginProcess,
    .get_extension = clapPluginGetExtension,
    .on_main_thread = clapPluginOnMainThread,
};

// [thread-safe] A new, inactive instance at the defaults; null for another
// id, a missing host, or no memory. The host is not called.
static const clap_plugin *clapFactoryCreatePlugin(const clap_plugin_factory *,
                                                  const clap_host *host, const char *pluginId) {
  if (!host || !pluginId || !clapSameText(pluginId, clapDescriptor.id)) return nullptr;
  clapPlugin *p = (clapPlugin *)malloc(sizeof(clapPlugin));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->plugin = clapPluginMethods;
  p->plugin.plugin_data = p;
  p->host = host;
  pluginCoreReset(&p->core);
  // As a fresh activation leaves the stages, so that nothing in them is
  // undefined before the first activate.
  pluginCoreActivate(&p->core);
  return &p->plugin;
}

static const clap_plugin_factory clapFactory = {
    .get_plugin_count = clapFactoryGetPluginCount,
    .get_plugin_descriptor = clapFactoryGetPluginDescriptor,
    .create_plugin = clapFactoryCreatePlugin,
};

// Nothing to set up or tear down: init may run any number of times.
static bool clapEntryInit(const char *) { return true; }
static void clapEntryDeinit(void) {}

// [thread-safe]
static const void *clapEntryGetFactory(const char *factoryId) {
  return factoryId && clapSameText(factoryId, CLAP_PLUGIN_FACTORY_ID) ? &clapFactory : nullptr;
}

// The module's one export: data, not a function. Declared unbraced, so that
// the const object has external linkage.
extern "C" GRIT_CLAP_EXPORT const clap_plugin_entry clap_entry = {
    .clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
    .init = clapEntryInit,
    .deinit = clapEntryDeinit,
    .get_factory = clapEntryGetFactory,
};
