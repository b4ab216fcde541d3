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

#include <sys/stat.h>

#include <cerrno>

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
#include "grit-host/lv2_bundle_guard.h"
#include "grit-host/moduleinfo.h"
#include "grit-host/text.h"

namespace grit::tool {

using namespace host;

// The most one check may take, the slowest build included.
static constexpr int kCheckSeconds = 300;

// ===========================================================================
// What the checks share
// ===========================================================================

CheckResult passed(std::string details) { return {CheckStatus::pass, std::move(details)}; }
CheckResult failed(std::string details) { return {CheckStatus::fail, std::move(details)}; }
CheckResult skipped(std::string details) { return {CheckStatus::skip, std::move(details)}; }

std::string resultName(tresult r) {
  if (r == kResultOk) return "kResultOk";
  if (r == kResultFalse) return "kResultFalse";
  if (r == kInvalidArgument) return "kInvalidArgument";
  if (r == kNotImplemented) return "kNotImplemented";
  if (r == kInternalError) return "kInternalError";
  if (r == kOutOfMemory) return "kOutOfMemory";
  if (r == kNoInterface) return "kNoInterface";
  return "result " + std::to_string(r);
}

CheckResult Findings::result(const std::string &passDetails) const {
  if (problems.empty()) return passed(passDetails);
  std::string all;
  for (const std::string &p : problems) appendItem(&all, p, "; ");
  return failed(all);
}

static FUnknown *hostContext(const Session &s) { return &s.context.unknown; }

Signal checkSignal(size_t n) {
  Signal x(n);
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = ((double)(seed >> 8) / 16777216.0 - 0.5) * 0.1;
    x[i] =
        (float)(0.6 * std::sin(0.031 * (double)i) + 0.25 * std::sin(0.4 * (double)i + 1.0) + noise);
  }
  return x;
}

