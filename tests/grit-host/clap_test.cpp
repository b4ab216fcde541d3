// SPDX-License-Identifier: MIT
// grit-host with a CLAP plug-in: the same commands as for the VST 3 bundle
// give the same bits (a moving value landing on its own frames), the errors
// are one line, and check runs CLAP's checks.

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;
using namespace grit::host;

bool haveClap() { return !std::string(GRIT_CLAP_FILE).empty(); }

// A copy of a file, named as a CLAP plug-in, in a folder of the test's.
std::string copiedPlugin(const TempFolder &folder, const std::string &file) {
  const std::string plugin = folder.path("tb_demo_grit.clap");
  fs::copy_file(file, plugin);
  return plugin;
}

class ClapRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
    writeSound(folder.path("in.wav"), soundFromChannels({testSignal(kFrames, 1), testSignal(kFrames, 2)}, 44100));
  }

  std::vector<float> render(const std::string &bundle, const std::string &name,
                            const std::vector<std::string> &options, std::string *out = nullptr) {
    std::vector<std::string> args{"--bundle", bundle, "render", folder.path("in.wav"), folder.path(name)};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (out) *out = run.out;
    return run.status == 0 ? readSound(folder.path(name)).samples : std::vector<float>{};
  }

  static constexpr size_t kFrames = 20000;
  TempFolder folder;
};

// Values that hold for the whole file reach both formats as the same values.
TEST_F(ClapRender, givesTheBitsOfTheVst3BundleForValuesThatHold) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--set", "Bit depth=6", "--set", "Sample rate ratio=25", "--set", "Gate=0.05"},
      {"--set", "bit depth=1", "--set", "Sample rate ratio=1 %", "--block-size", "7"},
      {"--set", "Sample rate ratio=33.3", "--set", "Gate=1", "--block-size", "1"},
      {"--set", "Sample rate ratio=100", "--set", "Bit depth=16", "--block-size", "65536"},
      {"--set", "Bit depth=8", "--format", "pcm16"},
  };
  for (const std::vector<std::string> &options : cases) {
    std::string shown;
    for (const std::string &o : options) shown += o + " ";
    SCOPED_TRACE(shown);
    const std::vector<float> vst3 = render(GRIT_BUNDLE_DIR, "vst3.wav", options);
    ASSERT_EQ(vst3.size(), 2 * kFrames);
    EXPECT_TRUE(sameBits(vst3, render(GRIT_CLAP_FILE, "clap.wav", options)));
  }
}

// --- moving values: the VST 3 module cut at every point -----------------------------------

struct Point {
  int64_t frame;
  double normalized;
};

// The value of a course of points at a frame, as automation.h defines it.
double valueAt(const std::vector<Point> &p, int64_t frame) {
  size_t last = 0;
  while (last + 1 < p.size() && p[last + 1].frame <= frame) ++last;
  if (p[last].frame > frame || last + 1 == p.size()) return p[last].normalized;
  const double t = (double)(frame - p[last].frame) / (double)(p[last + 1].frame - p[last].frame);
  return p[last].normalized + (p[last + 1].normalized - p[last].normalized) * t;
}

