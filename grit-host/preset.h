// SPDX-License-Identifier: MIT
// preset: presets with the plug-in, the way a host handles them, in whichever
// format the session holds (the adapters do the format's part: VST 3's
// .vstpreset files in vst3_preset.cpp, LV2's presets in its Turtle).
//
//   grit-host preset save "Warm 12-bit.vstpreset" --set "Bit depth=12" --set "SR ratio=50"
//   grit-host preset show "Warm 12-bit.vstpreset"
//   grit-host render in.wav out.wav --preset "Warm 12-bit.vstpreset"
//   grit-host --bundle tb_demo_grit.lv2 render in.wav out.wav --preset "Warm 12-bit"
#ifndef GRIT_HOST_PRESET_H
#define GRIT_HOST_PRESET_H

#include <string>
#include <vector>

#include "grit-host/session.h"

namespace grit::tool {

// A preset by the name the user gave: a preset file for a format that keeps
// them in files, the label (or URI) of one of the plug-in's own presets for
// one that keeps them in the bundle. Throws ToolError, with one line naming
// the preset and the reason, for a file that does not read or is made for
// another plug-in, or a label the plug-in does not have.
LoadedPreset presetLoad(const Session &session, const std::string &name);

// The preset into one instance, before its first block.
void presetApplyToInstance(const Session &session, const LoadedPreset &preset, Instance *instance);

// Whether the session's format writes preset files.
bool formatSavesPresets(const PluginFormat &format);

// `grit-host preset save FILE --set ...`: the state of an instance given these
// values (the defaults for the others), written as a preset file. FILE's name
// ends in the format's extension; its label is the name without it.
void presetSaveCommand(const Session &session, const std::string &path,
                       const std::vector<std::string> &sets);

// `grit-host preset show FILE`: what the file holds, and each parameter's
// value as the plug-in shows it once the preset is loaded.
void presetShowCommand(const Session &session, const std::string &path);

}  // namespace grit::tool

#endif  // GRIT_HOST_PRESET_H
