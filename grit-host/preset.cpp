// SPDX-License-Identifier: MIT
#include "grit-host/preset.h"

#include <cstdio>
#include <filesystem>

#include "grit-host/audio_file.h"
#include "grit-host/automation.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace fs = std::filesystem;
using namespace host;

// An array rather than a pointer, so that sizeof gives its length: 11 with the terminating zero,
// hence the "- 1" where the suffix is compared.
static constexpr char kPresetExtension[] = ".vstpreset";

// Raises only a to f, which is enough for hexadecimal digits; other characters pass unchanged.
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

// The stream gets its own copy of the bytes, so whatever the module does with it leaves the preset
// as it was. Each call into the module is given a fresh stream, not one that an earlier call has
// read through.
static MemoryStream streamOver(const std::vector<uint8_t> &bytes) {
  MemoryStream s;
  s.bytes = bytes;
  return s;
}

// --- loading ----------------------------------------------------------------------------

LoadedPreset presetLoad(const Session &session, const std::string &path) {
  // For LV2 the path is a preset's name and no file is opened. A filled lv2 member is what the
  // apply functions test later to tell the two formats apart.
  if (session.isLv2()) return {path, {}, lv2PresetNamed(session, path)};
  const PresetFile file = presetFileRead(path);
  const std::string ours = tuidToHex(session.processorCid);
  // The file's digits may be in either case, so they are raised before the comparison; ours is
  // compared as tuidToHex writes it.
  if (upper(file.classId) != ours)
    fail("preset " + shown(path) + ": made for another plug-in (class id " + file.classId +
         ", where this module's processor is " + ours + ")");
  return {path, file, std::nullopt};
}

void presetApplyToInstance(const Session &session, const LoadedPreset &preset, Instance *instance) {
  if (!preset.lv2) {
    presetApplyToProcessor(session, preset, instance->proc);
    return;
  }
  // Only the ports the preset names are written; the others keep the values they have in the
  // instance.
  for (const auto &[port, value] : preset.lv2->values) instance->lv2->values[port] = value;
}

const std::vector<uint8_t> &LoadedPreset::component() const {
  // The pointer is used without a test because presetFileParse refuses a file with no 'Comp'
  // chunk. An LV2 preset has an empty file, so this must not be called for one.
  return file.chunk(kComponentChunk)->bytes;
}

const std::vector<uint8_t> *LoadedPreset::controller() const {
  // Null means the file has no such chunk; a chunk that is present but empty gives a pointer to an
  // empty vector, so callers test for both.
  const PresetChunk *cont = file.chunk(kControllerChunk);
  return cont ? &cont->bytes : nullptr;
}

void presetApplyToProcessor(const Session &, const LoadedPreset &preset, const Processor &proc) {
  MemoryStream state = streamOver(preset.component());
  const tresult r = proc.component->lpVtbl->setState(proc.component, &state.stream);
  if (r != kResultOk)
    fail("preset " + shown(preset.path) + ": the module refuses its 'Comp' chunk (" +
         counted(preset.component().size(), "byte", "bytes") + "): setState answered " +
         resultText(r));
}

void presetApplyToController(const Session &session, const LoadedPreset &preset) {
  // An LV2 preset is only port values, which presetApplyToInstance sets; there is no controller
  // state to pass on.
  if (preset.lv2) return;
  EditController *c = session.controller;
  MemoryStream state = streamOver(preset.component());
  // The processor's state goes first and the controller's own state after it, so that the own
  // state is laid over values already in place.
  tresult r = c->lpVtbl->setComponentState(c, &state.stream);
  if (r != kResultOk)
    fail("preset " + shown(preset.path) + ": the controller refuses its 'Comp' chunk: " +
         "setComponentState answered " + resultText(r));
  const std::vector<uint8_t> *cont = preset.controller();
  if (!cont || cont->empty()) return;
  MemoryStream own = streamOver(*cont);
  r = c->lpVtbl->setState(c, &own.stream);
  // kNotImplemented: a controller that keeps no state of its own, which
  // then has nothing to lose either.
  if (r != kResultOk && r != kNotImplemented)
    fail("preset " + shown(preset.path) + ": the controller refuses its 'Cont' chunk: setState answered " +
         resultText(r));
}

// --- what a preset holds, as text ---------------------------------------------------------

static std::string bytesText(const std::vector<uint8_t> &bytes) {
  std::string text;
  // At most 64 bytes are shown, with a wider gap at each multiple of four. Exactly 64 bytes print
  // in full; from 65 on, the dots mark the cut.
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
  EditController *c = session.controller;
  for (const Parameter &p : session.parameters) {
    // The values come from the controller, not from a preset, so its state must have been set
    // before this is called. Text and plain value are both made from this one reading, so they
    // cannot disagree.
    const ParamValue normalized = c->lpVtbl->getParamNormalized(c, p.info.id);
    char plain[32];
    std::snprintf(plain, sizeof plain, "(%.7g)",
                  c->lpVtbl->normalizedParamToPlain(c, p.info.id, normalized));
    rows.push_back({p.title, sessionValueText(session, p, normalized), plain});
  }
  return rows;
}

