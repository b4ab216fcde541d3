// SPDX-License-Identifier: MIT
// grit-host: a command-line plug-in host for the tb_demo_grit bit crusher,
// and for any mono effect in a format it has an adapter for (session.h: VST 3
// through its plain binary interface, LV2 through lilv, CLAP through its
// clap_entry). It loads a bundle the
// way a host of its format does and drives the plug-in through the format's
// own interfaces only: render audio files through it, describe it, check
// it, and run the demo that shows what it does.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "grit-host/check.h"
#include "grit-host/cli.h"
#include "grit-host/demo.h"
#include "grit-host/error.h"
#include "grit-host/info.h"
#include "grit-host/isolate.h"
#include "grit-host/preset.h"
#include "grit-host/render.h"
#include "grit-host/session.h"
#include "grit-host/text.h"
#include "grit_product.h"

using namespace grit::tool;

// The help, one part per command: `grit-host --help` shows them all,
// `grit-host CMD --help` the command's own.
static const char kHelpHead[] = R"(usage: grit-host [--bundle PATH] COMMAND [OPTIONS]

Loads a VST 3 bundle the way a DAW does (GetPluginFactory and the module's own
interfaces, nothing else) and works with it. Without --bundle, the bundle this
build produced:
  )" GRIT_DEFAULT_BUNDLE R"(
A --bundle path that ends in .lv2 (or a folder with a manifest.ttl) is an LV2
bundle, opened through lilv as LV2 hosts open one: render, info, check and demo
work with it, parameters are its control ports by lv2:name or lv2:shortName,
and --preset names one of its LV2 presets by label. A --bundle path that ends
in .clap is a CLAP plug-in (one file), loaded through clap_entry as CLAP hosts
load one: render, info, check and demo work with it. grit-host --version
prints the version.

commands:
)";

// The limits and the default of 512 for --block-size are repeated in renderMain, which parses and
// enforces them; a change to one has to be made in both. The two leading spaces keep the command
// column in line when the parts are printed one after another.
static const char kHelpRender[] = R"(  render IN OUT [OPTIONS]  runs a sound file through the module: each channel
                           through its own processor, as hosts run a mono effect
                           on a track of several channels
      --set "Title=value"     sets a parameter for the whole file, by its title
                              or short title, the value as you would type it in
                              a host: --set "Bit depth=6" --set "SR ratio=25";
                              a stepped parameter takes its steps only
      --ramp "Title=from:to"  moves a parameter in a straight line (in the
                              host's normalised 0..1 range) from the first frame
                              to the last: --ramp "Bit depth=16:2" (not for an
                              input of unknown length, such as a pipe)
      --automation FILE       moves parameters along the points of FILE
      --preset FILE           loads a .vstpreset into every processor and the
                              controller before the first block, as a host
                              loads one; --set and the others act on top of it.
                              With an LV2 bundle: the label (or URI) of one of
                              the plug-in's LV2 presets, --preset "Gated grit"
      --block-size N          frames per process call, 1 to 65536 (512)
      --format F              float (32-bit, the default), pcm16 or pcm24
                              samples; the container follows OUT's name:
                              .wav, .aiff or .aif, .flac (FLAC holds whole
                              numbers only: pcm16 or pcm24)
)";

// The two preset actions have a text each, so that help for "preset save" can leave out "preset
// show"; helpText joins them when the topic is "preset" alone.
static const char kHelpPresetSave[] = R"(  preset save FILE [--set "Title=value" ...]
                           writes the state of a processor given these values
                           (the defaults for the rest) as a VST 3 preset; the
                           name ends in .vstpreset and is the label hosts show
)";

static const char kHelpPresetShow[] = R"(  preset show FILE         what a preset holds: its class, its chunks, the
                           state bytes and each parameter's value once loaded
)";

static const char kHelpInfo[] = R"(  info [--json]            the exports, the factory and its classes, the buses,
                           latency, tail and the parameter table; for an LV2
                           bundle what lilv says: URI, name, class, features,
                           ports and presets
)";

// The check-no-allocation command mentioned here is dispatched by run, but it has no row in
// kCommandHelp, so asking for help on it prints the whole help.
static const char kHelpCheck[] = R"(  check [--verbose]        named conformance checks, each PASS, FAIL or SKIP
                           with details (--verbose adds what each one does);
                           exits with 1 when one fails. Each check runs in a
                           process of its own, so a module that crashes fails
                           the check it crashed in. The heap check counts in
                           one more process, check-no-allocation, with
                           grit-heapwatch.so (beside grit-host) preloaded. An
                           LV2 bundle gets LV2's own checks, then those that
                           hold for every format, and the list of VST 3 checks
                           that do not apply; a CLAP plug-in likewise CLAP's
)";

