// SPDX-License-Identifier: MIT
// Fuzzes grit-host's reader of an LV2 bundle's Turtle: the guards of
// lv2_bundle_guard.h, then lilv reading what they let through, asked what
// the tool asks of it (the ports, their ranges and names, the presets).
//
// Input: one byte that picks the file the rest of the input replaces in a
// small bundle of a plug-in with an audio input, an audio output and one
// control port, and its one preset (0: manifest.ttl, 1: the plug-in's .ttl,
// 2: presets.ttl), then the file's bytes. The bundle has no binary: nothing
// is loaded.
//
// The promises: every call returns (no stack overflow in serd, no write past
// lilv's port array, no hang on the files); a refusal is a ToolError naming
// the bundle; once the guards pass, lilv's ports are numbered 0 to N - 1
// with a symbol each.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grit-host/error.h"
#include "grit-host/lv2_bundle_guard.h"

using namespace grit::tool;

namespace {

void require(bool promise) {
  if (!promise) std::abort();
}

const char *const kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

const std::string kManifest = std::string(kPrefixes) +
                              "<urn:grit:fuzz> a lv2:Plugin ; lv2:binary <fuzz.so> ;\n"
                              "  rdfs:seeAlso <fuzz.ttl> .\n"
                              "<urn:grit:fuzz#preset> a pset:Preset ; lv2:appliesTo <urn:grit:fuzz> ;\n"
                              "  rdfs:seeAlso <presets.ttl> .\n";
const std::string kPlugin = std::string(kPrefixes) +
                            "<urn:grit:fuzz> a lv2:Plugin ; lv2:port\n"
                            "  [ a lv2:AudioPort , lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
                            "  [ a lv2:AudioPort , lv2:OutputPort ; lv2:index 1 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] ,\n"
                            "  [ a lv2:InputPort , lv2:ControlPort ; lv2:index 2 ; lv2:symbol \"gate\" ;\n"
                            "    lv2:name \"Gate\" ; lv2:default 0.0 ; lv2:minimum 0.0 ; lv2:maximum 1.0 ] .\n";
const std::string kPresets = std::string(kPrefixes) +
                             "<urn:grit:fuzz#preset> a pset:Preset ; lv2:appliesTo <urn:grit:fuzz> ;\n"
                             "  rdfs:label \"Half\" ; lv2:port [ lv2:symbol \"gate\" ; pset:value 0.5 ] .\n";

// The bundle's folder, made once per process.
const std::string &bundleFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/grit-fuzz-lv2-XXXXXX";
    const char *made = mkdtemp(name);
    require(made != nullptr);
    return std::string(made) + "/fuzz.lv2";
  }();
  return folder;
}

void writeFile(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  require(f != nullptr);
  require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
}

struct UridMap {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) -> LV2_URID {
                     auto *self = static_cast<UridMap *>(h);
                     for (size_t i = 0; i < self->uris.size(); ++i)
                       if (self->uris[i] == uri) return (LV2_URID)(i + 1);
                     self->uris.push_back(uri);
                     return (LV2_URID)self->uris.size();
                   }};
};

// What the tool asks of lilv once the guards pass: the ports and their
// description, then each preset's values.
void readAsTheToolDoes(LilvWorld *world, const LilvPlugin *plugin) {
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  for (uint32_t i = 0; i < count; ++i) {
    const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
    require(port != nullptr);
    require(lilv_port_get_symbol(plugin, port) != nullptr);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    float value = 0.0f;
    (void)lv2NodeNumber(def, &value);
    (void)lv2NodeNumber(min, &value);
    (void)lv2NodeNumber(max, &value);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    lilv_node_free(lilv_port_get_name(plugin, port));
    (void)lilv_port_get_classes(plugin, port);
  }
  // Freed however the loop ends (a guard throws from inside it).
  struct Owned {
    LilvNode *presetClass;
    LilvNodes *related;
    ~Owned() {
      lilv_nodes_free(related);
      lilv_node_free(presetClass);
    }
  } owned{lilv_new_uri(world, LV2_PRESETS__Preset), nullptr};
  owned.related = lilv_plugin_get_related(plugin, owned.presetClass);
  const LilvNodes *related = owned.related;
  UridMap urids;
  LILV_FOREACH(nodes, i, related) {
    const LilvNode *node = lilv_nodes_get(related, i);
    lv2GuardResourceFiles(world, node, "bundle " + bundleFolder() + ": the preset");
    lilv_world_load_resource(world, node);
    LilvState *state = lilv_state_new_from_world(world, &urids.map, node);
    if (!state) continue;
    lilv_state_emit_port_values(
        state, [](const char *, void *, const void *, uint32_t, uint32_t) {}, nullptr);
    lilv_state_free(state);
  }
}

void fuzzBundle() {
  const std::string &bundle = bundleFolder();
  LilvWorld *world = lilv_world_new();
  try {
    lv2GuardManifest(bundle);
    LilvNode *bundleUri = lilv_new_file_uri(world, nullptr, (bundle + "/").c_str());
    lilv_world_load_bundle(world, bundleUri);
    const LilvPlugins *all = lilv_world_get_all_plugins(world);
    const LilvPlugin *plugin = nullptr;
    LILV_FOREACH(plugins, i, all) {
      const LilvPlugin *candidate = lilv_plugins_get(all, i);
      if (!plugin && lilv_node_equals(lilv_plugin_get_bundle_uri(candidate), bundleUri))
        plugin = candidate;
    }
    lilv_node_free(bundleUri);
    if (plugin) {
      lv2GuardPluginData(world, plugin, bundle);
      readAsTheToolDoes(world, plugin);
    }
  } catch (const ToolError &refused) {
    require(refused.message.rfind("bundle " + bundle, 0) == 0);
  }
  lilv_world_free(world);
}

}  // namespace

// lilv and serd write a line on standard error for every fault they find,
// which would fill the fuzzer's log: while they read, standard error goes
// to /dev/null, unless GRIT_FUZZ_LILV_LINES is set (to see a crash's report
// when a kept input is run again).
struct QuietLilv {
  QuietLilv() {
    if (std::getenv("GRIT_FUZZ_LILV_LINES")) return;
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && nothing >= 0) dup2(nothing, STDERR_FILENO);
    if (nothing >= 0) close(nothing);
  }
  ~QuietLilv() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  int saved = -1;
};

// sord (Debian's 0.16) loses the nodes of a statement whose prefixed name
// expands to an invalid URI; that is sord's, not the reader's. Only leaks
// that end in sord or serd are let through: one of a lilv node the reader
// forgets to free still counts.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libsord-0.so\nleak:libserd-0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string &bundle = bundleFolder();
  static const bool made = mkdir(bundle.c_str(), 0755) == 0;
  require(made);
  const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  const int pick = data[0] % 3;
  writeFile(bundle + "/manifest.ttl", pick == 0 ? bytes : kManifest);
  writeFile(bundle + "/fuzz.ttl", pick == 1 ? bytes : kPlugin);
  writeFile(bundle + "/presets.ttl", pick == 2 ? bytes : kPresets);
  const QuietLilv quiet;
  fuzzBundle();
  return 0;
}