static std::string labelOf(const std::string &path) {
  std::string name = fs::path(path).filename().string();
  const size_t n = sizeof kPresetExtension - 1;
  // The strict > leaves a file named just ".vstpreset" whole instead of giving an empty label. The
  // directory is dropped first: "a/Warm.vstpreset" gives "Warm".
  if (name.size() > n && name.compare(name.size() - n, n, kPresetExtension) == 0)
    name.erase(name.size() - n);
  return name;
}

// --- the commands -----------------------------------------------------------------------------

void presetSaveCommand(const Session &session, const std::string &path,
                       const std::vector<std::string> &sets) {
  const size_t n = sizeof kPresetExtension - 1;
  const std::string name = fs::path(path).filename().string();
  // Checked before the module is touched, so a bad name costs nothing. The comparison is
  // case-sensitive, and a name that is only the extension is refused.
  if (name.size() <= n || name.compare(name.size() - n, n, kPresetExtension) != 0)
    fail("preset save " + shown(path) + ": a preset's file name ends in .vstpreset (hosts list those)");

  // The values reach the processor as a host's parameter flush: queued at
  // offset 0 of a process call with no audio.
  Automation automation;
  for (const std::string &set : sets) automationAdd(&automation, courseFromSet(session, set));
  std::vector<ParamPoint> points;
  // Only each course's first point is used, as a preset holds one value per parameter and not a
  // movement over time.
  for (const Course &course : automation.courses)
    points.push_back({course.parameter->info.id, 0, course.points.front().normalized});
  // The process call gets a pointer into changes, so this object has to live until the call
  // returns.
  ParameterChanges changes = parameterChangesFrom(points);
  Instance instance(session, 48000.0, 512);
  // Zero samples and no buses: the call carries parameter changes alone. The instance is new, so
  // parameters without a --set keep their defaults.
  ProcessData flush = processDataFor(0, nullptr, 0, nullptr, 0, &changes.changes);
  tresult r = instance.proc.audio->lpVtbl->process(instance.proc.audio, &flush);
  if (r != kResultOk)
    fail("bundle " + shown(session.bundle) +
         ": the processor refuses a parameter flush: " + resultText(r));
  MemoryStream state;
  // Asked only after the flush, since before it the state would hold the defaults.
  r = instance.proc.component->lpVtbl->getState(instance.proc.component, &state.stream);
  if (r != kResultOk)
    fail("bundle " + shown(session.bundle) + ": the processor's getState answered " + resultText(r));

  // The controller learns the state as a host tells it; its own state, if
  // it keeps one, goes into a 'Cont' chunk.
  EditController *c = session.controller;
  MemoryStream forController = streamOver(state.bytes);
  // Needed twice below: the controller's getState can then reflect these values, and valueRows
  // prints them from the controller.
  c->lpVtbl->setComponentState(c, &forController.stream);
  PresetFile file{tuidToHex(session.processorCid), {{kComponentChunk, state.bytes}}};
  MemoryStream own;
  // A controller that answers anything but kResultOk, or writes nothing, simply gets no 'Cont'
  // chunk; saving goes on.
  if (c->lpVtbl->getState(c, &own.stream) == kResultOk && !own.bytes.empty())
    file.chunks.push_back({kControllerChunk, own.bytes});

  const std::vector<uint8_t> bytes = presetFileBytes(file);
  // The file is written once everything the module must answer is in hand, so a refusal above
  // leaves no file. The iterator pair keeps zero bytes in the string.
  writeWholeFile(path, std::string(bytes.begin(), bytes.end()));
  std::string values;
  for (const std::vector<std::string> &row : valueRows(session))
    appendItem(&values, row[0] + " " + row[1], ", ");
  std::printf("%s: \"%s\", %s\n", path.c_str(), labelOf(path).c_str(), values.c_str());
}

void presetShowCommand(const Session &session, const std::string &path) {
  const LoadedPreset preset = presetLoad(session, path);
  const PresetFile &file = preset.file;
  // Loaded as a host loads it, so that a state the module refuses shows.
  Instance instance(session, 48000.0, 512);
  // Processor first, then controller, as in a host's load. Both must be done before valueRows,
  // which asks the controller for its current values.
  presetApplyToProcessor(session, preset, instance.proc);
  presetApplyToController(session, preset);

  std::string chunks;
  // The count uses c.size, not c.bytes.size(): chunks of other kinds are listed too, and their
  // bytes are not kept when the file is read.
  for (const PresetChunk &c : file.chunks)
    appendItem(&chunks,
               chunkIdText(c.id) + " " + counted(c.size, "byte", "bytes"),
               ", ");
  std::printf("%s\n", path.c_str());
  std::fputs(formatTable({{"label", labelOf(path)},
                          {"class", file.classId + " (this module's processor)"},
                          {"chunks", chunks},
                          {"state", bytesText(preset.component())}},
                         2)
                 .c_str(),
             stdout);
  std::printf("\n");
  // One row per parameter: title, text as the module shows it, and plain value in brackets.
  std::fputs(formatTable(valueRows(session), 2).c_str(), stdout);
}

}  // namespace grit::tool
