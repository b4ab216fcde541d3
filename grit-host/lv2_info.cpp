// SPDX-License-Identifier: MIT
// lv2_info: `grit-host --bundle X.lv2 info`, what lilv says of the plug-in:
// its description, every port and its presets, as a table or as JSON.
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <algorithm>

#include "grit-host/json.h"
#include "grit-host/lv2_session.h"
#include "grit-host/lv2_nodes.h"
#include "grit-host/session.h"
#include "grit-host/text.h"

namespace grit::tool {

// --- what lilv says -------------------------------------------------------------------------

struct Lv2Description {
  // A text lilv has no value for stays empty here. The table then shows "-", while the JSON
  // carries the empty string.
  std::string uri, name, className, author, email, homepage, project, version, bundle, binary;
  std::vector<std::string> types, requiredFeatures, optionalFeatures, extensions;
  bool latency;
};

// Copies the texts and leaves the collection alone. That suits a port's classes, which belong to
// lilv and must not be freed by the caller.
static std::vector<std::string> nodeTextsOf(const LilvNodes *nodes) {
  std::vector<std::string> out;
  LILV_FOREACH(nodes, i, nodes) out.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i)));
  return out;
}

// The same for a collection the caller owns, which it frees.
static std::vector<std::string> nodeTexts(LilvNodes *nodes) {
  // The texts have to be copied before the free, since each node's string goes with its
  // collection.
  std::vector<std::string> out = nodeTextsOf(nodes);
  lilv_nodes_free(nodes);
  return out;
}

// Joins what opening the bundle already stored in the session with what is asked of lilv here. It
// needs a session that lv2Open has filled, as both the world and the plug-in pointer are used.
static Lv2Description lv2Describe(const Session &s) {
  const Lv2Session &p = lv2Of(s);
  Lv2Description d;
  d.uri = p.uri;
  d.name = s.description.name;
  d.author = s.description.vendor;
  // Reads like "minor 2, micro 4", and is empty unless the Turtle gives both numbers.
  d.version = s.description.version;
  d.email = OwnedNode(lilv_plugin_get_author_email(p.plugin)).text();
  d.homepage = OwnedNode(lilv_plugin_get_author_homepage(p.plugin)).text();
  d.project = OwnedNode(lilv_plugin_get_project(p.plugin)).text();
  OwnedNode type(lilv_new_uri(p.world, LILV_NS_RDF "type"));
  // The first type that fits becomes the class: the LV2 core prefix followed by DelayPlugin gives
  // "lv2:DelayPlugin". The sizeof below counts the prefix's closing NUL, hence the minus one.
  d.types = nodeTexts(lilv_plugin_get_value(p.plugin, type.node));
  // The class is the plug-in's type in LV2's own vocabulary beyond lv2:Plugin;
  // lilv names it only with the LV2 schemas loaded, which a bundle does not carry.
  for (const std::string &t : d.types)
    if (t.rfind(LV2_CORE_PREFIX, 0) == 0 && t != LV2_CORE__Plugin && d.className.empty())
      d.className = "lv2:" + t.substr(sizeof LV2_CORE_PREFIX - 1);
  d.bundle = s.bundle;
  d.binary = p.binary;
  // lv2Open refuses a plug-in that requires any feature, so for a session it opened this list is
  // empty and prints as "none".
  d.requiredFeatures = nodeTexts(lilv_plugin_get_required_features(p.plugin));
  d.optionalFeatures = nodeTexts(lilv_plugin_get_optional_features(p.plugin));
  d.extensions = nodeTexts(lilv_plugin_get_extension_data(p.plugin));
  d.latency = lilv_plugin_has_latency(p.plugin);
  return d;
}

static std::string listed(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &i : items) appendItem(&out, i, ", ");
  return out.empty() ? "none" : out;
}

