// SPDX-License-Identifier: MIT
// grit-host info, check and demo on the built module, and check on modules
// broken on purpose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "support.h"

namespace grit::hosttest {
namespace {

using namespace host;

// The 16 bytes of an identifier as 32 hex digits: on Linux each word is
// stored most significant byte first, so byte order is digit order.
std::string hexOf(const TUID id) {
  std::string hex;
  char digits[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", (unsigned)(unsigned char)id[i]);
    hex += digits;
  }
  return hex;
}

TEST(Info, namesBothClassesAndEveryParameterInBothForms) {
  Module module;
  ASSERT_TRUE(moduleOpen(&module, GRIT_BUNDLE_DIR)) << module.error;
  TUID processor, controller;
  ASSERT_TRUE(findClass(module, "Audio Module Class", processor));
  ASSERT_TRUE(findClass(module, "Component Controller Class", controller));
  moduleClose(&module);

  const ToolRun text = runTool({"info"});
  const ToolRun json = runTool({"info", "--json"});
  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  for (const TUID *cid : {&processor, &controller}) {
    EXPECT_TRUE(contains(text.out, "cid            " + hexOf(*cid))) << text.out;
    EXPECT_TRUE(contains(json.out, "\"cid\": \"" + hexOf(*cid) + "\"")) << json.out;
  }
  const struct {
    ParamID id;
    const char *row;  // id, title, short title, units, steps, plain range, default
  } parameters[] = {
      {kSampleRateRatioId,
       "0x578B9161  Sample rate ratio  SR ratio     %      continuous  1 .. 100     100"},
      {kBitDepthId,
       "0x3B057B10  Bit depth          Bit depth    -      15          1 .. 16      16"},
      {kGateId, "0x179BE1CB  Gate               Gate         -      continuous  0 .. 1       0"},
  };
  for (const auto &p : parameters) {
    EXPECT_TRUE(contains(text.out, p.row)) << p.row;
    EXPECT_TRUE(contains(json.out, "\"id\": " + std::to_string(p.id) + ",")) << p.id;
  }
  // The mapping's exact maximum of the logarithmic ratio, as JSON keeps it.
  EXPECT_TRUE(contains(json.out, "\"max\": 100.00000000000004,")) << json.out;
  EXPECT_TRUE(contains(json.out,
                       "\"exports\": [\n    \"GetPluginFactory\",\n    \"ModuleEntry\",\n    "
                       "\"ModuleExit\",\n    \"TCharToD\"\n  ]"))
      << json.out;
}

const std::set<std::string> kCheckNames = {
    "module-exports",    "factory-classes",  "moduleinfo",      "lifecycle",   "buses",
    "parameter-records", "state-round-trip", "parameter-flush", "block-sizes", "process-thread",
    "silence",           "fp-mode",          "no-allocation"};

TEST(Check, passesOnTheModule) {
  const ToolRun run = runTool({"check", "--verbose"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::map<std::string, std::string> rows = checkRows(run.out);
  std::set<std::string> names;
  for (const auto &[name, status] : rows) {
    names.insert(name);
    // A sanitizer's allocator leaves the host no way to count heap calls.
    if (name == "no-allocation" && status == "SKIP") continue;
    EXPECT_EQ(status, "PASS") << name << "\n" << run.out;
  }
  EXPECT_EQ(names, kCheckNames);
  EXPECT_TRUE(contains(run.out, "13 checks: ")) << run.out;
}

// Each broken module fails its own check and only that one.
struct BrokenModule {
  const char *name;
  const char *bundle;
  const char *failing;
  const char *details;
};

void PrintTo(const BrokenModule &b, std::ostream *os) { *os << b.name; }

class CheckOnABrokenModule : public ::testing::TestWithParam<BrokenModule> {};

TEST_P(CheckOnABrokenModule, failsTheOneCheckItBreaks) {
  const BrokenModule &b = GetParam();
  const ToolRun run = runTool({"--bundle", b.bundle, "check"});
  const std::map<std::string, std::string> rows = checkRows(run.out);
  ASSERT_EQ(rows.count(b.failing), 1u) << run.out;
  if (rows.at(b.failing) == "SKIP") GTEST_SKIP() << "this build cannot run " << b.failing;
  EXPECT_EQ(run.status, 1) << run.out;
  for (const auto &[name, status] : rows) {
    // Sanitizer builds replace the allocator, so the heap check cannot run
    // there; the broken modules' bundles carry no moduleinfo.json.
    if ((name == "no-allocation" || name == "moduleinfo") && status == "SKIP") continue;
    EXPECT_EQ(status, name == b.failing ? "FAIL" : "PASS") << name;
  }
  EXPECT_TRUE(contains(run.out, b.details)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    GritHost, CheckOnABrokenModule,
    ::testing::Values(
        BrokenModule{"processAllocates", GRIT_BROKEN_ALLOCATES_BUNDLE, "no-allocation",
                     "process made 32 heap calls in 16 blocks: malloc(64), free"},
        BrokenModule{"stateLosesTheGate", GRIT_BROKEN_LOSES_GATE_BUNDLE, "state-round-trip",
                     "the controller shows Gate at 0.00 where the processor was given 0.50"},
        // The crash ends the check's own process; the checks after it run.
        BrokenModule{"processCrashes", GRIT_BROKEN_CRASHES_BUNDLE, "block-sizes",
                     "the module crashed: SIGSEGV (Segmentation fault), in the process that ran "
                     "this check"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(Info, aModuleThatCrashesGetsOneLine) {
  const ToolRun run = runTool({"--bundle", GRIT_BROKEN_CRASHES_BUNDLE, "info"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string("grit-host: bundle ") + GRIT_BROKEN_CRASHES_BUNDLE +
                         ": the module crashed: SIGSEGV (Segmentation fault) while info asked it\n");
}

// `grit-host CMD --help` (and `help CMD`) gives that command's part of the
// help, `--help` alone all of it.
TEST(Help, eachCommandHasItsOwn) {
  const struct {
    std::vector<std::string> args;
    const char *has;
    const char *hasNot;
  } cases[] = {
      {{"--help"}, "  demo [--out DIR]", nullptr},
      {{"--help"}, "  render IN OUT [OPTIONS]", nullptr},
      {{"render", "--help"}, "  render IN OUT [OPTIONS]", "  demo [--out DIR]"},
      {{"render", "--help"}, "automation file: one point per line", "  check [--verbose]"},
      {{"check", "--help"}, "  check [--verbose]", "  render IN OUT"},
      {{"help", "preset"}, "  preset save FILE", "  info [--json]"},
      {{"help", "preset"}, "  preset show FILE", "  info [--json]"},
      {{"preset", "--help"}, "  preset show FILE", "  render IN OUT"},
      // Each action of preset has its own.
      {{"preset", "save", "--help"}, "  preset save FILE", "  preset show FILE"},
      {{"preset", "show", "--help"}, "  preset show FILE", "  preset save FILE"},
      {{"preset", "show", "x.vstpreset", "--help"}, "usage: grit-host [--bundle PATH] preset show",
       "  preset save FILE"},
      {{"--bundle", "x.vst3", "demo", "-h"}, "  demo [--out DIR]", "  preset save FILE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, c.has)) << run.out;
    if (c.hasNot) {
      EXPECT_FALSE(contains(run.out, c.hasNot)) << run.out;
    }
  }
}

// What a user types first: the version, and the tool with no words, which
// gets one line of usage (on standard error, status 2) and where the help is.
TEST(FirstWords, versionAndOneLineOfUsage) {
  const ToolRun version = runTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "grit-host " GRIT_VERSION_TEXT ", for Tamberlyne bitcrusher example (tb_demo_grit) "
            "by Kestwick\n");
  EXPECT_EQ(version.err, "");

  const ToolRun bare = runTool({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(std::count(bare.err.begin(), bare.err.end(), '\n'), 1) << bare.err;
  EXPECT_EQ(bare.err.rfind("usage: grit-host ", 0), 0u) << bare.err;
  EXPECT_TRUE(contains(bare.err, "grit-host --help")) << bare.err;
}

// Preset names that must be escaped in the pictures and the page, and two
// that make the same slug: every render gets a file of its own.
TEST(Demo, presetNamesAreEscapedAndGetFilesOfTheirOwn) {
  TempFolder folder;
  std::filesystem::create_directory(folder.path("presets"));
  for (const char *name : {"<b> & \"q\"", "A b", "A-b"}) {
    const ToolRun saved = runTool({"preset", "save",
                                   folder.path(std::string("presets/") + name + ".vstpreset"),
                                   "--set", "Bit depth=8"});
    ASSERT_EQ(saved.status, 0) << saved.err;
  }
  const ToolRun run =
      runTool({"demo", "--out", folder.path("demo"), "--presets", folder.path("presets")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string svg = readText(folder.path("demo/preset-b-q.svg"));
  EXPECT_TRUE(contains(svg, "preset &quot;&lt;b&gt; &amp; &quot;q&quot;&quot;")) << svg;
  EXPECT_FALSE(contains(svg, "<b>"));
  const std::string page = readText(folder.path("demo/index.html"));
  for (const char *file : {"preset-a-b.wav", "preset-a-b-2.wav"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(readSound(folder.path(std::string("demo/") + file)).frames(), 192000u);
    EXPECT_TRUE(contains(page, std::string("src=\"") + file + "\"")) << page;
  }
}

TEST(Demo, writesEveryFileItNamesAndTheyOpen) {
  TempFolder folder;
  const ToolRun run = runTool({"demo", "--out", folder.path("demo")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "the files are in " + folder.path("demo"))) << run.out;
  const struct {
    const char *name;
    size_t mostLevels;  // the bit depth caps the distinct output values
  } outputs[] = {{"0-input", 192000},
                 {"1-defaults", 65536},
                 {"2-8bit-25pct", 256},
                 {"3-4bit-5pct-gate", 16},
                 {"4-bit-depth-ramp", 65536},
                 // A factory preset each, as the file names become file names.
                 {"preset-clean", 65536},
                 {"preset-warm-12-bit", 4096},
                 {"preset-8-bit-console", 256},
                 {"preset-lo-fi-22-khz", 65536},
                 {"preset-telephone", 256},
                 {"preset-4-bit-crunch", 16},
                 {"preset-gated-grit", 64},
                 {"preset-destroyed", 4}};
  for (const auto &o : outputs) {
    SCOPED_TRACE(o.name);
    EXPECT_TRUE(contains(run.out, o.name)) << run.out;
    const Sound sound = readSound(folder.path(std::string("demo/") + o.name + ".wav"));
    EXPECT_EQ(sound.channels, 1);
    EXPECT_EQ(sound.rate, 48000);
    EXPECT_EQ(sound.frames(), 192000u);
    EXPECT_LE(std::set<float>(sound.samples.begin(), sound.samples.end()).size(), o.mostLevels);
    if (std::string(o.name) == "0-input") continue;
    const std::string svg = readText(folder.path(std::string("demo/") + o.name + ".svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_TRUE(contains(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  }
  const std::string page = readText(folder.path("demo/index.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_TRUE(contains(page, "<audio controls preload=\"metadata\" src=\"preset-telephone.wav\">"));
}

}  // namespace
}  // namespace grit::hosttest
