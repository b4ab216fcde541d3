// SPDX-License-Identifier: MIT
#include "grit-host/lv2_session.h"

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <lv2/units/units.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/lv2_bundle_guard.h"
#include "grit-host/lv2_nodes.h"
#include "grit-host/text.h"

namespace grit::tool {

// Opens an LV2 bundle through lilv, checks that a mono effect host can run it, and gives the
// session its parameters, value conversions, running instances, presets and info listings.
// lv2SessionOpen has to come first: it fills the Lv2Plugin held by the session, which the
// conversions, Lv2Instance, the preset readers and the info writers then read. Control values
// travel as normalized numbers and become plain port values in lv2PlainFromNormalized just before
// a run. The port index ties the pieces together, serving as parameter id, as Lv2Control::port and
// as index into an instance's values. Problems are reported through fail, which does not return.
static bool endsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The size test keeps the root folder "/" intact, while "a.lv2//" becomes "a.lv2".
static std::string withoutSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An LV2 bundle: its name ends in .lv2, or it is a folder with a manifest.ttl.
static bool lv2Claims(const std::string &path) {
  if (endsWith(withoutSlashes(path), ".lv2")) return true;
  struct stat st {};
  return stat((path + "/manifest.ttl").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What lilv (and serd beneath it) write on standard error while a stretch of
// code runs, taken instead of shown: lilv has no other way to say why Turtle
// did not load, and the tool's errors are one line each.
struct StderrCapture {
  StderrCapture() {
    // Text already buffered belongs to the real standard error, so it is flushed before the
    // descriptor is switched. The switch holds for the whole process, so output from other threads
    // during the capture lands in the sink too.
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    sink = memfd_create("lilv-messages", MFD_CLOEXEC);
    if (saved >= 0 && sink >= 0) dup2(sink, STDERR_FILENO);
  }
  // The text written since, every line break but the last turned into "; ".
  std::string finish() {
    // Flushed while the sink is still in place, or buffered messages would reach the terminal
    // after the restore.
    std::fflush(stderr);
    if (saved >= 0) dup2(saved, STDERR_FILENO);
    std::string text;
    if (sink >= 0) {
      // The sink and the redirected standard error share one file offset, which stands at the end
      // after the writes. pread takes its own offset, the number of bytes read so far, and so
      // starts from the beginning.
      char buffer[4096];
      // Far more than lilv writes about one bundle; the rest is not kept.
      for (ssize_t n; text.size() < 65536 && (n = pread(sink, buffer, sizeof buffer, (off_t)text.size())) > 0;)
        text.append(buffer, (size_t)n);
      close(sink);
    }
    if (saved >= 0) close(saved);
    // Marks the capture as finished, so that the destructor does not restore and close the
    // descriptors a second time.
    saved = sink = -1;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
  }
  // Restores standard error when the scope is left without a call to finish, for instance on an
  // early exit.
  ~StderrCapture() {
    if (saved >= 0 || sink >= 0) finish();
  }
  int saved = -1, sink = -1;
};

Lv2Session::~Lv2Session() {
  if (world) lilv_world_free(world);
}

// --- opening a bundle -------------------------------------------------------------

static std::string unitText(const LilvPlugin *plugin, const LilvPort *port, LilvWorld *world) {
  OwnedNode unitPredicate(lilv_new_uri(world, LV2_UNITS__unit));
  // The caller owns this collection but not the nodes in it: the first URI is copied into a string
  // before the collection is freed.
  LilvNodes *units = lilv_port_get_value(plugin, port, unitPredicate.node);
  std::string text;
  if (units && lilv_nodes_size(units) > 0) {
    const std::string uri = lilv_node_as_string(lilv_nodes_get_first(units));
    // The common units by their usual symbols; any other by its URI's last word.
    static const std::pair<const char *, const char *> kSymbols[] = {
        {LV2_UNITS__pc, "%"}, {LV2_UNITS__db, "dB"}, {LV2_UNITS__hz, "Hz"},
        {LV2_UNITS__ms, "ms"}, {LV2_UNITS__s, "s"},   {LV2_UNITS__bar, "bars"}};
    for (const auto &[unit, symbol] : kSymbols)
      if (uri == unit) text = symbol;
    // A URI ending in "#semitone12TET" gives "semitone12TET". With neither "#" nor "/" in it,
    // find_last_of returns npos, npos + 1 wraps to 0, and the whole URI is kept.
    if (text.empty()) text = uri.substr(uri.find_last_of("#/") + 1);
  }
  lilv_nodes_free(units);
  return text;
}

static float floatOr(const LilvNode *node, float otherwise) {
  // [guard] a number lilv 0.24 keeps as text (xsd:float) counts as well.
  float value = otherwise;
  return lv2NodeNumber(node, &value) ? value : otherwise;
}

// The ports: the first audio input and output, and every control input as a
// parameter. A plug-in with another kind of port that it needs (an atom
// port, a CV port) is not one this host can run.
static void lv2ListPorts(Session *s, Lv2Session &p) {
  const std::string what = "bundle " + shown(s->bundle);
  LilvWorld *w = p.world;
  OwnedNode audio(lilv_new_uri(w, LV2_CORE__AudioPort)), control(lilv_new_uri(w, LV2_CORE__ControlPort)),
      input(lilv_new_uri(w, LV2_CORE__InputPort)), output(lilv_new_uri(w, LV2_CORE__OutputPort)),
      integer(lilv_new_uri(w, LV2_CORE__integer)),
      logarithmic(lilv_new_uri(w, LV2_PORT_PROPS__logarithmic)),
      optional(lilv_new_uri(w, LV2_CORE__connectionOptional)),
      shortName(lilv_new_uri(w, LV2_CORE_PREFIX "shortName"));
  p.portCount = lilv_plugin_get_num_ports(p.plugin);
  bool haveIn = false, haveOut = false;
  for (uint32 i = 0; i < p.portCount; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p.plugin, i);
    const bool isInput = lilv_port_is_a(p.plugin, port, input.node);
    if (lilv_port_is_a(p.plugin, port, audio.node)) {
      if (isInput && !haveIn) {
        p.audioIn = i;
        haveIn = true;
      } else if (!isInput && !haveOut) {
        p.audioOut = i;
        haveOut = true;
      }
      continue;
    }
    if (lilv_port_is_a(p.plugin, port, control.node)) {
      if (!isInput) continue;
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(p.plugin, port, &def, &min, &max);
      Lv2Control c{i, lilv_node_as_string(lilv_port_get_symbol(p.plugin, port)),
                   lilv_port_has_property(p.plugin, port, integer.node),
                   lilv_port_has_property(p.plugin, port, logarithmic.node)};
      const float low = floatOr(min, 0.0f), high = floatOr(max, 1.0f), initial = floatOr(def, low);
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      // [guard] the reason with the numbers.
      const std::string rangeProblem = lv2RangeProblem(low, high, initial, c.logarithmic);
      if (!rangeProblem.empty())
        fail(what + ": control port " + shown(c.symbol) + " has a range of " +
             formatDouble(low) + " to " + formatDouble(high) + " with the default " +
             formatDouble(initial) + (c.logarithmic ? ", logarithmic" : "") +
             ", which no host can map: " + rangeProblem);
      Parameter param{};
      param.id = i;
      OwnedNode name(lilv_port_get_name(p.plugin, port));
      // [guard] a name or unit from the Turtle reaches terminals escaped.
      param.title = escapedControls(name.node ? name.text() : c.symbol);
      LilvNodes *shortNames = lilv_port_get_value(p.plugin, port, shortName.node);
      param.shortTitle = escapedControls(shortNames && lilv_nodes_size(shortNames) > 0
                                             ? lilv_node_as_string(lilv_nodes_get_first(shortNames))
                                             : c.symbol);
      lilv_nodes_free(shortNames);
      param.units = escapedControls(unitText(p.plugin, port, w));
      // The kind the port declares: a logarithmic port maps exponentially
      // (in whole numbers too when it is also an integer one).
      param.kind = c.logarithmic ? ParameterKind::exponential
                   : c.integer   ? ParameterKind::stepped
                                 : ParameterKind::linear;
      param.min = low;
      param.max = high;
      param.def = initial;
      param.steps = c.integer ? parameterStepsOfRange(low, high) : 0;  // [guard] 0 past int32
      param.defaultNormalized = parameterNormalizedFromPlain(param, initial);
      param.settable = true;
      p.controls.push_back(c);
      s->parameters.push_back(param);
      continue;
    }
    if (!lilv_port_has_property(p.plugin, port, optional.node))
      fail(what + ": port " + std::to_string(i) + " (" +
           lilv_node_as_string(lilv_port_get_symbol(p.plugin, port)) +
           ") is neither audio nor control, and grit-host runs audio and control ports only");
  }
  if (!haveIn || !haveOut)
    fail(what + ": the plug-in has no audio " + (haveIn ? "output" : "input") +
         " port; grit-host runs mono effects, one audio input and one audio output");
}

// The binary as a host loads it, checked before lilv does: lilv reports a
// failure on its own lines, this names the file and the reason in one.
static void lv2CheckBinary(const Session *s, Lv2Session &p) {
  const std::string what = "bundle " + shown(s->bundle);
  const LilvNode *library = lilv_plugin_get_library_uri(p.plugin);
  char *path = library ? lilv_file_uri_parse(lilv_node_as_uri(library), nullptr) : nullptr;
  if (!path) fail(what + ": the plug-in " + shown(p.uri) + " names no binary (lv2:binary)");
  p.binary = path;
  lilv_free(path);
  struct stat st {};
  if (stat(p.binary.c_str(), &st) != 0)
    fail(what + ": the binary the Turtle names, " + shown(p.binary) + ", " +
         (errno == ENOENT ? std::string("does not exist") : pathReason(errno)));
  lv2GuardBinary(s->bundle, p.binary);  // [guard] inside the bundle, a file, and whole
  void *handle = dlopen(p.binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char *why = dlerror();
    fail(what + ": the binary " + shown(p.binary) + " does not load: " + shown(why ? why : "?"));
  }
  const auto descriptorOf =
      reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
  bool described = false;
  for (uint32_t i = 0; descriptorOf && i < 1024 && !described; ++i) {
    const LV2_Descriptor *d = descriptorOf(i);
    if (!d) break;
    described = d->URI && p.uri == d->URI;
  }
  dlclose(handle);
  if (!descriptorOf)
    fail(what + ": the binary " + shown(p.binary) + " exports no lv2_descriptor");
  if (!described)
    fail(what + ": the binary " + shown(p.binary) + " has no descriptor for " + shown(p.uri));
}

// The plug-in's name, author and version, as lilv reads them.
static void lv2ReadDescription(Session *s, const Lv2Session &p) {
  s->description.name = OwnedNode(lilv_plugin_get_name(p.plugin)).text();
  s->description.vendor = OwnedNode(lilv_plugin_get_author_name(p.plugin)).text();
  OwnedNode minor(lilv_new_uri(p.world, LV2_CORE__minorVersion)),
      micro(lilv_new_uri(p.world, LV2_CORE__microVersion));
  LilvNodes *minors = lilv_plugin_get_value(p.plugin, minor.node);
  LilvNodes *micros = lilv_plugin_get_value(p.plugin, micro.node);
  if (minors && micros && lilv_nodes_size(minors) > 0 && lilv_nodes_size(micros) > 0)
    s->description.version = std::string("minor ") +
                             lilv_node_as_string(lilv_nodes_get_first(minors)) + ", micro " +
                             lilv_node_as_string(lilv_nodes_get_first(micros));
  lilv_nodes_free(minors);
  lilv_nodes_free(micros);
}

void lv2BundlePresent(const std::string &bundle) {
  const std::string what = "bundle " + shown(bundle);
  struct stat st {};
  if (stat(bundle.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such folder") : pathReason(errno)));
  if (!S_ISDIR(st.st_mode))
    fail(what + ": not a folder (an LV2 bundle is a folder, NAME.lv2, with manifest.ttl inside)");
  if (stat((bundle + "/manifest.ttl").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(what + ": not an LV2 bundle: it has no manifest.ttl");
  // [guard] a file, capped, not nested too deep: check refuses it here once,
  // before any check's process reads it.
  lv2GuardManifest(bundle);
}

static void lv2Open(Session *s) {
  const std::string what = "bundle " + shown(s->bundle);
  lv2BundlePresent(s->bundle);
  auto owned = std::make_shared<Lv2Session>();
  s->adapter = owned;
  Lv2Session &p = *owned;
  p.world = lilv_world_new();
  // The bundle alone, as named: a plug-in of the same URI elsewhere on
  // LV2_PATH is not the one the user asked for.
  const std::string folder = withoutSlashes(s->bundle) + "/";
  OwnedNode bundleUri(lilv_new_file_uri(p.world, nullptr, folder.c_str()));
  // What lilv says while it reads the bundle and its plug-in's ports is kept
  // for lv2-discovery to report; it is written nowhere else.
  StderrCapture capture;
  lilv_world_load_bundle(p.world, bundleUri.node);
  const LilvPlugins *all = lilv_world_get_all_plugins(p.world);
  LILV_FOREACH(plugins, i, all) {
    const LilvPlugin *candidate = lilv_plugins_get(all, i);
    if (lilv_node_equals(lilv_plugin_get_bundle_uri(candidate), bundleUri.node)) {
      if (!p.plugin) p.plugin = candidate;
      ++p.pluginsInBundle;
    }
  }
  if (!p.plugin) {
    p.loadMessages = capture.finish();
    fail(what + ": lilv finds no plug-in in it" +
         (p.loadMessages.empty()
              ? std::string(" (manifest.ttl describes no lv2:Plugin with a binary)")
              : ": " + shown(p.loadMessages.substr(0, p.loadMessages.find("; ")))));
  }
  p.uri = lilv_node_as_uri(lilv_plugin_get_uri(p.plugin));
  lv2GuardPluginData(p.world, p.plugin, s->bundle);  // [guard] before lilv reads any port
  LilvNodes *required = lilv_plugin_get_required_features(p.plugin);
  std::string needs;
  LILV_FOREACH(nodes, i, required) appendItem(&needs, lilv_node_as_string(lilv_nodes_get(required, i)), ", ");
  lilv_nodes_free(required);
  if (!needs.empty())
    fail(what + ": the plug-in requires features grit-host does not provide: " + needs);
  lv2ReadDescription(s, p);
  lv2ListPorts(s, p);
  p.loadMessages = capture.finish();
  lv2CheckBinary(s, p);
}

const Lv2Session &lv2Of(const Session &session) {
  return *static_cast<const Lv2Session *>(session.adapter.get());
}

Lv2Instance &lv2Of(Instance &instance) { return *static_cast<Lv2Instance *>(instance.adapter.get()); }

// --- values -------------------------------------------------------------------------

std::string shortFloat(float v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.7g", (double)v);
  return digits;
}

const Lv2Control &lv2ControlOf(const Session &session, const Parameter &parameter) {
  size_t row = 0;
  while (session.parameters[row].id != parameter.id) ++row;
  return lv2Of(session).controls[row];
}

// The number read as the port's plain value.
static bool lv2NormalizedFromText(const Session &, const Parameter &parameter,
                                  const std::string &number, double *normalized) {
  *normalized = parameterNormalizedFromPlain(parameter, std::strtod(number.c_str(), nullptr));
  return true;
}

static std::string lv2ValueText(const Session &session, const Parameter &parameter,
                                double normalized) {
  // The float the port is given, to float precision: the plain value of a
  // step (6) or of a typed number (25) shows as typed.
  const Lv2Control &control = lv2ControlOf(session, parameter);
  const float plain = (float)parameterPlainFromNormalized(parameter, normalized);
  // [guard] a whole number beyond 7 digits as the number it is, not 3e+09.
  std::string text = control.integer && std::fabs(plain) >= 1e7f && std::fabs(plain) < 1e15f
                         ? formatDouble((double)plain)
                         : shortFloat(plain);
  if (!parameter.units.empty()) text += " " + parameter.units;
  return text;
}

// [guard] lv2_bundle_guard.h: a whole number the port's float rounds.
std::string lv2TypedValueProblem(const Session &session, const Parameter &parameter, double plain) {
  if (!lv2ControlOf(session, parameter).integer || (double)(float)plain == plain) return "";
  return "is a whole number the port's 32-bit float does not hold (it would read " +
         formatDouble((double)(float)plain) + "); " + parameter.title +
         " takes whole numbers up to 16777216 exactly, and beyond that only some";
}

static double lv2PlainFromNormalized(const Session &, const Parameter &parameter,
                                     double normalized) {
  return parameterPlainFromNormalized(parameter, normalized);
}

// --- instances ------------------------------------------------------------------------

static std::shared_ptr<void> lv2InstanceCreate(const Session &s, double sampleRate, int32) {
  const Lv2Session &p = lv2Of(s);
  auto owned = std::make_shared<Lv2Instance>();
  owned->instance = lilv_plugin_instantiate(p.plugin, sampleRate, nullptr);
  if (!owned->instance)
    fail("bundle " + shown(s.bundle) + ": the plug-in does not instantiate at " +
         formatDouble(sampleRate) + " Hz");
  std::vector<float> &values = owned->values;
  values.assign(p.portCount, 0.0f);
  for (const Parameter &param : s.parameters) {
    values[param.id] = (float)param.def;
    lilv_instance_connect_port(owned->instance, param.id, &values[param.id]);
  }
  lilv_instance_activate(owned->instance);
  return owned;
}

Lv2Instance::~Lv2Instance() {
  if (!instance) return;
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

// The queued changes of a block as a VST 3 processor takes them: the point
// at offset 0 before the block, the last point after offset 0 after it.
static std::string lv2InstanceProcess(Instance &instance, float *in, float *out, int32 n,
                                      const BlockChanges *changes) {
  const Session &session = instance.session;
  const Lv2Session &p = lv2Of(session);
  Lv2Instance &i = lv2Of(instance);
  const auto apply = [&](const ParameterChange &q, const ChangePoint &point) {
    for (const Parameter &param : session.parameters)
      if (param.id == q.id)
        i.values[param.id] = (float)parameterPlainFromNormalized(param, point.normalized);
  };
  if (changes)
    for (const ParameterChange &q : *changes)
      if (!q.points.empty() && q.points.front().offset == 0) apply(q, q.points.front());
  lilv_instance_connect_port(i.instance, p.audioIn, in);
  lilv_instance_connect_port(i.instance, p.audioOut, out);
  lilv_instance_run(i.instance, (uint32_t)n);
  if (changes)
    for (const ParameterChange &q : *changes)
      if (!q.points.empty() && q.points.back().offset > 0) apply(q, q.points.back());
  return {};
}

// --- presets ----------------------------------------------------------------------------

// The URID map lilv needs to read a preset's values: URIs numbered as they come.
struct UridMap {
  std::vector<std::string> uris;
  // The id is the position plus 1, because LV2 reserves 0 for a failed mapping: the first URI gets
  // 1, the second 2, and a repeated one its earlier number. The map stores this object's address
  // as its handle, so a UridMap must stay where it was built.
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) -> LV2_URID {
                     auto *self = static_cast<UridMap *>(h);
                     for (size_t i = 0; i < self->uris.size(); ++i)
                       if (self->uris[i] == uri) return (LV2_URID)(i + 1);
                     self->uris.push_back(uri);
                     return (LV2_URID)self->uris.size();
                   }};
  LV2_URID id(const char *uri) { return map.map(map.handle, uri); }
};

std::vector<Lv2Preset> lv2Presets(const Session &session) {
  const Lv2Session &p = lv2Of(session);
  std::vector<Lv2Preset> out;
  UridMap urids;
  OwnedNode presetClass(lilv_new_uri(p.world, LV2_PRESETS__Preset));
  LilvNodes *related = lilv_plugin_get_related(p.plugin, presetClass.node);
  // [guard] freed also when a preset's files are refused inside the loop.
  struct FreedNodes {
    LilvNodes *nodes;
    ~FreedNodes() { lilv_nodes_free(nodes); }
  } freed{related};
  LILV_FOREACH(nodes, i, related) {
    const LilvNode *node = lilv_nodes_get(related, i);
    Lv2Preset preset{lilv_node_as_uri(node), "", {}, "", {}};
    // [guard] its files looked at before lilv reads them.
    lv2GuardResourceFiles(p.world, node, "bundle " + shown(session.bundle) + ": the preset " +
                                             shown(preset.uri));
    StderrCapture capture;
    lilv_world_load_resource(p.world, node);
    LilvState *state = lilv_state_new_from_world(p.world, &urids.map, node);
    preset.loadMessages = capture.finish();
    if (state) {
      if (lilv_state_get_label(state)) preset.label = escapedControls(lilv_state_get_label(state));
      struct Sink {
        const Lv2Session *plugin;
        UridMap *urids;
        Lv2Preset *preset;
      } sink{&p, &urids, &preset};
      lilv_state_emit_port_values(
          state,
          [](const char *symbol, void *data, const void *value, uint32_t size, uint32_t type) {
            auto *k = static_cast<Sink *>(data);
            float v = NAN;
            if (type == k->urids->id(LV2_ATOM__Float) && size == 4) v = *(const float *)value;
            if (type == k->urids->id(LV2_ATOM__Double) && size == 8)
              v = (float)*(const double *)value;
            if (type == k->urids->id(LV2_ATOM__Int) && size == 4)
              v = (float)*(const int32_t *)value;
            bool known = false;
            for (const Lv2Control &c : k->plugin->controls)
              if (c.symbol == symbol) {
                k->preset->values.push_back({c.port, v});
                known = true;
              }
            // [guard] a port the plug-in has no control input of is kept for a message.
            if (!known) k->preset->unknownPorts.push_back(symbol ? symbol : "");
          },
          &sink);
      lilv_state_free(state);
    }
    out.push_back(preset);
  }
  std::sort(out.begin(), out.end(),
            [](const Lv2Preset &a, const Lv2Preset &b) { return a.label < b.label; });
  return out;
}

// [guard] lv2_bundle_guard.h: what makes a preset another plug-in's.
std::string lv2PresetProblem(const Session &session, const Lv2Preset &preset) {
  std::string unknown;
  for (const std::string &symbol : preset.unknownPorts) appendItem(&unknown, shown(symbol), ", ");
  if (!unknown.empty())
    return "the preset sets " + unknown + ", which the plug-in has no control input port of" +
           " (the preset is for another plug-in or another version of it)";
  for (const auto &[port, v] : preset.values)
    if (!std::isfinite(v))
      for (const Lv2Control &c : lv2Of(session).controls)
        if (c.port == port)
          return "the preset sets " + shown(c.symbol) + " to no number (an atom of another type)";
  return "";
}

// The preset whose label (in any letter case) or URI is `name`; a ToolError
// listing the labels when there is none.
static Lv2Preset lv2PresetNamed(const Session &session, const std::string &name) {
  const std::vector<Lv2Preset> presets = lv2Presets(session);
  for (const Lv2Preset &p : presets) {
    if (!equalsIgnoringCase(trim(name), p.label) && name != p.uri) continue;
    // [guard] a preset that sets ports this plug-in does not have (or sets
    // them to no number) is for another plug-in: it is not applied in part.
    const std::string problem = lv2PresetProblem(session, p);
    if (!problem.empty()) fail("--preset " + shown("\"" + name + "\"") + ": " + problem);
    return p;
  }
  std::string known;
  for (const Lv2Preset &p : presets) appendItem(&known, "\"" + p.label + "\"", ", ");
  const std::string hint =
      endsWith(name, ".vstpreset")
          ? " (a .vstpreset is a VST 3 preset: the module's own state, which an LV2 plug-in "
            "does not read; name an LV2 preset by its label, or render the VST 3 bundle)"
          : "";
  fail("--preset " + shown("\"" + name + "\"") + ": the plug-in has no LV2 preset of that label" +
       (known.empty() ? std::string(" (it has none)") : " (it has " + known + ")") + hint);
}

static LoadedPreset lv2PresetLoad(const Session &session, const std::string &name) {
  const Lv2Preset preset = lv2PresetNamed(session, name);
  return {name, "\"" + preset.label + "\" (" + preset.uri + ")",
          std::make_shared<const Lv2Preset>(preset)};
}

// The preset's values on the control ports, as plain values.
static void lv2PresetApply(const Session &, const LoadedPreset &preset, Instance *instance) {
  for (const auto &[port, value] : static_cast<const Lv2Preset *>(preset.data.get())->values)
    lv2Of(*instance).values[port] = value;
}

// The plug-in's own presets, whatever folder the build's preset files are in.
// The preset's port values, the defaults for the ports it leaves alone.
static std::vector<double> lv2PresetPlainValues(const Session &session, const LoadedPreset &preset) {
  const Lv2Preset *p = static_cast<const Lv2Preset *>(preset.data.get());
  std::vector<double> values;
  for (const Parameter &param : session.parameters) {
    double v = param.def;
    for (const auto &[port, plain] : p->values)
      if (port == param.id) v = plain;
    values.push_back(v);
  }
  return values;
}

static std::vector<std::string> lv2PresetLabels(const Session &session, const std::string &) {
  std::vector<std::string> labels;
  for (const Lv2Preset &p : lv2Presets(session)) labels.push_back(p.label);
  return labels;
}

static LoadedPreset lv2PresetNamedIn(const Session &session, const std::string &,
                                     const std::string &label) {
  return lv2PresetLoad(session, label);
}

// --- the table ----------------------------------------------------------------------------

extern const FormatChecks lv2Checks;

const PluginFormat lv2Format = {
    .name = "LV2",
    .bundleNoun = "an LV2 bundle",
    .through = "LV2, through lilv",
    .presetsAt = "whose presets are in its Turtle (grit-host info lists them; render --preset "
                 "takes one by label)",
    .scannedThrough = "which hosts scan through its manifest.ttl: moduleinfo writes a VST 3 "
                      "bundle's Contents/Resources/moduleinfo.json",
    .claims = lv2Claims,
    .open = lv2Open,
    .normalizedFromText = lv2NormalizedFromText,
    .valueText = lv2ValueText,
    .plainFromNormalized = lv2PlainFromNormalized,
    .typedValueProblem = lv2TypedValueProblem,
    .instanceCreate = lv2InstanceCreate,
    .instanceProcess = lv2InstanceProcess,
    .controllerFollow = nullptr,
    .controllerSet = nullptr,
    .presetLoad = lv2PresetLoad,
    .presetApply = lv2PresetApply,
    .presetLabels = lv2PresetLabels,
    .presetNamed = lv2PresetNamedIn,
    .presetPlainValues = lv2PresetPlainValues,
    .presetExtension = nullptr,
    .presetSave = nullptr,
    .presetShow = nullptr,
    .infoText = lv2InfoText,
    .infoJson = lv2InfoJson,
    .describeBundle = nullptr,
    .checks = &lv2Checks,
};

}  // namespace grit::tool