// Every port, as rows: index, symbol, name, kind, and a control's range.
static std::vector<std::vector<std::string>> portRows(const Session &s) {
  const Lv2Session &p = lv2Of(s);
  std::vector<std::vector<std::string>> rows{
      {"index", "symbol", "name", "kind", "range", "default", "properties", "units"}};
  // The loop counter is lilv's port index, the same number that lv2ListPorts stores as a
  // parameter's id.
  for (uint32 i = 0; i < p.portCount; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(p.plugin, i);
    // In name order: lilv's follows how the Turtle came to be read.
    std::vector<std::string> classes = nodeTextsOf(lilv_port_get_classes(p.plugin, port));
    std::sort(classes.begin(), classes.end());
    std::string kind;
    // Keeps what follows the '#', so an audio input's classes include "AudioPort InputPort", in
    // that order. Without a '#', find gives npos, adding one wraps to 0, and the whole text stays.
    for (const std::string &c : classes) appendItem(&kind, c.substr(c.find('#') + 1), " ");
    // The symbol belongs to the port and is only read, whereas the name is a new node that
    // OwnedNode frees once its text is copied.
    std::vector<std::string> row{std::to_string(i),
                                 lilv_node_as_string(lilv_port_get_symbol(p.plugin, port)),
                                 OwnedNode(lilv_port_get_name(p.plugin, port)).text(), kind};
    // Only control inputs became parameters when the bundle was opened. Audio ports and control
    // outputs match nothing here and leave this null.
    const Parameter *param = nullptr;
    for (const Parameter &q : s.parameters)
      if (q.id == i) param = &q;
    if (param) {
      // The lookup walks the session's parameters until the id matches, with no end test, so it
      // may only be given a parameter of this same session.
      const Lv2Control &c = lv2ControlOf(s, *param);
      std::string props;
      if (c.integer) appendItem(&props, "integer", " ");
      if (c.logarithmic) appendItem(&props, "logarithmic", " ");
      row.push_back(formatDouble(param->min) + " .. " + formatDouble(param->max));
      row.push_back(formatDouble(param->def));
      row.push_back(props.empty() ? "-" : props);
      row.push_back(param->units.empty() ? "-" : param->units);
    } else {
      // Four dashes after the four cells above keep the row at the header's eight columns.
      row.insert(row.end(), {"-", "-", "-", "-"});
    }
    rows.push_back(row);
  }
  return rows;
}

// [guard] every text of the Turtle as a terminal may show it.
static std::vector<std::vector<std::string>> escapedRows(std::vector<std::vector<std::string>> rows) {
  // The rows came in by value, so this rewrites a copy and the caller's cells keep their raw text.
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
  // portRows asks lilv for the port names again, so they arrive raw, unlike the parameter titles
  // escaped at opening.
  out += "\nports\n" + formatTable(escapedRows(portRows(s)), 2);
  out += "\npresets\n";
  std::vector<std::vector<std::string>> rows{{"label", "values", "uri"}};
  // Each call loads the presets through lilv again, sorted by label, and can fail if a preset's
  // files are refused.
  for (const Lv2Preset &p : lv2Presets(s)) {
    std::string values;
    // A preset holds port indexes, turned back into symbols here: 0.5 on a port with the symbol
    // gain gives "gain=0.5". A value that was no float, double or int atom is NAN and shows as
    // such. Symbols without a matching control input are not in this list.
    for (const auto &[port, v] : p.values)
      appendItem(&values,
                 std::string(lilv_node_as_string(lilv_port_get_symbol(
                     lv2Of(s).plugin, lilv_plugin_get_port_by_index(lv2Of(s).plugin, port)))) +
                     "=" + shortFloat(v),
                 " ");
    rows.push_back({p.label, values, p.uri});
  }
  // The header is already one row, so a size of 1 means there are no presets.
  out += rows.size() > 1 ? formatTable(escapedRows(rows), 2) : "  none\n";
  return out;
}

// Unlike the table, this lists control inputs only, not every port, and gives presets without
// their values.
std::string lv2InfoJson(const Session &s) {
  const Lv2Description d = lv2Describe(s);
  JsonWriter j;
  // Writes a key with an array of texts; an empty list becomes an empty array, not the "none" of
  // the table.
  const auto strings = [&](const char *key, const std::vector<std::string> &items) {
    j.key(key);
    j.beginArray();
    for (const std::string &i : items) j.value(i);
    j.endArray();
  };
  j.beginObject();
  // Wrapped because a bare literal converts to bool in preference to std::string.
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
    // Title, short name and units were escaped when the ports were listed. The first two fall back
    // to the port's symbol when the Turtle gives none.
    j.member("name", param.title);
    j.member("shortName", param.shortTitle);
    j.member("units", param.units);
    // Minimum, maximum and default are plain values in the port's own range, not normalized ones.
    j.member("min", param.min);
    j.member("max", param.max);
    j.member("default", param.def);
    j.member("integer", c.integer);
    j.member("logarithmic", c.logarithmic);
    j.endObject();
  }
  j.endArray();
  j.key("presets");
  j.beginArray();
  for (const Lv2Preset &p : lv2Presets(s)) {
    j.beginObject();
    // Empty when lilv could not load the preset's state or the state has no label; the preset is
    // still listed by its URI.
    j.member("label", p.label);
    j.member("uri", p.uri);
    j.endObject();
  }
  j.endArray();
  j.endObject();
  return j.text;
}

}  // namespace grit::tool
