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

#include "crmath/crmath.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/lv2_nodes.h"
#include "grit-host/json.h"
#include "grit-host/session.h"
#include "grit-host/text.h"

namespace grit::tool {

using namespace host;

static bool endsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

static std::string withoutSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool bundleIsLv2(const std::string &path) {
  if (endsWith(withoutSlashes(path), ".lv2")) return true;
  struct stat st {};
  return stat((path + "/manifest.ttl").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What lilv (and serd beneath it) write on standard error while a stretch of
// code runs, taken instead of shown: lilv has no other way to say why Turtle
// did not load, and the tool's errors are one line each.
struct StderrCapture {
  StderrCapture() {
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    sink = memfd_create("lilv-messages", MFD_CLOEXEC);
    if (saved >= 0 && sink >= 0) dup2(sink, STDERR_FILENO);
  }
  // The text written since, every line break but the last turned into "; ".
  std::string finish() {
    std::fflush(stderr);
    if (saved >= 0) dup2(saved, STDERR_FILENO);
    std::string text;
    if (sink >= 0) {
      char buffer[4096];
      // Far more than lilv writes about one bundle; the rest is not kept.
      for (ssize_t n; text.size() < 65536 && (n = pread(sink, buffer, sizeof buffer, (off_t)text.size())) > 0;)
        text.append(buffer, (size_t)n);
      close(sink);
    }
    if (saved >= 0) close(saved);
    saved = sink = -1;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
  }
  ~StderrCapture() {
    if (saved >= 0 || sink >= 0) finish();
  }
  int saved = -1, sink = -1;
};

Lv2Plugin::~Lv2Plugin() {
  if (world) lilv_world_free(world);
}

// --- opening a bundle -------------------------------------------------------------

static std::string unitText(const LilvPlugin *plugin, const LilvPort *port, LilvWorld *world) {
  OwnedNode unitPredicate(lilv_new_uri(world, LV2_UNITS__unit));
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
    if (text.empty()) text = uri.substr(uri.find_last_of("#/") + 1);
  }
  lilv_nodes_free(units);
  return text;
}

static float floatOr(const LilvNode *node, float otherwise) {
  return node && (lilv_node_is_float(node) || lilv_node_is_int(node)) ? lilv_node_as_float(node)
                                                                       : otherwise;
}

// The ports: the first audio input and output, and every control input as a
// parameter. A plug-in with another kind of port that it needs (an atom
// port, a CV port) is not one this host can run.
static void lv2ListPorts(Session *s) {
  Lv2Plugin &p = *s->lv2;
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
      Lv2Control c{i,
                   lilv_node_as_string(lilv_port_get_symbol(p.plugin, port)),
                   floatOr(min, 0.0f),
                   floatOr(max, 1.0f),
                   0.0f,
                   lilv_port_has_property(p.plugin, port, integer.node),
                   lilv_port_has_property(p.plugin, port, logarithmic.node)};
      c.def = floatOr(def, c.min);
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      if (!(c.min <= c.def && c.def <= c.max) || (c.logarithmic && !(c.min > 0.0f)))
        fail(what + ": control port " + shown(c.symbol) + " has a range of " +
             formatDouble(c.min) + " to " + formatDouble(c.max) + " with the default " +
             formatDouble(c.def) + (c.logarithmic ? ", logarithmic" : "") +
             ", which no host can map");
      Parameter param{};
      param.info.id = i;
      OwnedNode name(lilv_port_get_name(p.plugin, port));
      param.title = name.node ? name.text() : c.symbol;
      LilvNodes *shortNames = lilv_port_get_value(p.plugin, port, shortName.node);
      param.shortTitle = shortNames && lilv_nodes_size(shortNames) > 0
                             ? lilv_node_as_string(lilv_nodes_get_first(shortNames))
                             : c.symbol;
      lilv_nodes_free(shortNames);
      param.units = unitText(p.plugin, port, w);
      param.info.stepCount = c.integer ? (int32)std::lround(c.max - c.min) : 0;
      param.info.defaultNormalizedValue = lv2NormalizedFromPlain(c, c.def);
      param.info.flags = kCanAutomate;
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
static void lv2CheckBinary(Session *s) {
  Lv2Plugin &p = *s->lv2;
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

void lv2SessionOpen(Session *s) {
  const std::string what = "bundle " + shown(s->bundle);
  struct stat st {};
  if (stat(s->bundle.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such folder") : pathReason(errno)));
  if (!S_ISDIR(st.st_mode))
    fail(what + ": not a folder (an LV2 bundle is a folder, NAME.lv2, with manifest.ttl inside)");
  if (stat((s->bundle + "/manifest.ttl").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(what + ": not an LV2 bundle: it has no manifest.ttl");
  s->lv2 = std::make_unique<Lv2Plugin>();
  Lv2Plugin &p = *s->lv2;
  p.world = lilv_world_new();
  // The bundle alone, as named: a plug-in of the same URI elsewhere on
  // LV2_PATH is not the one the user asked for.
  const std::string folder = withoutSlashes(s->bundle) + "/";
  OwnedNode bundleUri(lilv_new_file_uri(p.world, nullptr, folder.c_str()));
  StderrCapture capture;
  lilv_world_load_bundle(p.world, bundleUri.node);
  p.loadMessages = capture.finish();
  const LilvPlugins *all = lilv_world_get_all_plugins(p.world);
  LILV_FOREACH(plugins, i, all) {
    const LilvPlugin *candidate = lilv_plugins_get(all, i);
    if (lilv_node_equals(lilv_plugin_get_bundle_uri(candidate), bundleUri.node)) {
      if (!p.plugin) p.plugin = candidate;
      ++p.pluginsInBundle;
    }
  }
  if (!p.plugin)
    fail(what + ": lilv finds no plug-in in it" +
         (p.loadMessages.empty()
              ? std::string(" (manifest.ttl describes no lv2:Plugin with a binary)")
              : ": " + shown(p.loadMessages.substr(0, p.loadMessages.find("; ")))));
  p.uri = lilv_node_as_uri(lilv_plugin_get_uri(p.plugin));
  LilvNodes *required = lilv_plugin_get_required_features(p.plugin);
  std::string needs;
  LILV_FOREACH(nodes, i, required) appendItem(&needs, lilv_node_as_string(lilv_nodes_get(required, i)), ", ");
  lilv_nodes_free(required);
  if (!needs.empty())
    fail(what + ": the plug-in requires features grit-host does not provide: " + needs);
  lv2ListPorts(s);
  lv2CheckBinary(s);
}

// --- values -------------------------------------------------------------------------

std::string shortFloat(float v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.7g", (double)v);
  return digits;
}


// The expressions and their order are those of the VST 3 module's mapping,
// so that the same normalised value gives the same plain double.
double lv2PlainFromNormalized(const Lv2Control &c, double normalized) {
  const double min = c.min, max = c.max;
  double v = c.logarithmic ? min * crExp(crLog(max / min) * normalized)
                           : (max - min) * normalized + min;
  if (c.integer && std::fabs(v) < 2147483647.0) v = (double)(int32_t)(v + (v >= 0.0 ? 0.5 : -0.5));
  if (v != v) return c.def;
  return v < min ? min : v > max ? max : v;
}

double lv2NormalizedFromPlain(const Lv2Control &c, double plain) {
  const double min = c.min, max = c.max;
  if (c.logarithmic) return crLog(plain / min) / crLog(max / min);
  return (plain - min) / (max - min);
}

const Lv2Control &lv2ControlOf(const Session &session, const Parameter &parameter) {
  for (const Lv2Control &c : session.lv2->controls)
    if (c.port == parameter.info.id) return c;
  fail("no control port " + std::to_string(parameter.info.id));
}

double lv2ValueFromText(const Session &session, const Parameter &parameter,
                        const std::string &text, const std::string &what) {
  const std::string number = sessionNumberFromText(parameter, text, what);
  const double plain = std::strtod(number.c_str(), nullptr);
  return sessionCheckedNormalized(session, parameter, number,
                                  lv2NormalizedFromPlain(lv2ControlOf(session, parameter), plain),
                                  what);
}

std::string lv2ValueText(const Session &session, const Parameter &parameter, double normalized) {
  // The float the port is given, to float precision: the plain value of a
  // step (6) or of a typed number (25) shows as typed.
  const float plain = (float)lv2PlainFromNormalized(lv2ControlOf(session, parameter), normalized);
  std::string text = shortFloat(plain);
  if (!parameter.units.empty()) text += " " + parameter.units;
  return text;
}

// --- instances ------------------------------------------------------------------------

Lv2Instance::Lv2Instance(const Session &s, double sampleRate) : session(s) {
  const Lv2Plugin &p = *s.lv2;
  instance = lilv_plugin_instantiate(p.plugin, sampleRate, nullptr);
  if (!instance)
    fail("bundle " + shown(s.bundle) + ": the plug-in does not instantiate at " +
         formatDouble(sampleRate) + " Hz");
  values.assign(p.portCount, 0.0f);
  for (const Lv2Control &c : p.controls) {
    values[c.port] = c.def;
    lilv_instance_connect_port(instance, c.port, &values[c.port]);
  }
  lilv_instance_activate(instance);
}

Lv2Instance::~Lv2Instance() {
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
}

void Lv2Instance::process(const float *in, float *out, int32 n,
                          const ParameterChanges *changes) {
  const auto apply = [&](const ParamValueQueue &q, const QueuePoint &point) {
    for (const Lv2Control &c : session.lv2->controls)
      if (c.port == q.id) values[c.port] = (float)lv2PlainFromNormalized(c, point.value);
  };
  if (changes)
    for (const ParamValueQueue &q : changes->queues)
      if (!q.points.empty() && q.points.front().offset == 0) apply(q, q.points.front());
  lilv_instance_connect_port(instance, session.lv2->audioIn, const_cast<float *>(in));
  lilv_instance_connect_port(instance, session.lv2->audioOut, out);
  lilv_instance_run(instance, (uint32_t)n);
  if (changes)
    for (const ParamValueQueue &q : changes->queues)
      if (!q.points.empty() && q.points.back().offset > 0) apply(q, q.points.back());
}

// --- presets ----------------------------------------------------------------------------

// The URID map lilv needs to read a preset's values: URIs numbered as they come.
struct UridMap {
  std::vector<std::string> uris;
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
  const Lv2Plugin &p = *session.lv2;
  std::vector<Lv2Preset> out;
  UridMap urids;
  OwnedNode presetClass(lilv_new_uri(p.world, LV2_PRESETS__Preset));
  LilvNodes *related = lilv_plugin_get_related(p.plugin, presetClass.node);
  LILV_FOREACH(nodes, i, related) {
    const LilvNode *node = lilv_nodes_get(related, i);
    Lv2Preset preset{lilv_node_as_uri(node), "", {}, ""};
    StderrCapture capture;
    lilv_world_load_resource(p.world, node);
    LilvState *state = lilv_state_new_from_world(p.world, &urids.map, node);
    preset.loadMessages = capture.finish();
    if (state) {
      if (lilv_state_get_label(state)) preset.label = lilv_state_get_label(state);
      struct Sink {
        const Lv2Plugin *plugin;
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
            for (const Lv2Control &c : k->plugin->controls)
              if (c.symbol == symbol) k->preset->values.push_back({c.port, v});
          },
          &sink);
      lilv_state_free(state);
    }
    out.push_back(preset);
  }
  lilv_nodes_free(related);
  std::sort(out.begin(), out.end(),
            [](const Lv2Preset &a, const Lv2Preset &b) { return a.label < b.label; });
  return out;
}

Lv2Preset lv2PresetNamed(const Session &session, const std::string &name) {
  const std::vector<Lv2Preset> presets = lv2Presets(session);
  for (const Lv2Preset &p : presets)
    if (equalsIgnoringCase(trim(name), p.label) || name == p.uri) return p;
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

}  // namespace grit::tool