// The mono signal through the VST 3 module as a sample-accurate host runs
// it: within each block of `block` frames, the value at its first frame, at
// every point of a course inside it and at its last frame, each applied at
// its own frame (the module cut there, the value queued at the piece's
// start; of two at one frame, the later).
std::vector<float> vst3AtEveryPoint(const DirectHost &direct, const std::vector<float> &x,
                                    int32 block, const std::map<ParamID, std::vector<Point>> &courses) {
  Processor proc;
  EXPECT_TRUE(processorCreate(direct.module, &proc));
  HostContext context;
  EXPECT_TRUE(processorSetUp(proc, &context.unknown, 44100.0, block));
  std::vector<float> in = x, out(x.size());
  for (int64_t start = 0; start < (int64_t)x.size(); start += block) {
    const int32 n = (int32)std::min<int64_t>(block, (int64_t)x.size() - start);
    std::map<int32, std::map<ParamID, double>> at;  // offset -> id -> value
    for (const auto &[id, points] : courses) {
      at[0][id] = valueAt(points, start);
      for (const Point &p : points)
        if (p.frame > start && p.frame < start + n - 1) at[(int32)(p.frame - start)][id] = p.normalized;
      if (n > 1) at[n - 1][id] = valueAt(points, start + n - 1);
    }
    for (auto piece = at.begin(); piece != at.end(); ++piece) {
      const auto next = std::next(piece);
      const int32 from = piece->first, to = next == at.end() ? n : next->first;
      std::vector<ParamPoint> queued;
      for (const auto &[id, value] : piece->second) queued.push_back({id, 0, value});
      ParameterChanges changes = parameterChangesFrom(queued);
      EXPECT_EQ(processMono(proc.audio, in.data() + start + from, out.data() + start + from, to - from,
                            &changes.changes),
                kResultOk);
    }
  }
  processorTearDown(proc);
  processorRelease(&proc);
  return out;
}