bool sameBits(const Signal &a, const Signal &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// For each parameter a host may set, a normalised value half the range away
// from its default, on a step for a stepped one.
static double awayFromDefault(const ParameterInfo &info) {
  const double def = info.defaultNormalizedValue;
  double v = def >= 0.5 ? def - 0.5 : def + 0.5;
  if (info.stepCount > 0) v = std::round(v * info.stepCount) / info.stepCount;
  return v;
}

static bool settable(const Parameter &p) { return (p.info.flags & kIsReadOnly) == 0; }

// Every settable parameter away from its default, queued at offset 0.
static ParameterChanges changesAwayFromDefaults(const Session &s) {
  ParameterChanges changes;
  for (const Parameter &p : s.parameters) {
    if (!settable(p)) continue;
    ParamValueQueue &q = changes.queues.emplace_back();
    q.id = p.info.id;
    q.points.push_back({0, awayFromDefault(p.info)});
  }
  changes.count = (int32)changes.queues.size();
  return changes;
}

Signal renderCuts(Instance &a, const Signal &in, const std::vector<int32> &cuts,
                         ParameterChanges *first, Findings *f) {
  Signal out(in.size());
  size_t at = 0;
  for (size_t k = 0; at < in.size(); ++k) {
    const auto n = (int32)std::min<size_t>((size_t)cuts[k % cuts.size()], in.size() - at);
    const tresult r =
        a.process(const_cast<float *>(in.data() + at), out.data() + at, n, k == 0 ? first : nullptr);
    if (r != kResultOk) f->expectOk(r, "process of " + counted(n, "sample", "samples"));
    at += (size_t)n;
  }
  return out;
}

static void reactivate(const Processor &proc) {
  proc.component->lpVtbl->setActive(proc.component, 0);
  proc.component->lpVtbl->setActive(proc.component, 1);
}

// ===========================================================================
// The checks
// ===========================================================================

// GetPluginFactory, and the entry and exit routines of the module's format.
static std::vector<const char *> entryExports(const Module &module) {
  std::vector<const char *> names{"GetPluginFactory"};
  for (const char *name : {moduleEntryName(module.format), moduleExitName(module.format)})
    if (name) names.push_back(name);
  return names;
}

static CheckResult checkModuleExports(const Session &s) {
  Findings f;
  const std::vector<const char *> kEntryExports = entryExports(s.module);
  for (const char *name : kEntryExports)
    f.expect(moduleSymbol(s.module, name), std::string("no export ") + name);
  const struct {
    const char *name;
    const char *iid;
  } factories[] = {{"IPluginFactory", Steinberg_IPluginFactory_iid},
                   {"IPluginFactory2", Steinberg_IPluginFactory2_iid},
                   {"IPluginFactory3", Steinberg_IPluginFactory3_iid}};
  for (const auto &factory : factories) {
    void *obj = nullptr;
    const tresult r = queryInterface(s.module.factory, factory.iid, &obj);
    f.expect(r == kResultOk && obj, std::string("the factory does not answer ") + factory.name);
    if (obj) release(obj);
  }
  std::string names;
  for (const char *name : kEntryExports) appendItem(&names, name, ", ");
  return f.result("exports " + names + "; the factory answers IPluginFactory, 2 and 3");
}

static CheckResult checkFactoryClasses(const Session &s) {
  Findings f;
  TUID processorCid{}, controllerCid{};
  if (!findClass(s.module, "Audio Module Class", processorCid))
    return failed("the factory lists no \"Audio Module Class\"");
  if (!findClass(s.module, "Component Controller Class", controllerCid))
    return failed("the factory lists no \"Component Controller Class\"");
  f.expect(std::memcmp(controllerCid, s.controllerCid, sizeof(TUID)) == 0,
           "the processor names controller " + tuidToHex(s.controllerCid) + ", the factory lists " +
               tuidToHex(controllerCid));
  void *obj = nullptr;
  f.expectOk(createInstance(s.module, processorCid, Steinberg_Vst_IComponent_iid, &obj),
             "createInstance of the processor");
  if (obj) release(obj);
  obj = nullptr;
  f.expectOk(createInstance(s.module, controllerCid, Steinberg_Vst_IEditController_iid, &obj),
             "createInstance of the controller");
  if (obj) release(obj);
  TUID unknown;
  std::memset(unknown, 0x5A, sizeof unknown);
  obj = &obj;
  const tresult r = createInstance(s.module, unknown, Steinberg_FUnknown_iid, &obj);
  f.expect(r != kResultOk && obj == nullptr, "createInstance of an unknown class answered " +
                                                 resultName(r) +
                                                 (obj ? " and left the object pointer set" : ""));
  PluginFactory *factory = s.module.factory;
  PClassInfo past{};
  const int32 count = factory->lpVtbl->countClasses(factory);
  f.expect(factory->lpVtbl->getClassInfo(factory, count, &past) != kResultOk,
           "getClassInfo past the last class answered kResultOk");
  return f.result(counted(count, "class", "classes") + "; processor " + tuidToHex(processorCid) +
                  ", its controller " + tuidToHex(controllerCid));
}

static void lifecycleOfProcessor(const Session &s, Findings *f) {
  Processor proc;
  if (!processorCreate(s.module, &proc)) {
    f->expect(false, "the processor cannot be created");
    return;
  }
  Component *c = proc.component;
  f->expectOk(c->lpVtbl->initialize(c, hostContext(s)), "processor initialize");
  f->expectOk(c->lpVtbl->terminate(c), "processor terminate");
  f->expect(processorSetUp(proc, hostContext(s), 48000.0, 512),
            "the set-up after initialize, terminate, initialize failed");
  f->expectOk(c->lpVtbl->setActive(c, 1), "a second setActive(true)");
  Signal in = checkSignal(512), out(512);
  f->expectOk(processMono(proc.audio, in.data(), out.data(), 512, nullptr),
              "process after the second setActive(true)");
  f->expectOk(c->lpVtbl->setActive(c, 0), "setActive(false)");
  f->expectOk(c->lpVtbl->setActive(c, 0), "a second setActive(false)");
  f->expectOk(c->lpVtbl->terminate(c), "processor terminate");
  release(proc.audio);
  const uint32 left = release(proc.component);
  f->expect(left == 0, "the last release of the processor left a count of " + std::to_string(left));
}

static void lifecycleOfController(const Session &s, Findings *f) {
  EditController *e = controllerCreate(s.module);
  if (!e) {
    f->expect(false, "the controller cannot be created");
    return;
  }
  f->expectOk(e->lpVtbl->initialize(e, hostContext(s)), "controller initialize");
  f->expectOk(e->lpVtbl->terminate(e), "controller terminate");
  f->expectOk(e->lpVtbl->initialize(e, hostContext(s)), "controller initialize after terminate");
  f->expectOk(e->lpVtbl->terminate(e), "controller terminate");
  const uint32 left = release(e);
  f->expect(left == 0,
            "the last release of the controller left a count of " + std::to_string(left));
}

// Why the bundle's moduleinfo.json cannot be read, or empty when it can;
// `absent` when the bundle simply has none.
static std::string moduleInfoUnreadable(const std::string &bundle, std::string *text,
                                        bool *absent) {
  const std::string path = moduleInfoPath(bundle);
  const std::string resources = (std::filesystem::path(bundle) / "Contents" / "Resources").string();
  struct stat st {};
  *absent = false;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOTDIR) return "Contents/Resources is not a folder";
    if (errno != ENOENT) return "Contents/Resources/moduleinfo.json: " + pathReason(errno);
    if (lstat(resources.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        !(S_ISLNK(st.st_mode) && stat(resources.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      return "Contents/Resources is not a folder";
    *absent = true;
    return "";
  }
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
    return "Contents/Resources/moduleinfo.json is a symbolic link that leads nowhere (" +
           pathReason(errno) + ")";
  // Far larger than any description of a factory; not read.
  const uint64_t kLargest = 16u << 20;
  std::string why;
  if (!readRegularFile(path, kLargest, text, &why))
    return "Contents/Resources/moduleinfo.json: " + why;
  return "";
}

static CheckResult checkModuleInfo(const Session &s) {
  std::string text;
  bool absent = false;
  const std::string unreadable = moduleInfoUnreadable(s.bundle, &text, &absent);
  if (absent) return skipped("the bundle has no Contents/Resources/moduleinfo.json");
  if (!unreadable.empty()) return failed(unreadable);
  const ModuleInfo info = moduleInfoOf(s);
  const std::vector<std::string> problems = moduleInfoProblems(text, info);
  if (problems.empty())
    return passed("Contents/Resources/moduleinfo.json agrees with the factory (" +
                  counted((int64_t)info.classes.size(), "class", "classes") + ", every field)");
  const size_t kShown = 6;
  std::string list;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) appendItem(&list, problems[i], "; ");
  if (problems.size() > kShown)
    list += "; and " + std::to_string(problems.size() - kShown) + " more";
  return failed("moduleinfo.json: " + list);
}

static CheckResult checkLifecycle(const Session &s) {
  Findings f;
  lifecycleOfProcessor(s, &f);
  lifecycleOfController(s, &f);
  return f.result(
      "initialize, terminate, initialize; setActive twice each way; last releases reach 0");
}

// One direction of one media type: every bus described consistently.
static std::string busesOf(const Processor &proc, MediaType media, BusDirection dir,
                           std::vector<SpeakerArrangement> *arrangements, Findings *f) {
  Component *c = proc.component;
  const char *what = media == kAudio ? (dir == kInput ? "audio input" : "audio output")
                                     : (dir == kInput ? "event input" : "event output");
  const int32 count = c->lpVtbl->getBusCount(c, media, dir);
  int32 channels = 0;
  for (int32 i = 0; i < count; ++i) {
    const std::string bus = std::string(what) + " " + std::to_string(i);
    BusInfo info{};
    const tresult r = c->lpVtbl->getBusInfo(c, media, dir, i, &info);
    f->expectOk(r, "getBusInfo of " + bus);
    if (r != kResultOk) continue;
    f->expect(info.mediaType == media && info.direction == dir,
              bus + " describes another kind of bus");
    f->expect(info.name[0] != 0, bus + " has no name");
    channels += info.channelCount;
    if (media != kAudio) continue;
    f->expect(info.channelCount >= 1, bus + " has no channel");
    SpeakerArrangement arrangement = 0;
    const tresult ra = proc.audio->lpVtbl->getBusArrangement(proc.audio, dir, i, &arrangement);
    f->expectOk(ra, "getBusArrangement of " + bus);
    f->expect(ra != kResultOk || std::popcount(arrangement) == info.channelCount,
              bus + ": the arrangement has " + std::to_string(std::popcount(arrangement)) +
                  " speakers for " + counted(info.channelCount, "channel", "channels"));
    arrangements->push_back(arrangement);
  }
  BusInfo past{};
  f->expect(c->lpVtbl->getBusInfo(c, media, dir, count, &past) != kResultOk,
            std::string("getBusInfo past the last ") + what + " bus answered kResultOk");
  std::string summary = std::to_string(count) + " " + what + (count == 1 ? "" : "s");
  if (media == kAudio) summary += " (" + std::to_string(channels) + " ch)";
  return summary;
}

static CheckResult checkBuses(const Session &s) {
  Findings f;
  Processor proc;
  if (!processorCreate(s.module, &proc)) return failed("the processor cannot be created");
  proc.component->lpVtbl->initialize(proc.component, hostContext(s));
  std::vector<SpeakerArrangement> ins, outs, none;
  std::string summary = busesOf(proc, kAudio, kInput, &ins, &f);
  summary += ", " + busesOf(proc, kAudio, kOutput, &outs, &f);
  summary += ", " + busesOf(proc, kEvent, kInput, &none, &f);
  summary += ", " + busesOf(proc, kEvent, kOutput, &none, &f);
  f.expectOk(proc.audio->lpVtbl->setBusArrangements(proc.audio, ins.data(), (int32)ins.size(),
                                                    outs.data(), (int32)outs.size()),
             "setBusArrangements of the reported arrangements");
  proc.component->lpVtbl->terminate(proc.component);
  processorRelease(&proc);
  return f.result(summary + "; the reported arrangements are accepted");
}

static void parameterRecord(EditController *e, const ParameterInfo &info, std::vector<ParamID> *ids,
                            Findings *f) {
  const std::string title = utf8FromUtf16(info.title, 128);
  const std::string who = "parameter " + hex32(info.id) + " \"" + title + "\"";
  f->expect(info.id < 0x80000000u, who + ": ids of 2^31 and above belong to hosts");
  for (const ParamID seen : *ids) f->expect(seen != info.id, who + ": the id is not unique");
  ids->push_back(info.id);
  f->expect(!title.empty(), who + ": no title");
  const double def = info.defaultNormalizedValue;
  f->expect(def >= 0.0 && def <= 1.0, who + ": default " + formatDouble(def) + " outside 0..1");
  f->expect(info.stepCount >= 0, who + ": negative step count");
  if (info.stepCount > 0) {
    const double step = def * info.stepCount;
    f->expect(std::fabs(step - std::round(step)) < 1e-9, who + ": the default lies between steps");
  }
  const double start = e->lpVtbl->getParamNormalized(e, info.id);
  f->expect(start == def, who + ": the controller starts at " + formatDouble(start) +
                              ", not at the default " + formatDouble(def));
  String128 text{};
  f->expect(e->lpVtbl->getParamStringByValue(e, info.id, def, text) == kResultOk && text[0] != 0,
            who + ": no text for the default");
}

static CheckResult checkParameterRecords(const Session &s) {
  Findings f;
  EditController *e = controllerCreate(s.module);
  if (!e) return failed("the controller cannot be created");
  e->lpVtbl->initialize(e, hostContext(s));
  const int32 count = e->lpVtbl->getParameterCount(e);
  f.expect(count >= 0, "a negative parameter count");
  std::vector<ParamID> ids;
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    const tresult r = e->lpVtbl->getParameterInfo(e, i, &info);
    f.expectOk(r, "getParameterInfo(" + std::to_string(i) + ")");
    if (r == kResultOk) parameterRecord(e, info, &ids, &f);
  }
  ParameterInfo past{};
  f.expect(e->lpVtbl->getParameterInfo(e, count, &past) != kResultOk,
           "getParameterInfo past the last parameter answered kResultOk");
  e->lpVtbl->terminate(e);
  release(e);
  return f.result(counted(count, "parameter", "parameters") +
                  ": unique ids below 2^31, titles, defaults "
                  "in 0..1 on their steps, texts");
}

// The controller shows what the first processor was given, within the
// precision of a 32-bit float that a saved state may hold.
static void controllerMatches(const Session &s, const std::vector<uint8_t> &state, Findings *f,
                              std::string *shown) {
  EditController *e = controllerCreate(s.module);
  if (!e) {
    f->expect(false, "the controller cannot be created");
    return;
  }
  e->lpVtbl->initialize(e, hostContext(s));
  MemoryStream in;
  in.bytes = state;
  f->expectOk(e->lpVtbl->setComponentState(e, &in.stream), "controller setComponentState");
  for (const Parameter &p : s.parameters) {
    if (!settable(p)) continue;
    const double want = awayFromDefault(p.info);
    const double got = e->lpVtbl->getParamNormalized(e, p.info.id);
    f->expect(std::fabs(got - want) <= 1e-6,
              "the controller shows " + p.title + " at " + sessionValueText(s, p, got) +
                  " where the processor was given " + sessionValueText(s, p, want));
    appendItem(shown, p.title + " " + sessionValueText(s, p, got), ", ");
  }
  e->lpVtbl->terminate(e);
  release(e);
}

static CheckResult checkStateRoundTrip(const Session &s) {
  Findings f;
  Instance first(s, 48000.0, 512), restored(s, 48000.0, 512);
  ParameterChanges changes = changesAwayFromDefaults(s);
  Signal warmUp = checkSignal(64), ignored(64);
  processMono(first.proc.audio, warmUp.data(), ignored.data(), 64, &changes.changes);

  MemoryStream saved;
  f.expectOk(first.proc.component->lpVtbl->getState(first.proc.component, &saved.stream),
             "getState");
  MemoryStream in;
  in.bytes = saved.bytes;
  f.expectOk(restored.proc.component->lpVtbl->setState(restored.proc.component, &in.stream),
             "setState on a fresh processor");
  MemoryStream again;
  restored.proc.component->lpVtbl->getState(restored.proc.component, &again.stream);
  f.expect(again.bytes == saved.bytes, "the restored processor saves other bytes (" +
                                           std::to_string(again.bytes.size()) + " against " +
                                           std::to_string(saved.bytes.size()) + ")");

  // Both start afresh, so the same signal must give the same bits.
  reactivate(first.proc);
  reactivate(restored.proc);
  ParameterChanges none;
  const Signal x = checkSignal(4096);
  const Signal a = renderCuts(first, x, {512}, &none, &f);
  const Signal b = renderCuts(restored, x, {512}, &none, &f);
  f.expect(sameBits(a, b), "the restored processor renders other bits than the one that saved");

  std::string shown;
  controllerMatches(s, saved.bytes, &f, &shown);
  return f.result(counted((int64_t)saved.bytes.size(), "byte", "bytes") +
                  " saved, restored and saved alike; "
                  "the same bits rendered; the controller shows " +
                  shown);
}

static CheckResult checkParameterFlush(const Session &s) {
  Findings f;
  Instance flushed(s, 48000.0, 512), queued(s, 48000.0, 512), untouched(s, 48000.0, 512);
  ParameterChanges changes = changesAwayFromDefaults(s);
  // A host's flush: no audio at all, only the queued changes.
  ProcessData data = processDataFor(0, nullptr, 0, nullptr, 0, &changes.changes);
  f.expectOk(flushed.proc.audio->lpVtbl->process(flushed.proc.audio, &data),
             "process with zero samples and null buffers");
  ParameterChanges none;
  const Signal x = checkSignal(2048);
  const Signal afterFlush = renderCuts(flushed, x, {512}, &none, &f);
  const Signal withChanges = renderCuts(queued, x, {512}, &changes, &f);
  const Signal defaults = renderCuts(untouched, x, {512}, &none, &f);
  if (f.problems.empty() && sameBits(withChanges, defaults))
    return skipped("the queued changes make no difference to the output");
  f.expect(sameBits(afterFlush, withChanges),
           "the changes of the flush did not act like the same changes queued on a block");
  return f.result("kResultOk; the flushed changes act on the next block");
}

// Block lengths over the whole range: every length up to 64 (a zero among
// them), then each power of two from 128 with its neighbours, and 8191.
static std::vector<int32> blockLengths() {
  std::vector<int32> lengths{1, 0};
  for (int32 n = 2; n <= 64; ++n) lengths.push_back(n);
  for (int32 p = 128; p <= 4096; p *= 2) lengths.insert(lengths.end(), {p - 1, p, p + 1});
  lengths.push_back(8191);
  return lengths;
}

// One block in buffers of its own, each with a guard of canaries after its
// end (so that even an empty block has real buffers): a write into the input
// or past the end of the output shows.
static void processGuarded(Instance &a, const float *x, int32 n, ParameterChanges *changes,
                           float *y, Findings *f) {
  const size_t kGuard = 8;
  const float canary = std::bit_cast<float>(0x7FC0DEADu);
  Signal in(x, x + n), out((size_t)n + kGuard, canary);
  in.resize((size_t)n + kGuard, canary);
  const std::string what = "a block of " + std::to_string(n);
  f->expectOk(a.process(in.data(), out.data(), n, changes),
              "process of " + what);
  f->expect(std::equal(x, x + n, in.begin()), what + " wrote its input");
  for (size_t i = (size_t)n; i < out.size(); ++i)
    f->expect(std::bit_cast<uint32_t>(out[i]) == 0x7FC0DEADu,
              what + " wrote past its end, at " + std::to_string(i));
  std::copy(out.begin(), out.begin() + n, y);
}

static CheckResult checkBlockSizes(const Session &s) {
  Findings f;
  const int32 kMax = 8191;
  Instance cut(s, 48000.0, kMax), single(s, 48000.0, kMax);
  ParameterChanges changes = changesAwayFromDefaults(s);
  const std::vector<int32> lengths = blockLengths();
  size_t total = 0;
  for (const int32 n : lengths) total += (size_t)n;
  const Signal x = checkSignal(total);
  Signal out(total);
  size_t at = 0;
  for (size_t k = 0; k < lengths.size(); ++k) {
    processGuarded(cut, x.data() + at, lengths[k], k == 0 ? &changes : nullptr,
                   out.data() + at, &f);
    at += (size_t)lengths[k];
  }
  const Signal reference = renderCuts(single, x, {1}, &changes, &f);
  f.expect(sameBits(out, reference), "the blocks give other bits than one sample at a time");
  return f.result(std::to_string(lengths.size()) + " blocks of 0 to 8191 samples, " +
                  std::to_string(total) + " in all, the same bits as one sample at a time");
}

static CheckResult checkProcessThread(const Session &s) {
  Findings f;
  Instance here(s, 48000.0, 512), there(s, 48000.0, 512);
  ParameterChanges changes = changesAwayFromDefaults(s);
  const Signal x = checkSignal(8192);
  const Signal a = renderCuts(here, x, {512}, &changes, &f);
  Signal b;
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
  const Signal silence(8 * 512, 0.0f);
  ParameterChanges none;
  const Signal out = renderCuts(instance, silence, {512}, &none, &f);
  size_t loud = 0;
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
  for (const bool on : {false, true}) {
    _mm_setcsr(on ? saved | kFtzDaz : saved & ~kFtzDaz);
    const uint32_t before = _mm_getcsr();
    instance.process(in.data(), out.data(), 512, nullptr);
    const uint32_t after = _mm_getcsr();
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
  const auto start =
      reinterpret_cast<HeapWatchStartProc>(dlsym(RTLD_DEFAULT, GRIT_HEAP_WATCH_START_NAME));
  const auto stop =
      reinterpret_cast<HeapWatchStopProc>(dlsym(RTLD_DEFAULT, GRIT_HEAP_WATCH_STOP_NAME));
  if (!start || !stop) return skipped("the heap watcher " GRIT_HEAP_WATCH_LIBRARY " did not load");
  Instance instance(s, 48000.0, 512);
  // Everything the blocks need exists before counting starts.
  ParameterChanges atStart = changesAwayFromDefaults(s);
  ParameterChanges spread = changesAwayFromDefaults(s);
  for (ParamValueQueue &q : spread.queues) q.points = {{0, 0.0}, {200, 0.5}, {511, 1.0}};
  ParameterChanges *perBlock[] = {&atStart, &spread, nullptr};
  Signal in = checkSignal(16 * 512), out(16 * 512);
  HeapWatchCounts counts{};
  start();
  for (int k = 0; k < 16; ++k) {
    ParameterChanges *c = perBlock[k % 3];
    instance.process(in.data() + k * 512, out.data() + k * 512, 512, c);
  }
  stop(&counts);
  const int32 calls = counts.calls;
  if (calls == 0) return passed("16 blocks with and without queued changes: no heap call");
  std::string list;
  for (int32 i = 0; i < std::min(calls, (int32)4); ++i)
    appendItem(&list, heapCallText(counts.events[i]), ", ");
  if (calls > 4) list += ", ...";
  return failed("process made " + std::to_string(calls) + " heap call" + (calls == 1 ? "" : "s") +
                " in 16 blocks: " + list);
}

static std::string executablePath() {
  char path[4096];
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
      if (entry.size() > 11) preload.append(1, ':').append(entry, 11, std::string::npos);
    } else {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  return env;
}

static CheckResult checkNoAllocation(const Session &s) {
  const std::string self = executablePath();
  const std::string library =
      (std::filesystem::path(self).parent_path() / GRIT_HEAP_WATCH_LIBRARY).string();
  if (self.empty() || access(library.c_str(), R_OK) != 0)
    return skipped("no " GRIT_HEAP_WATCH_LIBRARY " beside grit-host to count heap calls with");

  std::vector<std::string> args{self, "--bundle", s.bundle, "check-no-allocation"};
  std::vector<std::string> env = childEnvironment(library);
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  for (std::string &e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return failed("no pipe for the counting process");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  // The verdict comes on standard output alone: what else the counting
  // process writes (lilv's lines while it reads an LV2 bundle) goes to a
  // file of its own, shown only when there is no verdict to show.
  const int errors = memfd_create("counting-process-errors", MFD_CLOEXEC);
  if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    if (errors >= 0) close(errors);
    return failed("the counting process does not start: " + std::string(std::strerror(spawned)));
  }
  std::string text;
  const bool finished = readFromChild(pipeFds[0], 120, 65536, &text);
  close(pipeFds[0]);
  if (!finished) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) return failed("the counting process did not finish within 120 s");

  std::string errorText;
  if (errors >= 0) {
    char buffer[4096];
    const ssize_t n = pread(errors, buffer, sizeof buffer, 0);
    if (n > 0) errorText.assign(buffer, (size_t)n);
    close(errors);
  }
  const std::string firstLine = text.substr(0, text.find('\n'));
  const std::string firstError = escapedControls(errorText.substr(0, errorText.find('\n')));
  if (WIFSIGNALED(status))
    return failed("the counting process crashed: " + signalName(WTERMSIG(status)));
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

static CheckResult countHeapCalls(const Session &s) { return checkNoAllocation(s); }

#endif

// ===========================================================================
// The table
// ===========================================================================

const std::vector<Check> &checkList() {
  static const std::vector<Check> checks = {
      {"module-exports",
       "The module file exports GetPluginFactory and the entry and exit routines a host of this "
       "platform calls, and the factory answers IPluginFactory, IPluginFactory2 and "
       "IPluginFactory3.",
       checkModuleExports},
      {"factory-classes",
       "The factory lists an \"Audio Module Class\" and a \"Component Controller Class\" and "
       "creates both; the processor's getControllerClassId names the listed controller; an "
       "unknown class identifier is refused with a null object, and getClassInfo past the last "
       "class is refused.",
       checkFactoryClasses},
      {"moduleinfo",
       "When the bundle has a Contents/Resources/moduleinfo.json, it reads as JSON5 and agrees "
       "with the factory field for field, as a strict reader takes it: no key the format does "
       "not define, the factory information and flags, and for every class of the factory (and "
       "no other) its category, name, vendor (the factory's when the class names none), "
       "version, SDK version, sub categories, class flags and cardinality; the module's name "
       "and version are the bundle's and the processor's.",
       checkModuleInfo},
      {"lifecycle",
       "A processor initialises, terminates and initialises again, is set up and activated, takes "
       "a redundant setActive(true), processes a block, takes setActive(false) twice and "
       "terminates; a controller initialises, terminates and initialises again. Every call "
       "answers kResultOk, and the last release of each object brings its count to zero.",
       checkLifecycle},
      {"buses",
       "Every bus that getBusCount reports has a getBusInfo record of its own media type and "
       "direction, with a name; an audio bus has at least one channel and an arrangement with as "
       "many speakers as channels; getBusInfo past the last bus is refused, and "
       "setBusArrangements accepts the arrangements the processor reported.",
       checkBuses},
      {"parameter-records",
       "getParameterInfo answers for every index below getParameterCount and refuses the next; "
       "ids are unique and below 2^31 (the upper half is the host's), titles are not empty, "
       "defaults lie in 0..1 and, for a stepped parameter, on a step, step counts are not "
       "negative, and a fresh controller starts at each default and has a text for it.",
       checkParameterRecords},
      {"state-round-trip",
       "A processor given every parameter half its range away from the default saves its state; "
       "a fresh processor restores it, saves the same bytes again and renders a test signal to "
       "the same bits as the first; a fresh controller given the state shows each parameter at "
       "the value the first processor was given.",
       checkStateRoundTrip},
      {"parameter-flush",
       "A process call with zero samples, no audio buses and queued changes (a host's parameter "
       "flush) answers kResultOk, and the changes act: the next block comes out as it does when "
       "the same changes are queued on it.",
       checkParameterFlush},
      {"block-sizes",
       "With a maximum block of 8191 samples, blocks of 0 to 8191 samples (every length up to "
       "64, each power of two from 128 with its neighbours, and 8191) answer kResultOk, leave "
       "their input alone and write nothing past their end; the signal cut this way comes out "
       "with the same bits as processed one sample at a time.",
       checkBlockSizes},
      {"process-thread",
       "A processor set up and activated on one thread processes on another, as a host's audio "
       "thread does, and gives the same bits as one that processes on the thread that activated "
       "it.",
       checkProcessThread},
      {"silence",
       "At the default values, blocks of silence in give blocks of silence out: every output "
       "sample is zero.",
       checkSilence},
      {"fp-mode",
       "process leaves the caller's floating-point mode as it found it: the flush-to-zero and "
       "denormals-are-zero bits of MXCSR, and the other control bits, are the same after the "
       "call, whether they were set or clear before it.",
       checkFpMode},
      {"no-allocation",
       "process makes no heap call (malloc, calloc, realloc, free or an aligned allocation) in "
       "blocks with and without queued changes. The blocks run in a second grit-host process "
       "with " GRIT_HEAP_WATCH_LIBRARY " preloaded, whose allocation functions the module's "
       "calls reach and which count only while the blocks run; this process keeps the C "
       "library's allocator.",
       checkNoAllocation},
  };
  return checks;
}

const std::vector<Check> &lv2CheckList() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> all = lv2OwnChecks();
    all.insert(
        all.end(),
        {
            {"block-sizes",
             "Blocks of 0 to 8191 samples (every length up to 64, each power of two from 128 "
             "with its neighbours, and 8191) with the control ports away from their defaults "
             "leave their input alone and write nothing past their end; the signal cut this way "
             "comes out with the same bits as run one sample at a time.",
             checkBlockSizes},
            {"process-thread",
             "An instance made and activated on one thread runs on another, as a host's audio "
             "thread does, and gives the same bits as one that runs on the thread that "
             "activated it.",
             checkProcessThread},
            {"silence",
             "At the default values, blocks of silence in give blocks of silence out: every "
             "output sample is zero.",
             checkSilence},
            {"fp-mode",
             "run leaves the caller's floating-point mode as it found it: the flush-to-zero and "
             "denormals-are-zero bits of MXCSR, and the other control bits, are the same after "
             "the call, whether they were set or clear before it.",
             checkFpMode},
            {"no-allocation",
             "run makes no heap call (malloc, calloc, realloc, free or an aligned allocation) in "
             "blocks with and without changed control values. The blocks run in a second "
             "grit-host process with " GRIT_HEAP_WATCH_LIBRARY " preloaded, which counts only "
             "while the blocks run; this process keeps the C library's allocator.",
             checkNoAllocation},
        });
    return all;
  }();
  return checks;
}

