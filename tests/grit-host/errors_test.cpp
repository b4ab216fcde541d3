// SPDX-License-Identifier: MIT
// grit-host's errors: one line that names the thing and the reason, exit
// status 2, nothing on standard output, and no output file touched or left
// half-written.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;

// {dir} in an argument stands for the test's folder.
struct ErrorCase {
  // Also the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores, as googletest demands.
  const char *name;
  // The words after the program name, one element per argument, so "Bit depth=six" needs no shell
  // quoting. Placeholders are filled in just before the run.
  std::vector<std::string> args;
  // Found by plain substring search after its own placeholders are filled in, so it may leave out
  // the start or end of the line but must match the wording exactly.
  const char *message;  // a part of the one line on standard error
};

const ErrorCase kErrorCases[] = {
    {"missingInput",
     {"render", "{dir}/missing.wav", "{dir}/out.wav"},
     "input {dir}/missing.wav: no such file"},
    {"inputNotASound",
     {"render", "{dir}/notes.txt", "{dir}/out.wav"},
     "input {dir}/notes.txt: not a sound file that can be read"},
    // The default sample format meets FLAC first: the line says what to give.
    {"floatInFlac",
     {"render", "{dir}/in.wav", "{dir}/out.flac"},
     "output {dir}/out.flac: FLAC holds 16- or 24-bit whole-number samples, not the default "
     "32-bit float: give --format pcm16 or --format pcm24"},
    {"floatInFlacOfAnyCase",
     {"render", "{dir}/in.wav", "{dir}/out.FLAC", "--format", "float"},
     "give --format pcm16 or --format pcm24"},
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
    // What the tool will not write over (the README's grit-host section).
    {"outputIsTheInput",
     {"render", "{dir}/in.wav", "{dir}/in.wav"},
     "output {dir}/in.wav: is the input file"},
    {"outputIsTheInputThroughALink",
     {"render", "{dir}/in.wav", "{dir}/in-link.wav"},
     "output {dir}/in-link.wav: is the input file"},
    {"outputIsWriteProtected",
     {"render", "{dir}/in.wav", "{dir}/protected.wav"},
     "output {dir}/protected.wav: the file is write-protected"},
    {"outputHasAnotherName",
     {"render", "{dir}/in.wav", "{dir}/linked.wav"},
     "output {dir}/linked.wav: the file has 1 other name (hard links)"},
    {"outputLinkLeadsNowhere",
     {"render", "{dir}/in.wav", "{dir}/dangling.wav"},
     "output {dir}/dangling.wav: a symbolic link that leads nowhere"},
    {"outputIsAPipe",
     {"render", "{dir}/in.wav", "{dir}/pipe.wav"},
     "output {dir}/pipe.wav: a pipe, not a file that can be replaced"},
    {"presetSaveOverItsOwnLink",
     {"preset", "save", "{dir}/dangling.vstpreset"},
     "a symbolic link that leads nowhere"},
    // Readers that take regular files only, within bounds.
    {"automationIsAFolder",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--automation", "{dir}"},
     "automation file {dir}: is a folder, not a file"},
    {"automationIsADevice",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--automation", "/dev/zero"},
     "automation file /dev/zero: is a device, not a file"},
    {"automationTooLate",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--automation", "{dir}/late.txt"},
     "late.txt:1: 100000000000000000000 s is later than any sound file lasts"},
    {"inputRateZero",
     {"render", "{dir}/rate0.wav", "{dir}/out.wav"},
     "input {dir}/rate0.wav: not a sound file that can be read (its header names a sample rate"},
    {"inputIsAFolder", {"render", "{dir}", "{dir}/out.wav"}, "input {dir}: is a folder"},
    {"inputIsALinkLoop",
     {"render", "{dir}/loop.vst3", "{dir}/out.wav"},
     "input {dir}/loop.vst3: a loop of symbolic links"},
    {"inputNameTooLong",
     {"render", "{dir}/{name300}.wav", "{dir}/out.wav"},
     ": the name is too long for the file system"},
    // Values a host's text entry would refuse.
    {"emptyPresetValue",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--preset="},
     "render: option --preset needs a value, and it is empty"},
    {"emptySeparateValue",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", ""},
     "render: option --set needs a value, and it is empty"},
    {"betweenTwoSteps",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Bit depth=8.5"},
     "8.5 lies between two steps of Bit depth, which takes 16 values from 1.00 to 16.00 (such as "
     "8.00 or 9.00)"},
    {"betweenTwoStepsInAPreset",
     {"preset", "save", "{dir}/p.vstpreset", "--set", "Bit depth=1.4"},
     "1.4 lies between two steps of Bit depth"},
    {"longValueCut",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Gate={long}"},
     "--set \"Gate=99999"},
    {"controlCharactersShown",
     {"render", "{dir}/in.wav", "{dir}/out.wav", "--set", "Ga\nte=1"},
     "unknown parameter \"Ga\\x0Ate\""},
    // Bundles that are not folders to load from.
    {"bundleIsAFile",
     {"--bundle", "{dir}/in.wav", "info"},
     "bundle {dir}/in.wav: not a folder (a VST 3 bundle is a folder"},
    {"bundleIsALinkLoop", {"--bundle", "{dir}/loop.vst3", "check"}, "a loop of symbolic links"},
    {"bundleEmpty", {"--bundle=", "info"}, "option --bundle needs a path, and it is empty"},
    // check loads the bundle in each check's own process: one that does not
    // load at all is still an error of the command, before any table.
    {"checkOfNoBundle", {"--bundle", "{dir}", "check"}, "bundle {dir}: not a VST 3 bundle"},
    {"unknownCommand", {"crush"}, "unknown command \"crush\""},
    {"unknownOption", {"info", "--colour"}, "info: unknown option --colour"},
    {"missingOperand", {"render", "{dir}/in.wav"}, "render: expected render IN OUT"},
};

