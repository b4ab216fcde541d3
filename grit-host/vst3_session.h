// SPDX-License-Identifier: MIT
// vst3_session: the VST 3 adapter behind session.h. A bundle is opened the
// way a DAW opens one, through the host library (host/host.h): the module
// loaded and started, its processor class found by category, the controller
// the processor names created and initialised, its parameters listed.
//
// The controller serves as the host's view of the parameters: it turns what
// a user types into normalised values and normalised values back into texts.
// The processors never see it; the host carries values to both.
//
// The records below are what the VST 3 files of grit-host (the checks, the
// presets, info and moduleinfo) reach through a session or an instance.
#ifndef GRIT_HOST_VST3_SESSION_H
#define GRIT_HOST_VST3_SESSION_H

#include <string>
#include <vector>

#include "grit-host/session.h"
#include "host/host.h"

namespace grit::tool {

extern const PluginFormat vst3Format;

struct Vst3Session {
  Vst3Session() = default;
  ~Vst3Session();  // the controller terminated and released, the module closed
  Vst3Session(const Vst3Session &) = delete;
  Vst3Session &operator=(const Vst3Session &) = delete;

  host::Module module;
  // Handed to every initialize. It counts the calls it gets, so even a const
  // session lends it out as a plain pointer.
  mutable host::HostContext context;
  host::EditController *controller = nullptr;
  bool controllerInitialized = false;
  TUID processorCid{};
  TUID controllerCid{};
  std::vector<ParameterInfo> infos;  // as getParameterInfo gave them, row for row with the parameters
};

// One processor, created, initialised and activated; torn down and released
// at the end of its life.
struct Vst3Instance {
  Vst3Instance() = default;
  ~Vst3Instance();
  Vst3Instance(const Vst3Instance &) = delete;
  Vst3Instance &operator=(const Vst3Instance &) = delete;

  host::Processor proc;
  // The queues a block's changes are copied into. Kept from block to block,
  // with room for a few points per parameter from the start, so that
  // processing a block makes no heap call of the host's own.
  host::ParameterChanges queued;
};

// The adapter's records behind a VST 3 session and instance.
inline const Vst3Session &vst3Of(const Session &session) {
  return *static_cast<const Vst3Session *>(session.adapter.get());
}
inline Vst3Instance &vst3Of(Instance &instance) {
  return *static_cast<Vst3Instance *>(instance.adapter.get());
}
inline const Vst3Instance &vst3Of(const Instance &instance) {
  return *static_cast<const Vst3Instance *>(instance.adapter.get());
}

const ParameterInfo &vst3InfoOf(const Session &session, const Parameter &parameter);

// A block's changes as the queues a VST 3 processor reads.
host::ParameterChanges vst3Changes(const BlockChanges &changes);

// The state of a processor handed to the controller, as a host does after
// creating both: getState into a stream, setComponentState from it.
void vst3SyncController(const Session &session, const host::Processor &proc);

// kResultFalse, kInvalidArgument, ...: a result code by the standard's name.
std::string vst3ResultName(tresult r);

// The .vstpreset files (vst3_preset.cpp): read and checked against the
// processor's class, applied as a host applies one, saved and shown.
LoadedPreset vst3PresetLoad(const Session &session, const std::string &path);
void vst3PresetApply(const Session &session, const LoadedPreset &preset, Instance *instance);
void vst3PresetToProcessor(const LoadedPreset &preset, const host::Processor &proc);
void vst3ControllerFollow(const Session &session, const Instance &first, const LoadedPreset *preset);
std::vector<std::string> vst3PresetLabels(const Session &session, const std::string &folder);
LoadedPreset vst3PresetNamed(const Session &session, const std::string &folder,
                             const std::string &label);
// The preset's values as the controller holds them once it has loaded it.
std::vector<double> vst3PresetPlainValues(const Session &session, const LoadedPreset &preset);
void vst3PresetSave(const Session &session, const std::string &path,
                    const std::vector<ParameterValue> &values);
void vst3PresetShow(const Session &session, const std::string &path);

}  // namespace grit::tool

#endif  // GRIT_HOST_VST3_SESSION_H
