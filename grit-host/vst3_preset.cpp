// SPDX-License-Identifier: MIT
// vst3_preset: VST 3 presets with the module, the way a host handles them.
//
// Saving asks the module for its state after the values have reached it, so
// the 'Comp' chunk holds exactly what a host would store. Loading is a host's
// preset load: the processor's setState with the 'Comp' chunk, the
// controller's setComponentState with the same bytes, then the controller's
// setState with the 'Cont' chunk when the file has a non-empty one.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/preset_file.h"
#include "grit-host/text.h"
#include "grit-host/vst3_session.h"

namespace grit::tool {

namespace fs = std::filesystem;
using namespace host;

static constexpr char kPresetExtension[] = ".vstpreset";

static std::string upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'f') c = (char)(c - 'a' + 'A');
  return text;
}

static std::string resultText(tresult r) {
  if (r == kResultFalse) return "kResultFalse";
  if (r == kNotImplemented) return "kNotImplemented";
  if (r == kInvalidArgument) return "kInvalidArgument";
  return "result " + std::to_string(r);
}

static MemoryStream streamOver(const std::vector<uint8_t> &bytes) {
  MemoryStream s;
  s.bytes = bytes;
  return s;
}

// --- loading ----------------------------------------------------------------------------

// A .vstpreset read and checked; the 'Comp' chunk is there (presetFileParse
// refuses a file without one).
static const PresetFile &fileOf(const LoadedPreset &preset) {
  return *static_cast<const PresetFile *>(preset.data.get());
}

static const std::vector<uint8_t> &componentOf(const LoadedPreset &preset) {
  return fileOf(preset).chunk(kComponentChunk)->bytes;
}

// The 'Cont' chunk, or null.
static const std::vector<uint8_t> *controllerOf(const LoadedPreset &preset) {
  const PresetChunk *cont = fileOf(preset).chunk(kControllerChunk);
  return cont ? &cont->bytes : nullptr;
}

LoadedPreset vst3PresetLoad(const Session &session, const std::string &path) {
  const PresetFile file = presetFileRead(path);
  const std::string ours = tuidToHex(vst3Of(session).processorCid);
  if (upper(file.classId) != ours)
    fail("preset " + shown(path) + ": made for another plug-in (class id " + file.classId +
         ", where this module's processor is " + ours + ")");
  return {path, path, std::make_shared<const PresetFile>(file)};
}

void vst3PresetApply(const Session &, const LoadedPreset &preset, Instance *instance) {
  vst3PresetToProcessor(preset, vst3Of(*instance).proc);
}

void vst3PresetToProcessor(const LoadedPreset &preset, const Processor &proc) {
  MemoryStream state = streamOver(componentOf(preset));
  const tresult r = proc.component->lpVtbl->setState(proc.component, &state.stream);
  if (r != kResultOk)
    fail("preset " + shown(preset.name) + ": the module refuses its 'Comp' chunk (" +
         counted(componentOf(preset).size(), "byte", "bytes") + "): setState answered " +
         resultText(r));
}

// The controller's setComponentState with the 'Comp' chunk, then its setState
// with the 'Cont' chunk when there is one; a refusal is a ToolError.
static void presetToController(const Session &session, const LoadedPreset &preset) {
  EditController *c = vst3Of(session).controller;
  MemoryStream state = streamOver(componentOf(preset));
  tresult r = c->lpVtbl->setComponentState(c, &state.stream);
  if (r != kResultOk)
    fail("preset " + shown(preset.name) + ": the controller refuses its 'Comp' chunk: " +
         "setComponentState answered " + resultText(r));
  const std::vector<uint8_t> *cont = controllerOf(preset);
  if (!cont || cont->empty()) return;
  MemoryStream own = streamOver(*cont);
  r = c->lpVtbl->setState(c, &own.stream);
  // kNotImplemented: a controller that keeps no state of its own, which
  // then has nothing to lose either.
  if (r != kResultOk && r != kNotImplemented)
    fail("preset " + shown(preset.name) + ": the controller refuses its 'Cont' chunk: setState answered " +
         resultText(r));
}

void vst3ControllerFollow(const Session &session, const Instance &first, const LoadedPreset *preset) {
  if (preset)
    presetToController(session, *preset);
  else
    vst3SyncController(session, vst3Of(first).proc);
}

std::vector<double> vst3PresetPlainValues(const Session &session, const LoadedPreset &preset) {
  presetToController(session, preset);
  EditController *c = vst3Of(session).controller;
  std::vector<double> values;
  for (const Parameter &p : session.parameters)
    values.push_back(c->lpVtbl->normalizedParamToPlain(c, p.id, c->lpVtbl->getParamNormalized(c, p.id)));
  return values;
}

