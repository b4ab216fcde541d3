// SPDX-License-Identifier: MIT
#include "grit-host/preset.h"

#include <filesystem>

#include "grit-host/automation.h"
#include "grit-host/error.h"
#include "grit-host/text.h"

namespace grit::tool {

// Checks that the session's format offers what a preset command needs, then hands the work to that
// format's function pointers. Loading is gated on presetLoad, while saving and showing are both
// gated on presetSave; without the pointer, sessionRequire ends the command with an error before
// any call goes through it. Applying makes no check of its own, so it relies on the preset having
// come from a successful load in the same session.
static bool formatLoadsPresets(const PluginFormat &format) { return format.presetLoad != nullptr; }

LoadedPreset presetLoad(const Session &session, const std::string &name) {
  sessionRequire(session, "--preset " + shown("\"" + name + "\""), formatLoadsPresets,
                 &PluginFormat::presetsAt);
  return session.format->presetLoad(session, name);
}

void presetApplyToInstance(const Session &session, const LoadedPreset &preset, Instance *instance) {
  session.format->presetApply(session, preset, instance);
}

bool formatSavesPresets(const PluginFormat &format) { return format.presetSave != nullptr; }

void presetSaveCommand(const Session &session, const std::string &path,
                       const std::vector<std::string> &sets) {
  sessionRequire(session, "preset save", formatSavesPresets, &PluginFormat::presetsAt);
  const std::string extension = session.format->presetExtension;
  const size_t n = extension.size();
  const std::string name = std::filesystem::path(path).filename().string();
  // A name no longer than the extension is refused first, which also keeps the subtraction from
  // wrapping: ".vstpreset" alone has 10 characters, equal to n, and leaves no label.
  if (name.size() <= n || name.compare(name.size() - n, n, extension) != 0)
    fail("preset save " + shown(path) + ": a preset's file name ends in " + extension +
         " (hosts list those)");
  Automation automation;
  for (const std::string &set : sets) automationAdd(&automation, courseFromSet(session, set));
  std::vector<ParameterValue> values;
  // Only a course's first point is saved, so each course needs at least one.
  for (const Course &course : automation.courses)
    values.push_back({course.parameter, course.points.front().normalized});
  session.format->presetSave(session, path, values);
}

void presetShowCommand(const Session &session, const std::string &path) {
  // The check looks at presetSave but the call goes through presetShow, so a format that sets one
  // has to set both.
  sessionRequire(session, "preset show", formatSavesPresets, &PluginFormat::presetsAt);
  session.format->presetShow(session, path);
}

}  // namespace grit::tool