static const char kHelpModuleInfo[] = R"(  moduleinfo [--out FILE]  the bundle's Contents/Resources/moduleinfo.json, made
                           from the factory's answers (JSON5, which hosts read
                           to scan the bundle without loading it), on standard
                           output or into FILE; check compares the file with
                           the factory
)";

// The default folder demo-output is written again in demoMain, where it takes effect.
static const char kHelpDemo[] = R"(  demo [--out DIR] [--presets DIR]
                           renders a generated test signal (a sweep, then a
                           decaying chord) at a few settings and with each
                           .vstpreset in the presets folder (the build's
                           factory presets) into DIR (demo-output), a WAV and
                           an SVG picture each, writes the listening page
                           index.html there and prints a summary. With either
                           bundle of this build, every render is made through
                           the build's other formats too, and the summary and
                           the page say whether they are identical
)";

// The raw string starts with a line break, which gives the blank line between these notes and the
// command text before them. kHelpTail does the same.
static const char kHelpAutomation[] = R"(
automation file: one point per line, "Title: seconds value", the time
rounded to the nearest frame; # starts a comment. A parameter moves in a
straight line from one of its points to the next and holds before its first
point and after its last; two points at the same time make a jump.
    # fade the gate in, then drop to 4 bits at once
    Gate: 0.0 0
    Gate: 2.0 0.1
    Bit depth: 1.0 16
    Bit depth: 1.0 4

How changes land: each block, the host queues a point at offset 0 with the
value at the block's first frame, one at every point of the course inside the
block and one at the block's last frame. The module applies the point at
offset 0 before the block and the last one after it, so every block runs at the
value its first frame has: a ramp moves in steps of one block, and a change
inside a block takes effect at the next block. A CLAP plug-in gets every
point as a parameter event at its frame and applies it there: the value is
exact at the block's first frame, at each point of the course and at its
last frame.
)";

static const char kHelpTail[] = R"(
Errors name the thing and the reason and exit with status 2. An output file is
written beside its target and renamed into place only when complete; the tool
refuses to replace its input, a write-protected file or one with other hard
links, and writes through a symbolic link to the file it points to.
)";

struct CommandHelp {
  const char *command;  // "render", or "preset save" for one of a command's actions
  const char *help;
  bool automation;  // the automation notes belong with it
};

// The order of the rows is the order of the commands in the whole help. An action's row has one
// space between command and action, because helpText matches on that space.
static const CommandHelp kCommandHelp[] = {
    {"render", kHelpRender, true},
    {"preset save", kHelpPresetSave, false},
    {"preset show", kHelpPresetShow, false},
    {"info", kHelpInfo, false},
    {"check", kHelpCheck, false},
    {"moduleinfo", kHelpModuleInfo, false},
    {"demo", kHelpDemo, false},
};

// The whole help, or the help of what `topic` names: a command, or a
// command and its action ("preset save"); "preset" alone gets both actions.
static std::string helpText(const std::string &topic) {
  // Stays empty when no row matches, and that is what sends an empty or unknown topic to the whole
  // help below instead of to an error.
  std::string parts;
  bool automation = false;
  for (const CommandHelp &c : kCommandHelp) {
    const std::string command = c.command;
    // rfind with position 0 tests for a prefix. The space added to the topic makes it match whole
    // words: "preset" finds "preset save" and "preset show", while "pre" finds neither.
    if (topic.empty() || !(command == topic || command.rfind(topic + " ", 0) == 0)) continue;
    parts += c.help;
    automation = automation || c.automation;
  }
  // The automation notes are added once after the matched parts, however many of the rows ask for
  // them.
  if (!parts.empty())
    return "usage: grit-host [--bundle PATH] " + topic + " ...\n\n" + parts +
           (automation ? kHelpAutomation : "") + kHelpTail;
  std::string all = kHelpHead;
  for (const CommandHelp &c : kCommandHelp) all += c.help;
  return all + kHelpAutomation + kHelpTail;
}

// The predicate moduleInfoMain hands to sessionRequire. describeBundle is a pointer that a format
// may leave null.
static bool formatDescribesBundle(const PluginFormat &format) {
  return format.describeBundle != nullptr;
}

