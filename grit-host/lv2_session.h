// SPDX-License-Identifier: MIT
// lv2_session: an LV2 bundle opened the way LV2 hosts open one, through
// liblilv: the bundle's Turtle read into a lilv world, its plug-in found, the
// binary checked to load and to describe that plug-in, and the control input
// ports listed as the session's parameters.
//
// The session's currency is the VST 3 host's normalised 0..1 value, so that
// --set, --ramp and automation files mean the same for both formats. An LV2
// port is in plain units; the mapping between the two follows the port's
// description (its range, lv2:integer and pprops:logarithmic), computed with
// the correctly rounded exp and log in the same order as the VST 3 module's,
// so a value reaches both formats as the same plain number.
#ifndef GRIT_HOST_LV2_SESSION_H
#define GRIT_HOST_LV2_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

typedef struct LilvWorldImpl LilvWorld;
typedef struct LilvPluginImpl LilvPlugin;
typedef struct LilvInstanceImpl LilvInstance;

namespace grit::tool {

struct Parameter;
struct Session;

// True for a path that names an LV2 bundle rather than a VST 3 one: its name
// ends in .lv2, or it is a folder with a manifest.ttl.
bool bundleIsLv2(const std::string &path);

// One control input port as lilv describes it.
struct Lv2Control {
  uint32 port;  // the port index
  std::string symbol;
  float min, max, def;
  bool integer, logarithmic;
};

struct Lv2Plugin {
  ~Lv2Plugin();
  LilvWorld *world = nullptr;
  const LilvPlugin *plugin = nullptr;
  std::string uri;
  std::string binary;  // the library's path
  uint32 portCount = 0;
  uint32 pluginsInBundle = 0;
  std::string loadMessages;  // what lilv reported while reading the bundle, if anything  // every plug-in lilv finds in the bundle; the first is the one
  uint32 audioIn = 0, audioOut = 0;  // the first audio input and output
  std::vector<Lv2Control> controls;  // row for row with the session's parameters
};

// Fills the session's lv2 member and its parameters; throws ToolError with
// one line naming the bundle and the reason.
void lv2SessionOpen(Session *session);

// Normalised to plain and back, by the port's description; plain values are
// constrained as an LV2 host constrains a port (whole numbers on an integer
// port, halves away from zero, then the range).
double lv2PlainFromNormalized(const Lv2Control &control, double normalized);
double lv2NormalizedFromPlain(const Lv2Control &control, double plain);
const Lv2Control &lv2ControlOf(const Session &session, const Parameter &parameter);

// "6", "25 %": the number read as the port's plain value, checked against
// its range and, for an integer port, its whole numbers.
double lv2ValueFromText(const Session &session, const Parameter &parameter,
                        const std::string &text, const std::string &what);
std::string lv2ValueText(const Session &session, const Parameter &parameter, double normalized);

// One instance of the plug-in, instantiated at this rate, its ports
// connected and activated. Control values live here; each run applies them
// at its start, as the VST 3 module applies a queued point at offset 0.
struct Lv2Instance {
  Lv2Instance(const Session &session, double sampleRate);  // throws ToolError
  ~Lv2Instance();
  Lv2Instance(const Lv2Instance &) = delete;
  Lv2Instance &operator=(const Lv2Instance &) = delete;

  // The queued changes of a block as a VST 3 processor takes them: the point
  // at offset 0 before the block, the last point after offset 0 after it.
  void process(const float *in, float *out, int32 n, const host::ParameterChanges *changes);

  const Session &session;
  LilvInstance *instance = nullptr;
  std::vector<float> values;  // one per port; audio ports' slots unused
};

// The plug-in's presets (pset:Preset related to it), by rdfs:label.
struct Lv2Preset {
  std::string uri, label;
  std::vector<std::pair<uint32, float>> values;  // port index, plain value
  std::string loadMessages;  // what lilv reported while reading it, if anything
  std::vector<std::string> unknownPorts;  // symbols it sets that name no control input port
};

std::vector<Lv2Preset> lv2Presets(const Session &session);

// The preset whose label (in any letter case) or URI is `name`; a ToolError
// listing the labels when there is none.
Lv2Preset lv2PresetNamed(const Session &session, const std::string &name);

// `grit-host --bundle X.lv2 info`: what lilv says of the plug-in.
std::string lv2InfoText(const Session &session);
std::string lv2InfoJson(const Session &session);

}  // namespace grit::tool

#endif  // GRIT_HOST_LV2_SESSION_H
