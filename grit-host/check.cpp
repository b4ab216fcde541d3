// SPDX-License-Identifier: MIT
#include "grit-host/check.h"
#include "grit-host/check_support.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#if defined(__linux__)
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#endif

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/heap_watch.h"
#include "grit-host/isolate.h"
#include "grit-host/text.h"

namespace grit::tool {

// The most one check may take, the slowest build included.
static constexpr int kCheckSeconds = 300;

// ===========================================================================
// The checks that hold for every format
// ===========================================================================

// Block lengths over the whole range: every length up to 64 (a zero among
// them), then each power of two from 128 with its neighbours, and 8191.
static std::vector<int32> blockLengths() {
  // The 1 stands before the 0 because checkBlockSizes queues its parameter changes with the first
  // block, which then carries a real sample; the empty block follows as the second.
  std::vector<int32> lengths{1, 0};
  for (int32 n = 2; n <= 64; ++n) lengths.push_back(n);
  // Six powers with two neighbours each give 18 lengths, from 127, 128, 129 up to 4095, 4096,
  // 4097. With the 65 lengths from 0 to 64 and the final 8191 that makes 84 blocks and 34463
  // samples.
  for (int32 p = 128; p <= 4096; p *= 2) lengths.insert(lengths.end(), {p - 1, p, p + 1});
  lengths.push_back(8191);
  return lengths;
}

// One block in buffers of its own, each with a guard of canaries after its
// end (so that even an empty block has real buffers): a write into the input
// or past the end of the output shows.
static void processGuarded(Instance &a, const float *x, int32 n, const BlockChanges *changes,
                           float *y, Findings *f) {
  const size_t kGuard = 8;
  // The pattern is a NaN, which compares unequal even to itself, so the guard has to be compared
  // as bits and not as floats.
  const float canary = std::bit_cast<float>(0x7FC0DEADu);
  // The whole output starts as canaries, not just its guard, while the input gets its guard from
  // the resize after the samples are copied in.
  Signal in(x, x + n), out((size_t)n + kGuard, canary);
  in.resize((size_t)n + kGuard, canary);
  const std::string what = "a block of " + std::to_string(n);
  f->expectTaken(a.process(in.data(), out.data(), n, changes), "process of " + what);
  f->expect(std::equal(x, x + n, in.begin()), what + " wrote its input");
  // Starting at n makes the first guard element the first one looked at; for an empty block that
  // is index 0, so all eight elements must still hold the canary.
  for (size_t i = (size_t)n; i < out.size(); ++i)
    f->expect(std::bit_cast<uint32_t>(out[i]) == 0x7FC0DEADu,
              what + " wrote past its end, at " + std::to_string(i));
  std::copy(out.begin(), out.begin() + n, y);
}

// Runs one signal through two instances, one cut into the lengths of blockLengths and one a sample
// at a time, and compares the joined outputs bit for bit. Both are set up for the same largest
// block, so the cutting is what differs between them.
static CheckResult checkBlockSizes(const Session &s) {
  Findings f;
  const int32 kMax = 8191;
  Instance cut(s, 48000.0, kMax), single(s, 48000.0, kMax);
  const BlockChanges changes = changesAwayFromDefaults(s);
  const std::vector<int32> lengths = blockLengths();
  // The signal is exactly as long as all blocks together, so the walk below ends at its last
  // sample and out has no gap when it is compared.
  size_t total = 0;
  for (const int32 n : lengths) total += (size_t)n;
  const Signal x = checkSignal(total);
  Signal out(total);
  size_t at = 0;
  for (size_t k = 0; k < lengths.size(); ++k) {
    // Only the first block carries the changes; later ones pass a null pointer, so the parameter
    // values have to persist inside the instance from block to block.
    processGuarded(cut, x.data() + at, lengths[k], k == 0 ? &changes : nullptr,
                   out.data() + at, &f);
    at += (size_t)lengths[k];
  }
  // The reference needs its own instance, because the first one already carries the state left by
  // the whole signal.
  const Signal reference = renderCuts(single, x, {1}, &changes, &f);
  f.expect(sameBits(out, reference), "the blocks give other bits than one sample at a time");
  return f.result(std::to_string(lengths.size()) + " blocks of 0 to 8191 samples, " +
                  std::to_string(total) + " in all, the same bits as one sample at a time");
}

static CheckResult checkProcessThread(const Session &s) {
  Findings f;
  // Both instances are made on this thread; only the processing of the second moves to another
  // one.
  Instance here(s, 48000.0, 512), there(s, 48000.0, 512);
  const BlockChanges changes = changesAwayFromDefaults(s);
  const Signal x = checkSignal(8192);
  const Signal a = renderCuts(here, x, {512}, &changes, &f);
  Signal b;
  // The thread writes to its own findings and to b, and neither is read here until join has
  // returned, so no lock is needed. Its problems are then copied over with a prefix that tells
  // them from those of the first run.
  Findings fromThread;
  std::thread audio([&] { b = renderCuts(there, x, {512}, &changes, &fromThread); });
  audio.join();
  for (const std::string &p : fromThread.problems) f.expect(false, "on the other thread: " + p);
  f.expect(sameBits(a, b), "the blocks processed on another thread give other bits");
  return f.result("activated on one thread, processed on another: the same bits");
}

static CheckResult checkSilence(const Session &s) {
  Findings f;
  Instance instance(s, 48000.0, 512);
  // This is 4096 zero samples, taken in blocks of 512. The change list stays empty, so the
  // parameters keep their default values.
  const Signal silence(8 * 512, 0.0f);
  const BlockChanges none;
  const Signal out = renderCuts(instance, silence, {512}, &none, &f);
  size_t loud = 0;
  // The comparison is by value: a negative zero counts as silent, while a NaN counts as loud
  // because it is unequal to zero.
  for (const float y : out) loud += y != 0.0f;
  f.expect(loud == 0,
           std::to_string(loud) + " of " + std::to_string(out.size()) + " samples are not zero");
  return f.result(std::to_string(out.size()) + " samples of silence in, silence out");
}

static CheckResult checkFpMode(const Session &s) {
#if defined(__x86_64__) || defined(_M_X64)
  Findings f;
  Instance instance(s, 48000.0, 512);
  Signal in = checkSignal(512), out(512);
  // Flush-to-zero is bit 15, denormals-are-zero bit 6; the low six bits are
  // the sticky exception flags, which any arithmetic may set.
  const uint32_t kFtzDaz = 0x8040, kControl = 0xFFC0;
  const uint32_t saved = _mm_getcsr();
  // Both states are tried because a processor that sets the bits and leaves them set would go
  // unnoticed if the caller had them set already, and one that clears them would go unnoticed if
  // they were clear.
  for (const bool on : {false, true}) {
    _mm_setcsr(on ? saved | kFtzDaz : saved & ~kFtzDaz);
    const uint32_t before = _mm_getcsr();
    instance.process(in.data(), out.data(), 512, nullptr);
    const uint32_t after = _mm_getcsr();
    // The saved mode is put back before the finding is recorded, so the rest of the program does
    // not run with the altered mode, whatever process did to it.
    _mm_setcsr(saved);
    f.expect((after & kControl) == (before & kControl),
             std::string("with FTZ and DAZ ") + (on ? "set" : "clear") + ", MXCSR went from " +
                 hex32(before & kControl) + " to " + hex32(after & kControl));
  }
  return f.result("FTZ and DAZ set and clear: MXCSR control bits as they were");
#else
  (void)s;
  return skipped("no MXCSR register on this processor");
#endif
}

// --- no heap call in process -------------------------------------------------
//
// The heap is watched in a second grit-host process that has the watcher
// library preloaded (heap_watch.h): this one keeps the C library's allocator.

#if defined(__linux__) && !defined(GRIT_SANITIZE_BUILD)

static std::string heapCallText(const HeapWatchEvent &e) {
  // The allocation calls show the size asked for; whatever is not one of them falls out of the
  // switch and is named as free.
  switch (e.call) {
    case kHeapWatchMalloc:
      return "malloc(" + std::to_string(e.size) + ")";
    case kHeapWatchCalloc:
      return "calloc(" + std::to_string(e.size) + ")";
    case kHeapWatchRealloc:
      return "realloc(" + std::to_string(e.size) + ")";
    case kHeapWatchAligned:
      return "an aligned allocation of " + std::to_string(e.size);
    default:
      break;
  }
  return "free";
}

// The blocks under the watcher, in the process that has it.
static CheckResult countHeapCalls(const Session &s) {
  // The two functions are looked up by name at run time, so grit-host needs no link to the
  // watcher. They are found when the library was preloaded into this process; otherwise the
  // pointers are null and the check is skipped.
  const auto start =
      reinterpret_cast<HeapWatchStartProc>(dlsym(RTLD_DEFAULT, GRIT_HEAP_WATCH_START_NAME));
  const auto stop =
      reinterpret_cast<HeapWatchStopProc>(dlsym(RTLD_DEFAULT, GRIT_HEAP_WATCH_STOP_NAME));
  if (!start || !stop) return skipped("the heap watcher " GRIT_HEAP_WATCH_LIBRARY " did not load");
  Instance instance(s, 48000.0, 512);
  // Everything the blocks need exists before counting starts.
  const BlockChanges atStart = changesAwayFromDefaults(s);
  BlockChanges spread = changesAwayFromDefaults(s);
  // The points lie at the first offset, inside the block and at the last offset of 512 samples, so
  // changes in mid-block are covered as well as those at its edges.
  for (ParameterChange &q : spread) q.points = {{0, 0.0}, {200, 0.5}, {511, 1.0}};
  const BlockChanges *perBlock[] = {&atStart, &spread, nullptr};
  // Input and output for all 16 blocks are allocated here, ahead of start, because a vector made
  // inside the loop could be counted as a call of the plug-in's.
  Signal in = checkSignal(16 * 512), out(16 * 512);
  HeapWatchCounts counts{};
  start();
  // The three kinds of block take turns: blocks 0, 3, 6 and so on up to 15 queue changes at the
  // start, 1, 4 up to 13 the spread ones, and 2, 5 up to 14 none. No message is built in the loop,
  // since strings may use the heap.
  for (int k = 0; k < 16; ++k) {
    const BlockChanges *c = perBlock[k % 3];
    instance.process(in.data() + k * 512, out.data() + k * 512, 512, c);
  }
  // Counting has to end before the report below is put together, as its strings allocate.
  stop(&counts);
  const int32 calls = counts.calls;
  if (calls == 0) return passed("16 blocks with and without queued changes: no heap call");
  std::string list;
  // At most four events are spelled out. With six calls the text lists the first four and ends in
  // ", ...", while the count in front still says 6.
  for (int32 i = 0; i < std::min(calls, (int32)4); ++i)
    appendItem(&list, heapCallText(counts.events[i]), ", ");
  if (calls > 4) list += ", ...";
  return failed("process made " + std::to_string(calls) + " heap call" + (calls == 1 ? "" : "s") +
                " in 16 blocks: " + list);
}

static std::string executablePath() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length. A failure
  // gives an empty path, which checkNoAllocation turns into a skip.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, (size_t)n) : std::string();
}

