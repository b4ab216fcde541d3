// SPDX-License-Identifier: MIT
#include "grit-host/lv2_bundle_guard.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <serd/serd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/lv2_session.h"
#include "grit-host/session.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace {

// A node lilv hands over to the caller, freed at the end of the scope.
struct GuardNode {
  LilvNode *node;
  explicit GuardNode(LilvNode *n) : node(n) {}
  ~GuardNode() { lilv_node_free(node); }
  GuardNode(const GuardNode &) = delete;
  GuardNode &operator=(const GuardNode &) = delete;
};

// The same for a collection.
struct GuardNodes {
  LilvNodes *nodes;
  explicit GuardNodes(LilvNodes *n) : nodes(n) {}
  ~GuardNodes() { lilv_nodes_free(nodes); }
  GuardNodes(const GuardNodes &) = delete;
  GuardNodes &operator=(const GuardNodes &) = delete;
  size_t size() const { return nodes ? lilv_nodes_size(nodes) : 0; }
};

std::string bundleWhat(const std::string &bundle) { return "bundle " + shown(bundle); }

// The path of a file: URI, or empty for any other kind of URI.
std::string pathOfFileUri(const LilvNode *node) {
  if (!node || !lilv_node_is_uri(node)) return "";
  const char *uri = lilv_node_as_uri(node);
  if (std::strncmp(uri, "file:", 5) != 0) return "";
  char *path = lilv_file_uri_parse(uri, nullptr);
  std::string out = path ? path : "";
  lilv_free(path);
  return out;
}