// The words are parsed and checked before the session is made, so a mistyped option is reported
// without the bundle being opened.
static int renderMain(const std::string &bundle, const std::vector<std::string> &words) {
  // The first list holds options that take a value, the second those that stand alone, as --json
  // and --verbose do in the other commands. Render has none of the second kind.
  const CommandLine line = commandLineParse(
      "render", words, {"--set", "--ramp", "--automation", "--preset", "--block-size", "--format"},
      {});
  commandLineExpect(line, 2, "render IN OUT");
  RenderRequest request;
  request.input = line.positionals[0];
  request.output = line.positionals[1];
  // --set, --ramp and --automation may each be given several times, so all their values are passed
  // on; --preset is held to one below.
  request.sets = commandLineValues(line, "--set");
  request.ramps = commandLineValues(line, "--ramp");
  request.automationFiles = commandLineValues(line, "--automation");
  if (commandLineValues(line, "--preset").size() > 1) fail("render: one --preset at most");
  request.preset = commandLineValue(line, "--preset", "");
  const std::string block = commandLineValue(line, "--block-size", "512");
  // stol reports here how many characters it used, which is how trailing text is noticed: "512x"
  // gives n = 512 but used = 3 against a size of 4, and is refused.
  size_t used = 0;
  long n = 0;
  try {
    n = std::stol(block, &used);
  } catch (...) {
    // Covers text with no number in it and a number too large for long. n is still 0 in both
    // cases, so the range test below refuses them, even for an empty value, where used and the
    // size are both 0.
    used = 0;
  }
  if (used != block.size() || n < 1 || n > 65536)
    fail("--block-size " + shown(block) + ": a whole number of frames from 1 to 65536");
  // The range test above has already held n to 65536, so the narrowing cast cannot change the
  // value.
  request.blockSize = (int32)n;
  request.format = sampleFormatNamed(commandLineValue(line, "--format", "float"));
  Session session(bundle);
  renderCommand(session, request);
  return 0;
}

static int presetMain(const std::string &bundle, const std::vector<std::string> &words) {
  // The empty test has to come first, since words[0] is read only when there is a word.
  if (words.empty() || (words[0] != "save" && words[0] != "show"))
    fail("preset: expected save FILE or show FILE (see grit-host preset --help)");
  const std::string action = words[0];
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  // The accepted options depend on the action: --set is listed for save alone, because show reads
  // a preset and has no values to set.
  const CommandLine line = commandLineParse(
      "preset " + action, rest,
      action == "save" ? std::vector<std::string>{"--set"} : std::vector<std::string>{}, {});
  commandLineExpect(line, 1, "preset " + action + " FILE");
  Session session(bundle);
  if (action == "save")
    presetSaveCommand(session, line.positionals[0], commandLineValues(line, "--set"));
  else
    presetShowCommand(session, line.positionals[0]);
  return 0;
}

static int infoMain(const std::string &bundle, const std::vector<std::string> &words) {
  const CommandLine line = commandLineParse("info", words, {}, {"--json"});
  commandLineExpect(line, 0, "no words after info");
  const bool json = commandLineHasFlag(line, "--json");
  // The module is asked in a process of its own, so that one that crashes
  // gets a line of its own rather than taking the tool down.
  const IsolatedRun run = runIsolated(
      [&] {
        // The session is made and destroyed inside the isolated function, so a crash while the
        // module loads or unloads is contained as well as one during the questions.
        const Session session(bundle);
        return infoReport(session, json);
      },
      120);
  // A refusal already carries its complete message in the output, so it is passed on unchanged.
  // The other failures have no such message and are worded below with the bundle's name.
  if (run.outcome == IsolatedRun::refused) fail(run.output);
  if (run.outcome != IsolatedRun::finished)
    fail("bundle " + shown(bundle) + ": the module " + isolatedFailure(run) +
         " while info asked it");
  // Nothing is printed until the run has finished, so a module that crashes midway leaves no
  // partial report on standard output. fputs is used because the text may hold a percent sign,
  // which printf would interpret.
  std::fputs(run.output.c_str(), stdout);
  return 0;
}

static int moduleInfoMain(const std::string &bundle, const std::vector<std::string> &words) {
  const CommandLine line = commandLineParse("moduleinfo", words, {"--out"}, {});
  commandLineExpect(line, 0, "no words after moduleinfo but --out FILE");
  Session session(bundle);
  // Has to come before the next line, which calls through describeBundle without a null test of
  // its own.
  sessionRequire(session, "moduleinfo", formatDescribesBundle, &PluginFormat::scannedThrough);
  session.format->describeBundle(session, commandLineValue(line, "--out", ""));
  return 0;
}

