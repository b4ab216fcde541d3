// SPDX-License-Identifier: MIT
// grit-host against input made to hurt it: LV2 bundles damaged one way each
// (a binary cut short, Turtle nested deep, ports numbered wildly, pipes where
// files belong), values longer than a module reads, every signal that ends
// the tool, and a folder on a read-only file system. Each is refused with
// one line and status 2, or handled soundly, and leaves no file behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;

// The bundle path is fixed when the tests are built. Each HostileLv2Bundle test asks this first
// and skips on false, so none of them goes on to copy a bundle that the build did not make.
bool haveLv2() { return !std::string(GRIT_LV2_BUNDLE).empty(); }

// resize_file also grows a file, filling it with zero bytes, so a case only cuts when its size is
// below that of the built binary.
void cutFile(const std::string &path, uintmax_t size) { fs::resize_file(path, size); }

// A pipe without a writer blocks whoever opens it for reading, so a tool that opened one would
// hang instead of giving its line. Removing a path that does not exist is no error, which lets
// callers make a pipe at a new path too. The ASSERT leaves only this helper when it fails, not the
// calling test.
void replaceWithPipe(const std::string &path) {
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

// One port of the plug-in's Turtle (the gate, index 4) changed.
void editPlugin(const std::string &bundle, const std::string &from, const std::string &to) {
  // The patterns are stretches of the file's text, some with line breaks and eight-space indents,
  // so they depend on the layout of the Turtle as well as on its terms. Reformatting the plug-in's
  // Turtle means changing them too.
  replaceInFile(bundle + "/tb_demo_grit.ttl", from, to);
}

// Turtle that opens `depth` blank nodes (or collections) inside each other.
std::string nested(char open, char close, int depth) {
  // The brackets balance: nested('(', ')', 3) ends in "((())) .", so it is the depth that gets
  // refused and not a missing end.
  return "<urn:x:a> <urn:x:b> " + std::string((size_t)depth, open) + std::string((size_t)depth, close) +
         " .\n";
}

// --- LV2 bundles that are refused ------------------------------------------------------------

enum class CheckGives {
  // In kRefused this is for a manifest that is itself nested too deep, too large or declares a
  // dynamic manifest.
  refusal,  // check itself gives the one line and status 2
  // In kRefused this is for damage found beyond the manifest's own text: in the binary, in the
  // plug-in's Turtle, or in a file or address the manifest names.
  table,    // check shows its table: lv2-discovery fails with the reason, the rest skip
};

// One way to damage a bundle and what the tool then says. The damage is a plain function pointer,
// so its lambda can capture nothing and works from the bundle's path alone. It may also write
// beside the bundle, through "/../", because the copy lies directly in the test's own folder.
struct RefusedBundle {
  const char *name;
  void (*damage)(const std::string &bundle);
  const char *message;  // {b} stands for the bundle's path
  CheckGives check;
};

// Each message is only a part of the expected line, so it can leave out what varies, such as a
// segment's number. The same text has to appear whether render, info or check reports it. The cuts
// run from 40 bytes, too few for an ELF header, through 0x560 (1376) to 24576, which is six times
// 4096.
const RefusedBundle kRefused[] = {
    // A binary cut short: the loader would map pages past the file's end.
    {"binaryCutAtTheFirstSegmentsEnd",
     [](const std::string &b) { cutFile(b + "/tb_demo_grit.so", 0x560); },
     "the binary {b}/tb_demo_grit.so does not load: its loadable segment", CheckGives::table},
    {"binaryCutAt4096", [](const std::string &b) { cutFile(b + "/tb_demo_grit.so", 4096); },
     "lies outside the file of 4096 bytes: cut short or damaged", CheckGives::table},
    {"binaryCutAt8192", [](const std::string &b) { cutFile(b + "/tb_demo_grit.so", 8192); },
     "lies outside the file of 8192 bytes: cut short or damaged", CheckGives::table},
    {"binaryCutAt24576", [](const std::string &b) { cutFile(b + "/tb_demo_grit.so", 24576); },
     "lies outside the file of 24576 bytes: cut short or damaged", CheckGives::table},
    {"binaryCutInsideItsHeader", [](const std::string &b) { cutFile(b + "/tb_demo_grit.so", 40); },
     "does not load: cut short: 40 bytes, less than an ELF header", CheckGives::table},
    {"binaryAPipe", [](const std::string &b) { replaceWithPipe(b + "/tb_demo_grit.so"); },
     "the binary {b}/tb_demo_grit.so is a pipe, not a file", CheckGives::table},
    {"binaryOutsideTheBundle",
     [](const std::string &b) {
       // The library is moved whole, so it would still load: its place outside the bundle is the
       // only thing left to refuse.
       fs::rename(b + "/tb_demo_grit.so", b + "/../elsewhere.so");
       // A relative name in the manifest is resolved from the manifest's own folder, so this leads
       // to the file just moved.
       replaceInFile(b + "/manifest.ttl", "<tb_demo_grit.so>", "<../elsewhere.so>");
     },
     "elsewhere.so lies outside the bundle", CheckGives::table},
    {"binaryLinkedFromOutside",
     [](const std::string &b) {
       // Here the manifest stays as it was and names a path inside the bundle. Only following the
       // link shows that the file lies outside, so a comparison of the written paths would not
       // notice it.
       fs::rename(b + "/tb_demo_grit.so", b + "/../elsewhere.so");
       // A link's target is resolved from the folder that holds the link, so "../elsewhere.so" is
       // the file moved one line above.
       fs::create_symlink("../elsewhere.so", b + "/tb_demo_grit.so");
     },
     "lies outside the bundle (it leads to ", CheckGives::table},
    // Turtle nested deep enough to run serd out of stack.
    {"blankNodesNestedInThePluginsTurtle",
     [](const std::string &b) {
       // The nesting is added after the file's own statements, which stay valid, and goes to
       // 100000 levels where 64 are accepted. The old text is read before writeText starts, since
       // arguments are evaluated before the call.
       writeText(b + "/tb_demo_grit.ttl",
                 readText(b + "/tb_demo_grit.ttl") + nested('[', ']', 100000));
     },
     "the file {b}/tb_demo_grit.ttl: blank nodes or collections nested more than 64 deep",
     CheckGives::table},
    {"collectionsNestedInTheManifest",
     [](const std::string &b) {
       // The same nesting as in the case before, but with collections and in the manifest, so
       // check has no table to show.
       writeText(b + "/manifest.ttl", readText(b + "/manifest.ttl") + nested('(', ')', 100000));
     },
     "its manifest {b}/manifest.ttl: blank nodes or collections nested more than 64 deep",
     CheckGives::refusal},
    {"collectionsAfterAnIriABlankEnds",
     [](const std::string &b) {
       // The added text reads "<f <urn:x:a> <urn:x:b> (((" and so on. An IRI cannot hold a blank,
       // so "<f" does not open one, and the collections that follow still have to be counted.
       writeText(b + "/manifest.ttl", readText(b + "/manifest.ttl") + "<urn:x:a> <urn:x:b> <f " +
                                          nested('(', ')', 100000) + ">\n");
     },
     "its manifest {b}/manifest.ttl: blank nodes or collections nested more than 64 deep",
     CheckGives::refusal},
    {"aManifestOverTheCap",
     [](const std::string &b) {
       // The added line is a Turtle comment of 4194304 characters plus "# " and a line break, so
       // it passes the cap by itself while the statements stay the same. Size alone is the reason
       // to refuse.
       writeText(b + "/manifest.ttl",
                 readText(b + "/manifest.ttl") + "# " + std::string(4u << 20, 'x') + "\n");
     },
     "bytes, more than the 4194304 bytes this file may hold", CheckGives::refusal},
    {"thePluginsTurtleAPipe",
     [](const std::string &b) { replaceWithPipe(b + "/tb_demo_grit.ttl"); },
     "the plug-in: the file {b}/tb_demo_grit.ttl: is a pipe, not a file", CheckGives::table},
    {"thePluginsTurtleAFolder",
     [](const std::string &b) {
       // On Linux a folder can be opened for reading and only the read fails, so the kind of the
       // path has to be looked at to give this reason.
       fs::remove(b + "/tb_demo_grit.ttl");
       fs::create_directory(b + "/tb_demo_grit.ttl");
     },
     "the file {b}/tb_demo_grit.ttl: is a folder, not a file", CheckGives::table},
    {"aDataFileByAnotherKindOfUri",
     [](const std::string &b) {
       // The Turtle file stays in the bundle untouched; only the manifest's way of naming it
       // changes.
       replaceInFile(b + "/manifest.ttl", "<tb_demo_grit.ttl>", "<http://example.com/a.ttl>");
     },
     "the plug-in: names http://example.com/a.ttl with rdfs:seeAlso, which is no file a host can read",
     CheckGives::table},
    {"aZeroByteInThePluginsTurtle",
     [](const std::string &b) {
       // The string is built with a length because a plain "\0" literal would end at once and add
       // nothing.
       writeText(b + "/tb_demo_grit.ttl", readText(b + "/tb_demo_grit.ttl") + std::string(1, '\0'));
     },
     "the file {b}/tb_demo_grit.ttl: holds a zero byte", CheckGives::table},
    // Code or files lilv would reach from the manifest on its own.
    {"aDynamicManifestSpelledInTwoHalves",
     [](const std::string &b) {
       // The prefix ends in "Dyn" and the local name is "Manifest", so the full name
       // dynmanifest#DynManifest exists only once the prefix is expanded. A search of the raw text
       // for "DynManifest" finds nothing here.
       writeText(b + "/manifest.ttl",
                 readText(b + "/manifest.ttl") +
                     "@prefix half: <http://lv2plug.in/ns/ext/dynmanifest#Dyn> .\n"
                     "<urn:x:dm> a half:Manifest ; lv2:binary <tb_demo_grit.so> .\n");
     },
     "declares a dynamic manifest (dman:DynManifest), a library whose code would run while the "
     "bundle is read",
     CheckGives::refusal},
    {"aPrototypesFileAPipe",
     [](const std::string &b) {
       // This path is new, beside the bundle. The manifest is then given a prototype for the
       // plug-in and, for that prototype, a file to read, so the pipe is two steps away from the
       // plug-in.
       replaceWithPipe(b + "/../prototype.ttl");
       writeText(b + "/manifest.ttl",
                 readText(b + "/manifest.ttl") +
                     "<https://www.kestwick.com/plugins/tb_demo_grit> lv2:prototype <urn:x:p> .\n"
                     "<urn:x:p> rdfs:seeAlso <../prototype.ttl> .\n");
     },
     "the plug-in's prototype: the file ", CheckGives::table},
    // Port indices lilv would write past its array with, or allocate gigabytes for.
    {"anIndexOfMinusOne", [](const std::string &b) { editPlugin(b, "lv2:index 4", "lv2:index -1"); },
     "port gate has the lv2:index -1, which is no port number (a whole number from 0 to 4 for "
     "its 5 ports)",
     CheckGives::table},
    {"anIndexOf2To32Minus1",
     [](const std::string &b) { editPlugin(b, "lv2:index 4", "lv2:index 4294967295"); },
     "port gate has the lv2:index 4294967295, which is no port number", CheckGives::table},
    {"anIndexOf1e20", [](const std::string &b) { editPlugin(b, "lv2:index 4", "lv2:index 1e20"); },
     "port gate has the lv2:index 1e20, which is no port number", CheckGives::table},
    {"anIndexOfFiveHundredMillion",
     [](const std::string &b) { editPlugin(b, "lv2:index 4", "lv2:index 500000000"); },
     "port gate has the lv2:index 500000000, which leaves a gap: no port has the lv2:index 4",
     CheckGives::table},
    {"aGapInTheIndices", [](const std::string &b) { editPlugin(b, "lv2:index 2", "lv2:index 7"); },
     "port sample_rate_ratio has the lv2:index 7, which leaves a gap: no port has the lv2:index 2 "
     "(5 ports take the indices 0 to 4, one each)",
     CheckGives::table},
    {"anIndexTwice", [](const std::string &b) { editPlugin(b, "lv2:index 4", "lv2:index 3"); },
     "both have the lv2:index 3; each port needs its own", CheckGives::table},
    {"aPortWithoutASymbol",
     [](const std::string &b) { editPlugin(b, "lv2:symbol \"gate\" ;", ""); },
     "a port of the plug-in has no lv2:symbol", CheckGives::table},
    // Ranges no mapping onto 0..1 can take.
    {"aRangeUpsideDown",
     [](const std::string &b) {
       // The default of 0.0 is left alone, so the port has minimum 2, maximum 1 and default 0, the
       // three numbers the message repeats.
       editPlugin(b, "lv2:minimum 0.0 ;\n        lv2:maximum 1.0", "lv2:minimum 2.0 ;\n        lv2:maximum 1.0");
     },
     "control port gate has a range of 2 to 1 with the default 0, which no host can map: the "
     "default lies outside the range",
     CheckGives::table},
};

// Each case gets a new folder and bundle copy, so no damage carries over to the next. The reading
// commands run first and must all fail alike; check runs last, and its verdict depends on the
// case's CheckGives.
TEST(HostileLv2Bundle, eachIsRefusedWithOneLine) {
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  for (const RefusedBundle &c : kRefused) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string bundle = lv2BundleCopy(folder);
    c.damage(bundle);
    std::string message = c.message;
    // Each search starts again from the front, which ends because the path put in does not itself
    // contain "{b}".
    for (size_t at; (at = message.find("{b}")) != std::string::npos;) message.replace(at, 3, bundle);
    writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
    // Listed after the damage and the input are in place, so files such as elsewhere.so count as
    // expected and only what the tool adds makes a difference.
    const std::vector<std::string> before = folder.entries();
    // render would write a file and the two forms of info would print; the loop holds all three to
    // silence on standard output and one line on standard error.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"render", folder.path("in.wav"), folder.path("out.wav")},
          std::vector<std::string>{"info"}, std::vector<std::string>{"info", "--json"}}) {
      std::vector<std::string> args{"--bundle", bundle};
      args.insert(args.end(), command.begin(), command.end());
      const ToolRun run = runTool(args);
      EXPECT_EQ(run.status, 2) << command[0];
      EXPECT_EQ(run.out, "") << command[0];
      EXPECT_TRUE(contains(run.err, message)) << command[0] << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(folder.entries(), before);  // no output, no partial file
    const ToolRun check = runTool({"--bundle", bundle, "check"});
    // Status 2 means the command could not do its work, with nothing on standard output. Status 1
    // below means that check did run and found a failure, so its report goes to standard output
    // and standard error stays empty.
    if (c.check == CheckGives::refusal) {
      EXPECT_EQ(check.status, 2);
      EXPECT_EQ(check.out, "");
      EXPECT_TRUE(contains(check.err, message)) << check.err;
      EXPECT_EQ(std::count(check.err.begin(), check.err.end(), '\n'), 1) << check.err;
      continue;
    }
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(check.err, "");
    const std::map<std::string, std::string> rows = checkRows(check.out);
    ASSERT_EQ(rows.count("lv2-discovery"), 1u) << check.out;
    // The other checks need a plug-in that was found, so they must be skipped. A PASS would claim
    // something that was not tested, and a second FAIL would report the same damage twice.
    for (const auto &[name, status] : rows)
      EXPECT_EQ(status, name == "lv2-discovery" ? "FAIL" : "SKIP") << name;
    EXPECT_TRUE(contains(check.out, message)) << check.out;
  }
}