// A whole decimal number of at most 9 digits, no sign: a port index.
bool parseIndex(const std::string &text, uint64_t *value) {
  if (text.empty() || text.size() > 9) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (uint64_t)(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

// --- Turtle -----------------------------------------------------------------------------

int turtleNestingDepth(const std::string &text, int limit) {
  int depth = 0, deepest = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '#') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (c == '<') {
      // An IRI as serd reads one: it ends at '>', and a character no IRI
      // holds (a blank, a control character, one of <"{}|^`) ends it there
      // too, with what follows read as Turtle again.
      for (++i; i < n && text[i] != '>'; ++i) {
        const unsigned char k = (unsigned char)text[i];
        if (k == '\\') {
          ++i;  // \uXXXX, \UXXXXXXXX
        } else if (k <= 0x20 || k == '<' || k == '"' || k == '{' || k == '}' || k == '|' ||
                   k == '^' || k == '`') {
          --i;
          break;
        }
      }
    } else if (c == '"' || c == '\'') {
      const bool longString = i + 2 < n && text[i + 1] == c && text[i + 2] == c;
      i += longString ? 3 : 1;
      for (; i < n; ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == c &&
                   (!longString || (i + 2 < n && text[i + 1] == c && text[i + 2] == c))) {
          if (longString) i += 2;
          break;
        } else if (!longString && (text[i] == '\n' || text[i] == '\r')) {
          break;  // a short string ends at the line; serd refuses it there
        }
      }
    } else if (c == '[' || c == '(') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return limit + 1;
    } else if ((c == ']' || c == ')') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The text of a Turtle file as lilv may read it, or a ToolError.
static std::string guardedTurtle(const std::string &what, const std::string &path) {
  std::string text, why;
  if (!readRegularFile(path, kLv2TurtleLimit, &text, &why)) fail(what + " " + shown(path) + ": " + why);
  // serd reads a string up to its first zero byte, which Turtle never holds.
  if (text.find('\0') != std::string::npos)
    fail(what + " " + shown(path) + ": holds a zero byte, which Turtle text never does");
  if (turtleNestingDepth(text, kLv2NestingLimit) > kLv2NestingLimit)
    fail(what + " " + shown(path) + ": blank nodes or collections nested more than " +
         std::to_string(kLv2NestingLimit) + " deep, which no plug-in's description needs");
  return text;
}

void lv2GuardTurtleFile(const std::string &what, const std::string &path) { guardedTurtle(what, path); }

// Whether a Turtle text makes anything a dman:DynManifest: lilv loads the
// library of a dynamic manifest and runs its code while it reads the
// bundle, before any binary is looked at. Read with serd as lilv reads it:
// every prefixed name and relative IRI expanded, escapes undone, and
// strictly, stopping at the first error as lilv's reader does (serd's
// lenient mode can loop on a broken text, growing without end).
static bool turtleDeclaresDynamicManifest(const std::string &text, const std::string &path) {
  struct Scan {
    SerdEnv *env;
    bool found;
  };
  SerdNode base = serd_node_new_file_uri((const uint8_t *)path.c_str(), nullptr, nullptr, true);
  Scan scan{serd_env_new(&base), false};
  SerdReader *reader = serd_reader_new(
      SERD_TURTLE, &scan, nullptr,
      [](void *handle, const SerdNode *uri) {
        return serd_env_set_base_uri(static_cast<Scan *>(handle)->env, uri);
      },
      [](void *handle, const SerdNode *name, const SerdNode *uri) {
        return serd_env_set_prefix(static_cast<Scan *>(handle)->env, name, uri);
      },
      [](void *handle, SerdStatementFlags, const SerdNode *, const SerdNode *, const SerdNode *,
         const SerdNode *object, const SerdNode *, const SerdNode *) {
        auto *k = static_cast<Scan *>(handle);
        if (object->type == SERD_URI || object->type == SERD_CURIE) {
          SerdNode expanded = serd_env_expand_node(k->env, object);
          const char *uri = expanded.buf ? (const char *)expanded.buf : (const char *)object->buf;
          if (uri && std::strcmp(uri, "http://lv2plug.in/ns/ext/dynmanifest#DynManifest") == 0) k->found = true;
          serd_node_free(&expanded);
        }
        return SERD_SUCCESS;
      },
      nullptr);
  serd_reader_set_strict(reader, true);
  serd_reader_set_error_sink(reader, [](void *, const SerdError *) { return SERD_SUCCESS; }, nullptr);
  serd_reader_read_string(reader, (const uint8_t *)text.c_str());
  serd_reader_free(reader);
  serd_env_free(scan.env);
  serd_node_free(&base);
  return scan.found;
}

void lv2GuardManifest(const std::string &bundle) {
  std::string folder = bundle;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string what = bundleWhat(bundle) + ": its manifest";
  const std::string path = folder + "/manifest.ttl";
  const std::string text = guardedTurtle(what, path);
  if (turtleDeclaresDynamicManifest(text, path))
    fail(what + " " + shown(path) + " declares a dynamic manifest (dman:DynManifest), a library " +
         "whose code would run while the bundle is read; grit-host reads static Turtle only");
}

void lv2GuardResourceFiles(LilvWorld *world, const LilvNode *resource, const std::string &what) {
  GuardNode seeAlso(lilv_new_uri(world, LILV_NS_RDFS "seeAlso"));
  GuardNodes files(lilv_world_find_nodes(world, resource, seeAlso.node, nullptr));
  if (files.size() > kLv2DataFileLimit)
    fail(what + ": names " + std::to_string(files.size()) + " files with rdfs:seeAlso, more than the " +
         std::to_string(kLv2DataFileLimit) + " grit-host reads");
  LILV_FOREACH(nodes, i, files.nodes) {
    const LilvNode *file = lilv_nodes_get(files.nodes, i);
    const std::string path = pathOfFileUri(file);
    if (path.empty())
      fail(what + ": names " + shown(lilv_node_as_string(file)) +
           " with rdfs:seeAlso, which is no file a host can read");
    lv2GuardTurtleFile(what + ": the file", path);
  }
}

// --- the plug-in's data and ports ---------------------------------------------------------

void lv2GuardPluginData(LilvWorld *world, const LilvPlugin *plugin, const std::string &bundle) {
  const std::string what = bundleWhat(bundle);
  const LilvNode *uri = lilv_plugin_get_uri(plugin);
  // The files lilv reads for the plug-in are the ones the manifest named
  // (its data URIs, the manifest among them), fixed when lilv found it: each
  // is checked, then lilv reads them as it does for any first question
  // about the plug-in, which a question about its name is.
  const LilvNodes *data = lilv_plugin_get_data_uris(plugin);
  if (data && lilv_nodes_size(data) > kLv2DataFileLimit + 1)
    fail(what + ": the plug-in names " + std::to_string(lilv_nodes_size(data)) +
         " files with rdfs:seeAlso, more than the " + std::to_string(kLv2DataFileLimit) +
         " grit-host reads");
  LILV_FOREACH(nodes, i, data) {
    const LilvNode *file = lilv_nodes_get(data, i);
    const std::string path = pathOfFileUri(file);
    if (path.empty())
      fail(what + ": the plug-in: names " + shown(lilv_node_as_string(file)) +
           " with rdfs:seeAlso, which is no file a host can read");
    lv2GuardTurtleFile(what + ": the plug-in: the file", path);
  }
  // lilv reads the files of the plug-in's prototypes (lv2:prototype) too.
  GuardNode prototypePredicate(lilv_new_uri(world, LV2_CORE_PREFIX "prototype"));
  GuardNodes prototypes(lilv_world_find_nodes(world, uri, prototypePredicate.node, nullptr));
  LILV_FOREACH(nodes, i, prototypes.nodes)
  lv2GuardResourceFiles(world, lilv_nodes_get(prototypes.nodes, i), what + ": the plug-in's prototype");
  lilv_node_free(lilv_plugin_get_name(plugin));

  GuardNode portPredicate(lilv_new_uri(world, LV2_CORE__port)),
      indexPredicate(lilv_new_uri(world, LV2_CORE__index)),
      symbolPredicate(lilv_new_uri(world, LV2_CORE__symbol));
  GuardNodes ports(lilv_world_find_nodes(world, uri, portPredicate.node, nullptr));
  const size_t count = ports.size();
  if (count > kLv2PortLimit)
    fail(what + ": the plug-in has " + std::to_string(count) + " ports, more than the " +
         std::to_string(kLv2PortLimit) + " grit-host reads");
  // The symbol of each index, once each; an index beyond the count leaves a
  // gap below it, which is named as the reason.
  std::vector<std::string> symbolOf(count);
  std::vector<bool> taken(count, false);
  uint64_t beyond = 0;
  std::string beyondSymbol;
  LILV_FOREACH(nodes, i, ports.nodes) {
    const LilvNode *port = lilv_nodes_get(ports.nodes, i);
    GuardNodes symbols(lilv_world_find_nodes(world, port, symbolPredicate.node, nullptr));
    const LilvNode *symbolNode = symbols.size() == 1 ? lilv_nodes_get_first(symbols.nodes) : nullptr;
    const std::string symbol =
        symbolNode && lilv_node_is_string(symbolNode) ? lilv_node_as_string(symbolNode) : "";
    const std::string who = symbol.empty() ? std::string("a port") : "port " + shown(symbol);
    if (symbol.empty())
      fail(what + ": a port of the plug-in has " +
           (symbols.size() == 0 ? std::string("no lv2:symbol") : "not one lv2:symbol text") +
           "; every port needs one");
    GuardNodes indices(lilv_world_find_nodes(world, port, indexPredicate.node, nullptr));
    if (indices.size() != 1)
      fail(what + ": " + who + " has " + std::to_string(indices.size()) +
           " lv2:index values; every port needs one");
    const LilvNode *indexNode = lilv_nodes_get_first(indices.nodes);
    const std::string indexText = lilv_node_as_string(indexNode) ? lilv_node_as_string(indexNode) : "";
    uint64_t index = 0;
    if (!lilv_node_is_int(indexNode) || !parseIndex(indexText, &index))
      fail(what + ": " + who + " has the lv2:index " + shown(indexText) +
           ", which is no port number (a whole number from 0 to " +
           std::to_string(count == 0 ? 0 : count - 1) + " for its " +
           counted((int64_t)count, "port", "ports") + ")");
    if (index >= count) {
      if (beyondSymbol.empty() || index > beyond) beyond = index, beyondSymbol = symbol;
      continue;
    }
    if (taken[index])
      fail(what + ": ports " + shown(symbolOf[index]) + " and " + shown(symbol) +
           " both have the lv2:index " + std::to_string(index) + "; each port needs its own");
    taken[index] = true;
    symbolOf[index] = symbol;
  }
  if (!beyondSymbol.empty()) {
    size_t missing = 0;
    while (missing < count && taken[missing]) ++missing;
    fail(what + ": port " + shown(beyondSymbol) + " has the lv2:index " + std::to_string(beyond) +
         ", which leaves a gap: no port has the lv2:index " + std::to_string(missing) + " (" +
         counted((int64_t)count, "port", "ports") + " take the indices 0 to " +
         std::to_string(count - 1) + ", one each)");
  }
}

// --- values ------------------------------------------------------------------------------

bool lv2NodeNumber(const LilvNode *node, float *value) {
  if (!node) return false;
  if (lilv_node_is_float(node) || lilv_node_is_int(node)) {
    *value = lilv_node_as_float(node);
    return true;
  }
  if (!lilv_node_is_literal(node) || !lilv_node_as_string(node)) return false;
  const char *text = lilv_node_as_string(node);
  char *end = nullptr;
  errno = 0;
  const float v = std::strtof(text, &end);
  if (end == text || *end != 0 || errno == ERANGE) return false;
  *value = v;
  return true;
}

std::string lv2RangeProblem(double min, double max, double def, bool logarithmic) {
  if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(def))
    return "an end or the default is not a finite number";
  if (!(min <= def && def <= max)) return "the default lies outside the range";
  if (logarithmic && !(min > 0.0)) return "a logarithmic range must lie above 0";
  return "";
}

}  // namespace grit::tool