// The environment of this process with the watcher first in LD_PRELOAD.
static std::vector<std::string> childEnvironment(const std::string &library) {
  std::vector<std::string> env;
  std::string preload = library;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      // 11 is the length of "LD_PRELOAD=". A library the user already preloads is kept behind the
      // watcher: "LD_PRELOAD=a.so" becomes the watcher's path, a colon and "a.so". An empty value
      // adds no colon.
      if (entry.size() > 11) preload.append(1, ':').append(entry, 11, std::string::npos);
    } else {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  return env;
}

// Starts this same executable again with the watcher preloaded, reads the verdict line from its
// standard output and hands it on as its own result. The line has the form noAllocationCommand
// prints, so the two must change together.
static CheckResult checkNoAllocation(const Session &s) {
  const std::string self = executablePath();
  const std::string library =
      (std::filesystem::path(self).parent_path() / GRIT_HEAP_WATCH_LIBRARY).string();
  if (self.empty() || access(library.c_str(), R_OK) != 0)
    return skipped("no " GRIT_HEAP_WATCH_LIBRARY " beside grit-host to count heap calls with");

  std::vector<std::string> args{self, "--bundle", s.bundle, "check-no-allocation"};
  std::vector<std::string> env = childEnvironment(library);
  // These arrays hold pointers into the strings of args and env, which therefore must not be
  // changed or go away before posix_spawn has returned. Both need the null pointer at their end.
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  for (std::string &e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps the original pipe descriptors out of the new program; the copy that dup2
  // puts on standard output does not inherit the flag and stays open there.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failed("no pipe for the counting process");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // The verdict comes on standard output alone: what else the counting
  // process writes (lilv's lines while it reads an LV2 bundle) goes to a
  // file of its own, shown only when there is no verdict to show.
  const int errors = memfd_create("counting-process-errors", MFD_CLOEXEC);
  // Without the memory file the child keeps this process's standard error, and the check still
  // runs.
  if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  pid_t child = 0;
  // posix_spawn returns its error number and need not set errno, so the message below is made from
  // the returned value.
  const int spawned =
      posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or the pipe would never reach its end
  // while this process itself holds it open.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    if (errors >= 0) close(errors);
    return failed("the counting process does not start: " + std::string(std::strerror(spawned)));
  }
  std::string text;
  // The 120 s are well under kCheckSeconds, so a hanging child is reported here with its own
  // message before the limit on the whole check runs out.
  const bool finished = readFromChild(pipeFds[0], 120, 65536, &text);
  close(pipeFds[0]);
  // The kill comes before the wait, which could otherwise block for as long as the child hangs.
  // The wait follows in either case, so no zombie is left, and it is repeated when a signal
  // interrupts it.
  if (!finished) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) return failed("the counting process did not finish within 120 s");

  std::string errorText;
  if (errors >= 0) {
    char buffer[4096];
    // The child's standard error shares its file offset with this descriptor, so the offset stands
    // after what was written; pread at 0 reads from the start regardless. At most the first 4096
    // bytes are kept.
    const ssize_t n = pread(errors, buffer, sizeof buffer, 0);
    if (n > 0) errorText.assign(buffer, (size_t)n);
    close(errors);
  }
  const std::string firstLine = text.substr(0, text.find('\n'));
  const std::string firstError = escapedControls(errorText.substr(0, errorText.find('\n')));
  // A crash is judged before the output, so a verdict printed by a process that then died does not
  // count.
  if (WIFSIGNALED(status))
    return failed("the counting process crashed: " + signalName(WTERMSIG(status)));
  // Each word is five characters with its space, which is what substr(5) cuts off: "FAIL process
  // made 1 heap call" becomes a failure with the details "process made 1 heap call".
  const struct {
    const char *word;
    CheckStatus status;
  } verdicts[] = {
      {"PASS ", CheckStatus::pass}, {"FAIL ", CheckStatus::fail}, {"SKIP ", CheckStatus::skip}};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    for (const auto &v : verdicts)
      if (firstLine.rfind(v.word, 0) == 0) return {v.status, firstLine.substr(5)};
  return failed("the counting process answered: " +
                (firstLine.empty() ? std::string("nothing") : escapedControls(firstLine)) +
                (firstError.empty() ? "" : "; it wrote: " + firstError));
}