// A presets file that cannot be read stops what reads the presets (info, a
// render with --preset, lv2-presets), and nothing else.
TEST(HostileLv2Bundle, aPresetsFileThatIsAPipeStopsOnlyWhatReadsPresets) {
  // The same damaged bundle is used three ways: a render without a preset succeeds, a render with
  // one and info are refused, and check fails in one row.
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle = lv2BundleCopy(folder);
  replaceWithPipe(bundle + "/presets.ttl");
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  const std::string message = "the file " + bundle + "/presets.ttl: is a pipe, not a file";
  // No --preset is given here, so the presets file has no part in this render and it must not be
  // opened.
  const ToolRun plain = runTool({"--bundle", bundle, "render", folder.path("in.wav"), folder.path("a.wav")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"render", folder.path("in.wav"), folder.path("b.wav"), "--preset", "Clean"},
        std::vector<std::string>{"info"}}) {
    std::vector<std::string> args{"--bundle", bundle};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_FALSE(fs::exists(folder.path("b.wav")));
  const ToolRun check = runTool({"--bundle", bundle, "check"});
  const std::map<std::string, std::string> rows = checkRows(check.out);
  // at() throws when the row is missing, which gtest reports as a failure, so a check that
  // vanished from the table does not go unnoticed.
  EXPECT_EQ(rows.at("lv2-presets"), "FAIL") << check.out;
  EXPECT_EQ(rows.at("lv2-discovery"), "PASS") << check.out;
  EXPECT_TRUE(contains(check.out, message)) << check.out;
}

