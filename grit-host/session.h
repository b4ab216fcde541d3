// SPDX-License-Identifier: MIT
// session: one plug-in loaded the way a host of its format loads it, and the
// one interface every command of grit-host speaks to. A command never asks
// which format it holds: it reads the plug-in's description and parameters,
// turns texts into values and back, runs instances block by block and loads
// presets, all through the records and functions below; each format is one
// adapter behind them (vst3_session.cpp, lv2_session.cpp, clap_session.cpp),
// a table of functions chosen from the bundle when the session opens.
//
//   Session session(bundlePath);                     // the format found, the plug-in opened
//   const Parameter &p = sessionFindParameter(session, "Bit depth", "--set");
//   double normalized = sessionValueFromText(session, p, "6", "--set");
//   Instance left(session, 48000.0, 512);            // one instance, set up and active
//   BlockChanges changes{{p.id, {{0, normalized}}}};
//   left.process(in, out, 512, &changes);
//
// The currency of values is the normalised value, 0..1 over a parameter's
// range, so that --set, --ramp and automation files mean the same in every
// format; each adapter maps it to what its format's plug-in takes (a VST 3
// module takes it as it is, an LV2 port its plain value). Changes reach an
// instance as a host queues them: per block, per parameter, points at sample
// offsets; an instance applies them as its format does.
//
// Adding a format (CLAP was added so: its binding exports clap_entry):
//   1. Its binding, in a folder of its own (clap/), as vst3/ and lv2/ are.
//   2. One adapter, grit-host/clap_session.cpp (with a clap_session.h when its
//      checks reach into its records): the format's own records, kept in
//      Session::adapter and Instance::adapter (their destructors give back
//      what open and instanceCreate took), and `const PluginFormat
//      clapFormat` filling the slots of PluginFormat below. The slots marked
//      optional may stay null: a format without a separate controller, one
//      whose presets are in no file of their own, one without a report of its
//      own (info then shows the description and the parameter table). A
//      format that leaves the mapping of values to the host (plain values on
//      ports) maps with parameterPlainFromNormalized and its kin below. Add
//      &clapFormat to kFormats in session.cpp (and to the declaration of the
//      adapters above it), before vst3Format, which takes every bundle that
//      no other format claims.
//   3. One check table, grit-host/clap_check.cpp: `const FormatChecks
//      clapChecks` (check.h) with the checks only the format has, named by
//      clapFormat.checks; the common checks of check.cpp run on it as they are.
//   4. The new files in grit-host/CMakeLists.txt, with the binding's target
//      among grit-host's dependencies; for the demo to compare the build's
//      formats, its bundle in builtBundles() (main.cpp) by a compile
//      definition beside GRIT_DEFAULT_LV2_BUNDLE.
// render, automation, demo, preset, info and check take the format as it is.
#ifndef GRIT_HOST_SESSION_H
#define GRIT_HOST_SESSION_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace grit::tool {

// The integer widths the commands count frames and blocks in.
using int32 = int32_t;
using int64 = int64_t;
using uint32 = uint32_t;

// How a parameter's normalised value maps to its plain value: in a straight
// line, exponentially (equal ratios for equal steps, so min > 0), or in
// steps of one unit from min to max.
enum class ParameterKind { linear, exponential, stepped };

struct Parameter {
  uint32 id;  // the format's own handle: a VST 3 parameter id, an LV2 port index
  std::string title, shortTitle, units;  // UTF-8
  ParameterKind kind;
  double min, max, def;      // the plain range and default
  int32 steps;               // the steps between min and max; 0 for a continuous one
  double defaultNormalized;  // the default as a normalised value
  bool settable;             // false for one that a host only reads
};

// What a host lists the plug-in as.
struct PluginDescription {
  std::string name, vendor, version;
};

// One block's queued changes: for each parameter that moves, points at
// sample offsets within the block, in offset order.
struct ChangePoint {
  int32 offset;
  double normalized;
};
struct ParameterChange {
  uint32 id;
  std::vector<ChangePoint> points;
};
using BlockChanges = std::vector<ParameterChange>;