#else

static CheckResult checkNoAllocation(const Session &) {
#if defined(GRIT_SANITIZE_BUILD)
  return skipped("a sanitizer's runtime owns the allocator in this build");
#else
  return skipped("heap calls are counted on Linux only");
#endif
}

// Gives noAllocationCommand something to call in builds without the watcher; it then prints the
// same skip and reason.
static CheckResult countHeapCalls(const Session &s) { return checkNoAllocation(s); }

#endif

// ===========================================================================
// The table
// ===========================================================================

// Described in no format's words; a format's table may give its own.
static const std::vector<Check> &commonChecks() {
  // The table is built once, on first use. The names are also keys: a format's own wording is
  // matched to a check by its name, so renaming one here silently drops that wording.
  static const std::vector<Check> checks = {
      {"block-sizes",
       "With a largest block of 8191 samples, blocks of 0 to 8191 samples (every length up to "
       "64, each power of two from 128 with its neighbours, and 8191) with every settable "
       "parameter away from its default are taken, leave their input alone and write nothing "
       "past their end; the signal cut this way comes out with the same bits as processed one "
       "sample at a time.",
       checkBlockSizes},
      {"process-thread",
       "An instance made and activated on one thread processes on another, as a host's audio "
       "thread does, and gives the same bits as one that processes on the thread that "
       "activated it.",
       checkProcessThread},
      {"silence",
       "At the default values, blocks of silence in give blocks of silence out: every output "
       "sample is zero.",
       checkSilence},
      {"fp-mode",
       "Processing leaves the caller's floating-point mode as it found it: the flush-to-zero "
       "and denormals-are-zero bits of MXCSR, and the other control bits, are the same after "
       "the call, whether they were set or clear before it.",
       checkFpMode},
      {"no-allocation",
       "Processing makes no heap call (malloc, calloc, realloc, free or an aligned allocation) "
       "in blocks with and without changed values. The blocks run in a second grit-host "
       "process with " GRIT_HEAP_WATCH_LIBRARY " preloaded, which counts only while the blocks "
       "run; this process keeps the C library's allocator.",
       checkNoAllocation},
  };
  return checks;
}