// --- LV2 bundles that are handled -------------------------------------------------------------

// A default written "0.0"^^xsd:float, which lilv 0.24 keeps as text with a
// complaint on standard error: the value is read as the number it is, and
// lilv's line is reported once, by lv2-discovery, never taken for another
// check's verdict and never written to standard error.
TEST(HostileLv2Bundle, lilvsLinesAreReportedOnceByDiscovery) {
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle = lv2BundleCopy(folder);
  // Only the spelling of the gate's default changes, from a bare 0.0 to a typed string of the same
  // value.
  editPlugin(bundle, "lv2:default 0.0 ;",
             "lv2:default \"0.0\"^^<http://www.w3.org/2001/XMLSchema#float> ;");
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(2000, 1)}, 48000));
  const ToolRun render = runTool({"--bundle", bundle, "render", folder.path("in.wav"), folder.path("a.wav")});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_EQ(render.err, "");
  const ToolRun real = runTool({"--bundle", GRIT_LV2_BUNDLE, "render", folder.path("in.wav"), folder.path("b.wav")});
  ASSERT_EQ(real.status, 0) << real.err;
  // The unchanged bundle is the reference. Bit-equal output shows that the typed default had the
  // same effect as the plain one; a gate left at another value could change the samples.
  EXPECT_TRUE(sameBits(readSound(folder.path("a.wav")).samples, readSound(folder.path("b.wav")).samples));

  const ToolRun check = runTool({"--bundle", bundle, "check"});
  EXPECT_EQ(check.err, "");
  const std::map<std::string, std::string> rows = checkRows(check.out);
  for (const auto &[name, status] : rows) {
    // This row is expected to fail because it carries lilv's complaint, and is tested after the
    // loop.
    if (name == "lv2-discovery") continue;
    if (name == "no-allocation" && status == "SKIP") continue;  // a sanitizer build
    EXPECT_EQ(status, "PASS") << name << "\n" << check.out;
  }
  EXPECT_EQ(rows.at("lv2-discovery"), "FAIL");
  size_t mentions = 0;
  // The search goes on one character past the start of each hit, so no hit is counted twice.
  // Exactly one is wanted: none would mean the complaint was lost, and more that it leaked into
  // another check's row.
  for (size_t at = 0; (at = check.out.find("Unknown datatype", at)) != std::string::npos; ++at) ++mentions;
  EXPECT_EQ(mentions, 1u) << check.out;
}