// A preset found and read, ready to be applied to instances.
struct LoadedPreset {
  std::string name;                  // as the user gave it: a file, a label
  std::string shown;                 // as the render summary shows it
  std::shared_ptr<const void> data;  // the adapter's own record of it
};

// A parameter and a normalised value for it.
struct ParameterValue {
  const Parameter *parameter;
  double normalized;
};

struct Session;
struct Instance;
struct FormatChecks;  // check.h

// One format's adapter: what it says of itself and the functions behind the
// interface. Every function may throw ToolError with one line that names
// the bundle (or the file) and the reason.
struct PluginFormat {
  const char *name;        // "VST 3": the demo's column, messages
  const char *bundleNoun;  // "a VST 3 bundle", in a message that refuses a command
  // Optional: how the host loads it, where check and info say so ("LV2,
  // through lilv"); where its presets are, for a format whose presets are in
  // no file that preset save writes ("whose presets are in its Turtle ...");
  // how hosts scan it, for a format with no file that describeBundle writes.
  // The last two finish the message that refuses such a command.
  const char *through;
  const char *presetsAt;
  const char *scannedThrough;
  // Optional: where the points queued inside a block land, for a format
  // whose plug-in applies each at its frame (the render summary says so);
  // null where a block runs at the values its first frame has.
  const char *changesLand = nullptr;

  // Whether a path names a bundle of this format (by its name or contents).
  bool (*claims)(const std::string &bundle);
  // Loads the plug-in of session->bundle: fills description, parameters and
  // adapter (whose destructor gives everything back).
  void (*open)(Session *session);

  // The normalised value of a number ("6", "0.05", checked for its form and
  // without its unit); false when the plug-in does not read it.
  bool (*normalizedFromText)(const Session &, const Parameter &, const std::string &number,
                             double *normalized);
  // The plug-in's text for a normalised value, with the unit after it.
  std::string (*valueText)(const Session &, const Parameter &, double normalized);
  // The plain value the plug-in takes for a normalised value.
  double (*plainFromNormalized)(const Session &, const Parameter &, double normalized);
  // Optional: why a typed plain value inside the range, which the host's
  // own checks let through, still cannot reach the plug-in as typed (a whole
  // number an LV2 port's 32-bit float does not hold), or empty.
  std::string (*typedValueProblem)(const Session &, const Parameter &, double plain);

  // One instance at this rate and largest block, ready to process; its
  // adapter record (whose destructor tears it down).
  std::shared_ptr<void> (*instanceCreate)(const Session &, double sampleRate, int32 maxBlockSize);
  // [audio-thread] One block of n frames with these changes (null for none);
  // empty when the plug-in took it, else what it answered ("kResultFalse").
  std::string (*instanceProcess)(Instance &, float *in, float *out, int32 n,
                                 const BlockChanges *changes);

  // A separate controller that shows the values (VST 3's edit controller),
  // told what a host tells one when a project opens: the preset, or else the
  // state of the first instance; then where each automated value starts.
  // Optional, both.
  void (*controllerFollow)(const Session &, const Instance &first, const LoadedPreset *preset);
  void (*controllerSet)(const Session &, const Parameter &, double normalized);

  // Optional, the four together: a preset by the name a user gives (a file,
  // a label), and applied to an instance before its first block.
  LoadedPreset (*presetLoad)(const Session &, const std::string &name);
  void (*presetApply)(const Session &, const LoadedPreset &, Instance *);
  // The factory presets by label: those in `folder` (the build's) for a
  // format whose presets are files, else the plug-in's own; and one by label.
  std::vector<std::string> (*presetLabels)(const Session &, const std::string &folder);
  LoadedPreset (*presetNamed)(const Session &, const std::string &folder,
                              const std::string &label);
  // Optional: a loaded preset's values as the plug-in holds them once it has
  // loaded it, plain, in the session's parameter order (the listening page
  // shows them).
  std::vector<double> (*presetPlainValues)(const Session &, const LoadedPreset &);
  // Optional: the extension of the format's preset files (".vstpreset"); a
  // preset of these values written as one (and a line printed of it); what
  // a preset file holds, printed.
  const char *presetExtension;
  void (*presetSave)(const Session &, const std::string &path,
                     const std::vector<ParameterValue> &values);
  void (*presetShow)(const Session &, const std::string &path);

