// SPDX-License-Identifier: MIT
// lv2_session: the LV2 adapter behind session.h. A bundle is opened the way
// LV2 hosts open one, through liblilv: the bundle's Turtle read into a lilv
// world, its plug-in found, the binary checked to load and to describe that
// plug-in, and the control input ports listed as the session's parameters.
//
// An LV2 port is in plain units; the session's normalised values map to them
// by the port's description (its range, lv2:integer and pprops:logarithmic)
// with session.h's mapping by kind, computed in the same order as the VST 3
// module's, so a value reaches both formats as the same plain number. The
// records below are what lv2_check.cpp and lv2_info.cpp reach.
#ifndef GRIT_HOST_LV2_SESSION_H
#define GRIT_HOST_LV2_SESSION_H

#include <string>
#include <utility>
#include <vector>

#include "grit-host/session.h"

typedef struct LilvWorldImpl LilvWorld;
typedef struct LilvPluginImpl LilvPlugin;
typedef struct LilvInstanceImpl LilvInstance;

namespace grit::tool {

extern const PluginFormat lv2Format;

// A plain value as the port and the tables show it: up to 7 digits.
std::string shortFloat(float v);

// The files an LV2 bundle needs before lilv reads it: a folder with a
// manifest.ttl that lv2GuardManifest takes; a ToolError naming the bundle and
// what it lacks.
void lv2BundlePresent(const std::string &bundle);

// One control input port: what it declares beyond its parameter row.
struct Lv2Control {
  uint32 port;  // the port index, which is the parameter's id
  std::string symbol;
  bool integer, logarithmic;
};

struct Lv2Session {
  Lv2Session() = default;
  ~Lv2Session();  // the lilv world freed, and the plug-in with it
  Lv2Session(const Lv2Session &) = delete;
  Lv2Session &operator=(const Lv2Session &) = delete;

  LilvWorld *world = nullptr;
  const LilvPlugin *plugin = nullptr;
  std::string uri;
  std::string binary;  // the library's path
  uint32 portCount = 0;
  uint32 pluginsInBundle = 0;        // every plug-in lilv finds in the bundle; the first is the one
  std::string loadMessages;          // what lilv reported while reading the bundle, if anything
  uint32 audioIn = 0, audioOut = 0;  // the first audio input and output
  std::vector<Lv2Control> controls;  // row for row with the session's parameters
};

// One instance of the plug-in, instantiated at the session's rate, its ports
// connected and activated. Control values live here; each run applies them
// at its start, as the VST 3 module applies a queued point at offset 0.
struct Lv2Instance {
  Lv2Instance() = default;
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance &) = delete;
  Lv2Instance &operator=(const Lv2Instance &) = delete;

  LilvInstance *instance = nullptr;
  std::vector<float> values;  // one per port; audio ports' slots unused
};

const Lv2Session &lv2Of(const Session &session);
Lv2Instance &lv2Of(Instance &instance);
const Lv2Control &lv2ControlOf(const Session &session, const Parameter &parameter);

// The plug-in's presets (pset:Preset related to it), by rdfs:label.
struct Lv2Preset {
  std::string uri, label;
  std::vector<std::pair<uint32, float>> values;  // port index, plain value
  std::string loadMessages;  // what lilv reported while reading it, if anything
  std::vector<std::string> unknownPorts;  // symbols it sets that name no control input port
};

std::vector<Lv2Preset> lv2Presets(const Session &session);

// `grit-host --bundle X.lv2 info`: what lilv says of the plug-in (lv2_info.cpp).
std::string lv2InfoText(const Session &session);
std::string lv2InfoJson(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_LV2_SESSION_H
