// SPDX-License-Identifier: MIT
// preset: VST 3 presets with the module, the way a host handles them.
//
//   grit-host preset save "Warm 12-bit.vstpreset" --set "Bit depth=12" --set "SR ratio=50"
//   grit-host preset show "Warm 12-bit.vstpreset"
//   grit-host render in.wav out.wav --preset "Warm 12-bit.vstpreset"
//
// Saving asks the module for its state after the values have reached it, so
// the 'Comp' chunk holds exactly what a host would store. Loading is a host's
// preset load: the processor's setState with the 'Comp' chunk, the
// controller's setComponentState with the same bytes, then the controller's
// setState with the 'Cont' chunk when the file has a non-empty one.
#ifndef GRIT_HOST_PRESET_H
#define GRIT_HOST_PRESET_H

#include <optional>
#include <string>
#include <vector>

#include "grit-host/preset_file.h"
#include "grit-host/session.h"

namespace grit::tool {

// A preset read, checked and found to be for this session's processor class;
// for an LV2 session, one of the plug-in's LV2 presets instead (`file` empty).
struct LoadedPreset {
  std::string path;  // the .vstpreset, or the LV2 preset's name as given
  PresetFile file;
  std::optional<Lv2Preset> lv2;

  const std::vector<uint8_t> &component() const;  // the 'Comp' chunk
  const std::vector<uint8_t> *controller() const;  // the 'Cont' chunk, or null
};

// Throws ToolError, with one line naming the file and the reason, for a file
// presetFileRead refuses or one made for another plug-in. For an LV2 session
// `path` is the label of one of the plug-in's LV2 presets (or its URI).
LoadedPreset presetLoad(const Session &session, const std::string &path);

// The preset into one processor of either format: setState with the 'Comp'
// chunk, or the LV2 preset's values on the control ports.
void presetApplyToInstance(const Session &session, const LoadedPreset &preset, Instance *instance);

// The processor's setState with the 'Comp' chunk; a refusal is a ToolError.
void presetApplyToProcessor(const Session &session, const LoadedPreset &preset,
                            const host::Processor &proc);

// The controller's setComponentState with the 'Comp' chunk, then its setState
// with the 'Cont' chunk when there is one; a refusal is a ToolError.
void presetApplyToController(const Session &session, const LoadedPreset &preset);

// `grit-host preset save FILE --set ...`: the state of a processor given these
// values (the defaults for the others), written as a preset. FILE's name
// ends in .vstpreset; its label is the name without it.
void presetSaveCommand(const Session &session, const std::string &path,
                       const std::vector<std::string> &sets);

// `grit-host preset show FILE`: the file's class and chunks, the state bytes,
// and each parameter's value as the module shows it once the preset is loaded.
void presetShowCommand(const Session &session, const std::string &path);

}  // namespace grit::tool

#endif  // GRIT_HOST_PRESET_H
