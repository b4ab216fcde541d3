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
#include "grit-host/json.h"
#include "grit-host/lv2_bundle_guard.h"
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

// A node lilv hands over to the caller, freed at the end of the scope.
struct OwnedNode {
  LilvNode *node;
  explicit OwnedNode(LilvNode *n) : node(n) {}
  ~OwnedNode() { lilv_node_free(node); }
  OwnedNode(const OwnedNode &) = delete;
  OwnedNode &operator=(const OwnedNode &) = delete;
  std::string text() const { return node ? lilv_node_as_string(node) : ""; }
};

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
  // [guard] a number lilv 0.24 keeps as text (xsd:float) counts as well.
  float value = otherwise;
  return lv2NodeNumber(node, &value) ? value : otherwise;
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
      // [guard] the reason with the numbers.
      const std::string rangeProblem = lv2RangeProblem(c);
      if (!rangeProblem.empty())
        fail(what + ": control port " + shown(c.symbol) + " has a range of " +
             formatDouble(c.min) + " to " + formatDouble(c.max) + " with the default " +
             formatDouble(c.def) + (c.logarithmic ? ", logarithmic" : "") +
             ", which no host can map: " + rangeProblem);
      Parameter param{};
      param.info.id = i;
      OwnedNode name(lilv_port_get_name(p.plugin, port));
      // [guard] a name or unit from the Turtle reaches terminals escaped.
      param.title = escapedControls(name.node ? name.text() : c.symbol);
      LilvNodes *shortNames = lilv_port_get_value(p.plugin, port, shortName.node);
      param.shortTitle = escapedControls(shortNames && lilv_nodes_size(shortNames) > 0
                                             ? lilv_node_as_string(lilv_nodes_get_first(shortNames))
                                             : c.symbol);
      lilv_nodes_free(shortNames);
      param.units = escapedControls(unitText(p.plugin, port, w));
      param.info.stepCount = lv2StepCount(c);  // [guard] 0 where the count overflows int32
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

