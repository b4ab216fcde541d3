// SPDX-License-Identifier: MIT
#include "grit-host/clap_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/info.h"
#include "grit-host/json.h"
#include "grit-host/text.h"
#include "grit_product.h"
#include "host/host.h"

namespace grit::tool {

// --- the host's side ----------------------------------------------------------------

// The two host extensions grit-host offers, in CLAP's layout (the plug-in's
// own header declares only what a plug-in uses). clap.thread-check: which
// thread a call comes on; clap.log: a line from the plug-in.
struct clap_host_thread_check {
  bool(CLAP_ABI *is_main_thread)(const clap_host *host);
  bool(CLAP_ABI *is_audio_thread)(const clap_host *host);
};
struct clap_host_log {
  void(CLAP_ABI *log)(const clap_host *host, int32_t severity, const char *message);
};
static_assert(sizeof(clap_host_thread_check) == 16 && sizeof(clap_host_log) == 8,
              "the host extensions' layouts");
static constexpr char kThreadCheckId[] = "clap.thread-check";
static constexpr char kLogId[] = "clap.log";

static thread_local int32 audioDepth = 0;

bool clapOnAudioThread() { return audioDepth > 0; }
ClapAudioScope::ClapAudioScope() { ++audioDepth; }
ClapAudioScope::~ClapAudioScope() { --audioDepth; }

static ClapHost *hostOf(const clap_host *host) { return static_cast<ClapHost *>(host->host_data); }

// [thread-safe]
static bool hostIsMainThread(const clap_host *host) {
  hostOf(host)->threadChecks++;
  return std::this_thread::get_id() == hostOf(host)->mainThread;
}
static bool hostIsAudioThread(const clap_host *host) {
  hostOf(host)->threadChecks++;
  return clapOnAudioThread();
}
static const clap_host_thread_check kThreadCheck = {
    .is_main_thread = hostIsMainThread,
    .is_audio_thread = hostIsAudioThread,
};

// [thread-safe] Counted only: a line on standard error from the audio
// thread would be the host's own lapse.
static void hostLog(const clap_host *host, int32_t, const char *) { hostOf(host)->logs++; }
static const clap_host_log kLog = {.log = hostLog};

// [thread-safe]
static const void *hostGetExtension(const clap_host *host, const char *id) {
  ClapHost *h = hostOf(host);
  h->extensionQueries++;
  if (!id) return nullptr;
  if (std::strcmp(id, kThreadCheckId) == 0) {
    h->threadCheckQueries++;
    return &kThreadCheck;
  }
  if (std::strcmp(id, kLogId) == 0) return &kLog;
  return nullptr;
}

// [thread-safe] grit-host runs its instances as it goes and calls no
// callback later: the requests are counted.
static void hostRequest(const clap_host *host) { hostOf(host)->requests++; }

ClapHost::ClapHost() : mainThread(std::this_thread::get_id()) {
  host = clap_host{
      .clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
      .host_data = this,
      .name = "grit-host",
      .vendor = GRIT_VENDOR,
      .url = GRIT_VENDOR_URL,
      .version = GRIT_VERSION,
      .get_extension = hostGetExtension,
      .request_restart = hostRequest,
      .request_process = hostRequest,
      .request_callback = hostRequest,
  };
}

void clapExpectMainThread(ClapHost *host, const char *call) {
  if (std::this_thread::get_id() == host->mainThread && !clapOnAudioThread()) return;
  if (host->misplaced++ == 0) host->firstMisplaced = call;
}

// --- opening the file -----------------------------------------------------------------

// Far larger than any plug-in binary; a file this size is not mapped.
static constexpr uint64_t kLargestFile = 256u << 20;

void clapFilePresent(const std::string &file) {
  const std::string what = "plug-in " + shown(file);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such file") : pathReason(errno)));
  if (S_ISDIR(st.st_mode))
    fail(what + ": a folder, not a regular file (a CLAP plug-in for this system is one shared "
                "library, NAME.clap; a macOS bundle does not load here)");
  if (!S_ISREG(st.st_mode)) fail(what + ": not a regular file");
  if ((uint64_t)st.st_size > kLargestFile)
    fail(what + ": " + std::to_string((uint64_t)st.st_size) +
         " bytes, more than any plug-in grit-host loads (at most 256 MiB)");
}

ClapSession::~ClapSession() {
  if (textPlugin) {
    clapExpectMainThread(textHost.get(), "destroy");
    textPlugin->destroy(textPlugin);
  }
  if (initialised && entry->deinit) entry->deinit();
  if (library) host::libraryUnload(library);
}

static std::string versionText(const clap_version &v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

// A NUL-terminated text of at most `size` bytes in a record.
static std::string boundedText(const char *text, size_t size) {
  return std::string(text, strnlen(text, size));
}

static std::string textOrEmpty(const char *text) { return text ? text : ""; }

// The library loaded and entered, the factory and its first plug-in found.
static void clapEnter(const Session *s, ClapSession *c) {
  const std::string what = "plug-in " + shown(s->bundle);
  clapFilePresent(s->bundle);
  c->file = s->bundle;
  // By its absolute path: the system's loader searches its own folders for
  // a name without a slash. init gets the same path, beside which a
  // plug-in may look for files of its own.
  std::error_code ec;
  const std::string path = std::filesystem::absolute(s->bundle, ec).string();
  std::string why;
  c->library = host::libraryLoad(path, &why);
  if (!c->library) fail(what + ": the file does not load: " + shown(why));
  c->entry = static_cast<const clap_plugin_entry *>(host::libraryExport(c->library, "clap_entry"));
  if (!c->entry) fail(what + ": the file exports no clap_entry");
  if (c->entry->clap_version.major < 1)
    fail(what + ": clap_entry is of CLAP " + versionText(c->entry->clap_version) +
         ", which no host of CLAP 1 loads");
  if (!c->entry->init || !c->entry->deinit || !c->entry->get_factory)
    fail(what + ": clap_entry lacks init, deinit or get_factory");
  if (!c->entry->init(path.c_str())) fail(what + ": clap_entry.init answered false");
  c->initialised = true;
  c->factory = static_cast<const clap_plugin_factory *>(c->entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  if (!c->factory || !c->factory->get_plugin_count || !c->factory->get_plugin_descriptor ||
      !c->factory->create_plugin)
    fail(what + ": the module has no plug-in factory");
  if (c->factory->get_plugin_count(c->factory) == 0) fail(what + ": the factory lists no plug-in");
  c->descriptor = c->factory->get_plugin_descriptor(c->factory, 0);
  if (!c->descriptor || !c->descriptor->id || !c->descriptor->id[0])
    fail(what + ": the factory's first plug-in has no descriptor with an id");
  c->pluginId = c->descriptor->id;
}

const clap_plugin *clapPluginCreate(const Session &session, ClapHost *host) {
  const ClapSession &c = clapOf(session);
  clapExpectMainThread(host, "create_plugin");
  const clap_plugin *plugin = c.factory->create_plugin(c.factory, &host->host, c.pluginId.c_str());
  if (!plugin) return nullptr;
  clapExpectMainThread(host, "init");
  if (!plugin->init(plugin)) {
    plugin->destroy(plugin);
    return nullptr;
  }
  return plugin;
}

const void *clapExtension(const clap_plugin *plugin, const char *id) {
  return plugin->get_extension ? plugin->get_extension(plugin, id) : nullptr;
}

// The unit of a parameter's texts: what the plug-in's text of its default
// puts after the number and a space ("100.00 %": "%"); none when the text is
// a number alone. CLAP's parameter info has no unit of its own, and with one
// `--set "SR ratio=25 %"` reads as it does for the other formats.
static std::string unitOfText(const std::string &text) {
  const size_t space = text.rfind(' ');
  if (space == std::string::npos || space + 1 == text.size()) return "";
  const std::string number = text.substr(0, space), unit = text.substr(space + 1);
  char *end = nullptr;
  std::strtod(number.c_str(), &end);
  if (number.empty() || end != number.c_str() + number.size()) return "";
  for (const char ch : unit)
    if (ch >= '0' && ch <= '9') return "";
  return unit;
}

static std::string pluginText(const ClapSession &c, const clap_param_info &info, double value,
                              bool *ok) {
  char text[CLAP_NAME_SIZE];
  std::memset(text, 0, sizeof text);
  clapExpectMainThread(c.textHost.get(), "params.value_to_text");
  *ok = c.params->value_to_text(c.textPlugin, info.id, value, text, sizeof text);
  return boundedText(text, sizeof text);
}

static void clapListParameters(Session *s, ClapSession *c) {
  c->params = static_cast<const clap_plugin_params *>(clapExtension(c->textPlugin, CLAP_EXT_PARAMS));
  if (!c->params) return;  // a plug-in without parameters
  if (!c->params->count || !c->params->get_info || !c->params->value_to_text ||
      !c->params->text_to_value)
    fail("plug-in " + shown(s->bundle) + ": its params extension lacks a function");
  clapExpectMainThread(c->textHost.get(), "params.count");
  const uint32 count = c->params->count(c->textPlugin);
  for (uint32 i = 0; i < count; ++i) {
    clap_param_info info{};
    clapExpectMainThread(c->textHost.get(), "params.get_info");
    if (!c->params->get_info(c->textPlugin, i, &info)) continue;
    Parameter p{};
    p.id = info.id;
    // A name or unit from the plug-in reaches terminals escaped, as LV2's do.
    p.title = escapedControls(boundedText(info.name, sizeof info.name));
    // CLAP gives one name; it serves as the short title too.
    p.shortTitle = p.title;
    const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    p.kind = stepped ? ParameterKind::stepped : ParameterKind::linear;
    p.min = info.min_value;
    p.max = info.max_value;
    p.def = info.default_value;
    const double span = p.max - p.min;
    if (!(std::isfinite(span) && span > 0.0 && std::isfinite(p.def)))
      fail("plug-in " + shown(s->bundle) + ": parameter " + shown(p.title) + " has the range " +
           formatDouble(p.min) + " to " + formatDouble(p.max) + ", default " + formatDouble(p.def));
    p.steps = stepped && span < 2147483647.0 ? (int32)span : 0;
    p.defaultNormalized = (p.def - p.min) / span;
    p.settable = (info.flags & CLAP_PARAM_IS_READONLY) == 0;
    bool ok = false;
    p.units = escapedControls(unitOfText(pluginText(*c, info, p.def, &ok)));
    s->parameters.push_back(p);
    c->infos.push_back(info);
  }
}

static bool clapClaims(const std::string &bundle) {
  std::filesystem::path path(bundle);
  if (!path.has_filename()) path = path.parent_path();  // "name.clap/"
  return path.extension() == ".clap";
}

static void clapOpen(Session *s) {
  auto c = std::make_shared<ClapSession>();
  s->adapter = c;
  clapEnter(s, c.get());
  const clap_plugin_descriptor &d = *c->descriptor;
  s->description.name = escapedControls(textOrEmpty(d.name));
  s->description.vendor = escapedControls(textOrEmpty(d.vendor));
  s->description.version = escapedControls(textOrEmpty(d.version));
  c->textHost = std::make_unique<ClapHost>();
  c->textPlugin = clapPluginCreate(*s, c->textHost.get());
  if (!c->textPlugin)
    fail("plug-in " + shown(s->bundle) + ": the factory does not create " + shown(c->pluginId) +
         ", or its init answers false");
  clapListParameters(s, c.get());
}

const ClapSession &clapOf(const Session &session) {
  return *static_cast<const ClapSession *>(session.adapter.get());
}
ClapInstance &clapOf(Instance &instance) { return *static_cast<ClapInstance *>(instance.adapter.get()); }

const clap_param_info &clapInfoOf(const Session &session, const Parameter &parameter) {
  size_t row = 0;
  while (session.parameters[row].id != parameter.id) ++row;
  return clapOf(session).infos[row];
}

// --- values -----------------------------------------------------------------------

double clapValueFromNormalized(const Session &, const Parameter &parameter, double normalized) {
  return parameterPlainFromNormalized(parameter, normalized);
}

double clapNormalizedFromValue(const Session &, const Parameter &parameter, double value) {
  return parameterNormalizedFromPlain(parameter, value);
}

// The number a text starts with; false when it starts with none.
static bool leadingNumber(const std::string &text, double *number) {
  char *end = nullptr;
  *number = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(*number);
}

static std::string clapValueText(const Session &session, const Parameter &parameter,
                                 double normalized) {
  const double value = clapValueFromNormalized(session, parameter, normalized);
  bool ok = false;
  const std::string text = pluginText(clapOf(session), clapInfoOf(session, parameter), value, &ok);
  return ok ? text : formatDouble(value);
}

// The plug-in's reading (text_to_value) as a normalised value. A CLAP
// plug-in answers a value inside its range (this one holds what it reads to
// the range, and a stepped row to its steps), so the number typed is held
// against the text of the value it answered: one beyond an end of the range
// comes back outside 0..1, and for a stepped parameter, whose texts are its
// values, one between two steps comes back between them, so that the
// session refuses both as for the other formats.
static bool clapNormalizedFromText(const Session &session, const Parameter &parameter,
                                   const std::string &number, double *normalized) {
  const ClapSession &c = clapOf(session);
  const clap_param_info &info = clapInfoOf(session, parameter);
  double value = 0.0;
  clapExpectMainThread(c.textHost.get(), "params.text_to_value");
  if (!c.params->text_to_value(c.textPlugin, info.id, number.c_str(), &value) || value != value)
    return false;
  *normalized = clapNormalizedFromValue(session, parameter, value);
  double typed = 0.0, shownNumber = 0.0;
  bool ok = false;
  const std::string text = pluginText(c, info, value, &ok);
  if (!ok || !leadingNumber(number, &typed) || !leadingNumber(text, &shownNumber) ||
      typed == shownNumber)
    return true;
  if (value <= parameter.min && typed < shownNumber) *normalized = -1.0;
  else if (value >= parameter.max && typed > shownNumber) *normalized = 2.0;
  else if (parameter.kind == ParameterKind::stepped && shownNumber == value)
    *normalized = clapNormalizedFromValue(session, parameter, typed);
  return true;
}

// The number of the plug-in's own text, in the unit it shows: what a CLAP
// host shows of the value (a CLAP value need not be in the parameter's
// unit: this plug-in carries its exponential row as 0..1). The CLAP value
// itself for a text without a number.
static double clapPlainFromNormalized(const Session &session, const Parameter &parameter,
                                      double normalized) {
  const double value = clapValueFromNormalized(session, parameter, normalized);
  bool ok = false;
  const std::string text = pluginText(clapOf(session), clapInfoOf(session, parameter), value, &ok);
  double number = 0.0;
  return ok && leadingNumber(text, &number) ? number : value;
}

// --- instances --------------------------------------------------------------------

static uint32_t eventListSize(const clap_input_events *list) {
  return (uint32_t) static_cast<const std::vector<clap_event_param_value> *>(list->ctx)->size();
}
static const clap_event_header *eventListGet(const clap_input_events *list, uint32_t index) {
  const auto *events = static_cast<const std::vector<clap_event_param_value> *>(list->ctx);
  return index < events->size() ? &(*events)[index].header : nullptr;
}

ClapEventList::ClapEventList(const std::vector<clap_event_param_value> *events) {
  list.ctx = const_cast<std::vector<clap_event_param_value> *>(events);
  list.size = eventListSize;
  list.get = eventListGet;
}

// The plug-in sends no events; a list that takes none would do as well, but
// one that takes them lets a plug-in that does carry on.
static bool outputTryPush(const clap_output_events *, const clap_event_header *) { return true; }

void clapEventsFrom(const Session &session, const BlockChanges &changes,
                    std::vector<clap_event_param_value> *events) {
  events->clear();
  for (const ParameterChange &change : changes) {
    const Parameter *parameter = nullptr;
    for (const Parameter &p : session.parameters)
      if (p.id == change.id) parameter = &p;
    if (!parameter) continue;
    const clap_param_info &info = clapInfoOf(session, *parameter);
    for (const ChangePoint &point : change.points) {
      clap_event_param_value e{};
      e.header = {sizeof e, (uint32_t)point.offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      e.param_id = change.id;
      e.cookie = info.cookie;
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = clapValueFromNormalized(session, *parameter, point.normalized);
      // After every event at or before its time: the list stays sorted, and
      // two points of one parameter at one time keep their order.
      size_t at = events->size();
      while (at > 0 && (*events)[at - 1].header.time > e.header.time) --at;
      events->insert(events->begin() + (ptrdiff_t)at, e);
    }
  }
}

static const std::vector<clap_event_param_value> kNoEvents;

clap_process_status clapProcess(ClapInstance &c, float *in, float *out, uint32 n,
                                const clap_input_events *events) {
  ClapAudioScope audio;
  if (!c.processing) {
    if (!c.plugin->start_processing(c.plugin)) return CLAP_PROCESS_ERROR;
    c.processing = true;
  }
  float *inputs[1] = {in}, *outputs[1] = {out};
  const clap_audio_buffer input{inputs, nullptr, 1, 0, 0};
  clap_audio_buffer output{outputs, nullptr, 1, 0, 0};
  static const ClapEventList none(&kNoEvents);
  clap_process p{};
  p.steady_time = c.steadyTime;
  p.frames_count = n;
  p.transport = nullptr;
  p.audio_inputs = &input;
  p.audio_outputs = &output;
  p.audio_inputs_count = 1;
  p.audio_outputs_count = 1;
  p.in_events = events ? events : &none.list;
  p.out_events = &c.outEvents;
  c.steadyTime += n;
  return c.plugin->process(c.plugin, &p);
}

std::string clapStatusName(clap_process_status status) {
  switch (status) {
    case CLAP_PROCESS_ERROR:
      return "CLAP_PROCESS_ERROR";
    case CLAP_PROCESS_CONTINUE:
      return "CLAP_PROCESS_CONTINUE";
    case CLAP_PROCESS_CONTINUE_IF_NOT_QUIET:
      return "CLAP_PROCESS_CONTINUE_IF_NOT_QUIET";
    case CLAP_PROCESS_TAIL:
      return "CLAP_PROCESS_TAIL";
    case CLAP_PROCESS_SLEEP:
      return "CLAP_PROCESS_SLEEP";
    default:
      break;
  }
  return "status " + std::to_string(status);
}

static std::shared_ptr<void> clapInstanceCreate(const Session &session, double sampleRate,
                                                int32 maxBlockSize) {
  auto c = std::make_shared<ClapInstance>();
  c->host = std::make_unique<ClapHost>();
  c->plugin = clapPluginCreate(session, c->host.get());
  if (!c->plugin)
    fail("plug-in " + shown(session.bundle) + ": the factory does not create the plug-in");
  c->params = static_cast<const clap_plugin_params *>(clapExtension(c->plugin, CLAP_EXT_PARAMS));
  c->events.reserve(8 * (session.parameters.size() + 1));
  c->inEvents = ClapEventList(&c->events).list;
  c->outEvents = {nullptr, outputTryPush};
  clapExpectMainThread(c->host.get(), "activate");
  // Blocks of 1 frame up to the largest, the bounds CLAP allows.
  if (!c->plugin->activate(c->plugin, sampleRate, 1, (uint32_t)maxBlockSize))
    fail("plug-in " + shown(session.bundle) + ": activate at " + formatDouble(sampleRate) +
         " Hz for blocks of 1 to " + std::to_string(maxBlockSize) + " frames answered false");
  c->active = true;
  return c;
}

ClapInstance::~ClapInstance() {
  if (!plugin) return;
  if (processing) {
    ClapAudioScope audio;
    plugin->stop_processing(plugin);
  }
  if (active) {
    clapExpectMainThread(host.get(), "deactivate");
    plugin->deactivate(plugin);
  }
  clapExpectMainThread(host.get(), "destroy");
  plugin->destroy(plugin);
}

static std::string clapInstanceProcess(Instance &instance, float *in, float *out, int32 n,
                                       const BlockChanges *changes) {
  ClapInstance &c = clapOf(instance);
  const clap_input_events *events = nullptr;
  if (changes) {
    clapEventsFrom(instance.session, *changes, &c.events);
    events = &c.inEvents;
  }
  const bool started = c.processing;
  const clap_process_status status = clapProcess(c, in, out, (uint32)(n < 0 ? 0 : n), events);
  if (!started && !c.processing) return "start_processing answered false";
  return status == CLAP_PROCESS_ERROR ? clapStatusName(status) : std::string();
}

// --- info ---------------------------------------------------------------------------

static std::string featuresText(const clap_plugin_descriptor &d) {
  std::string list;
  for (const char *const *f = d.features; f && *f; ++f) appendItem(&list, *f, ", ");
  return list.empty() ? "-" : list;
}

// The extensions a host asks for, and which the plug-in answers.
static const char *const kExtensions[] = {CLAP_EXT_AUDIO_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_STATE,
                                          CLAP_EXT_LATENCY, CLAP_EXT_TAIL};

static std::string extensionsText(const ClapSession &c) {
  std::string list;
  for (const char *id : kExtensions)
    if (clapExtension(c.textPlugin, id)) appendItem(&list, id, ", ");
  return list.empty() ? "none" : list;
}

static std::string portsText(const ClapSession &c, bool input) {
  const auto *ports =
      static_cast<const clap_plugin_audio_ports *>(clapExtension(c.textPlugin, CLAP_EXT_AUDIO_PORTS));
  if (!ports || !ports->count || !ports->get) return "none";
  std::string list;
  const uint32 count = ports->count(c.textPlugin, input);
  for (uint32 i = 0; i < count; ++i) {
    clap_audio_port_info info{};
    if (!ports->get(c.textPlugin, i, input, &info)) continue;
    std::string port(1, '"');
    port += boundedText(info.name, sizeof info.name);
    port += "\" ";
    port += counted(info.channel_count, "channel", "channels");
    if (info.port_type) port += std::string(" ") + info.port_type;
    if (info.flags & CLAP_AUDIO_PORT_IS_MAIN) port += ", main";
    if (info.in_place_pair != CLAP_INVALID_ID)
      port += ", in place with port " + std::to_string(info.in_place_pair);
    appendItem(&list, port, "; ");
  }
  return list.empty() ? "none" : list;
}

std::string clapInfoText(const Session &s) {
  const ClapSession &c = clapOf(s);
  const clap_plugin_descriptor &d = *c.descriptor;
  std::string out = infoCommonText(s);
  const std::string head = formatTable({{"clap version", versionText(c.entry->clap_version)},
                                        {"id", c.pluginId},
                                        {"url", textOrEmpty(d.url)},
                                        {"description", textOrEmpty(d.description)},
                                        {"features", featuresText(d)},
                                        {"extensions", extensionsText(c)},
                                        {"audio inputs", portsText(c, true)},
                                        {"audio outputs", portsText(c, false)}},
                                       0);
  // After the common head (bundle, format, name, vendor, version), before
  // the parameter table.
  const size_t table = out.find("\nparameters\n");
  return out.substr(0, table) + head + out.substr(table);
}

std::string clapInfoJson(const Session &s) {
  const ClapSession &c = clapOf(s);
  const clap_plugin_descriptor &d = *c.descriptor;
  std::string common = infoCommonJson(s);
  JsonWriter j;
  j.beginObject();
  j.member("clapVersion", versionText(c.entry->clap_version));
  j.member("id", c.pluginId);
  j.member("url", textOrEmpty(d.url));
  j.member("description", textOrEmpty(d.description));
  j.key("features");
  j.beginArray();
  for (const char *const *f = d.features; f && *f; ++f) j.value(*f);
  j.endArray();
  j.key("extensions");
  j.beginArray();
  for (const char *id : kExtensions)
    if (clapExtension(c.textPlugin, id)) j.value(id);
  j.endArray();
  j.endObject();
  // The CLAP members after the common ones, in the one object.
  common.erase(common.rfind('}'));
  while (!common.empty() && (common.back() == '\n' || common.back() == ' ')) common.pop_back();
  return common + "," + j.text.substr(j.text.find('{') + 1);
}

// --- the table --------------------------------------------------------------------

extern const FormatChecks clapChecks;

const PluginFormat clapFormat = {
    .name = "CLAP",
    .bundleNoun = "a CLAP plug-in",
    .through = nullptr,
    .presetsAt = "which has no presets in this build (its values are set with --set, --ramp "
                 "and --automation)",
    .scannedThrough = "which CLAP hosts scan by loading it: moduleinfo writes a VST 3 bundle's "
                      "Contents/Resources/moduleinfo.json",
    .changesLand = "at its own frame, as a CLAP parameter event inside the block",
    .claims = clapClaims,
    .open = clapOpen,
    .normalizedFromText = clapNormalizedFromText,
    .valueText = clapValueText,
    .plainFromNormalized = clapPlainFromNormalized,
    .typedValueProblem = nullptr,
    .instanceCreate = clapInstanceCreate,
    .instanceProcess = clapInstanceProcess,
    .controllerFollow = nullptr,
    .controllerSet = nullptr,
    .presetLoad = nullptr,
    .presetApply = nullptr,
    .presetLabels = nullptr,
    .presetNamed = nullptr,
    .presetPlainValues = nullptr,
    .presetExtension = nullptr,
    .presetSave = nullptr,
    .presetShow = nullptr,
    .infoText = clapInfoText,
    .infoJson = clapInfoJson,
    .describeBundle = nullptr,
    .checks = &clapChecks,
};

}  // namespace grit::tool
