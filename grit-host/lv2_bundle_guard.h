// SPDX-License-Identifier: MIT
// lv2_bundle_guard: an LV2 bundle read as the tool's input like any other
// file. lilv and serd trust what they read: a port numbered 4294967295 makes
// lilv write past an array, Turtle nested 100 000 deep runs serd out of
// stack, a pipe named as a data file stops the read for good, and a binary
// cut short kills the process with SIGBUS once the system's loader maps it.
// So every file lilv or the loader will open is looked at here first, and
// what cannot be taken is refused with one line (a ToolError):
//
//   lv2GuardManifest(bundle);                    // before lilv_world_load_bundle
//   lv2GuardPluginData(world, plugin, bundle);   // before the first port is asked for
//   lv2GuardBinary(bundle, binaryPath);          // before dlopen
//   lv2GuardResourceFiles(world, preset, what);  // before lilv_world_load_resource
//
// Turtle files: regular files only, at most kLv2TurtleLimit bytes each, no
// zero byte, blank nodes and collections nested at most kLv2NestingLimit
// deep; the manifest declares no dynamic manifest (lilv would load and run
// its library while reading the bundle). The plug-in:
// at most kLv2PortLimit ports, each with one lv2:symbol and one lv2:index,
// the indices 0 to N - 1 with neither a gap nor a repeat. The binary: a
// regular file inside the bundle, at most kLv2BinaryLimit bytes, whose ELF
// header and loadable segments fit the file (host::moduleFileFits, the check
// the VST 3 path makes).
#ifndef GRIT_HOST_LV2_BUNDLE_GUARD_H
#define GRIT_HOST_LV2_BUNDLE_GUARD_H

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct LilvWorldImpl LilvWorld;
typedef struct LilvPluginImpl LilvPlugin;
typedef struct LilvNodeImpl LilvNode;

namespace grit::tool {

struct Lv2Preset;
struct Parameter;
struct Session;

// Far beyond what a plug-in's description and presets take (this plug-in's
// are a few kilobytes), and few enough for 13 check processes to read.
inline constexpr uint64_t kLv2TurtleLimit = 4u << 20;
inline constexpr uint64_t kLv2BinaryLimit = 256u << 20;
inline constexpr int kLv2NestingLimit = 64;
inline constexpr size_t kLv2PortLimit = 1024;
inline constexpr size_t kLv2DataFileLimit = 64;

// The deepest nesting of blank nodes ([ ]) and collections (( )) in a Turtle
// text, outside its IRIs, strings and comments; the scan stops once the
// depth passes `limit`, and answers limit + 1 then.
int turtleNestingDepth(const std::string &text, int limit);

// A Turtle file as lilv may read it; `what` begins the message.
void lv2GuardTurtleFile(const std::string &what, const std::string &path);

// The bundle's manifest.ttl, before lilv reads the bundle.
void lv2GuardManifest(const std::string &bundle);

// The files lilv reads for the plug-in (the data files the manifest names
// with rdfs:seeAlso, and those of its lv2:prototype resources) checked, then
// read by lilv, and the ports' symbols and indices checked in what they
// hold, all before lilv lists the ports itself. A file named from within one
// of those is never read for the plug-in.
void lv2GuardPluginData(LilvWorld *world, const LilvPlugin *plugin, const std::string &bundle);

// The files a resource (a preset) names with rdfs:seeAlso, checked before
// lilv_world_load_resource reads them.
void lv2GuardResourceFiles(LilvWorld *world, const LilvNode *resource, const std::string &what);

// The binary the plug-in names, before anything loads it.
void lv2GuardBinary(const std::string &bundle, const std::string &binary);

// A number lilv hands over as a node: an integer or a decimal, and also a
// literal lilv 0.24 keeps as text ("0.0"^^xsd:float, which it does not know)
// when that text is a number whole. False for anything else.
bool lv2NodeNumber(const LilvNode *node, float *value);

// Why a control port's range cannot be mapped onto 0..1, or empty: an end
// that is not finite, a default outside the range, a logarithmic range that
// does not lie above 0.
std::string lv2RangeProblem(double min, double max, double def, bool logarithmic);

// The two below read the session's records, and are defined beside them in
// lv2_session.cpp (so that the fuzzer links the guards without the adapter).
//
// Why a typed plain value in the parameter's range cannot reach its port as
// typed, or empty: on an integer port, a whole number a 32-bit float does not
// hold exactly (lv2Format's typedValueProblem). A fraction on an integer
// port is refused before (session.cpp), by its steps or, where they are more
// than an int32 counts, as no whole number.
std::string lv2TypedValueProblem(const Session &session, const Parameter &parameter, double plain);

// Why a preset cannot be applied as it is (it sets a port the plug-in has no
// control input of, or a port to no number), or empty.
std::string lv2PresetProblem(const Session &session, const Lv2Preset &preset);

}  // namespace grit::tool

#endif  // GRIT_HOST_LV2_BUNDLE_GUARD_H
