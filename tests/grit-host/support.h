// SPDX-License-Identifier: MIT
// support: what the grit-host tests share. They run the built grit-host as a
// user does, on small sound files they make themselves, and compare what it
// writes with the module driven directly through the test host.
#ifndef GRIT_TESTS_GRIT_HOST_SUPPORT_H
#define GRIT_TESTS_GRIT_HOST_SUPPORT_H

#include <sndfile.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/parameter_ids.h"
#include "vst3/parameters.h"

namespace grit::hosttest {

using grit::test::kBitDepthId;
using grit::test::kGateId;
using grit::test::kSampleRateRatioId;

// --- running the tool -------------------------------------------------------------

struct ToolRun {
  int status;  // the exit status, or -1 when it did not exit
  std::string out;
  std::string err;
};

// grit-host with these arguments, its output caught.
ToolRun runTool(const std::vector<std::string> &args);

// Any program the same way, with `env` ("NAME=value") added to the environment.
ToolRun runProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env = {});

// The first of these names found in a folder of PATH, or empty.
std::string programOnPath(const std::vector<std::string> &names);

// Whether `part` stands anywhere in `text`.
bool contains(const std::string &text, const std::string &part);

// The status (PASS, FAIL, SKIP) of each row of check's table, by the check's name.
std::map<std::string, std::string> checkRows(const std::string &out);

// A fresh folder for one test, removed with everything in it afterwards.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::string path(const std::string &name) const { return (root / name).string(); }
  std::vector<std::string> entries() const;  // file names, sorted, hidden ones too

  std::filesystem::path root;
};

void writeText(const std::string &path, const std::string &text);
std::string readText(const std::string &path);

// --- damaged bundles ---------------------------------------------------------------------

// A plug-in (a file or a bundle, in `folder`) that the tool cannot take:
// render and info refuse it with one line holding `message` and write
// nothing. check refuses it the same way when `failingCheck` is null, and
// otherwise runs its table and fails that check alone, the rest skipped.
void expectRefusedByEveryCommand(const TempFolder &folder, const std::string &plugin,
                                 const std::string &message, const char *failingCheck);

// A copy of the built LV2 bundle, every file of it, as `name` in the folder;
// its path. Tests then damage the copy.
std::string lv2BundleCopy(const TempFolder &folder, const std::string &name = "tb_demo_grit.lv2");

// The first `from` in a file replaced by `to`; fails the test when there is none.
void replaceInFile(const std::string &path, const std::string &from, const std::string &to);

// --- sound files ------------------------------------------------------------------------

struct Sound {
  int channels = 1;
  int rate = 48000;
  std::vector<float> samples;  // interleaved
  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

  size_t frames() const { return samples.size() / (size_t)channels; }
  std::vector<float> channel(int c) const;
};

// Two sines and noise from a seed: neighbouring samples differ, and so does
// every channel made from another seed.
std::vector<float> testSignal(size_t frames, uint32_t seed);
Sound soundFromChannels(const std::vector<std::vector<float>> &channels, int rate);

void writeSound(const std::string &path, const Sound &sound);
Sound readSound(const std::string &path);  // fails the test when it cannot

// --- the module, driven directly ------------------------------------------------------------

// The bundle loaded once for a test suite, with a controller for the texts.
struct DirectHost {
  DirectHost();
  ~DirectHost();

  // What the controller's getParamValueByString makes of a typed text.
  double normalized(ParamID id, const char16_t *text) const;

  // One fresh processor over the whole signal: the block cut into pieces of
  // `block` frames, `perBlock(k)` queued on block k (empty: nothing).
  std::vector<float> process(const std::vector<float> &x, double rate, int32 block,
                             const std::vector<std::vector<host::ParamPoint>> &perBlock) const;

  // The state a fresh processor saves once these points (at offset 0) have
  // reached it in a parameter flush.
  std::vector<uint8_t> stateAfter(const std::vector<host::ParamPoint> &points) const;

  host::Module module;
  host::EditController *controller = nullptr;
  host::HostContext context;
};

bool sameBits(const std::vector<float> &a, const std::vector<float> &b);

}  // namespace grit::hosttest

#endif  // GRIT_TESTS_GRIT_HOST_SUPPORT_H