// Test names and failure messages show the case by its name.
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

// {long} stands for a value of 100 KB, which no message repeats whole, and
// {name300} for a file name longer than any file system takes.
std::string inFolder(std::string text, const TempFolder &folder) {
  const std::string dir = folder.root.string();
  // The search resumes behind the inserted path, so the loop ends even if that path should itself
  // contain {dir}. An argument may hold the mark more than once.
  for (size_t at = text.find("{dir}"); at != std::string::npos;
       at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  // Replaces the first mark only. 100 << 10 is 102400 nines, so Gate={long} becomes an argument of
  // 102405 characters.
  if (const size_t at = text.find("{long}"); at != std::string::npos)
    text.replace(at, 6, std::string(100 << 10, '9'));
  // 300 characters exceed the usual limit of 255 bytes for one path component, and the .wav ending
  // adds four more.
  if (const size_t at = text.find("{name300}"); at != std::string::npos)
    text.replace(at, 9, std::string(300, 'n'));
  return text;
}

// googletest builds a new fixture for every case, so each one starts from a freshly made set of
// files and no case sees what another did.
class Errors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  // An input, the files some cases need, and an output left by an earlier
  // run that a failed one must not touch.
  Errors() {
    // A short, valid mono sound, so that a case using it fails for its option, its output or its
    // bundle and not for its input.
    writeSound(folder.path("in.wav"), soundFromChannels({testSignal(200, 1)}, 48000));
    writeText(folder.path("notes.txt"), "not a sound\n");
    writeText(folder.path("no-colon.txt"), "Gate: 0 0\nGate 1 0.5\n");
    writeText(folder.path("backwards.txt"), "Gate: 1 0.5\nGate: 0.5 0.1\n");
    // The folder layout of a Linux VST 3 bundle, with a module named after the bundle, so the
    // failure comes from loading junk.so and not from a missing path.
    std::filesystem::create_directories(folder.path("junk.vst3/Contents/x86_64-linux"));
    writeText(folder.path("junk.vst3/Contents/x86_64-linux/junk.so"), "not a library\n");
    writeText(folder.path("out.wav"), "an earlier result\n");
    // 1e20 is beyond the range of a signed 64-bit integer (about 9.2e18) even before the seconds
    // are multiplied by a sample rate.
    writeText(folder.path("late.txt"), "Gate: 100000000000000000000 0.5\n");
    writeText(folder.path("rate0.wav"), waveHeaderWithRate(0));
    // A relative target is resolved from the link's own folder, so this leads to the input
    // although the two path strings differ.
    fs::create_symlink("in.wav", folder.path("in-link.wav"));
    writeText(folder.path("protected.wav"), "an earlier result\n");
    // Replaces the whole mode, leaving 0440: the owner can read the file but has no write bit.
    fs::permissions(folder.path("protected.wav"), fs::perms::owner_read | fs::perms::group_read);
    writeText(folder.path("linked.wav"), "an earlier result\n");
    // Two names for one file make a link count of 2, hence the "1 other name" in the expected
    // message.
    fs::create_hard_link(folder.path("linked.wav"), folder.path("linked-too.wav"));
    fs::create_symlink("nowhere.wav", folder.path("dangling.wav"));
    fs::create_symlink("nowhere.vstpreset", folder.path("dangling.vstpreset"));
    // The link names itself, so resolving it can never finish. It serves as an input and as a
    // bundle.
    fs::create_symlink("loop.vst3", folder.path("loop.vst3"));
    // Opening a pipe for writing normally blocks until a reader appears, so a tool that opened it
    // before looking at its type would hang the test. Mode 0644 gives the owner write permission,
    // which keeps this case apart from the write-protected one.
    mkfifo(folder.path("pipe.wav").c_str(), 0644);
  }

  // A float WAV header with the given rate and one frame of data.
  static std::string waveHeaderWithRate(uint32_t rate) {
    std::string h = "RIFF";
    // Appends the low bytes of v, lowest first, as RIFF stores numbers: le(40, 4) gives 28 00 00
    // 00 in hex. With a 32-bit v, bytes must not exceed 4.
    const auto le = [&h](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) h += (char)(v >> (8 * i));
    };
    // The size that follows RIFF leaves out the first 8 bytes: 44 bytes of header and 4 of data
    // make 48, less 8 is 40.
    le(40, 4);
    h += "WAVEfmt ";
    // In order: chunk size 16, format 3 (IEEE float), one channel, the rate, bytes per second, 4
    // bytes per frame, 32 bits per sample. The fields agree with each other, so with rate 0 the
    // rate is the only reason to refuse the file.
    le(16, 4), le(3, 2), le(1, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(32, 2);
    h += "data";
    // One frame of 4 bytes, a float zero, so the file is not refused for being empty.
    le(4, 4), le(0, 4);
    return h;
  }

  // As a member it exists before the constructor body fills it, and the test body reads the same
  // folder afterwards.
  TempFolder folder;
};