const std::vector<CheckNotApplying> &lv2ChecksNotApplying() {
  static const std::vector<CheckNotApplying> list = {
      {"module-exports", "an LV2 binary exports lv2_descriptor only; lv2-discovery looks it up"},
      {"factory-classes", "LV2 has no factory and no controller class: one descriptor per URI"},
      {"moduleinfo", "a VST 3 file; an LV2 bundle describes itself in its Turtle"},
      {"lifecycle", "no initialize and terminate, no reference counts; lv2-activation instead"},
      {"buses", "LV2 has ports, not buses; lv2-description and lv2-ports check them"},
      {"parameter-records", "no parameter records; lv2-ports checks the control ports"},
      {"state-round-trip",
       "the plug-in has no state interface: its control ports are its state, which the host "
       "keeps; lv2-presets restores them"},
      {"parameter-flush",
       "no queued changes to flush: run reads the control ports each time; lv2-zero-samples "
       "covers a run without audio"},
  };
  return list;
}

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
  static const char kLetters[] = "PFS";
  const IsolatedRun run = runIsolated(
      [&] {
        const Session session(bundle);
        const CheckResult r = checkRun(check, session);
        return kLetters[(int)r.status] + r.details;
      },
      kCheckSeconds);
  switch (run.outcome) {
    case IsolatedRun::finished: {
      const size_t index =
          run.output.empty() ? std::string::npos : std::string_view(kLetters).find(run.output[0]);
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

// The folder an LV2 check needs before any check runs: one that is no LV2
// bundle has nothing to check. Only files are looked at here; the plug-in
// loads in the checks' own processes.
static void lv2BundlePresent(const std::string &bundle) {
  const std::string what = "bundle " + shown(bundle);
  struct stat st {};
  if (stat(bundle.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such folder") : pathReason(errno)));
  if (!S_ISDIR(st.st_mode))
    fail(what + ": not a folder (an LV2 bundle is a folder, NAME.lv2, with manifest.ttl inside)");
  if (stat((bundle + "/manifest.ttl").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(what + ": not an LV2 bundle: it has no manifest.ttl");
  lv2GuardManifest(bundle);  // [guard] refused once here, not in each check's process
}

int checkCommand(const std::string &bundle, bool verbose) {
  const bool lv2 = bundleIsLv2(bundle);
  if (lv2) lv2BundlePresent(bundle);
  const std::vector<Check> &list = lv2 ? lv2CheckList() : checkList();
  int counts[3] = {0, 0, 0};
  size_t nameWidth = 0;
  for (const Check &check : list) nameWidth = std::max(nameWidth, std::strlen(check.name));
  bool first = true;
  std::string loadFailure;
  for (const Check &check : list) {
    bool refused = false;
    const CheckResult r = loadFailure.empty()
                              ? checkIsolated(check, bundle, first, lv2, &refused)
                              : skipped("the plug-in does not load (see " + loadFailure + ")");
    // The first check's process is the first to load the plug-in: when that
    // is refused, every later one would be refused alike.
    if (first && refused) loadFailure = check.name;
    if (first) std::printf("checking %s%s\n\n", bundle.c_str(), lv2 ? " (LV2, through lilv)" : "");
    first = false;
    counts[(int)r.status]++;
    std::printf("  %s  %-*s  %s\n", statusName(r.status), (int)nameWidth, check.name,
                r.details.c_str());
    if (verbose) std::printf("%s\n", wrapped(check.description, 72, 10 + nameWidth).c_str());
    std::fflush(stdout);
  }
  std::printf("\n%zu checks: %d passed, %d failed, %d skipped\n", list.size(), counts[0],
              counts[1], counts[2]);
  if (lv2) {
    std::printf("\nVST 3 checks that do not apply to an LV2 plug-in:\n");
    for (const CheckNotApplying &n : lv2ChecksNotApplying())
      std::printf("  %-*s  %s\n", (int)nameWidth, n.name, n.reason);
  }
  return counts[(int)CheckStatus::fail] == 0 ? 0 : 1;
}

int noAllocationCommand(const Session &session) {
  const CheckResult r = countHeapCalls(session);
  std::printf("%s %s\n", statusName(r.status), r.details.c_str());
  return 0;
}

}  // namespace grit::tool