// A format that names no table of its own gets the common checks alone.
static const FormatChecks &formatChecksOf(const PluginFormat &format) {
  static const FormatChecks kNone{};
  return format.checks ? *format.checks : kNone;
}

// Puts the format's own checks first and the common ones after them, so the format's first check,
// if it has any, is the one that loads the bundle first in checkCommand. The loop copies each
// common check, so a replaced description does not alter the shared table.
std::vector<Check> checksOf(const PluginFormat &format) {
  const FormatChecks &own = formatChecksOf(format);
  std::vector<Check> all = own.own ? *own.own : std::vector<Check>{};
  for (Check check : commonChecks()) {
    if (own.wording)
      for (const CheckWording &w : *own.wording)
        if (std::strcmp(w.name, check.name) == 0) check.description = w.description;
    all.push_back(check);
  }
  return all;
}

// checkNoAllocation reads these words back from the second process, so they must stay the same as
// in its table of verdicts.
static const char *statusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass:
      return "PASS";
    case CheckStatus::fail:
      return "FAIL";
    case CheckStatus::skip:
      break;
  }
  return "SKIP";
}

// A paragraph broken into lines of at most `width` characters, indented.
static std::string wrapped(const std::string &text, size_t width, size_t indent) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the space before the word. With a width of 10, "one two" plus "three" would need
    // 13, so "three" starts a new line. A word longer than the width gets a line to itself uncut,
    // and the indent is not counted in the width.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    appendItem(&line, word, " ");
    at = end + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