TEST_F(ClapRender, movingValuesLandOnTheirOwnFrames) {
  DirectHost direct;
  const int64_t last = (int64_t)kFrames - 1;
  const double bits2 = direct.normalized(kBitDepthId, u"2");
  const double bits12 = direct.normalized(kBitDepthId, u"12");
  const double bits3 = direct.normalized(kBitDepthId, u"3");
  const double ratio2 = direct.normalized(kSampleRateRatioId, u"2");
  writeText(folder.path("moves.txt"),
            "Gate: 0.0 0\nGate: 0.2 0.3\nBit depth: 0.1 12\nBit depth: 0.1 3\n"
            "Sample rate ratio: 0.05 100\nSample rate ratio: 0.4 2\n");
  const struct {
    const char *name;
    std::vector<std::string> options;
    int32 block;
    std::map<ParamID, std::vector<Point>> courses;
  } cases[] = {
      {"gateRamp", {"--ramp", "Gate=0:0.5", "--block-size", "100"}, 100,
       {{kGateId, {{0, 0.0}, {last, 0.5}}}}},
      {"bitDepthRamp", {"--ramp", "Bit depth=16:2", "--block-size", "333"}, 333,
       {{kBitDepthId, {{0, 1.0}, {last, bits2}}}}},
      {"automationFile", {"--automation", folder.path("moves.txt"), "--block-size", "512"}, 512,
       {{kGateId, {{0, 0.0}, {8820, 0.3}}},
        {kBitDepthId, {{4410, bits12}, {4410, bits3}}},
        {kSampleRateRatioId, {{2205, 1.0}, {17640, ratio2}}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string summary;
    const std::vector<float> clap = render(GRIT_CLAP_FILE, "clap.wav", c.options, &summary);
    EXPECT_TRUE(contains(summary, "changes              each queued point at its own frame"))
        << summary;
    const Sound input = readSound(folder.path("in.wav"));
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float> expected =
          vst3AtEveryPoint(direct, input.channel(channel), c.block, c.courses);
      std::vector<float> got;
      for (size_t i = (size_t)channel; i < clap.size(); i += 2) got.push_back(clap[i]);
      EXPECT_TRUE(sameBits(expected, got)) << "channel " << channel;
    }
    // The VST 3 bundle through grit-host takes a block's values at its
    // start, so the two differ: the comparison above is the one that holds.
    EXPECT_FALSE(sameBits(clap, render(GRIT_BUNDLE_DIR, "vst3.wav", c.options)));
  }
}

// --- the commands -----------------------------------------------------------------------

TEST(ClapFile, infoShowsTheDescriptorPortsAndParameters) {
  if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
  const ToolRun text = runTool({"--bundle", GRIT_CLAP_FILE, "info"});
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char *part :
       {"format   CLAP", "name     Tamberlyne bitcrusher example", "vendor   Kestwick",
        "id             com.kestwick.tb_demo_grit", "features       audio-effect, distortion, mono",
        "extensions     clap.audio-ports, clap.params, clap.state, clap.latency, clap.tail",
        "audio inputs   \"Input\" 1 channel mono, main, in place with port 0",
        "Sample rate ratio  Sample rate ratio  %      linear   continuous  0 .. 1       1        "
        "1.00 % .. 100.00 %",
        "Bit depth          Bit depth          -      stepped  15          1 .. 16      16"}) {
    EXPECT_TRUE(contains(text.out, part)) << part << "\n" << text.out;
  }
  const ToolRun json = runTool({"--bundle", GRIT_CLAP_FILE, "info", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  for (const char *part : {"\"format\": \"CLAP\"", "\"id\": \"com.kestwick.tb_demo_grit\"",
                           "\"title\": \"Gate\"", "\"mono\""})
    EXPECT_TRUE(contains(json.out, part)) << part << "\n" << json.out;
  // One object: the CLAP members after the common ones.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '{'),
            std::count(json.out.begin(), json.out.end(), '}'));
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
}

// What CLAP has not: presets in this build, a moduleinfo.json; each said in
// one line, nothing written.
TEST(ClapFile, whatItHasNotIsRefusedInOneLine) {
  if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
  TempFolder folder;
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  const struct {
    std::vector<std::string> command;
    const char *message;
  } cases[] = {
      {{"render", folder.path("in.wav"), folder.path("out.wav"), "--preset", "Clean"},
       "--preset \"Clean\": for LV2 and VST 3 bundles only; " GRIT_CLAP_FILE
       " is a CLAP plug-in, which has no presets in this build"},
      {{"preset", "save", folder.path("a.vstpreset")}, "preset save: for VST 3 bundles only; "},
      {{"moduleinfo"}, "which CLAP hosts scan by loading it"},
      {{"render", folder.path("in.wav"), folder.path("out.wav"), "--set", "Bit depth=17"},
       "17 is outside the range of Bit depth, 1.00 to 16.00"},
      {{"render", folder.path("in.wav"), folder.path("out.wav"), "--set", "Bit depth=6.5"},
       "6.5 lies between two steps of Bit depth"},
      {{"render", folder.path("in.wav"), folder.path("out.wav"), "--set", "Sample rate ratio=0.5"},
       "0.5 is outside the range of Sample rate ratio, 1.00 % to 100.00 %"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"--bundle", GRIT_CLAP_FILE};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
}

// Files that are no plug-in, or a damaged one: render and info give one
// line and status 2; check does too for a file that is not there to load,
// Where the last loadable segment's bytes end in an ELF file.
static size_t loadableEnd(const std::string &bytes) {
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  size_t end = 0;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD) end = std::max(end, (size_t)(segment.p_offset + segment.p_filesz));
  }
  return end;
}

// and for one that does not load fails clap-entry with the reason and skips
// the rest.
TEST(ClapFile, aDamagedFileIsNamedWithTheReason) {
  if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
  const struct {
    const char *name;
    void (*damage)(const std::string &plugin);
    const char *message;  // {p} stands for the plug-in's path
    bool checkTable;
  } cases[] = {
      {"nothingThere", [](const std::string &) {}, "plug-in {p}: no such file", false},
      {"aFolder", [](const std::string &p) { fs::create_directory(p); },
       "plug-in {p}: a folder, not a regular file", false},
      {"tooLarge", [](const std::string &p) { writeText(p, ""); fs::resize_file(p, 300u << 20); },
       "plug-in {p}: 314572800 bytes, more than any plug-in grit-host loads", false},
      {"text", [](const std::string &p) { writeText(p, "not a library\n"); },
       "plug-in {p}: the file does not load: not an ELF file", true},
      {"cutShort",
       [](const std::string &p) {
         // Halfway into the loadable bytes: a sanitizer build's symbols make
         // the file's own half lie past them.
         fs::copy_file(GRIT_CLAP_FILE, p);
         fs::resize_file(p, loadableEnd(readText(GRIT_CLAP_FILE)) / 2);
       },
       "lies outside the file of", true},
      {"anotherMachine",
       [](const std::string &p) {
         std::string bytes = readText(GRIT_CLAP_FILE);
         const uint16_t machine = sizeof(void *) == 8 && bytes[18] == 62 ? 183 : 62;
         bytes[18] = (char)(machine & 0xFF);
         bytes[19] = (char)(machine >> 8);
         writeText(p, bytes);
       },
       "plug-in {p}: the file does not load: built for ", true},
      {"noClapEntry",
       [](const std::string &p) {
         if (std::string(GRIT_LV2_BUNDLE).empty()) fs::copy_file(GRIT_CLAP_FILE, p);
         else fs::copy_file(std::string(GRIT_LV2_BUNDLE) + "/tb_demo_grit.so", p);
       },
       "plug-in {p}: the file exports no clap_entry", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "noClapEntry" && std::string(GRIT_LV2_BUNDLE).empty()) continue;
    TempFolder folder;
    const std::string plugin = folder.path("tb_demo_grit.clap");
    c.damage(plugin);
    std::string message = c.message;
    for (size_t at; (at = message.find("{p}")) != std::string::npos;) message.replace(at, 3, plugin);
    expectRefusedByEveryCommand(folder, plugin, message, c.checkTable ? "clap-entry" : nullptr);
  }
}

// --- check ----------------------------------------------------------------------------

TEST(ClapCheck, theBuiltPluginPassesEveryCheck) {
  if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
  const ToolRun run = runTool({"--bundle", GRIT_CLAP_FILE, "check"});
  EXPECT_EQ(run.status, 0) << run.out;
  const std::map<std::string, std::string> rows = checkRows(run.out);
  for (const char *name :
       {"clap-entry", "clap-factory", "clap-ports", "clap-parameters", "clap-state",
        "clap-activation", "clap-zero-frames", "clap-in-place", "clap-events", "clap-threads",
        "block-sizes", "process-thread", "silence", "fp-mode", "no-allocation"}) {
    ASSERT_EQ(rows.count(name), 1u) << name << "\n" << run.out;
    if (std::string(name) == "no-allocation" && rows.at(name) == "SKIP") continue;
    EXPECT_EQ(rows.at(name), "PASS") << name << "\n" << run.out;
  }
  EXPECT_EQ(rows.size(), 15u);
  for (const char *part : {"12 bytes saved in 6 writes and loaded in 6 reads",
                           "6 events at frames 1 to 511 (the last) land on their frames",
                           "thread-check answers both",
                           "VST 3 checks that do not apply to a CLAP plug-in"})
    EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
}

// A plug-in with one fault fails the check that catches it, and only that
// one: a crash ends that check's own process.
TEST(ClapCheck, aBrokenPluginFailsTheOneCheckItBreaks) {
  if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
  const struct {
    const char *name, *binary, *failing, *details;
  } cases[] = {
      {"processAllocates", GRIT_BROKEN_CLAP_ALLOCATES, "no-allocation",
       "process made 32 heap calls in 16 blocks: malloc(64), free"},
      {"loadCrashesOnShortReads", GRIT_BROKEN_CLAP_CRASHES, "clap-state",
       "the module crashed: SIGSEGV (Segmentation fault), in the process that ran this check"},
      {"eventsAtFrameZero", GRIT_BROKEN_CLAP_IGNORES_TIMES, "clap-events",
       "the events do not land on their frames: the output differs from frame 0 of the block on"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string plugin = copiedPlugin(folder, c.binary);
    const ToolRun run = runTool({"--bundle", plugin, "check"});
    const std::map<std::string, std::string> rows = checkRows(run.out);
    ASSERT_EQ(rows.count(c.failing), 1u) << run.out;
    if (rows.at(c.failing) == "SKIP") continue;  // a sanitizer build's heap check
    EXPECT_EQ(run.status, 1) << run.out;
    for (const auto &[name, status] : rows) {
      if (name == "no-allocation" && status == "SKIP") continue;
      EXPECT_EQ(status, name == c.failing ? "FAIL" : "PASS") << name << "\n" << run.out;
    }
    EXPECT_TRUE(contains(run.out, c.details)) << run.out;
  }
}

// A plug-in that asks the host's clap.thread-check at every activate and
// block, and refuses a call on the wrong thread, passes every check: each
// call comes on the thread CLAP names, renders included.
TEST(ClapCheck, aPluginThatAsksWhichThreadGetsTheRightAnswers) {
  if (!haveClap()) GTEST_SKIP() << "this build has no CLAP plug-in";
  TempFolder folder;
  const std::string plugin = copiedPlugin(folder, GRIT_BROKEN_CLAP_ASKS_THREADS);
  const ToolRun run = runTool({"--bundle", plugin, "check"});
  EXPECT_EQ(run.status, 0) << run.out;
  for (const auto &[name, status] : checkRows(run.out)) {
    if (name == "no-allocation" && status == "SKIP") continue;
    EXPECT_EQ(status, "PASS") << name;
  }
  EXPECT_TRUE(contains(run.out, "the plug-in asked for it 1 time, and ")) << run.out;
  EXPECT_FALSE(contains(run.out, "and 0 thread questions of its own")) << run.out;
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(3000, 1)}, 48000));
  const ToolRun render = runTool({"--bundle", plugin, "render", folder.path("in.wav"),
                                  folder.path("out.wav"), "--ramp", "Gate=0:0.3"});
  EXPECT_EQ(render.status, 0) << render.err;
}