  // Optional: `info`'s report, as a table and as JSON; without it, info
  // shows the description and the parameters (info.h).
  std::string (*infoText)(const Session &);
  std::string (*infoJson)(const Session &);
  // Optional: the file a host reads to scan the bundle without loading its
  // code (VST 3's moduleinfo.json), on standard output or into `out`.
  void (*describeBundle)(const Session &, const std::string &out);

  const FormatChecks *checks;
};

// The format of a bundle: the first of kFormats (session.cpp) that claims it.
const PluginFormat &formatOfBundle(const std::string &bundle);

struct Session {
  explicit Session(const std::string &bundlePath);  // throws ToolError

  std::string bundle;
  const PluginFormat *format;
  PluginDescription description;
  std::vector<Parameter> parameters;
  std::shared_ptr<void> adapter;  // the format's own record of the plug-in
};

// The parameter with this title or short title, in any letter case; `what`
// names where the name came from, for the message when there is none.
const Parameter &sessionFindParameter(const Session &session, const std::string &name,
                                      const std::string &what);

// A value as the user typed it ("6", "25 %", "0.05") turned into the
// parameter's normalised value by the plug-in's own reading of texts. `what`
// names where the text came from, for the message when it does not parse or
// lies outside the parameter's range; a stepped parameter takes its steps
// only, as a host's text entry does.
double sessionValueFromText(const Session &session, const Parameter &parameter,
                            const std::string &text, const std::string &what);

// The plug-in's text for a normalised value, with the unit after it.
std::string sessionValueText(const Session &session, const Parameter &parameter, double normalized);

// A command that needs what some formats have (`has` says which): a
// ToolError naming the formats that have it unless this session's does.
// `instead` names the format's text that says where it keeps the same thing
// (&PluginFormat::presetsAt).
void sessionRequire(const Session &session, const std::string &command,
                    bool (*has)(const PluginFormat &format),
                    const char *PluginFormat::*instead);

// The mapping of a parameter's description, for an adapter whose format
// leaves it to the host (LV2's ports): normalised to plain and back by the
// kind, in the order and with the correctly rounded exp and log of the
// plug-in's own mapping, so a value reaches every format as the same plain
// number. A plain value is constrained as a host constrains one: a stepped
// one (or one with steps) to whole numbers, halves away from zero, then to
// the range; NaN becomes the default. A range of one value maps it to 0 and
// any other plain value to NaN, which lies outside.
double parameterPlainFromNormalized(const Parameter &parameter, double normalized);
double parameterNormalizedFromPlain(const Parameter &parameter, double plain);
double parameterConstrain(const Parameter &parameter, double plain);

// The steps of a whole-number range, max - min, as a host counts them; 0
// where there are more than an int32 holds: a stepped parameter then keeps
// to whole numbers without steps to snap to (parameterConstrain rounds, and
// a typed fraction is refused).
int32 parameterStepsOfRange(double min, double max);

// One instance of the session's plug-in, created and activated for
// processing at this rate and block size; torn down at the end of its life.
struct Instance {
  Instance(const Session &session, double sampleRate, int32 maxBlockSize);  // throws ToolError
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  // [audio-thread] One block of n frames with these changes (null for
  // none); empty when the plug-in took it, else what it answered.
  std::string process(float *in, float *out, int32 n, const BlockChanges *changes) {
    return session.format->instanceProcess(*this, in, out, n, changes);
  }

  const Session &session;
  std::shared_ptr<void> adapter;  // the format's own record of the instance
};

}  // namespace grit::tool

#endif  // GRIT_HOST_SESSION_H