// A file named from within a file lilv has read (not from the manifest) is
// one lilv never reads for the plug-in: a pipe there stops nothing.
TEST(HostileLv2Bundle, aFileNamedFromWithinThePluginsTurtleIsNotRead) {
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle = lv2BundleCopy(folder);
  // The pipe lies beside the bundle, which is where "../more.ttl" leads from the plug-in's Turtle.
  replaceWithPipe(folder.path("more.ttl"));
  // The statement is about the plug-in itself, as one in the manifest would be. The file it stands
  // in is the only difference from a reference that is followed.
  writeText(bundle + "/tb_demo_grit.ttl",
            readText(bundle + "/tb_demo_grit.ttl") +
                "<https://www.kestwick.com/plugins/tb_demo_grit> rdfs:seeAlso <../more.ttl> .\n");
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  // Both commands read the presets as well as the plug-in's own Turtle, so they cover more reading
  // than a plain render would. Status 0 shows that the pipe was neither waited on nor refused.
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"render", folder.path("in.wav"), folder.path("out.wav"), "--preset", "Clean"},
        std::vector<std::string>{"info"}}) {
    std::vector<std::string> args{"--bundle", bundle};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << command[0] << ": " << run.err;
  }
}

// Names and labels with ESC and BEL reach the terminal as \xNN.
TEST(HostileLv2Bundle, controlCharactersInNamesAndLabelsAreEscaped) {
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle = lv2BundleCopy(folder);
  editPlugin(bundle, "lv2:name \"Gate\"", "lv2:name \"Ga\\u001B[31mte\\u0007\"");
  replaceInFile(bundle + "/presets.ttl", "rdfs:label \"Telephone\"", "rdfs:label \"Tele\\u001B[2Jphone\"");
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  // The --set argument holds a backslash, an x and two digits, not an ESC byte: a name can be
  // typed back just as the tool shows it.
  const std::vector<std::vector<std::string>> commands = {
      {"info"},
      {"render", folder.path("in.wav"), folder.path("a.wav"), "--set", "Ga\\x1B[31mte\\x07=0.5"},
      {"demo", "--out", folder.path("demo")},
      {"check"}};
  for (const std::vector<std::string> &command : commands) {
    std::vector<std::string> args{"--bundle", bundle};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun run = runTool(args);
    SCOPED_TRACE(command[0]);
    EXPECT_EQ(run.status, 0) << run.err;
    // Both streams are searched for the raw bytes in every command; the tests after this loop look
    // for the escaped form where a command prints the name or the label.
    for (const std::string &text : {run.out, run.err}) {
      EXPECT_EQ(text.find('\x1B'), std::string::npos) << text;
      EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    }
    if (command[0] == "info" || command[0] == "render") {
      EXPECT_TRUE(contains(run.out, "Ga\\x1B[31mte\\x07")) << run.out;
    }
    if (command[0] == "info" || command[0] == "demo") {
      EXPECT_TRUE(contains(run.out, "Tele\\x1B[2Jphone")) << run.out;
    }
  }
}