// --- demo -----------------------------------------------------------------------------

// The demo renders through every format of the build, from each of them:
// every render whose values hold is identical in all three; the ramp is
// identical between VST 3 and LV2, which take a block's values at its
// start, and differs through CLAP, whose plug-in takes each point at its
// frame, and the note says so.
TEST(ClapDemo, rendersThroughEveryFormatAndSaysWhereTheyDiffer) {
  if (!haveClap() || std::string(GRIT_LV2_BUNDLE).empty())
    GTEST_SKIP() << "this build lacks a format";
  const struct {
    const char *bundle;
    size_t identical;  // "identical" cells on the page: 2 per render, less the ramp's through CLAP
  } cases[] = {{GRIT_BUNDLE_DIR, 23}, {GRIT_LV2_BUNDLE, 23}, {GRIT_CLAP_FILE, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bundle);
    TempFolder folder;
    const ToolRun run = runTool({"--bundle", c.bundle, "demo", "--out", folder.path("demo")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string renders = c.bundle == std::string(GRIT_CLAP_FILE) ? "4" : "12";
    const std::string others =
        c.bundle == std::string(GRIT_BUNDLE_DIR)  ? "tb_demo_grit.lv2 (LV2) and tb_demo_grit.clap (CLAP)"
        : c.bundle == std::string(GRIT_LV2_BUNDLE) ? "tb_demo_grit.vst3 (VST 3) and tb_demo_grit.clap (CLAP)"
                                                   : "tb_demo_grit.vst3 (VST 3) and tb_demo_grit.lv2 (LV2)";
    const std::string note = "Each render was made through " + others + " too: " +
                             std::to_string(std::stoi(renders) - 1) + " of " + renders +
                             " are identical to the bit in every format";
    EXPECT_TRUE(contains(run.out, note)) << note << "\n" << run.out;
    EXPECT_TRUE(contains(run.out, "Where a value moves, a CLAP plug-in takes each queued point at "
                                  "its own frame"))
        << run.out;
    const std::string page = readText(folder.path("demo/index.html"));
    size_t identical = 0;
    for (size_t at = 0; (at = page.find("<td>identical</td>", at)) != std::string::npos; ++at)
      ++identical;
    EXPECT_EQ(identical, c.identical) << page;
    // The ramp's row: identical between the two formats that step by blocks.
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (!contains(line, "bit depth ramp")) continue;
      const size_t same = contains(line, "identical") ? 1 : 0;
      EXPECT_EQ(same, c.bundle == std::string(GRIT_CLAP_FILE) ? 0u : 1u) << line;
      EXPECT_TRUE(contains(line, "differs in ")) << line;
    }
  }
}

}  // namespace
}  // namespace grit::hosttest
