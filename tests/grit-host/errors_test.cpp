// grit-host's errors: one line that names the thing and the reason, exit
// status 2, nothing on standard output, and no output file touched or left
// half-written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support.h"

namespace grit::hosttest {
namespace {

// {dir} in an argument stands for the test's folder.
struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  const char *message;  // a part of the one line on standard error
};

const ErrorCase kErrorCases[] = {
    {"missingInput",
     {"render", "{dir}/missing.wav", "{dir}/out.wav"},
     "input {dir}/missing.wav: no such file"},
    {"inputNotASound",
     {"render", "{dir}/notes.txt", "{dir}/out.wav"},
     "input {dir}/notes.txt: not a sound file that can be read"},
    {"floatInFlac",
     {"render", "{dir}/in.wav", "{dir}/out.flac"},
     "output {dir}/out.flac: unsupported format"},
    {"unknownFileType",
     {"render", "{dir}/in.wav", "{dir}/out.mp3"},
     "unsupported file type \".mp3\""},
    {"unknownSampleFormat",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--format", "pcm8"},
     "--format pcm8: unknown sample format"},
    {"missingOutputFolder",
     {"render", "{dir}/in.wav", "{dir}/none/out.wav"},
     "the folder {dir}/none does not exist"},
    {"unknownParameter",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Volume=3"},
     "--set \"Volume=3\": unknown parameter \"Volume\""},
    {"valueDoesNotParse",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Bit depth=six"},
     "\"six\" does not parse as a value of Bit depth"},
    {"plusSignDoesNotParse",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Gate=+0.5"},
     "\"+0.5\" does not parse"},
    {"valueOutOfRange",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Bit depth=40"},
     "40 is outside the range of Bit depth, 1.00 to 16.00"},
    {"zeroOnALogScale",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "SR ratio=0"},
     "0 is outside the range of Sample rate ratio"},
    {"rampWithOneValue",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--ramp", "Bit depth=16"},
     "write it as Title=from:to"},
    {"parameterGivenTwice",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Gate=0.1", "--ramp", "Gate=0:1"},
     "Gate is already given by --set \"Gate=0.1\""},
    {"missingAutomation",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--automation", "{dir}/none.txt"},
     "automation file {dir}/none.txt: no such file"},
    {"automationLineWithoutColon",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--automation", "{dir}/no-colon.txt"},
     "{dir}/no-colon.txt:2: write each line as \"Title: seconds value\""},
    {"automationBackInTime",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--automation", "{dir}/backwards.txt"},
     "{dir}/backwards.txt:2: Gate goes back in time"},
    {"blockSizeZero",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--block-size", "0"},
     "--block-size 0: a whole number of frames from 1 to 65536"},
    {"notABundle",
     {"--bundle", "{dir}", "render", "{dir}/in.wav", "{dir}/out.wav"},
     "bundle {dir}: not a VST 3 bundle"},
    {"bundleDoesNotLoad",
     {"--bundle", "{dir}/junk.vst3", "info"},
     "bundle {dir}/junk.vst3: the module file does not load"},
    {"unknownCommand", {"crush"}, "unknown command \"crush\""},
    {"unknownOption", {"info", "--colour"}, "info: unknown option --colour"},
    {"missingOperand", {"render", "{dir}/in.wav"}, "render: expected render IN OUT"},
};

// Test names and failure messages show the case by its name.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

std::string inFolder(std::string text, const TempFolder &folder) {
  const std::string dir = folder.root.string();
  for (size_t at = text.find("{dir}"); at != std::string::npos;
       at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

class Errors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  // An input, the files some cases need, and an output left by an earlier
  // run that a failed one must not touch.
  Errors() {
    writeSound(folder.path("in.wav"), soundFromChannels({testSignal(200, 1)}, 48000));
    writeText(folder.path("notes.txt"), "not a sound\n");
    writeText(folder.path("no-colon.txt"), "Gate: 0 0\nGate 1 0.5\n");
    writeText(folder.path("backwards.txt"), "Gate: 1 0.5\nGate: 0.5 0.1\n");
    std::filesystem::create_directories(folder.path("junk.vst3/Contents/x86_64-linux"));
    writeText(folder.path("junk.vst3/Contents/x86_64-linux/junk.so"), "not a library\n");
    writeText(folder.path("out.wav"), "an earlier result\n");
  }

  TempFolder folder;
};

TEST_P(Errors, oneLineStatusTwoAndNoOutput) {
  const ErrorCase &c = GetParam();
  const std::vector<std::string> before = folder.entries();
  std::vector<std::string> args;
  for (const std::string &a : c.args) args.push_back(inFolder(a, folder));

  const ToolRun run = runTool(args);

  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("grit-host: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(inFolder(c.message, folder)), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // No new file (not even a hidden partial one), and the old output intact.
  EXPECT_EQ(folder.entries(), before);
  EXPECT_EQ(readText(folder.path("out.wav")), "an earlier result\n");
}

INSTANTIATE_TEST_SUITE_P(GritHost, Errors, ::testing::ValuesIn(kErrorCases),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace grit::hosttest
