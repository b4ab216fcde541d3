// SPDX-License-Identifier: MIT
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace grit::hosttest {

namespace fs = std::filesystem;
using namespace host;

// --- running the tool -------------------------------------------------------------

// Output goes to files rather than pipes, so a chatty run cannot block.
ToolRun runProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env) {
  // mkstemp replaces the six X's in place, so the names must be writable arrays; readText and
  // unlink below use the names it leaves there.
  char outName[] = "/tmp/grit-host-out-XXXXXX";
  char errName[] = "/tmp/grit-host-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  // The pointers borrow from program and args, which outlive the call. execv needs the program
  // itself as the first entry and a null pointer as the last.
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // A program that reads its standard input meets end of file at once instead of waiting on the
    // terminal.
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    // putenv keeps the pointer rather than a copy, which holds here because env lives until execv
    // replaces the process. Only the child's environment changes, so one run's settings do not
    // reach the next.
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 is what shells report for a command not found. _exit
    // skips the exit handlers and buffered output that the child copied from the test process.
    _exit(127);
  }
  int status = 0;
  // The files are read only after the child has ended, when its output is complete.
  waitpid(child, &status, 0);
  close(out);
  close(err);
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(outName), readText(errName)};
  unlink(outName);
  unlink(errName);
  return run;
}

ToolRun runTool(const std::vector<std::string> &args) { return runProgram(GRIT_HOST_EXE, args); }

// The order of names outranks the order of folders: with names a and b and PATH /x:/y, a found in
// /y wins over b found in /x.
std::string programOnPath(const std::vector<std::string> &names) {
  const char *path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::vector<std::string> list;
  for (std::string folder; std::getline(folders, folder, ':');) list.push_back(folder);
  for (const std::string &name : names)
    for (const std::string &folder : list) {
      // An empty entry in PATH stands for the current folder.
      const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  return "";
}

TempFolder::TempFolder() {
  char name[] = "/tmp/grit-host-test-XXXXXX";
  root = mkdtemp(name);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the whole test program.
  fs::remove_all(root, ec);
}

std::vector<std::string> TempFolder::entries() const {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(root))
    names.push_back(entry.path().filename().string());
  // The directory iterator promises no order; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void writeText(const std::string &path, const std::string &text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and a tool
  // started next sees the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

std::string lv2BundleCopy(const TempFolder &folder, const std::string &name) {
  const std::string bundle = folder.path(name);
  fs::copy(GRIT_LV2_BUNDLE, bundle, fs::copy_options::recursive);
  return bundle;
}

void replaceInFile(const std::string &path, const std::string &from, const std::string &to) {
  std::string text = readText(path);
  const size_t at = text.find(from);
  // ASSERT leaves only this function, with the file unchanged; the calling test carries on unless
  // it checks for the failure itself.
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  text.replace(at, from.size(), to);
  writeText(path, text);
}

void expectRefusedByEveryCommand(const TempFolder &folder, const std::string &plugin,
                                 const std::string &message, const char *failingCheck) {
  // The input is a well-formed file, so that a refusal comes from the plug-in and not from the
  // sound.
  writeSound(folder.path("in.wav"), soundFromChannels({testSignal(100, 1)}, 48000));
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"render", folder.path("in.wav"), folder.path("out.wav")},
        std::vector<std::string>{"info"}}) {
    std::vector<std::string> args{"--bundle", plugin};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << command[0];
    EXPECT_EQ(run.out, "") << command[0];
    EXPECT_TRUE(contains(run.err, message)) << command[0] << ": " << run.err;
    // Counting line ends holds the refusal to exactly one line, finished by a newline.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path("out.wav")));
  const ToolRun check = runTool({"--bundle", plugin, "check"});
  // With no failing check named, check must stop before its table: status 2 and nothing on
  // standard output, as for render and info. A table that ran with a failure gives status 1
  // instead.
  if (!failingCheck) {
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.out, "");
    EXPECT_TRUE(contains(check.err, message)) << check.err;
    return;
  }
  EXPECT_EQ(check.status, 1) << check.out;
  const std::map<std::string, std::string> rows = checkRows(check.out);
  // Without this, a table of nothing but SKIP rows would get through the loop below.
  ASSERT_EQ(rows.count(failingCheck), 1u) << check.out;
  for (const auto &[name, status] : rows)
    EXPECT_EQ(status, name == failingCheck ? "FAIL" : "SKIP") << name;
  EXPECT_TRUE(contains(check.out, message)) << check.out;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The first word of a line is the status and the second the name, so a line "FAIL load some
// reason" gives load the status FAIL. Lines that begin with another word are passed over, and a
// name that comes twice keeps its last status.
std::map<std::string, std::string> checkRows(const std::string &out) {
  std::map<std::string, std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string status, name;
    words >> status >> name;
    if (status == "PASS" || status == "FAIL" || status == "SKIP") rows[name] = status;
  }
  return rows;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- sound files ------------------------------------------------------------------------

std::vector<float> Sound::channel(int c) const {
  std::vector<float> x(frames());
  // Samples are interleaved: in a stereo sound, frame 2 of channel 1 is samples[2 * 2 + 1], the
  // sixth value.
  for (size_t i = 0; i < x.size(); ++i) x[i] = samples[i * (size_t)channels + (size_t)c];
  return x;
}