// Ranges at their edges: one value, and more whole numbers than an int32 counts.
TEST(HostileLv2Bundle, rangesMapWhatTheyCanAndSayWhyNot) {
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle = lv2BundleCopy(folder);
  // The pattern covers default, minimum and maximum together, and the gate is left with a single
  // value, 0.5. Mapping that onto 0..1 by dividing by the width of the range would divide by zero.
  editPlugin(bundle, "lv2:default 0.0 ;\n        lv2:minimum 0.0 ;\n        lv2:maximum 1.0",
             "lv2:default 0.5 ;\n        lv2:minimum 0.5 ;\n        lv2:maximum 0.5");
  // This range spans 5000000000 whole numbers, more than 2147483647, the most an int32 holds.
  editPlugin(bundle, "lv2:minimum 1.0 ;\n        lv2:maximum 16.0",
             "lv2:minimum -2000000000.0 ;\n        lv2:maximum 3000000000.0");
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  // Around 3000000000 a 32-bit float has steps of 256, so 2999999744 is the last one below the
  // maximum and is held exactly. 16777217 is 2^24 + 1, the first whole number such a float misses.
  // 3000000001 would round down to the maximum, so the range has to be tested on the number as
  // typed.
  const struct {
    const char *set;
    const char *message;  // empty: applied
  } cases[] = {
      {"Gate=0.5", ""},
      {"Gate=0.6", "0.6 is outside the range of Gate, 0.5 to 0.5"},
      {"Bit depth=16", ""},
      {"Bit depth=-5", ""},
      {"Bit depth=2999999744", ""},
      {"Bit depth=16.5", "16.5 is not a whole number, and Bit depth takes whole numbers only"},
      {"Bit depth=16777217",
       "16777217 is a whole number the port's 32-bit float does not hold (it would read 16777216)"},
      {"Bit depth=3000000001", "3000000001 is outside the range of Bit depth"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.set);
    // All cases name the same output, so a later render that succeeds replaces the file of an
    // earlier one.
    const ToolRun run = runTool({"--bundle", bundle, "render", folder.path("in.wav"),
                                 folder.path("out.wav"), "--set", c.set});
    if (std::string(c.message).empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      // The value is the part after "=", looked for with a blank on each side: 16 has to stand
      // alone and cannot be found inside 16.5 or 2016.
      const std::string value = std::string(c.set).substr(std::string(c.set).find('=') + 1);
      EXPECT_TRUE(contains(run.out, " " + value + " ")) << run.out;
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// A preset naming ports the plug-in does not have (or has, but not as a
// control input) is flagged by check and refused by render.
TEST(HostileLv2Bundle, aPresetOfPortsThePluginLacksIsFlagged) {
  if (!haveLv2()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle = lv2BundleCopy(folder);
  // The two new ports go in front of the preset's first one, and the final "[" opens that one
  // again, so the preset's own ports stay valid. no_such_port does not exist; audio_in does, but
  // takes audio and not a control value.
  replaceInFile(bundle + "/presets.ttl", "rdfs:label \"Telephone\" ;\n    lv2:port [",
                "rdfs:label \"Telephone\" ;\n    lv2:port [ lv2:symbol \"no_such_port\" ; "
                "pset:value 1.0 ] , [ lv2:symbol \"audio_in\" ; pset:value 1.0 ] , [");
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  // The names come in alphabetical order, not in the order in which they were written into the
  // preset.
  const std::string message =
      "the preset sets audio_in, no_such_port, which the plug-in has no control input port of";
  const ToolRun render = runTool({"--bundle", bundle, "render", folder.path("in.wav"),
                                  folder.path("out.wav"), "--preset", "Telephone"});
  EXPECT_EQ(render.status, 2);
  EXPECT_TRUE(contains(render.err, message)) << render.err;
  EXPECT_FALSE(fs::exists(folder.path("out.wav")));
  // A sound preset from the same file still renders, so the refusal belongs to the one preset and
  // not to the file.
  const ToolRun other = runTool({"--bundle", bundle, "render", folder.path("in.wav"),
                                 folder.path("out.wav"), "--preset", "Clean"});
  EXPECT_EQ(other.status, 0) << other.err;
  const ToolRun check = runTool({"--bundle", bundle, "check"});
  EXPECT_EQ(checkRows(check.out).at("lv2-presets"), "FAIL") << check.out;
  EXPECT_TRUE(contains(check.out, "preset Telephone: " + message)) << check.out;
}

// --- both formats ---------------------------------------------------------------------------

// A value longer than the 127 characters a VST 3 module reads of a text:
// read as typed when its zeros make it long, refused when its digits do.
TEST(HostileValues, longTextsAreReadAsTypedOrRefused) {
  TempFolder folder;
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(3000, 1)}, 48000));
  const std::string zeros127(127, '0'), zeros200(200, '0');
  std::vector<std::string> bundles{GRIT_BUNDLE_DIR};
  if (haveLv2()) bundles.push_back(GRIT_LV2_BUNDLE);
  for (const std::string &bundle : bundles) {
    SCOPED_TRACE(bundle);
    // Writes one render to the given name and puts "--set" in front of each setting. It takes the
    // bundle and the folder by reference, so it is used only within this turn of the loop.
    const auto render = [&](const std::string &name, const std::vector<std::string> &sets) {
      std::vector<std::string> args{"--bundle", bundle, "render", folder.path("in.wav"), folder.path(name)};
      for (const std::string &s : sets) args.insert(args.end(), {"--set", s});
      return runTool(args);
    };
    ASSERT_EQ(render("short.wav", {"Bit depth=16", "Gate=0.5"}).status, 0);
    // The depth has 129 characters, and its first 127 are all zeros: cut at 127 it would read as
    // 0. The gate has 403 characters with zeros on both sides. Output bit-equal to that of the
    // short texts shows that both were read whole.
    const ToolRun padded = render("long.wav", {"Bit depth=" + zeros127 + "16",
                                               "Gate=" + zeros200 + "0.5" + zeros200});
    ASSERT_EQ(padded.status, 0) << padded.err;
    EXPECT_TRUE(sameBits(readSound(folder.path("short.wav")).samples,
                         readSound(folder.path("long.wav")).samples));
    // "0." and 130 threes make 132 characters. The zero before the point is part of the count, and
    // none of the threes can be dropped without changing the value.
    const ToolRun refused = render("refused.wav", {"Gate=0." + std::string(130, '3')});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused.err, "has 132 characters without its leading and trailing zeros, "
                                      "more than the 127 of a value's text a module reads"))
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(folder.path("refused.wav")));
  }
}