void lv2SessionOpen(Session *s) {
  const std::string what = "bundle " + shown(s->bundle);
  struct stat st {};
  if (stat(s->bundle.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such folder") : pathReason(errno)));
  if (!S_ISDIR(st.st_mode))
    fail(what + ": not a folder (an LV2 bundle is a folder, NAME.lv2, with manifest.ttl inside)");
  if (stat((s->bundle + "/manifest.ttl").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(what + ": not an LV2 bundle: it has no manifest.ttl");
  lv2GuardManifest(s->bundle);  // [guard] a file, capped, not nested too deep
  s->lv2 = std::make_unique<Lv2Plugin>();
  Lv2Plugin &p = *s->lv2;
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
  lv2ListPorts(s);
  p.loadMessages = capture.finish();
  lv2CheckBinary(s);
}

// --- values -------------------------------------------------------------------------

static std::string shortFloat(float v);

// The expressions and their order are those of the VST 3 module's mapping,
// so that the same normalised value gives the same plain double.
double lv2PlainFromNormalized(const Lv2Control &c, double normalized) {
  const double min = c.min, max = c.max;
  double v = c.logarithmic ? min * crExp(crLog(max / min) * normalized)
                           : (max - min) * normalized + min;
  if (c.integer && std::fabs(v) < 2147483647.0) v = (double)(int32_t)(v + (v >= 0.0 ? 0.5 : -0.5));
  else if (c.integer) v = std::round(v);  // [guard] beyond int32: halves away from zero alike
  if (v != v) return c.def;
  return v < min ? min : v > max ? max : v;
}

double lv2NormalizedFromPlain(const Lv2Control &c, double plain) {
  const double min = c.min, max = c.max;
  // [guard] a range of one value maps it to 0; any other lies outside.
  if (!(max > min)) return plain == min ? 0.0 : std::nan("");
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
  lv2CheckTypedValue(lv2ControlOf(session, parameter), parameter, plain, number, what);  // [guard]
  return sessionCheckedNormalized(session, parameter, number,
                                  lv2NormalizedFromPlain(lv2ControlOf(session, parameter), plain),
                                  what);
}

std::string lv2ValueText(const Session &session, const Parameter &parameter, double normalized) {
  // The float the port is given, to float precision: the plain value of a
  // step (6) or of a typed number (25) shows as typed.
  const Lv2Control &control = lv2ControlOf(session, parameter);
  const float plain = (float)lv2PlainFromNormalized(control, normalized);
  // [guard] a whole number beyond 7 digits as the number it is, not 3e+09.
  std::string text = control.integer && std::fabs(plain) >= 1e7f && std::fabs(plain) < 1e15f
                         ? formatDouble((double)plain)
                         : shortFloat(plain);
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

Lv2Preset lv2PresetNamed(const Session &session, const std::string &name) {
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

// --- what lilv says -------------------------------------------------------------------------

struct Lv2Description {
  std::string uri, name, className, author, email, homepage, project, version, bundle, binary;
  std::vector<std::string> types, requiredFeatures, optionalFeatures, extensions;
  bool latency;
};

static std::vector<std::string> nodeTextsOf(const LilvNodes *nodes) {
  std::vector<std::string> out;
  LILV_FOREACH(nodes, i, nodes) out.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i)));
  return out;
}

// The same for a collection the caller owns, which it frees.
static std::vector<std::string> nodeTexts(LilvNodes *nodes) {
  std::vector<std::string> out = nodeTextsOf(nodes);
  lilv_nodes_free(nodes);
  return out;
}

static Lv2Description lv2Describe(const Session &s) {
  const Lv2Plugin &p = *s.lv2;
  Lv2Description d;
  d.uri = p.uri;
  d.name = OwnedNode(lilv_plugin_get_name(p.plugin)).text();
  d.author = OwnedNode(lilv_plugin_get_author_name(p.plugin)).text();
  d.email = OwnedNode(lilv_plugin_get_author_email(p.plugin)).text();
  d.homepage = OwnedNode(lilv_plugin_get_author_homepage(p.plugin)).text();
  d.project = OwnedNode(lilv_plugin_get_project(p.plugin)).text();
  OwnedNode minor(lilv_new_uri(p.world, LV2_CORE__minorVersion)),
      micro(lilv_new_uri(p.world, LV2_CORE__microVersion)),
      type(lilv_new_uri(p.world, LILV_NS_RDF "type"));
  const std::vector<std::string> minors = nodeTexts(lilv_plugin_get_value(p.plugin, minor.node));
  const std::vector<std::string> micros = nodeTexts(lilv_plugin_get_value(p.plugin, micro.node));
  if (!minors.empty() && !micros.empty())
    d.version = "minor " + minors[0] + ", micro " + micros[0];
  d.types = nodeTexts(lilv_plugin_get_value(p.plugin, type.node));
  // The class is the plug-in's type in LV2's own vocabulary beyond lv2:Plugin;
  // lilv names it only with the LV2 schemas loaded, which a bundle does not carry.
  for (const std::string &t : d.types)
    if (t.rfind(LV2_CORE_PREFIX, 0) == 0 && t != LV2_CORE__Plugin && d.className.empty())
      d.className = "lv2:" + t.substr(sizeof LV2_CORE_PREFIX - 1);
  d.bundle = s.bundle;
  d.binary = p.binary;
  d.requiredFeatures = nodeTexts(lilv_plugin_get_required_features(p.plugin));
  d.optionalFeatures = nodeTexts(lilv_plugin_get_optional_features(p.plugin));
  d.extensions = nodeTexts(lilv_plugin_get_extension_data(p.plugin));
  d.latency = lilv_plugin_has_latency(p.plugin);
  return d;
}

static std::string shortFloat(float v) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.7g", (double)v);
  return digits;
}

static std::string listed(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &i : items) appendItem(&out, i, ", ");
  return out.empty() ? "none" : out;
}

// Every port, as rows: index, symbol, name, kind, and a control's range.
static std::vector<std::vector<std::string>> portRows(const Session &s) {
  const Lv2Plugin &p = *s.lv2;
  std::vector<std::vector<std::string>> rows{
      {"index", "symbol", "name", "kind", "range", "default", "properties", "units"}};
  for (uint32 i = 0; i < p.portCount; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p.plugin, i);
    // In name order: lilv's follows how the Turtle came to be read.
    std::vector<std::string> classes = nodeTextsOf(lilv_port_get_classes(p.plugin, port));
    std::sort(classes.begin(), classes.end());
    std::string kind;
    for (const std::string &c : classes) appendItem(&kind, c.substr(c.find('#') + 1), " ");
    std::vector<std::string> row{std::to_string(i),
                                 lilv_node_as_string(lilv_port_get_symbol(p.plugin, port)),
                                 OwnedNode(lilv_port_get_name(p.plugin, port)).text(), kind};
    const Parameter *param = nullptr;
    for (const Parameter &q : s.parameters)
      if (q.info.id == i) param = &q;
    if (param) {
      const Lv2Control &c = lv2ControlOf(s, *param);
      std::string props;
      if (c.integer) appendItem(&props, "integer", " ");
      if (c.logarithmic) appendItem(&props, "logarithmic", " ");
      row.push_back(formatDouble(c.min) + " .. " + formatDouble(c.max));
      row.push_back(formatDouble(c.def));
      row.push_back(props.empty() ? "-" : props);
      row.push_back(param->units.empty() ? "-" : param->units);
    } else {
      row.insert(row.end(), {"-", "-", "-", "-"});
    }
    rows.push_back(row);
  }
  return rows;
}