// Turns a ToolError thrown during a check into a failed result, so that one check's error does not
// end the run.
static CheckResult checkRun(const Check &check, const Session &session) {
  try {
    return check.run(session);
  } catch (const ToolError &e) {
    return failed(e.message);
  }
}

// A check as a child process runs it (isolate.h): the bundle loaded there,
// the check run, the result handed back as its status letter and details.
// A refusal of the first check (the bundle does not load) is the command's
// error, unless `failFirst`; `refused` says whether the bundle loaded.
static CheckResult checkIsolated(const Check &check, const std::string &bundle, bool first,
                                 bool failFirst, bool *refused) {
  *refused = false;
  // The letters stand in the order of the CheckStatus values, because the status serves as index
  // when writing and the index is cast back to a status when reading.
  static const char kLetters[] = "PFS";
  const IsolatedRun run = runIsolated(
      [&] {
        // The session is made outside checkRun, so an error in loading is not caught there as a
        // failed check but leaves the function and arrives as a refusal.
        const Session session(bundle);
        const CheckResult r = checkRun(check, session);
        // The result travels as one string: a pass with the details "16 blocks" is sent as "P16
        // blocks".
        return kLetters[(int)r.status] + r.details;
      },
      kCheckSeconds);
  switch (run.outcome) {
    case IsolatedRun::finished: {
      const size_t index =
          run.output.empty() ? std::string::npos : std::string_view(kLetters).find(run.output[0]);
      // Empty output and an unknown first letter both give npos, which is not below 3, and so end
      // in the failure on the next line.
      if (index < 3) return {(CheckStatus)index, run.output.substr(1)};
      return failed("the process that ran this check gave no verdict");
    }
    case IsolatedRun::refused:
      // A bundle that does not load is an error of the command, as before any check.
      if (first && !failFirst) fail(run.output);
      *refused = true;
      return failed(run.output);
    default:
      break;
  }
  return failed("the module " + isolatedFailure(run) + ", in the process that ran this check");
}