// grit-host started apart, its output in files, with a resource limit.
pid_t startTool(const std::vector<std::string> &args, const std::string &err, rlim_t fileSize) {
  // The pointers lead into args, which outlives the exec, and are collected before the fork so
  // that the child has no memory to allocate. execv asks for char * but does not write through it,
  // hence the casts. The caller has to wait for the returned child.
  std::vector<char *> argv{const_cast<char *>(GRIT_HOST_EXE)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opened for reading and writing, so that one descriptor can serve as both standard input and
    // standard output.
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDIN_FILENO);
    dup2(nothing, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    // Every signal as a fresh process from a terminal has it.
    sigset_t none;
    // Blocked and ignored signals survive an exec. A test runner that blocks or ignores one, as
    // nohup does with SIGHUP, would otherwise keep it from ending the tool.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The call fails for SIGKILL and SIGSTOP, which cannot be changed; that result is ignored.
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (fileSize != RLIM_INFINITY) {
      // Limits survive an exec too. The soft and the hard limit are the same, so the tool cannot
      // raise its own without privileges. The err file is under the limit as well.
      const rlimit limit{fileSize, fileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(GRIT_HOST_EXE, argv.data());
    // Reached only when the exec fails. _exit skips exit handlers and the flushing of buffers
    // copied from the test process, which would otherwise print gtest's output a second time.
    _exit(127);
  }
  return child;
}

// Goes by a part of the name, so the test needs to know neither where the marker stands nor what
// follows it.
bool hasPartialFile(const TempFolder &folder) {
  for (const std::string &name : folder.entries())
    if (name.find(".partial-") != std::string::npos) return true;
  return false;
}

// Every signal that ends the tool while it writes: the partial file goes,
// and the tool ends by that signal, as it would have without the file.
TEST(HostileEndings, everySignalThatEndsTheToolRemovesThePartialFile) {
  TempFolder folder;
  // Long enough to be still writing when the signal comes: 30 s of stereo,
  // one frame per process call.
  writeSound(folder.path("in.wav"),
             soundFromChannels({testSignal(30 * 48000, 1), testSignal(30 * 48000, 2)}, 48000));
  // SIGKILL is not here because no process can catch it and clean up. SIGXFSZ has the next test to
  // itself, and SIGRTMIN + 3 stands for the real-time signals.
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE,  SIGALRM, SIGUSR1,
                         SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGRTMIN + 3};
  for (const int s : signals) {
    SCOPED_TRACE(strsignal(s));
    // With one frame per block the 1440000 frames take as many process calls, which leaves time
    // for the signal to arrive before the render is done.
    const pid_t child = startTool({"render", folder.path("in.wav"), folder.path("out.wav"),
                                   "--block-size", "1"},
                                  folder.path("err.txt"), RLIM_INFINITY);
    // The partial file is the sign that the tool is writing. Waiting for it, instead of for a
    // fixed time, keeps the signal from coming too early on a slow machine; the 30 s only stop an
    // endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hasPartialFile(folder) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(hasPartialFile(folder));
    kill(child, s);
    int status = 0;
    waitpid(child, &status, 0);
    // Exiting with a status of its own after the cleanup would not do: a shell or a script has to
    // see that a signal ended the tool.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << status;
    EXPECT_FALSE(hasPartialFile(folder));
    EXPECT_FALSE(fs::exists(folder.path("out.wav")));
    // The next run makes its own, so each signal starts with only the input in the folder.
    fs::remove(folder.path("err.txt"));
  }
}

// The file-size limit: a write past it fails (the tool ignores SIGXFSZ), and
// the tool says so in one line instead of dying without a word.
TEST(HostileEndings, theFileSizeLimitIsOneLineAndNoPartialFile) {
  TempFolder folder;
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(200000, 1)}, 48000));
  // The 200000 frames, at 4 bytes each in the default 32-bit float format, need about 800000
  // bytes, far more than the 65536 allowed.
  const pid_t child = startTool({"render", folder.path("in.wav"), folder.path("out.wav")},
                                folder.path("err.txt"), 64 * 1024);
  int status = 0;
  waitpid(child, &status, 0);
  // This fails if the tool was killed by SIGXFSZ, whose default action ends the process before it
  // can say anything.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = readText(folder.path("err.txt"));
  EXPECT_TRUE(contains(err, ": cannot be written: it would grow past the file-size limit (ulimit -f)")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  fs::remove(folder.path("err.txt"));
  // err.txt is the test's own and was removed just above, so the input alone must be left.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
}

