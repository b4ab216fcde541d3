// SPDX-License-Identifier: MIT
// grit-host with an LV2 bundle: the same commands as for the VST 3 bundle
// give the same bits, the errors are one line, and check runs LV2's checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;

// The bundle's Turtle with another binary, or none, in a folder of the test's.
std::string copiedBundle(const TempFolder &folder, const std::string &binary) {
  // Every bundle made here has this one name, and callers that need the path rebuild it from the
  // same folder, so a change here must be made there too.
  const std::string bundle = folder.path("tb_demo_grit.lv2");
  fs::create_directory(bundle);
  // copy_file throws when the target exists, so one TempFolder holds one bundle: a second call
  // with the same folder would end the test with an exception.
  for (const char *file : {"manifest.ttl", "tb_demo_grit.ttl", "presets.ttl"})
    fs::copy_file(fs::path(GRIT_LV2_BUNDLE) / file, fs::path(bundle) / file);
  // The copy gets the name the manifest gives, whatever the source is called, so a broken binary
  // can stand in without a change to the Turtle. With an empty argument the Turtle names a file
  // that is not there.
  if (!binary.empty()) fs::copy_file(binary, fs::path(bundle) / "tb_demo_grit.so");
  return bundle;
}

// Renders one input through either bundle and hands back the samples. gtest builds a new fixture
// for each test, so each has its own folder and input; within a test the output names are reused.
class Lv2Render : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running as well, so the tests of this fixture
    // need no check of their own, unlike the plain TESTs further down.
    if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
    // Stereo, so that every channel goes through an instance of its own.
    writeSound(folder.path("in.wav"),
               soundFromChannels({testSignal(20000, 1), testSignal(20000, 2)}, 44100));
  }

  // The input through one bundle with these options; the output's samples.
  std::vector<float> render(const std::string &bundle, const std::string &name,
                            const std::vector<std::string> &options) {
    // --bundle belongs before the command and the command's options after its files; the other
    // tests here build their command lines in the same order.
    std::vector<std::string> args{"--bundle", bundle, "render", folder.path("in.wav"),
                                  folder.path(name)};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun run = runTool(args);
    // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one. A failed run gives an empty vector instead.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.status == 0 ? readSound(folder.path(name)).samples : std::vector<float>{};
  }

  // An ASSERT that fails in here leaves this helper only; a caller that loops over cases goes on
  // with the next one.
  void expectSameThroughBoth(const std::vector<std::string> &options) {
    const std::vector<float> vst3 = render(GRIT_BUNDLE_DIR, "vst3.wav", options);
    const std::vector<float> lv2 = render(GRIT_LV2_BUNDLE, "lv2.wav", options);
    // 20000 frames in 2 channels make 40000 samples. Without this line, two renders that are both
    // empty or cut short alike could pass as equal.
    ASSERT_EQ(vst3.size(), 40000u);
    EXPECT_TRUE(sameBits(vst3, lv2));
  }

  TempFolder folder;
};

// Values set, ramped and automated (a jump and breakpoints inside blocks)
// reach both formats as the same plain values at the same block starts.
TEST_F(Lv2Render, givesTheBitsOfTheVst3BundleForTheSameOptions) {
  // Each line is a parameter, a time and a value; two lines at one time make a jump, as Bit depth
  // from 12 to 3 at 0.1. In seconds at 44100 Hz that is frame 4410, which is 13 blocks of 333 and
  // 81 frames more, so the jump falls inside a block. The last time, 0.4, is still within the
  // input's 0.45 s.
  writeText(folder.path("moves.txt"),
            "Gate: 0.0 0\nGate: 0.2 0.3\nBit depth: 0.1 12\nBit depth: 0.1 3\n"
            "Sample rate ratio: 0.05 100\nSample rate ratio: 0.4 2\n");
  writeText(folder.path("gate.txt"), "Gate: 0.1 0\nGate: 0.1 0.6\nGate: 0.3 0.01\n");
  // The block sizes go from a single frame to 4096. Most do not divide the 20000 frames, so the
  // last block is short: with 7 it holds 1 frame, with 333 it holds 20. The spellings vary on
  // purpose of coverage too: short names and lower case must reach the same parameter in both
  // formats.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--set", "Bit depth=6", "--set", "SR ratio=25", "--set", "Gate=0.05"},
      {"--set", "bit depth=1", "--set", "Sample rate ratio=1", "--block-size", "7"},
      {"--set", "Sample rate ratio=33.3", "--set", "Gate=1"},
      {"--ramp", "Bit depth=16:2", "--ramp", "SR ratio=100:1", "--block-size", "100"},
      {"--ramp", "Gate=0:0.5", "--set", "Bit depth=4", "--block-size", "1"},
      {"--automation", "{dir}/moves.txt", "--block-size", "333"},
      {"--automation", "{dir}/gate.txt", "--ramp", "Bit depth=2:16", "--block-size", "4096"},
      {"--set", "Bit depth=8", "--format", "pcm16"},
  };
  // A copy, not a reference, since the loop below rewrites the options and the table is const.
  for (std::vector<std::string> options : cases) {
    std::string shown;
    for (std::string &o : options) {
      // The five characters of "{dir}" give way to the test's folder, so "{dir}/moves.txt" becomes
      // the path of the file written above.
      if (o.rfind("{dir}", 0) == 0) o = folder.root.string() + o.substr(5);
      shown += o + " ";
    }
    SCOPED_TRACE(shown);
    expectSameThroughBoth(options);
  }
}