// Runs each check in a process of its own, prints its line as soon as it is done, then the totals
// and the checks that do not apply. The return value is 1 if any check failed; skipped ones do not
// count against the bundle.
int checkCommand(const std::string &bundle, bool verbose) {
  const PluginFormat &format = formatOfBundle(bundle);
  const FormatChecks &own = formatChecksOf(format);
  if (own.bundlePresent) own.bundlePresent(bundle);
  // A format with a bundlePresent function gets a refused load reported as a failed first check;
  // for one without it, checkIsolated ends the command with the error.
  const bool failFirst = own.bundlePresent != nullptr;
  const std::vector<Check> list = checksOf(format);
  int counts[3] = {0, 0, 0};
  size_t nameWidth = 0;
  for (const Check &check : list) nameWidth = std::max(nameWidth, std::strlen(check.name));
  bool first = true;
  std::string loadFailure;
  for (const Check &check : list) {
    bool refused = false;
    // Once loadFailure holds the first check's name, the remaining checks are not started; they
    // are listed as skipped and point to that check.
    const CheckResult r = loadFailure.empty()
                              ? checkIsolated(check, bundle, first, failFirst, &refused)
                              : skipped("the plug-in does not load (see " + loadFailure + ")");
    // The first check's process is the first to load the plug-in: when that
    // is refused, every later one would be refused alike.
    if (first && refused) loadFailure = check.name;
    // The heading waits until the first check has returned, so a bundle that ends the command with
    // a load error prints no heading before it.
    if (first)
      std::printf("checking %s%s\n\n", bundle.c_str(),
                  format.through ? (std::string(" (") + format.through + ")").c_str() : "");
    first = false;
    counts[(int)r.status]++;
    std::printf("  %s  %-*s  %s\n", statusName(r.status), (int)nameWidth, check.name,
                r.details.c_str());
    // The indent puts the description under the details column: two spaces, four letters of
    // status, two spaces, the padded name and two more spaces make 10 plus nameWidth.
    if (verbose) std::printf("%s\n", wrapped(check.description, 72, 10 + nameWidth).c_str());
    // The next check can take up to kCheckSeconds, so the finished line is pushed out now and not
    // left in the buffer.
    std::fflush(stdout);
  }
  std::printf("\n%zu checks: %d passed, %d failed, %d skipped\n", list.size(), counts[0],
              counts[1], counts[2]);
  if (own.notApplying) {
    std::printf("\n%s\n", own.notApplyingHeading);
    // The column is widened only now, after the table of checks is printed, so a long name in this
    // second list does not shift the first.
    for (const CheckNotApplying &n : *own.notApplying)
      nameWidth = std::max(nameWidth, std::strlen(n.name));
    for (const CheckNotApplying &n : *own.notApplying)
      std::printf("  %-*s  %s\n", (int)nameWidth, n.name, n.reason);
  }
  return counts[(int)CheckStatus::fail] == 0 ? 0 : 1;
}

// Prints the verdict as one line and returns 0 even for a failure, since checkNoAllocation takes
// any other exit status to mean that there is no verdict.
int noAllocationCommand(const Session &session) {
  const CheckResult r = countHeapCalls(session);
  std::printf("%s %s\n", statusName(r.status), r.details.c_str());
  return 0;
}

}  // namespace grit::tool