std::vector<float> testSignal(size_t frames, uint32_t seed) {
  std::vector<float> x(frames);
  // Taken before the loop changes the seed. Seed 1 gives 0.013 radians a frame and seed 2 gives
  // 0.016; seeds 7 apart share this sine and differ in the noise alone.
  const double f = 0.01 + 0.003 * (double)(seed % 7);
  for (size_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same noise sequence on every run.
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits over 2^24 lie in 0 to just under 1, so the noise stays within 0.025 of
    // zero. With sines of 0.7 and 0.2 the signal stays below 0.93, inside full scale for the PCM
    // formats.
    const double noise = ((double)(seed >> 8) / 16777216.0 - 0.5) * 0.05;
    x[i] = (float)(0.7 * std::sin(f * (double)i) + 0.2 * std::sin(0.37 * (double)i) + noise);
  }
  return x;
}

Sound soundFromChannels(const std::vector<std::vector<float>> &channels, int rate) {
  Sound s;
  s.channels = (int)channels.size();
  s.rate = rate;
  // The first channel sets the length, so there must be at least one channel and the others must
  // be no shorter. Channels {1, 2} and {3, 4} become 1, 3, 2, 4.
  const size_t frames = channels[0].size();
  s.samples.resize(frames * channels.size());
  for (size_t c = 0; c < channels.size(); ++c)
    for (size_t i = 0; i < frames; ++i) s.samples[i * channels.size() + c] = channels[c][i];
  return s;
}

void writeSound(const std::string &path, const Sound &sound) {
  SF_INFO info{};
  info.channels = sound.channels;
  info.samplerate = sound.rate;
  info.format = sound.format;
  SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  // The writef and readf calls count frames, not single samples; a stereo frame is two floats.
  sf_writef_float(f, sound.samples.data(), (sf_count_t)sound.frames());
  sf_close(f);
}

Sound readSound(const std::string &path) {
  Sound s;
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded above and
  // an empty Sound goes back.
  if (!f) return s;
  s.channels = info.channels;
  s.rate = info.samplerate;
  s.format = info.format;
  s.samples.resize((size_t)info.frames * (size_t)info.channels);
  sf_readf_float(f, s.samples.data(), info.frames);
  sf_close(f);
  return s;
}

// --- the module, driven directly ------------------------------------------------------------

DirectHost::DirectHost() {
  if (!moduleOpen(&module, GRIT_BUNDLE_DIR)) ADD_FAILURE() << module.error;
  controller = controllerCreate(module);
  // The context is a member, so it outlives the controller, which the destructor's body releases
  // before any member goes.
  controller->lpVtbl->initialize(controller, &context.unknown);
}

DirectHost::~DirectHost() {
  // The order matters: the controller's code lives in the module, so it is terminated and released
  // before the module closes.
  controller->lpVtbl->terminate(controller);
  release(controller);
  moduleClose(&module);
}

double DirectHost::normalized(ParamID id, const char16_t *text) const {
  std::u16string typed(text);
  // If the call leaves the value alone, the caller gets -1, which lies outside the normalised
  // range of 0 to 1.
  ParamValue value = -1.0;
  controller->lpVtbl->getParamValueByString(controller, id, typed.data(), &value);
  return value;
}

std::vector<float> DirectHost::process(const std::vector<float> &x, double rate, int32 block,
                                       const std::vector<std::vector<ParamPoint>> &perBlock) const {
  Processor proc;
  EXPECT_TRUE(processorCreate(module, &proc));
  HostContext processorContext;
  EXPECT_TRUE(processorSetUp(proc, &processorContext.unknown, rate, block));
  std::vector<float> in = x, out(x.size());
  // The block must be above zero or the loop never advances. The last piece may be short: 1000
  // frames in blocks of 64 make 15 full blocks and one of 40.
  for (size_t start = 0, k = 0; start < x.size(); start += (size_t)block, ++k) {
    const auto n = (int32)std::min<size_t>((size_t)block, x.size() - start);
    ParameterChanges changes =
        parameterChangesFrom(k < perBlock.size() ? perBlock[k] : std::vector<ParamPoint>{});
    EXPECT_EQ(processMono(proc.audio, in.data() + start, out.data() + start, n, &changes.changes),
              kResultOk);
  }
  processorTearDown(proc);
  processorRelease(&proc);
  return out;
}

std::vector<uint8_t> DirectHost::stateAfter(const std::vector<ParamPoint> &points) const {
  Processor proc;
  EXPECT_TRUE(processorCreate(module, &proc));
  HostContext processorContext;
  EXPECT_TRUE(processorSetUp(proc, &processorContext.unknown, 48000.0, 512));
  ParameterChanges changes = parameterChangesFrom(points);
  // A call with no frames and no buffers delivers the parameter changes without any audio; the
  // state is read after it, while the processor is still set up.
  ProcessData flush = processDataFor(0, nullptr, 0, nullptr, 0, &changes.changes);
  EXPECT_EQ(proc.audio->lpVtbl->process(proc.audio, &flush), kResultOk);
  MemoryStream state;
  EXPECT_EQ(proc.component->lpVtbl->getState(proc.component, &state.stream), kResultOk);
  processorTearDown(proc);
  processorRelease(&proc);
  return state.bytes;
}

// Bits are compared, not values: 0.0 and -0.0 differ, while equal NaN patterns match. The sizes
// are compared first so that memcmp stays within both vectors.
bool sameBits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace grit::hosttest