// Each LV2 preset, named by its label, sounds as the .vstpreset of the same
// name; and --set acts on top of it in both.
TEST_F(Lv2Render, eachLv2PresetGivesTheBitsOfItsVstpreset) {
  // Counted so that an empty or incomplete preset folder fails at the end instead of passing with
  // nothing compared.
  size_t presets = 0;
  for (const auto &entry : fs::directory_iterator(GRIT_PRESET_DIR)) {
    if (entry.path().extension() != ".vstpreset") continue;
    // The file name without its extension is the LV2 label. The VST 3 side is given the file's
    // path, the LV2 side this label.
    const std::string label = entry.path().stem().string();
    SCOPED_TRACE(label);
    ++presets;
    const std::vector<float> vst3 =
        render(GRIT_BUNDLE_DIR, "vst3.wav", {"--preset", entry.path().string()});
    EXPECT_TRUE(sameBits(vst3, render(GRIT_LV2_BUNDLE, "lv2.wav", {"--preset", label})));
    const std::vector<float> vst3Gated = render(
        GRIT_BUNDLE_DIR, "vst3.wav", {"--preset", entry.path().string(), "--set", "Gate=0.2"});
    EXPECT_TRUE(sameBits(
        vst3Gated, render(GRIT_LV2_BUNDLE, "lv2.wav", {"--preset", label, "--set", "Gate=0.2"})));
  }
  EXPECT_EQ(presets, 8u);
}

// The summary must show the label as the bundle spells it, not as the user typed it. The spaces in
// the expected text are the summary's column padding and count in the comparison.
TEST_F(Lv2Render, aLabelInAnyLetterCaseAndTheSummaryNamesThePreset) {
  const ToolRun run = runTool({"--bundle", GRIT_LV2_BUNDLE, "render", folder.path("in.wav"),
                               folder.path("out.wav"), "--preset", "gated GRIT"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "preset               \"Gated grit\" (")) << run.out;
}