// The factory presets in `folder`, by name; none when there is no such folder.
static std::vector<fs::path> presetFiles(const std::string &folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return files;
  for (const auto &entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == kPresetExtension)
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> vst3PresetLabels(const Session &, const std::string &folder) {
  std::vector<std::string> labels;
  for (const fs::path &file : presetFiles(folder)) labels.push_back(file.stem().string());
  return labels;
}

LoadedPreset vst3PresetNamed(const Session &session, const std::string &folder,
                             const std::string &label) {
  for (const fs::path &file : presetFiles(folder))
    if (file.stem().string() == label) return vst3PresetLoad(session, file.string());
  fail("no .vstpreset \"" + label + "\" in " + shown(folder));
}

// --- what a preset holds, as text ---------------------------------------------------------

static std::string bytesText(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    appendItem(&text, hex, i % 4 == 0 ? "  " : " ");
  }
  if (bytes.size() > 64) text += " ...";
  return text.empty() ? "(none)" : text;
}

// Each parameter as the controller shows it now: its text (two decimals,
// truncated, so 50 can show as 49.99) and its plain value.
static std::vector<std::vector<std::string>> valueRows(const Session &session) {
  std::vector<std::vector<std::string>> rows;
  EditController *c = vst3Of(session).controller;
  for (const Parameter &p : session.parameters) {
    const ParamValue normalized = c->lpVtbl->getParamNormalized(c, p.id);
    char plain[32];
    std::snprintf(plain, sizeof plain, "(%.7g)",
                  c->lpVtbl->normalizedParamToPlain(c, p.id, normalized));
    rows.push_back({p.title, sessionValueText(session, p, normalized), plain});
  }
  return rows;
}

static std::string labelOf(const std::string &path) {
  std::string name = fs::path(path).filename().string();
  const size_t n = sizeof kPresetExtension - 1;
  if (name.size() > n && name.compare(name.size() - n, n, kPresetExtension) == 0)
    name.erase(name.size() - n);
  return name;
}

// --- the commands -----------------------------------------------------------------------------

void vst3PresetSave(const Session &session, const std::string &path,
                    const std::vector<ParameterValue> &values) {
  // The values reach the processor as a host's parameter flush: queued at
  // offset 0 of a process call with no audio.
  std::vector<ParamPoint> points;
  for (const ParameterValue &v : values) points.push_back({v.parameter->id, 0, v.normalized});
  ParameterChanges changes = parameterChangesFrom(points);
  Instance instance(session, 48000.0, 512);
  const Processor &proc = vst3Of(instance).proc;
  ProcessData flush = processDataFor(0, nullptr, 0, nullptr, 0, &changes.changes);
  tresult r = proc.audio->lpVtbl->process(proc.audio, &flush);
  if (r != kResultOk)
    fail("bundle " + shown(session.bundle) +
         ": the processor refuses a parameter flush: " + resultText(r));
  MemoryStream state;
  r = proc.component->lpVtbl->getState(proc.component, &state.stream);
  if (r != kResultOk)
    fail("bundle " + shown(session.bundle) + ": the processor's getState answered " + resultText(r));

  // The controller learns the state as a host tells it; its own state, if
  // it keeps one, goes into a 'Cont' chunk.
  EditController *c = vst3Of(session).controller;
  MemoryStream forController = streamOver(state.bytes);
  c->lpVtbl->setComponentState(c, &forController.stream);
  PresetFile file{tuidToHex(vst3Of(session).processorCid), {{kComponentChunk, state.bytes}}};
  MemoryStream own;
  if (c->lpVtbl->getState(c, &own.stream) == kResultOk && !own.bytes.empty())
    file.chunks.push_back({kControllerChunk, own.bytes});

  const std::vector<uint8_t> bytes = presetFileBytes(file);
  writeWholeFile(path, std::string(bytes.begin(), bytes.end()));
  std::string summary;
  for (const std::vector<std::string> &row : valueRows(session))
    appendItem(&summary, row[0] + " " + row[1], ", ");
  std::printf("%s: \"%s\", %s\n", path.c_str(), labelOf(path).c_str(), summary.c_str());
}

void vst3PresetShow(const Session &session, const std::string &path) {
  const LoadedPreset preset = vst3PresetLoad(session, path);
  const PresetFile &file = fileOf(preset);
  // Loaded as a host loads it, so that a state the module refuses shows.
  Instance instance(session, 48000.0, 512);
  vst3PresetToProcessor(preset, vst3Of(instance).proc);
  presetToController(session, preset);

  std::string chunks;
  for (const PresetChunk &c : file.chunks)
    appendItem(&chunks,
               chunkIdText(c.id) + " " + counted(c.size, "byte", "bytes"),
               ", ");
  std::printf("%s\n", path.c_str());
  std::fputs(formatTable({{"label", labelOf(path)},
                          {"class", file.classId + " (this module's processor)"},
                          {"chunks", chunks},
                          {"state", bytesText(componentOf(preset))}},
                         2)
                 .c_str(),
             stdout);
  std::printf("\n");
  std::fputs(formatTable(valueRows(session), 2).c_str(), stdout);
}

}  // namespace grit::tool