// demo --out on a read-only file system (a tmpfs mounted read-only in a
// mount namespace of the test's own) names that reason.
TEST(HostileEndings, aReadOnlyFileSystemIsNamed) {
  TempFolder folder;
  const std::string readOnly = folder.path("ro");
  fs::create_directory(readOnly);
  const std::string err = folder.path("err.txt");
  const pid_t child = fork();
  if (child == 0) {
    // The first attempt needs the privilege to make a mount namespace. The second makes a user
    // namespace along with it, which grants that privilege inside, where the system allows it. 77
    // is the child's sign that the set-up was impossible, kept apart from the tool's 2 and from
    // 127 for a failed exec.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    // Mounts may be shared with the namespace this one was copied from. Making them all private
    // first keeps the tmpfs from showing up outside the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (mount("none", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) _exit(77);
    // The file lies in the test's folder, outside the read-only mount, so the parent can read it
    // afterwards. The mount itself goes when the child, the last process in its namespace, ends.
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, STDERR_FILENO);
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDOUT_FILENO);
    // Neither demo nor inner exists, so the tool has to make folders and meets the read-only file
    // system at that step.
    const std::string out = readOnly + "/demo/inner";
    execl(GRIT_HOST_EXE, GRIT_HOST_EXE, "demo", "--out", out.c_str(), (char *)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // A machine that forbids namespaces says nothing about the tool, so this is a skip and not a
  // failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to mount a read-only tmpfs in";
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string text = readText(err);
  EXPECT_TRUE(contains(text, ": cannot make the folder: the file system is read-only")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace grit::hosttest
