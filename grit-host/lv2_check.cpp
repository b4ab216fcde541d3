// SPDX-License-Identifier: MIT
// The checks only an LV2 bundle has: what lilv finds, the plug-in's
// description, its control ports against what run does with them, its
// presets, and the instance's activate, deactivate and run calls as LV2
// hosts make them. check.cpp adds the checks that hold for every format.
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <bit>
#include <cmath>
#include <limits>

#include "grit-host/check.h"
#include "grit-host/check_support.h"
#include "grit-host/error.h"
#include "grit-host/heap_watch.h"
#include "grit-host/lv2_bundle_guard.h"
#include "grit-host/lv2_session.h"
#include "grit-host/text.h"

namespace grit::tool {

// Puts an LV2 plug-in through its checks by reading its description with lilv and by rendering a
// fixed signal and comparing samples. Each check collects what it expects in a Findings and turns
// that into a CheckResult, or is skipped where it has no subject. The sound checks treat an
// instance in some special way and compare its output with renderWith, the reference from a fresh
// instance, so they rely on the plug-in giving the same output for the same input. The checks
// share only the session and make their own instances. The tables at the end pair them with their
// descriptions, and lv2Checks hands them out.
static constexpr size_t kLength = 4096;
// kLength must stay a multiple of this: 4096 is 8 blocks of 512, and the loops in checkZeroSamples
// and checkInPlace pass a full block each time, so a remainder would run past the buffers' end.
static constexpr int32 kBlock = 512;

// The check signal through a fresh instance, in blocks of 512, with these
// plain values on the control ports (the defaults elsewhere).
static Signal renderWith(const Session &s, const std::vector<std::pair<uint32, float>> &values) {
  Instance instance(s, 48000.0, kBlock);
  // values is indexed by the port's own index, audio ports counted, not by the position among the
  // controls.
  for (const auto &[port, v] : values) lv2Of(instance).values[port] = v;
  // What renderCuts notes here is dropped; the callers judge the samples they get back.
  Findings ignored;
  return renderCuts(instance, checkSignal(kLength), {kBlock}, nullptr, &ignored);
}

// Nine significant digits tell any two 32-bit floats apart, so a value just outside a range does
// not print like the limit itself: 0.1f comes out as 0.100000001.
static std::string bitsText(float v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", (double)v);
  return text;
}

// Plain ASCII ranges, so the locale has no say: "bit_depth" passes, while "8bit", "bit-depth" and
// the empty text do not.
static bool isIdentifier(const std::string &s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (const char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// --- the checks ---------------------------------------------------------------------

static CheckResult checkDiscovery(const Session &s) {
  Findings f;
  const Lv2Session &p = lv2Of(s);
  f.expect(p.pluginsInBundle == 1, "lilv finds " + std::to_string(p.pluginsInBundle) +
                                       " plug-ins in the bundle; grit-host takes the first");
  // [guard] lilv's lines, caught while the session read the bundle, are
  // reported here alone, once, and shown escaped.
  f.expect(p.loadMessages.empty(),
           "lilv reported while reading the bundle: " + escapedControls(p.loadMessages));
  // Asks lilv's own verdict on the description; the loop below goes on to the binary, which a
  // sound description alone says nothing about.
  f.expect(lilv_plugin_verify(p.plugin), "lilv_plugin_verify refuses the plug-in");
  // Each rate gets an instance made without host features and freed at once, never connected or
  // run. A refusal is noted and the loop goes on, so one result names every rate that fails.
  for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    LilvInstance *instance = lilv_plugin_instantiate(p.plugin, rate, nullptr);
    f.expect(instance != nullptr, "the plug-in does not instantiate at " + formatDouble(rate) + " Hz");
    if (instance) lilv_instance_free(instance);
  }
  // With no slash in the path find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
  // whole name.
  return f.result(p.uri + " in " + p.binary.substr(p.binary.find_last_of('/') + 1) +
                  ": lilv verifies it; it instantiates at 22050 to 192000 Hz");
}

static CheckResult checkDescription(const Session &s) {
  Findings f;
  const Lv2Session &p = lv2Of(s);
  // A colon must be there and not come first: "urn:x" has it at 3 and passes, ":x" has it at 0 and
  // fails.
  f.expect(p.uri.find(':') != std::string::npos && p.uri.find(':') > 0,
           "the plug-in's URI " + shown(p.uri) + " has no scheme");
  // lilv hands over this node, so the text is copied before the node is freed. A plug-in without a
  // name gives null, which ends up as the empty text the next check reports.
  LilvNode *name = lilv_plugin_get_name(p.plugin);
  const std::string nameText = name ? lilv_node_as_string(name) : "";
  lilv_node_free(name);
  f.expect(!nameText.empty(), "the plug-in has no doap:name");
  LilvNode *type = lilv_new_uri(p.world, LILV_NS_RDF "type");
  LilvNodes *types = lilv_plugin_get_value(p.plugin, type);
  std::string className;
  // Several types may be listed. The last one from the LV2 core vocabulary other than lv2:Plugin
  // gives the class shown in the result; types from other vocabularies are passed over.
  LILV_FOREACH(nodes, i, types) {
    const std::string t = lilv_node_as_string(lilv_nodes_get(types, i));
    // rfind from position 0 tests for the prefix at the start only. sizeof counts the closing zero
    // byte, hence the - 1: what follows the prefix, such as DistortionPlugin, becomes
    // lv2:DistortionPlugin.
    if (t.rfind(LV2_CORE_PREFIX, 0) == 0 && t != LV2_CORE__Plugin)
      className = "lv2:" + t.substr(sizeof LV2_CORE_PREFIX - 1);
  }
  lilv_nodes_free(types);
  lilv_node_free(type);
  f.expect(!className.empty(), "the plug-in names no class beyond lv2:Plugin");
  for (const char *predicate : {LV2_CORE__minorVersion, LV2_CORE__microVersion}) {
    LilvNode *pred = lilv_new_uri(p.world, predicate);
    LilvNodes *v = lilv_plugin_get_value(p.plugin, pred);
    // The order matters: the set may be null when the predicate is missing, and its first node is
    // asked for only once the size is known to be 1.
    f.expect(v && lilv_nodes_size(v) == 1 && lilv_node_is_int(lilv_nodes_get_first(v)),
             std::string("the plug-in has no single whole-number ") + predicate);
    lilv_nodes_free(v);
    lilv_node_free(pred);
  }
  std::vector<std::string> symbols;
  for (uint32 i = 0; i < p.portCount; ++i) {
    // The port and its symbol node belong to lilv and are not freed here, unlike the nodes above.
    const LilvPort *port = lilv_plugin_get_port_by_index(p.plugin, i);
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(p.plugin, port));
    f.expect(isIdentifier(symbol), "port " + std::to_string(i) + "'s symbol " + shown(symbol) +
                                       " is not a C identifier");
    // Compared with the earlier symbols only, so a pair of equal ones is reported once and a port
    // never meets itself.
    for (const std::string &other : symbols)
      f.expect(other != symbol, "two ports have the symbol " + shown(symbol));
    symbols.push_back(symbol);
  }
  return f.result(shown(nameText) + ", " + (className.empty() ? "no class" : className) + ", " +
                  counted(p.portCount, "port", "ports") + " with unique symbols");
}

// Each control port against what run makes of it: below the range it acts as
// the minimum, above as the maximum, a NaN as the default, and on an integer
// port a fraction as the whole number it rounds to.
static CheckResult checkPorts(const Session &s) {
  Findings f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  size_t cases = 0;
  for (const Parameter &p : s.parameters) {
    const Lv2Control &c = lv2ControlOf(s, p);
    // A port carries a 32-bit float, so the limits are narrowed first; the doubles could lie
    // slightly to either side of what the plug-in can be given.
    const float min = (float)p.min, max = (float)p.max, def = (float)p.def;
    const float span = max - min;
    // A value to put on the port, and the value whose sound it must match.
    struct Case {
      float given, actsAs;
    };
    // One whole span beyond each end, the infinities, and NaN: a range of 1 to 16 has the span 15
    // and is tried at -14 and 31, which must sound as 1 and 16.
    std::vector<Case> table = {{min - span, min}, {-inf, min}, {max + span, max},
                               {inf, max},        {nan, def}};
    // From a minimum of 1, 1.3 must act as 1 and 1.7 as 2. The condition keeps the rounded-up
    // value inside the range; a port whose range holds no second whole number gets neither case.
    if (c.integer && min + 1.0f <= max)
      table.push_back({min + 0.3f, min}), table.push_back({min + 0.7f, min + 1.0f});
    for (const Case &k : table) {
      ++cases;
      // Both renders start from fresh instances, so the control value is the only difference
      // between them.
      const Signal got = renderWith(s, {{c.port, k.given}});
      const Signal want = renderWith(s, {{c.port, k.actsAs}});
      // Looked at apart from the comparison below, since two renders with the same NaN in the same
      // place have equal bits. One finding per case is enough, hence the break.
      for (const float y : got)
        if (!std::isfinite(y)) {
          f.expect(false, c.symbol + " at " + bitsText(k.given) + " gives a non-finite sample");
          break;
        }
      f.expect(sameBits(got, want), c.symbol + " at " + bitsText(k.given) +
                                        " does not sound as at " + bitsText(k.actsAs));
    }
  }
  return f.result(counted(s.parameters.size(), "control port", "control ports") + ", " +
                  std::to_string(cases) +
                  " values outside the range, NaN and fractions: each acts as its range, default "
                  "or whole number says");
}

static CheckResult checkPresets(const Session &s) {
  Findings f;
  const std::vector<Lv2Preset> presets = lv2Presets(s);
  // Returning here also guarantees that presets.front() exists further down.
  if (presets.empty()) return skipped("the plug-in has no presets");
  for (const Lv2Preset &p : presets) {
    const std::string who = "preset " + (p.label.empty() ? shown(p.uri) : shown(p.label));
    f.expect(!p.label.empty(), who + " has no rdfs:label");
    f.expect(p.loadMessages.empty(), "lilv reported while loading " + who + ": " + p.loadMessages);
    const std::string problem = lv2PresetProblem(s, p);  // [guard] ports it names that are not there
    f.expect(problem.empty(), who + ": " + problem);
    for (const Parameter &param : s.parameters) {
      const Lv2Control &c = lv2ControlOf(s, param);
      // Counts the preset's values for this port: 0 means the port was left out, 2 or more that it
      // was given repeatedly, and both are reported.
      int given = 0;
      for (const auto &[port, v] : p.values)
        if (port == c.port) {
          ++given;
          // Written as what must hold, so a NaN, for which both comparisons are false, is reported
          // as well.
          f.expect(v >= (float)param.min && v <= (float)param.max,
                   who + " sets " + c.symbol + " to " + bitsText(v) + ", outside its range");
        }
      f.expect(given == 1, who + " gives " + c.symbol + " " + std::to_string(given) + " values");
    }
    // A preset applied over another, with an activate between, as a host
    // switches presets: nothing of the first is left.
    Instance switched(s, 48000.0, kBlock);
    // A reference into the instance: values written through it are what the next render uses.
    Lv2Instance &lv2 = lv2Of(switched);
    // The first preset is rendered so that the plug-in has sound and settings behind it when the
    // second comes. In the loop's first round the preset is applied over itself.
    for (const auto &[port, v] : presets.front().values) lv2.values[port] = v;
    Findings ignored;
    renderCuts(switched, checkSignal(kLength), {kBlock}, nullptr, &ignored);
    // The control values stay as they are through this pair; clearing what the first render left
    // inside the plug-in is the part of activate that is tested.
    lilv_instance_deactivate(lv2.instance);
    lilv_instance_activate(lv2.instance);
    // Ports that p leaves out keep the first preset's value here but have their default in
    // renderWith, so an incomplete preset can also fail the comparison below.
    for (const auto &[port, v] : p.values) lv2.values[port] = v;
    const Signal after = renderCuts(switched, checkSignal(kLength), {kBlock}, nullptr, &ignored);
    f.expect(sameBits(after, renderWith(s, p.values)),
             who + " applied after " + shown(presets.front().label) +
                 " sounds other than on a fresh instance");
  }
  return f.result(counted(presets.size(), "preset", "presets") +
                  " load through lilv without a complaint, each with a label and every control port in range, and "
                  "apply over one another");
}

static CheckResult checkActivation(const Session &s) {
  Findings f;
  // The reference for all three passes, with every control at its default.
  const Signal fresh = renderWith(s, {});
  Instance instance(s, 48000.0, kBlock);
  LilvInstance *lv2 = lv2Of(instance).instance;
  // Each pass runs an active instance, deactivates it and activates it again, which leaves it
  // ready for the next pass. The first pass needs the instance to be active once constructed.
  for (int cycle = 1; cycle <= 3; ++cycle) {
    const Signal run = renderCuts(instance, checkSignal(kLength), {kBlock}, nullptr, &f);
    // In pass 1 the count is 0: two fresh instances are compared, which shows whether the plug-in
    // repeats itself at all before the later passes are judged.
    f.expect(sameBits(run, fresh), "after " + counted(cycle - 1, "activate cycle", "activate cycles") +
                                       " the instance sounds other than a fresh one");
    lilv_instance_deactivate(lv2);
    if (cycle == 2) {
      // A deactivate and activate with no run between, and a second activate.
      lilv_instance_activate(lv2);
      // Leaves the instance inactive again, so the shared activate below fits this pass too; pass
      // 3 then shows whether the empty cycle left a trace.
      lilv_instance_deactivate(lv2);
    }
    lilv_instance_activate(lv2);
  }
  return f.result("3 activate and deactivate cycles: each starts afresh, the same bits as a fresh "
                  "instance");
}

static CheckResult checkZeroSamples(const Session &s) {
  Findings f;
  Instance withZeros(s, 48000.0, kBlock);
  const Signal x = checkSignal(kLength);
  Signal out(kLength);
  // The pattern is a NaN, and a NaN never equals itself, so the test below compares bits instead
  // of floats. A stray write of silence or of an ordinary sample changes the pattern.
  const float canary = std::bit_cast<float>(0x7FC0DEADu);
  Signal guard(8, canary);
  // Both buffers have real room for 8 samples although the runs announce 0, so a plug-in that
  // wrongly writes a few lands in guard, where it is seen.
  float silenceIn[8] = {};
  for (size_t at = 0; at < kLength; at += kBlock) {
    withZeros.process(silenceIn, guard.data(), 0, nullptr);
    // process takes its input as a plain float pointer, hence the const_cast.
    withZeros.process(const_cast<float *>(x.data() + at), out.data() + at, kBlock, nullptr);
  }
  // The ninth empty run, after the last block. guard is never refilled, so the single look at it
  // below covers all nine.
  withZeros.process(silenceIn, guard.data(), 0, nullptr);
  for (const float g : guard)
    f.expect(std::bit_cast<uint32_t>(g) == 0x7FC0DEADu, "a run of 0 samples wrote its output");
  // Catches an empty run that moves the plug-in's state on, such as a smoother or a counter,
  // without writing anything.
  f.expect(sameBits(out, renderWith(s, {})),
           "runs of 0 samples between the blocks change what the blocks give");
  return f.result("runs of 0 samples before, between and after 8 blocks write nothing and "
                  "change nothing");
}

static CheckResult checkNullControls(const Session &s) {
  Findings f;
  Instance instance(s, 48000.0, kBlock);
  // This replaces the connections before the first run. The check holds only as long as rendering
  // does not connect the control ports again.
  for (const Lv2Control &c : lv2Of(s).controls)
    lilv_instance_connect_port(lv2Of(instance).instance, c.port, nullptr);
  const Signal got = renderCuts(instance, checkSignal(kLength), {kBlock}, nullptr, &f);
  f.expect(sameBits(got, renderWith(s, {})),
           "with its control ports connected to null the plug-in sounds other than at its "
           "defaults");
  return f.result(counted(lv2Of(s).controls.size(), "control port", "control ports") +
                  " connected to null read as their defaults");
}

static CheckResult checkInPlace(const Session &s) {
  Findings f;
  LilvNode *broken = lilv_new_uri(lv2Of(s).world, LV2_CORE__inPlaceBroken);
  // True whether the feature is declared as required or as optional; either way the plug-in asks
  // not to be run on one buffer, so there is nothing to test.
  const bool refuses = lilv_plugin_has_feature(lv2Of(s).plugin, broken);
  lilv_node_free(broken);
  if (refuses) return skipped("the plug-in declares lv2:inPlaceBroken");
  Instance instance(s, 48000.0, kBlock);
  // The signal is overwritten block by block with the output, so the buffer ends up holding the
  // whole render.
  Signal buffer = checkSignal(kLength);
  for (size_t at = 0; at < kLength; at += kBlock)
    instance.process(buffer.data() + at, buffer.data() + at, kBlock, nullptr);
  // The reference uses the same rate, block size and default controls, so sharing the buffer is
  // the one difference.
  f.expect(sameBits(buffer, renderWith(s, {})),
           "one buffer for input and output gives other bits than two");
  return f.result("one buffer for input and output: the same bits as two");
}

// Name, description and function of each check. The descriptions state rates, counts and cases
// that the functions hold in code, so a change there needs one here; kNotApplying also refers to
// several of these names in its reasons.
static const std::vector<Check> kLv2Checks = {
    {"lv2-discovery",
     "lilv, given the bundle alone, finds one plug-in in it; the binary its Turtle names "
     "exists, loads and its lv2_descriptor answers the plug-in's URI; lilv_plugin_verify "
     "accepts the plug-in, and it instantiates at 22050 to 192000 Hz.",
     checkDiscovery},
    {"lv2-description",
     "The plug-in's URI has a scheme, it has a doap:name, a class beyond lv2:Plugin and a "
     "whole-number lv2:minorVersion and lv2:microVersion, and every port has a symbol of its "
     "own that is a C identifier.",
     checkDescription},
    {"lv2-ports",
     "Each control input port, against what run makes of its value: below the minimum (and "
     "minus infinity) it sounds as at the minimum, above the maximum (and infinity) as at the "
     "maximum, NaN as at the default, and on an integer port a fraction as the whole number it "
     "rounds to; no value gives a non-finite sample.",
     checkPorts},
    {"lv2-presets",
     "Every pset:Preset of the plug-in loads through lilv, has an rdfs:label and gives every "
     "control port one value within its range; applied over the first preset with an activate "
     "between, it sounds as on a fresh instance.",
     checkPresets},
    {"lv2-activation",
     "An instance activated, run, deactivated and activated again (three times, once with an "
     "activate and deactivate with no run between) starts afresh each time: the same bits as a "
     "fresh instance.",
     checkActivation},
    {"lv2-zero-samples",
     "Runs of 0 samples before, between and after blocks write nothing into the output and "
     "leave the blocks' output as it is without them.",
     checkZeroSamples},
    {"lv2-null-controls",
     "With every control port connected to null, the plug-in sounds as with its ports at their "
     "defaults.",
     checkNullControls},
    {"lv2-in-place",
     "Unless the plug-in declares lv2:inPlaceBroken, one buffer for both audio ports gives the "
     "same bits as separate buffers.",
     checkInPlace},
};

// The common checks in LV2's words.
static const std::vector<CheckWording> kLv2Wording = {
    {"block-sizes",
     "Blocks of 0 to 8191 samples (every length up to 64, each power of two from 128 with its "
     "neighbours, and 8191) with the control ports away from their defaults leave their input "
     "alone and write nothing past their end; the signal cut this way comes out with the same "
     "bits as run one sample at a time."},
    {"process-thread",
     "An instance made and activated on one thread runs on another, as a host's audio thread "
     "does, and gives the same bits as one that runs on the thread that activated it."},
    {"fp-mode",
     "run leaves the caller's floating-point mode as it found it: the flush-to-zero and "
     "denormals-are-zero bits of MXCSR, and the other control bits, are the same after the "
     "call, whether they were set or clear before it."},
    {"no-allocation",
     "run makes no heap call (malloc, calloc, realloc, free or an aligned allocation) in blocks "
     "with and without changed control values. The blocks run in a second grit-host process "
     "with " GRIT_HEAP_WATCH_LIBRARY " preloaded, which counts only while the blocks run; this "
     "process keeps the C library's allocator."},
};

// The VST 3 checks that have no LV2 counterpart, each with the reason.
static const std::vector<CheckNotApplying> kNotApplying = {
    {"module-exports", "an LV2 binary exports lv2_descriptor only; lv2-discovery looks it up"},
    {"factory-classes", "LV2 has no factory and no controller class: one descriptor per URI"},
    {"moduleinfo", "a VST 3 file; an LV2 bundle describes itself in its Turtle"},
    {"lifecycle", "no initialize and terminate, no reference counts; lv2-activation instead"},
    {"buses", "LV2 has ports, not buses; lv2-description and lv2-ports check them"},
    {"parameter-records", "no parameter records; lv2-ports checks the control ports"},
    {"state-round-trip",
     "the plug-in has no state interface: its control ports are its state, which the host "
     "keeps; lv2-presets restores them"},
    {"parameter-flush",
     "no queued changes to flush: run reads the control ports each time; lv2-zero-samples "
     "covers a run without audio"},
};

// A const at namespace scope is visible in its own source file only; declaring it extern first
// lets other files link to it.
extern const FormatChecks lv2Checks;
// Holds the addresses of the static tables above, which last as long as the program. The vectors
// are filled during start-up, so they should not be read through here from another file's static
// initializer.
const FormatChecks lv2Checks = {
    .own = &kLv2Checks,
    .wording = &kLv2Wording,
    .notApplyingHeading = "VST 3 checks that do not apply to an LV2 plug-in:",
    .notApplying = &kNotApplying,
    .bundlePresent = lv2BundlePresent,
};

}  // namespace grit::tool