TEST_P(Errors, oneLineStatusTwoAndNoOutput) {
  const ErrorCase &c = GetParam();
  // Taken after the constructor has made its files and before the tool runs, so any difference
  // later comes from the run.
  const std::vector<std::string> before = folder.entries();
  std::vector<std::string> args;
  // The folder's path is known only now, so the static table holds marks in place of paths.
  for (const std::string &a : c.args) args.push_back(inFolder(a, folder));

  const ToolRun run = runTool(args);

  // Status 1 is what check returns when a module fails a check; 2 means the command itself could
  // not be carried out.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("grit-host: ", 0), 0u) << run.err;
  // The message goes through the same replacement as the arguments, so paths are expected exactly
  // as they were typed.
  EXPECT_NE(run.err.find(inFolder(c.message, folder)), std::string::npos) << run.err;
  // Also covers text echoed from the arguments: the newline in "Ga\nte=1" would raise the count to
  // 2 if it were printed raw.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Leaves room for the 300-character file name to appear in full, but not for the 102400 nines.
  EXPECT_LT(run.err.size(), 600u) << "an argument echoed whole";
  // No new file (not even a hidden partial one), and the old output intact.
  EXPECT_EQ(folder.entries(), before);
  // out.wav was there before the run, so its name alone proves nothing; reading it back shows a
  // run that emptied or replaced it before failing.
  EXPECT_EQ(readText(folder.path("out.wav")), "an earlier result\n");
}

// Each row becomes a test of its own, such as
// GritHost/Errors.oneLineStatusTwoAndNoOutput/missingInput, which can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(GritHost, Errors, ::testing::ValuesIn(kErrorCases),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace grit::hosttest