static int checkMain(const std::string &bundle, const std::vector<std::string> &words) {
  const CommandLine line = commandLineParse("check", words, {}, {"--verbose"});
  commandLineExpect(line, 0, "no words after check");
  // The bundle's path is passed on, not an open session, so the module is not loaded here. The
  // result becomes the exit status, which is how a failed check reaches the caller.
  return checkCommand(bundle, commandLineHasFlag(line, "--verbose"));
}

// Meant to be started by check with the heap-watching library preloaded, as the help for check
// says, which is why the help's command list and the unknown-command message leave it out.
static int noAllocationMain(const std::string &bundle, const std::vector<std::string> &words) {
  const CommandLine line = commandLineParse("check-no-allocation", words, {}, {});
  commandLineExpect(line, 0, "no words after check-no-allocation");
  Session session(bundle);
  return noAllocationCommand(session);
}

// The bundles this build made, one per format (each the same plug-in).
static std::vector<std::string> builtBundles() {
  // A format whose path macro is an empty string is left out, so the list can be shorter than
  // three. demoMain relies on positions in this list, not on fixed slots per format.
  std::vector<std::string> built;
  for (const char *bundle : {GRIT_DEFAULT_BUNDLE, GRIT_DEFAULT_LV2_BUNDLE, GRIT_DEFAULT_CLAP_FILE})
    if (bundle[0] != 0) built.push_back(bundle);
  return built;
}

static int demoMain(const std::string &bundle, const std::vector<std::string> &words) {
  const CommandLine line = commandLineParse("demo", words, {"--out", "--presets"}, {});
  commandLineExpect(line, 0, "no words after demo but --out DIR and --presets DIR");
  Session session(bundle);
  // The build's factory presets go with the build's bundles only, and so
  // does the comparison with the same plug-in in the build's other formats.
  const std::vector<std::string> built = builtBundles();
  // The index of the opened bundle in the built list; the list's size stands for "not one of
  // ours". With three built bundles and the second one opened, it becomes 1 and the sessions
  // compared are 0 and 2.
  size_t ours = built.size();
  // Passing an error code makes equivalent return false for a path it cannot examine instead of
  // throwing. It also recognises the same bundle under another spelling or through a link, which
  // the plain string comparison misses.
  std::error_code ec;
  for (size_t i = 0; i < built.size() && ours == built.size(); ++i)
    if (bundle == built[i] || std::filesystem::equivalent(bundle, built[i], ec)) ours = i;
  const std::string presets = ours < built.size() ? GRIT_DEFAULT_PRESETS : "";
  // This vector owns the extra sessions and the next one only points at them. Each session sits in
  // its own heap allocation, so those pointers stay valid when the vector grows, and both vectors
  // last until demoCommand has returned.
  std::vector<std::unique_ptr<Session>> others;
  std::vector<const Session *> compared;
  // For a bundle from elsewhere the first condition fails at once, so no other session is opened
  // and the compared list stays empty.
  for (size_t i = 0; ours < built.size() && i < built.size(); ++i)
    if (i != ours) compared.push_back(others.emplace_back(std::make_unique<Session>(built[i])).get());
  // The build's preset folder is only a default here; a --presets option replaces it, whichever
  // bundle is open.
  demoCommand(session, commandLineValue(line, "--out", "demo-output"),
              commandLineValue(line, "--presets", presets), GRIT_DEFAULT_DEMO_SETTINGS, compared);
  return 0;
}

// --bundle may come before the command or among its options.
static std::string takeBundle(std::vector<std::string> *words) {
  std::string bundle = GRIT_DEFAULT_BUNDLE;
  // The index moves on only past a word that is kept: after an erase the next word has slid into
  // position i. From render, --bundle, X, IN, OUT the command is left with render, IN, OUT. If the
  // option is given twice, the last path wins.
  for (size_t i = 0; i < words->size();) {
    std::string &w = (*words)[i];
    if (w.rfind("--bundle=", 0) == 0) {
      if (w.size() == 9) fail("option --bundle needs a path, and it is empty");
      // The path is copied before the erase, which shifts the words and leaves the reference w
      // unusable. The 9 is the length of "--bundle=".
      bundle = w.substr(9);
      words->erase(words->begin() + (ptrdiff_t)i);
    } else if (w == "--bundle") {
      if (i + 1 == words->size()) fail("option --bundle needs a path");
      bundle = (*words)[i + 1];
      words->erase(words->begin() + (ptrdiff_t)i, words->begin() + (ptrdiff_t)i + 2);
    } else {
      ++i;
    }
  }
  return bundle;
}