// The user's mistakes with an LV2 bundle: one line, status 2, no output.
TEST_F(Lv2Render, mistakesGetOneLine) {
  // Each message is only a part of the expected line, so it may stop short of the end, as the list
  // of preset labels does.
  const struct {
    std::vector<std::string> options;
    const char *message;
  } cases[] = {
      {{"--set", "Bitdepth=6"},
       "--set \"Bitdepth=6\": unknown parameter \"Bitdepth\" (the plug-in has \"Sample rate "
       "ratio\", \"Bit depth\", \"Gate\")"},
      {{"--set", "Bit depth=17"}, "--set \"Bit depth=17\": 17 is outside the range of Bit depth, 1 to 16"},
      {{"--set", "Bit depth=6.5"}, "6.5 lies between two steps of Bit depth, which takes 16 values"},
      {{"--set", "Gate=loud"}, "\"loud\" does not parse as a value of Gate"},
      {{"--ramp", "SR ratio=0:50"}, "0 is outside the range of Sample rate ratio, 1 % to 100 %"},
      {{"--preset", "Warm 13-bit"},
       "--preset \"Warm 13-bit\": the plug-in has no LV2 preset of that label (it has "
       "\"4-bit crunch\", \"8-bit console\", \"Clean\""},
      {{"--preset", "Clean.vstpreset"},
       "(a .vstpreset is a VST 3 preset: the module's own state, which an LV2 plug-in does not "
       "read;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"--bundle", GRIT_LV2_BUNDLE, "render", folder.path("in.wav"),
                                  folder.path("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    // Exactly one newline means that the message ends its line and has no break inside it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(folder.path("out.wav")));
  }
}

// Bundles that are damaged: render, info and check each give one line and
// status 2, except that check, when the Turtle describes a plug-in whose
// binary will not do, fails lv2-discovery with the reason and skips the rest.
TEST(Lv2Bundle, aDamagedOneIsNamedWithTheReason) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  // The lambdas capture nothing, which is what lets them convert to plain function pointers; all
  // they need must come through the folder argument.
  const struct {
    const char *name;
    void (*damage)(const TempFolder &folder);
    const char *message;  // {b} stands for the bundle
    bool checkTable;      // check shows its table (and fails lv2-discovery)
  } cases[] = {
      {"binaryMissing", [](const TempFolder &f) { copiedBundle(f, ""); },
       "the binary the Turtle names, {b}/tb_demo_grit.so, does not exist", true},
      {"turtleNamesAnotherBinary",
       [](const TempFolder &f) {
         // The real binary goes in, so the name in the manifest is the bundle's only fault.
         const std::string b = copiedBundle(f, std::string(GRIT_LV2_BUNDLE) + "/tb_demo_grit.so");
         std::string manifest = readText(b + "/manifest.ttl");
         // 17 is the length of "<tb_demo_grit.so>" with its angle brackets. If the manifest
         // stopped spelling it so, find would give npos and replace would throw.
         manifest.replace(manifest.find("<tb_demo_grit.so>"), 17, "<gone.so>");
         writeText(b + "/manifest.ttl", manifest);
       },
       "the binary the Turtle names, {b}/gone.so, does not exist", true},
      {"binaryNotALibrary",
       [](const TempFolder &f) {
         // The text file is written beside the bundle, then copied into it under the name the
         // Turtle expects, so the binary is found but cannot be loaded.
         writeText(f.path("text.so"), "not a library\n");
         copiedBundle(f, f.path("text.so"));
       },
       "the binary {b}/tb_demo_grit.so does not load: ", true},
      {"noManifest", [](const TempFolder &f) { fs::create_directory(f.path("tb_demo_grit.lv2")); },
       "bundle {b}: not an LV2 bundle: it has no manifest.ttl", false},
      {"manifestDescribesNothing",
       [](const TempFolder &f) {
         fs::create_directory(f.path("tb_demo_grit.lv2"));
         writeText(f.path("tb_demo_grit.lv2/manifest.ttl"), "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n");
       },
       "bundle {b}: lilv finds no plug-in in it", true},
      {"turtleDoesNotParse",
       [](const TempFolder &f) {
         fs::create_directory(f.path("tb_demo_grit.lv2"));
         writeText(f.path("tb_demo_grit.lv2/manifest.ttl"), "this is not turtle <\n");
       },
       "bundle {b}: lilv finds no plug-in in it: error: {b}/manifest.ttl:1:8: bad verb", true},
      {"aFileNamedLikeABundle",
       [](const TempFolder &f) { writeText(f.path("tb_demo_grit.lv2"), "x\n"); },
       "bundle {b}: not a folder", false},
      {"nothingThere", [](const TempFolder &) {}, "bundle {b}: no such folder", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    c.damage(folder);
    const std::string bundle = folder.path("tb_demo_grit.lv2");
    std::string message = c.message;
    // Each search starts again from the front, so every {b} is replaced, as in the message that
    // names the bundle twice. The loop ends because the bundle's path holds no {b} itself.
    for (size_t at; (at = message.find("{b}")) != std::string::npos;) message.replace(at, 3, bundle);
    // A null last argument stands for the cases in which check shows no table either.
    expectRefusedByEveryCommand(folder, bundle, message, c.checkTable ? "lv2-discovery" : nullptr);
  }
}

TEST(Lv2Bundle, infoShowsWhatLilvSays) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  const ToolRun text = runTool({"--bundle", GRIT_LV2_BUNDLE, "info"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The runs of spaces are part of the comparison, so a change to the table's column widths fails
  // here even when the values are right.
  for (const char *part :
       {"uri                https://www.kestwick.com/plugins/tb_demo_grit",
        "name               Tamberlyne bitcrusher example", "class              lv2:DistortionPlugin",
        "author             Kestwick",
        "2      sample_rate_ratio  Sample rate ratio  ControlPort InputPort  1 .. 100  100      "
        "logarithmic  %",
        "3      bit_depth          Bit depth          ControlPort InputPort  1 .. 16   16       "
        "integer      -",
        "Gated grit     bit_depth=6 gate=0.1 sample_rate_ratio=25"}) {
    EXPECT_TRUE(contains(text.out, part)) << part << "\n" << text.out;
  }
  const ToolRun json = runTool({"--bundle", GRIT_LV2_BUNDLE, "info", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(contains(json.out, "\"symbol\": \"bit_depth\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"label\": \"Telephone\"")) << json.out;
}

// The commands that need a VST 3 module say so for an LV2 bundle, and where
// the LV2 bundle keeps what the command would have worked with.
TEST(Lv2Bundle, vst3OnlyCommandsSaySo) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const struct {
    std::vector<std::string> command;
    const char *instead;
  } cases[] = {
      {{"preset", "save", folder.path("a.vstpreset")}, "whose presets are in its Turtle"},
      {{"preset", "show", folder.path("a.vstpreset")}, "whose presets are in its Turtle"},
      {{"moduleinfo"}, "which hosts scan through its manifest.ttl: moduleinfo writes a VST 3 "
                       "bundle's Contents/Resources/moduleinfo.json"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command[0]);
    std::vector<std::string> args{"--bundle", GRIT_LV2_BUNDLE};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, ": for VST 3 bundles only; ")) << run.err;
    EXPECT_TRUE(contains(run.err, c.instead)) << run.err;
    // The hint about presets belongs to the preset commands alone; moduleinfo must get its own.
    EXPECT_FALSE(c.command[0] == "moduleinfo" && contains(run.err, "preset")) << run.err;
  }
  // The refusal comes before anything is written. a.vstpreset does not exist for "show" either,
  // yet the message is about the kind of bundle and not about a missing file.
  EXPECT_TRUE(folder.entries().empty());
}

TEST(Lv2Check, theBuiltPluginPassesEveryLv2Check) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  const ToolRun run = runTool({"--bundle", GRIT_LV2_BUNDLE, "check"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::map<std::string, std::string> rows = checkRows(run.out);
  for (const char *name :
       {"lv2-discovery", "lv2-description", "lv2-ports", "lv2-presets", "lv2-activation",
        "lv2-zero-samples", "lv2-null-controls", "lv2-in-place", "block-sizes", "process-thread",
        "silence", "fp-mode", "no-allocation"}) {
    // ASSERT, because rows.at below throws for a name that is not there.
    ASSERT_EQ(rows.count(name), 1u) << name << "\n" << run.out;
    // Sanitizer builds replace the allocator, so the heap check cannot run there.
    if (std::string(name) == "no-allocation" && rows.at(name) == "SKIP") continue;
    EXPECT_EQ(rows.at(name), "PASS") << name << "\n" << run.out;
  }
  // The 13 names above were each found, so this count rules out a row that the list does not know.
  EXPECT_EQ(rows.size(), 13u);
  EXPECT_TRUE(contains(run.out, "VST 3 checks that do not apply to an LV2 plug-in:\n"
                                "  module-exports  ")) << run.out;
  EXPECT_TRUE(contains(run.out, "  state-round-trip   the plug-in has no state interface"));
}

// A binary with one fault in the real bundle's Turtle fails the check that
// catches it, and only that one: a crash ends that check's own process.
TEST(Lv2Check, aBrokenBinaryFailsTheOneCheckItBreaks) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  // The first case's numbers fit one malloc and one free in each block: 2 calls in 16 blocks make
  // 32.
  const struct {
    const char *name, *binary, *failing, *details;
  } cases[] = {
      {"runAllocates", GRIT_BROKEN_LV2_ALLOCATES, "no-allocation",
       "process made 32 heap calls in 16 blocks: malloc(64), free"},
      {"runCrashes", GRIT_BROKEN_LV2_CRASHES, "block-sizes",
       "the module crashed: SIGSEGV (Segmentation fault), in the process that ran this check"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string bundle = copiedBundle(folder, c.binary);
    const ToolRun run = runTool({"--bundle", bundle, "check"});
    const std::map<std::string, std::string> rows = checkRows(run.out);
    ASSERT_EQ(rows.count(c.failing), 1u) << run.out;
    // When the check that should fail was skipped, nothing is left to show the fault, so the exit
    // status and the other rows are not looked at.
    if (rows.at(c.failing) == "SKIP") continue;  // a sanitizer build's heap check
    // Status 1 means that the checks ran and one failed; a bundle or option that is refused gives
    // 2.
    EXPECT_EQ(run.status, 1) << run.out;
    for (const auto &[name, status] : rows) {
      if (name == "no-allocation" && status == "SKIP") continue;
      EXPECT_EQ(status, name == c.failing ? "FAIL" : "PASS") << name << "\n" << run.out;
    }
    EXPECT_TRUE(contains(run.out, c.details)) << run.out;
  }
}

// The demo renders through both bundles of the build and says they agree.
// A build with the CLAP plug-in too compares three formats (clap_test.cpp).
TEST(Lv2Demo, saysBothFormatsGiveIdenticalBits) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  if (!std::string(GRIT_CLAP_FILE).empty())
    GTEST_SKIP() << "this build has three formats: ClapDemo compares them";
  // Started from either bundle, the demo must find the other one and compare with it.
  for (const char *bundle : {GRIT_BUNDLE_DIR, GRIT_LV2_BUNDLE}) {
    SCOPED_TRACE(bundle);
    TempFolder folder;
    const ToolRun run = runTool({"--bundle", bundle, "demo", "--out", folder.path("demo")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, ") too: all 12 are identical to the bit.")) << run.out;
    const std::string page = readText(folder.path("demo/index.html"));
    EXPECT_TRUE(contains(page, "all 12 are identical to the bit")) << page;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n') > 12, true);
    size_t identical = 0;
    // The ++at moves past the start of the last match; without it the search would find the same
    // cell for ever. The 12 are the four settings and the eight presets.
    for (size_t at = 0; (at = page.find("<td>identical</td>", at)) != std::string::npos; ++at)
      ++identical;
    EXPECT_EQ(identical, 12u);
  }
}

// A plug-in whose parameters the demo's own settings do not name (its bit
// depth renamed) is rendered at settings made from its parameter list, and the
// page carries the plug-in's own name.
TEST(Lv2Demo, aPluginOfOtherParametersGetsSettingsFromItsOwnList) {
  if (std::string(GRIT_LV2_BUNDLE).empty()) GTEST_SKIP() << "this build has no LV2 bundle";
  TempFolder folder;
  const std::string bundle =
      copiedBundle(folder, (fs::path(GRIT_LV2_BUNDLE) / "tb_demo_grit.so").string());
  const std::string ttl = (fs::path(bundle) / "tb_demo_grit.ttl").string();
  std::string turtle = readText(ttl);
  // The first pair is written with its type because the list's element type is deduced from it;
  // the second, in bare braces, gives none.
  for (const auto &[from, to] : {std::pair<std::string, std::string>{"lv2:name \"Bit depth\"",
                                                                    "lv2:name \"Resolution\""},
                                 {"doap:name \"Tamberlyne bitcrusher example\"",
                                  "doap:name \"Another crusher\""}}) {
    // Stops the test if the Turtle words a name differently; the replace below would throw on a
    // text that is not found. Only the first occurrence is changed.
    ASSERT_TRUE(contains(turtle, from));
    turtle.replace(turtle.find(from), from.size(), to);
  }
  writeText(ttl, turtle);
  const ToolRun run = runTool({"--bundle", bundle, "demo", "--out", folder.path("demo")});
  ASSERT_EQ(run.status, 0) << run.err;
  // The numbers follow the parameter list after the defaults: sample rate ratio is 2, the renamed
  // bit depth 3 and Gate 4. The file name comes from the new name, as in "3-resolution-sweep".
  for (const char *row : {"the defaults ", "Sample rate ratio from 1 % to 100 % ",
                          "Resolution from 1 to 16 ", "Gate from 0 to 1 ",
                          "3-resolution-sweep.wav, .svg", "preset \"Gated grit\""})
    EXPECT_TRUE(contains(run.out, row)) << row << "\n" << run.out;
  // This is a title from the demo's own settings, which must not appear once the parameters they
  // name are not all there.
  EXPECT_FALSE(contains(run.out, "8 bits at 25 %")) << run.out;
  EXPECT_TRUE(fs::is_regular_file(folder.path("demo/4-gate-sweep.wav")));
  EXPECT_TRUE(contains(readText(folder.path("demo/index.html")), "Another crusher: a listening page"));
}

}  // namespace
}  // namespace grit::hosttest