// [guard] every text of the Turtle as a terminal may show it.
static std::vector<std::vector<std::string>> escapedRows(std::vector<std::vector<std::string>> rows) {
  for (std::vector<std::string> &row : rows)
    for (std::string &cell : row) cell = escapedControls(cell);
  return rows;
}

std::string lv2InfoText(const Session &s) {
  const Lv2Description d = lv2Describe(s);
  std::string out = formatTable(escapedRows({{"bundle", d.bundle}, {"binary", d.binary}, {"format", "LV2, through lilv"}}), 0);
  out += "\nplug-in\n";
  out += formatTable(escapedRows({{"uri", d.uri},
                      {"name", d.name},
                      {"class", d.className.empty() ? "-" : d.className},
                      {"types", listed(d.types)},
                      {"version", d.version.empty() ? "-" : d.version},
                      {"author", d.author.empty() ? "-" : d.author},
                      {"email", d.email.empty() ? "-" : d.email},
                      {"homepage", d.homepage.empty() ? "-" : d.homepage},
                      {"required features", listed(d.requiredFeatures)},
                      {"optional features", listed(d.optionalFeatures)},
                      {"extension data", listed(d.extensions)},
                      {"latency port", d.latency ? "yes" : "no"}}),
                     2);
  out += "\nports\n" + formatTable(escapedRows(portRows(s)), 2);
  out += "\npresets\n";
  std::vector<std::vector<std::string>> rows{{"label", "values", "uri"}};
  for (const Lv2Preset &p : lv2Presets(s)) {
    std::string values;
    for (const auto &[port, v] : p.values)
      appendItem(&values,
                 std::string(lilv_node_as_string(lilv_port_get_symbol(
                     s.lv2->plugin, lilv_plugin_get_port_by_index(s.lv2->plugin, port)))) +
                     "=" + shortFloat(v),
                 " ");
    rows.push_back({p.label, values, p.uri});
  }
  out += rows.size() > 1 ? formatTable(escapedRows(rows), 2) : "  none\n";
  return out;
}

std::string lv2InfoJson(const Session &s) {
  const Lv2Description d = lv2Describe(s);
  JsonWriter j;
  const auto strings = [&](const char *key, const std::vector<std::string> &items) {
    j.key(key);
    j.beginArray();
    for (const std::string &i : items) j.value(i);
    j.endArray();
  };
  j.beginObject();
  j.member("format", std::string("lv2"));
  j.member("bundle", d.bundle);
  j.member("binary", d.binary);
  j.member("uri", d.uri);
  j.member("name", d.name);
  j.member("class", d.className);
  strings("types", d.types);
  j.member("version", d.version);
  j.member("author", d.author);
  j.member("email", d.email);
  j.member("homepage", d.homepage);
  strings("requiredFeatures", d.requiredFeatures);
  strings("optionalFeatures", d.optionalFeatures);
  strings("extensionData", d.extensions);
  j.key("controls");
  j.beginArray();
  for (const Parameter &param : s.parameters) {
    const Lv2Control &c = lv2ControlOf(s, param);
    j.beginObject();
    j.member("index", (int64_t)c.port);
    j.member("symbol", c.symbol);
    j.member("name", param.title);
    j.member("shortName", param.shortTitle);
    j.member("units", param.units);
    j.member("min", (double)c.min);
    j.member("max", (double)c.max);
    j.member("default", (double)c.def);
    j.member("integer", c.integer);
    j.member("logarithmic", c.logarithmic);
    j.endObject();
  }
  j.endArray();
  j.key("presets");
  j.beginArray();
  for (const Lv2Preset &p : lv2Presets(s)) {
    j.beginObject();
    j.member("label", p.label);
    j.member("uri", p.uri);
    j.endObject();
  }
  j.endArray();
  j.endObject();
  return j.text;
}

}  // namespace grit::tool