// "help" as the command, or --help anywhere.
static bool wantsHelp(const std::vector<std::string> &words) {
  // The bare word counts only in first place, so a later argument that happens to be called help
  // does not trigger it.
  if (!words.empty() && words.front() == "help") return true;
  for (const std::string &w : words)
    if (w == "--help" || w == "-h") return true;
  return false;
}

// The command a request for help is about: the word after "help", or the
// first word that is not an option, with the action after "preset" when one
// follows; empty for none.
static std::string helpTopic(const std::vector<std::string> &words) {
  const size_t first = !words.empty() && words.front() == "help" ? 1 : 0;
  std::string topic;
  for (size_t i = first; i < words.size(); ++i) {
    // The word after --bundle is its path and has to be skipped, or "--bundle X render --help"
    // would take X for the command. The "--bundle=X" form starts with a dash and is passed over by
    // the test below.
    if (words[i] == "--bundle") {
      ++i;
      continue;
    }
    if (words[i].rfind("-", 0) == 0) continue;
    if (topic.empty()) {
      topic = words[i];
      // Preset is the one command whose next word can narrow the topic, so the search goes on for
      // it alone.
      if (topic != "preset") break;
    } else {
      // Any other word leaves the topic at "preset", which shows the help for both actions.
      if (words[i] == "save" || words[i] == "show") topic += " " + words[i];
      break;
    }
  }
  return topic;
}

// What a user types first: the tool with no words at all gets one line of
// usage, not the whole help.
static const char kUsageLine[] =
    "usage: grit-host [--bundle PATH] render|preset|info|check|moduleinfo|demo ... "
    "(grit-host --help for the whole help, grit-host COMMAND --help for one command's)";

// Takes the words by value because takeBundle and the removal of the command edit them in place.
// What remains for each handler is its own arguments, so presetMain finds its action in words[0].
static int run(std::vector<std::string> words) {
  if (words.empty()) {
    std::fprintf(stderr, "%s\n", kUsageLine);
    return kExitError;
  }
  // Recognised only as the sole word; next to others, "version" is treated like any argument.
  if (words.size() == 1 && (words[0] == "--version" || words[0] == "version")) {
    std::printf("grit-host %s, for %s (%s) by %s\n", GRIT_VERSION, GRIT_PRODUCT_NAME,
                GRIT_MODULE_NAME, GRIT_VENDOR);
    return 0;
  }
  // Comes before takeBundle, so that "grit-host --bundle --help" prints the help instead of
  // complaining about the path, and so that help opens no bundle.
  if (wantsHelp(words)) {
    std::fputs(helpText(helpTopic(words)).c_str(), stdout);
    return 0;
  }
  const std::string bundle = takeBundle(&words);
  // Reached when the words held nothing but the --bundle option, since a call without words was
  // answered above.
  if (words.empty()) fail("no command given (see grit-host --help)");
  const std::string command = words.front();
  words.erase(words.begin());
  if (command == "render") return renderMain(bundle, words);
  if (command == "info") return infoMain(bundle, words);
  if (command == "preset") return presetMain(bundle, words);
  if (command == "check") return checkMain(bundle, words);
  if (command == "moduleinfo") return moduleInfoMain(bundle, words);
  if (command == "demo") return demoMain(bundle, words);
  if (command == "check-no-allocation") return noAllocationMain(bundle, words);
  // fail leaves by throwing, which main turns into the error line, so no return value follows it.
  fail("unknown command " + shown("\"" + command + "\"") +
       " (render, preset, info, check, moduleinfo or demo; see grit-host --help)");
}

// The one line of an error: whatever a message holds, no line break in it.
static int reportError(const std::string &message) {
  std::string line;
  // Each break becomes one space, so the message stays on a single line for scripts that read
  // errors line by line.
  for (const char c : message) line += c == '\n' || c == '\r' ? ' ' : c;
  // Standard output is buffered, so it is flushed first; otherwise, with both streams going to one
  // place, the error could appear ahead of text printed before it.
  std::fflush(stdout);
  std::fprintf(stderr, "grit-host: %s\n", line.c_str());
  return kExitError;
}

int main(int argc, char **argv) {
  // Everything a command throws ends here as one line and status 2: the
  // tool's own errors, and whatever the standard library throws (memory
  // that runs out, a stream that fails) as well.
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ToolError &e) {
    return reportError(e.message);
  } catch (const std::bad_alloc &) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one to
    // be chosen.
    return reportError("out of memory");
  } catch (const std::exception &e) {
    return reportError(std::string("stopped by an unexpected error: ") + e.what());
  } catch (...) {
    return reportError("stopped by an unexpected error");
  }
}
