// SPDX-License-Identifier: MIT
// The checks only a VST 3 bundle has: the module's exports and factory, its
// moduleinfo.json, the objects' life cycles, buses, parameter records, state
// and parameter flush. check.cpp adds the checks that hold for every format.
#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "grit-host/check.h"
#include "grit-host/check_support.h"
#include "grit-host/files.h"
#include "grit-host/heap_watch.h"
#include "grit-host/moduleinfo.h"
#include "grit-host/text.h"
#include "grit-host/vst3_session.h"

namespace grit::tool {

using namespace host;

// Puts the plug-in of an open session through the calls a VST 3 host makes and compares its
// answers with what the standard asks. All check functions but the moduleinfo one gather failed
// expectations in a Vst3Findings, so one bad answer does not hide later ones, and turn them into
// one CheckResult. Checks of single objects create their own processor or controller from the
// session's module and take it through initialize, terminate and release; the state and flush
// checks run whole Instances and compare the rendered bits. The tables at the end tie the
// functions to their names and descriptions and hand them out through vst3Checks.
static FUnknown *hostContext(const Session &s) { return &vst3Of(s).context.unknown; }

// Findings that also take a result code: a call that must answer kResultOk.
struct Vst3Findings : Findings {
  // Tests for equality with kResultOk, so kResultFalse fails here just as an error code does. For
  // a call that is meant to be refused, use expect with the opposite test.
  void expectOk(tresult r, const std::string &call) {
    expect(r == kResultOk, call + " answered " + vst3ResultName(r));
  }
};

// Switches an active processor off and on again, so that what it renders next does not depend on
// the signal it had before. The state round trip needs this: one of its two processors has 64
// warm-up samples behind it and the other has none. The parameter values must survive the switch.
static void reactivate(const Processor &proc) {
  proc.component->lpVtbl->setActive(proc.component, 0);
  proc.component->lpVtbl->setActive(proc.component, 1);
}

// The entry and exit names depend on the module's format, and a null name is left out. The same
// list serves the lookup and the summary, so the summary names exactly the exports that were
// looked for.
static std::vector<const char *> entryExports(const Module &module) {
  std::vector<const char *> names{"GetPluginFactory"};
  for (const char *name : {moduleEntryName(module.format), moduleExitName(module.format)})
    if (name) names.push_back(name);
  return names;
}

static CheckResult checkModuleExports(const Session &s) {
  Vst3Findings f;
  const std::vector<const char *> kEntryExports = entryExports(vst3Of(s).module);
  for (const char *name : kEntryExports)
    f.expect(moduleSymbol(vst3Of(s).module, name), std::string("no export ") + name);
  const struct {
    const char *name;
    const char *iid;
  } factories[] = {{"IPluginFactory", Steinberg_IPluginFactory_iid},
                   {"IPluginFactory2", Steinberg_IPluginFactory2_iid},
                   {"IPluginFactory3", Steinberg_IPluginFactory3_iid}};
  for (const auto &factory : factories) {
    void *obj = nullptr;
    const tresult r = queryInterface(vst3Of(s).module.factory, factory.iid, &obj);
    // Both the answer and the pointer must be good: a kResultOk with a null object fails too. The
    // release below looks at the pointer alone, so a reference handed out beside a bad answer is
    // still given back.
    f.expect(r == kResultOk && obj, std::string("the factory does not answer ") + factory.name);
    if (obj) release(obj);
  }
  std::string names;
  for (const char *name : kEntryExports) appendItem(&names, name, ", ");
  return f.result("exports " + names + "; the factory answers IPluginFactory, 2 and 3");
}

static CheckResult checkFactoryClasses(const Session &s) {
  Vst3Findings f;
  TUID processorCid{}, controllerCid{};
  // Without both class identifiers the later calls would have nothing to create, so a missing
  // class ends the check here instead of being added to the findings.
  if (!findClass(vst3Of(s).module, "Audio Module Class", processorCid))
    return failed("the factory lists no \"Audio Module Class\"");
  if (!findClass(vst3Of(s).module, "Component Controller Class", controllerCid))
    return failed("the factory lists no \"Component Controller Class\"");
  // Compares two sources for one fact: the controller identifier kept with the session, which is
  // the one the processor names, and the one the factory lists. All 16 bytes must match, or a host
  // would look for a controller by the wrong identifier.
  f.expect(std::memcmp(controllerCid, vst3Of(s).controllerCid, sizeof(TUID)) == 0,
           "the processor names controller " + tuidToHex(vst3Of(s).controllerCid) + ", the factory lists " +
               tuidToHex(controllerCid));
  void *obj = nullptr;
  f.expectOk(createInstance(vst3Of(s).module, processorCid, Steinberg_Vst_IComponent_iid, &obj),
             "createInstance of the processor");
  if (obj) release(obj);
  // Cleared because it still holds the processor just released. If the controller's creation
  // failed without writing the pointer, the release below would otherwise give the processor back
  // a second time.
  obj = nullptr;
  f.expectOk(createInstance(vst3Of(s).module, controllerCid, Steinberg_Vst_IEditController_iid, &obj),
             "createInstance of the controller");
  if (obj) release(obj);
  TUID unknown;
  // Sixteen equal bytes serve as a class identifier that the factory is expected not to know.
  std::memset(unknown, 0x5A, sizeof unknown);
  // Starts as a pointer that is not null, so the test below sees whether the factory clears it
  // when it refuses. The value is only compared with null, never used as an object.
  obj = &obj;
  const tresult r = createInstance(vst3Of(s).module, unknown, Steinberg_FUnknown_iid, &obj);
  f.expect(r != kResultOk && obj == nullptr, "createInstance of an unknown class answered " +
                                                 vst3ResultName(r) +
                                                 (obj ? " and left the object pointer set" : ""));
  PluginFactory *factory = vst3Of(s).module.factory;
  PClassInfo past{};
  const int32 count = factory->lpVtbl->countClasses(factory);
  // Indices run from 0 to count - 1, so count itself is the first that must be refused. With two
  // classes, that is index 2.
  f.expect(factory->lpVtbl->getClassInfo(factory, count, &past) != kResultOk,
           "getClassInfo past the last class answered kResultOk");
  return f.result(counted(count, "class", "classes") + "; processor " + tuidToHex(processorCid) +
                  ", its controller " + tuidToHex(controllerCid));
}

static void lifecycleOfProcessor(const Session &s, Vst3Findings *f) {
  Processor proc;
  // Ends this half only: checkLifecycle still goes on to the controller.
  if (!processorCreate(vst3Of(s).module, &proc)) {
    f->expect(false, "the processor cannot be created");
    return;
  }
  Component *c = proc.component;
  f->expectOk(c->lpVtbl->initialize(c, hostContext(s)), "processor initialize");
  f->expectOk(c->lpVtbl->terminate(c), "processor terminate");
  // The set-up initialises the processor a second time, after the terminate above, and leaves it
  // active at 48000 Hz with blocks of up to 512 samples. The second setActive(true) and the full
  // block of 512 below build on that.
  f->expect(processorSetUp(proc, hostContext(s), 48000.0, 512),
            "the set-up after initialize, terminate, initialize failed");
  f->expectOk(c->lpVtbl->setActive(c, 1), "a second setActive(true)");
  Signal in = checkSignal(512), out(512);
  // A processor that takes the repeated activation but drops its buffers or its state on it would
  // show it here, so the block has to come after that call and before setActive(false).
  f->expectOk(processMono(proc.audio, in.data(), out.data(), 512, nullptr),
              "process after the second setActive(true)");
  f->expectOk(c->lpVtbl->setActive(c, 0), "setActive(false)");
  f->expectOk(c->lpVtbl->setActive(c, 0), "a second setActive(false)");
  f->expectOk(c->lpVtbl->terminate(c), "processor terminate");
  // The audio interface is released first, so that the release of the component is the last one
  // and its return value is the count that must be 0. A reference the processor still holds on
  // itself, or one lost by an earlier call, shows as a higher count.
  release(proc.audio);
  const uint32 left = release(proc.component);
  f->expect(left == 0, "the last release of the processor left a count of " + std::to_string(left));
}

static void lifecycleOfController(const Session &s, Vst3Findings *f) {
  EditController *e = controllerCreate(vst3Of(s).module);
  if (!e) {
    f->expect(false, "the controller cannot be created");
    return;
  }
  f->expectOk(e->lpVtbl->initialize(e, hostContext(s)), "controller initialize");
  f->expectOk(e->lpVtbl->terminate(e), "controller terminate");
  // A second initialize on the same object finds a controller whose terminate did not bring it
  // back to its starting state. It needs a terminate of its own before the release.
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
  // lstat looks at the entry itself and not at what a link leads to. A link with a missing target
  // therefore counts as present and gets its own message further down, where stat would report it
  // as absent.
  if (lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path before the file name exists but is no folder, which is
    // a broken bundle and not one without the file.
    if (errno == ENOTDIR) return "Contents/Resources is not a folder";
    if (errno != ENOENT) return "Contents/Resources/moduleinfo.json: " + pathReason(errno);
    // ENOENT can also come from a Resources that is itself a link leading nowhere. The file counts
    // as absent only when Resources is missing, is a folder, or is a link to a folder.
    if (lstat(resources.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        !(S_ISLNK(st.st_mode) && stat(resources.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      return "Contents/Resources is not a folder";
    *absent = true;
    return "";
  }
  // The stat follows the link. When it fails, errno holds the reason that pathReason puts into the
  // message, so no other call may come between them.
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
  // This test must come before the one on `unreadable`: an absent file also leaves that text
  // empty, and without this line the check would go on to compare an empty text with the factory.
  if (absent) return skipped("the bundle has no Contents/Resources/moduleinfo.json");
  if (!unreadable.empty()) return failed(unreadable);
  const ModuleInfo info = moduleInfoOf(s);
  const std::vector<std::string> problems = moduleInfoProblems(text, info);
  if (problems.empty())
    return passed("Contents/Resources/moduleinfo.json agrees with the factory (" +
                  counted((int64_t)info.classes.size(), "class", "classes") + ", every field)");
  // Keeps the message short: of nine problems the first six are listed, followed by "; and 3
  // more".
  const size_t kShown = 6;
  std::string list;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) appendItem(&list, problems[i], "; ");
  if (problems.size() > kShown)
    list += "; and " + std::to_string(problems.size() - kShown) + " more";
  return failed("moduleinfo.json: " + list);
}

static CheckResult checkLifecycle(const Session &s) {
  Vst3Findings f;
  // Both halves write into the same findings, so a fault of the processor does not keep the
  // controller from being tried.
  lifecycleOfProcessor(s, &f);
  lifecycleOfController(s, &f);
  return f.result(
      "initialize, terminate, initialize; setActive twice each way; last releases reach 0");
}

// One direction of one media type: every bus described consistently.
static std::string busesOf(const Processor &proc, MediaType media, BusDirection dir,
                           std::vector<SpeakerArrangement> *arrangements, Vst3Findings *f) {
  Component *c = proc.component;
  const char *what = media == kAudio ? (dir == kInput ? "audio input" : "audio output")
                                     : (dir == kInput ? "event input" : "event output");
  // The count sets the loop below and also the index that must be refused after it. For a plug-in
  // without buses of this kind the loop does not run and index 0 must be refused.
  const int32 count = c->lpVtbl->getBusCount(c, media, dir);
  int32 channels = 0;
  for (int32 i = 0; i < count; ++i) {
    const std::string bus = std::string(what) + " " + std::to_string(i);
    BusInfo info{};
    const tresult r = c->lpVtbl->getBusInfo(c, media, dir, i, &info);
    f->expectOk(r, "getBusInfo of " + bus);
    // A refused record has nothing to compare, so its channels stay out of the sum and no
    // arrangement is asked for.
    if (r != kResultOk) continue;
    f->expect(info.mediaType == media && info.direction == dir,
              bus + " describes another kind of bus");
    f->expect(info.name[0] != 0, bus + " has no name");
    channels += info.channelCount;
    // Event buses have no speaker arrangement, so they stop here and leave `arrangements`
    // untouched. That is why checkBuses can pass one vector, `none`, for both event directions.
    if (media != kAudio) continue;
    f->expect(info.channelCount >= 1, bus + " has no channel");
    SpeakerArrangement arrangement = 0;
    const tresult ra = proc.audio->lpVtbl->getBusArrangement(proc.audio, dir, i, &arrangement);
    f->expectOk(ra, "getBusArrangement of " + bus);
    // An arrangement has one bit per speaker, so the count of its set bits must equal the
    // channels: stereo is 0x3, two bits for two channels. After a failed call the comparison is
    // left out, since that failure is already recorded.
    f->expect(ra != kResultOk || std::popcount(arrangement) == info.channelCount,
              bus + ": the arrangement has " + std::to_string(std::popcount(arrangement)) +
                  " speakers for " + counted(info.channelCount, "channel", "channels"));
    // Pushed even when getBusArrangement failed, then usually as 0, so that positions in the list
    // keep to the order of the buses in setBusArrangements.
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
  Vst3Findings f;
  Processor proc;
  if (!processorCreate(vst3Of(s).module, &proc)) return failed("the processor cannot be created");
  // The buses are asked for after initialize, where a VST 3 component sets them up. The processor
  // is never activated in this check, because arrangements are settled while it is inactive.
  proc.component->lpVtbl->initialize(proc.component, hostContext(s));
  std::vector<SpeakerArrangement> ins, outs, none;
  std::string summary = busesOf(proc, kAudio, kInput, &ins, &f);
  summary += ", " + busesOf(proc, kAudio, kOutput, &outs, &f);
  summary += ", " + busesOf(proc, kEvent, kInput, &none, &f);
  summary += ", " + busesOf(proc, kEvent, kOutput, &none, &f);
  // Gives back what busesOf collected, inputs first. A processor has to accept its own current
  // arrangement, so a refusal here means that its reports and its negotiation disagree.
  f.expectOk(proc.audio->lpVtbl->setBusArrangements(proc.audio, ins.data(), (int32)ins.size(),
                                                    outs.data(), (int32)outs.size()),
             "setBusArrangements of the reported arrangements");
  proc.component->lpVtbl->terminate(proc.component);
  processorRelease(&proc);
  return f.result(summary + "; the reported arrangements are accepted");
}

static void parameterRecord(EditController *e, const ParameterInfo &info, std::vector<ParamID> *ids,
                            Vst3Findings *f) {
  // The title array holds 128 units, and the conversion stops there even when the plug-in wrote no
  // terminator.
  const std::string title = utf8FromUtf16(info.title, 128);
  const std::string who = "parameter " + hex32(info.id) + " \"" + title + "\"";
  f->expect(info.id < 0x80000000u, who + ": ids of 2^31 and above belong to hosts");
  // Compared with the records before it, then added. The order matters: pushed first, the id would
  // match itself and each parameter would fail.
  for (const ParamID seen : *ids) f->expect(seen != info.id, who + ": the id is not unique");
  ids->push_back(info.id);
  f->expect(!title.empty(), who + ": no title");
  const double def = info.defaultNormalizedValue;
  // Written as two comparisons that must hold, so a NaN default fails as well.
  f->expect(def >= 0.0 && def <= 1.0, who + ": default " + formatDouble(def) + " outside 0..1");
  f->expect(info.stepCount >= 0, who + ": negative step count");
  if (info.stepCount > 0) {
    // With 4 steps a default of 0.5 gives 2, which is a step, while 0.3 gives 1.2, which lies
    // between two. The small tolerance is for defaults such as 1/3 that a double holds only
    // nearly.
    const double step = def * info.stepCount;
    f->expect(std::fabs(step - std::round(step)) < 1e-9, who + ": the default lies between steps");
  }
  const double start = e->lpVtbl->getParamNormalized(e, info.id);
  // The comparison is exact. formatDouble prints the shortest text that reads back as the same
  // double, so even values that differ in the last bit look different in the message.
  f->expect(start == def, who + ": the controller starts at " + formatDouble(start) +
                              ", not at the default " + formatDouble(def));
  // Zeroed first, so a controller that answers kResultOk without writing a text fails on the empty
  // first unit.
  String128 text{};
  f->expect(e->lpVtbl->getParamStringByValue(e, info.id, def, text) == kResultOk && text[0] != 0,
            who + ": no text for the default");
}

static CheckResult checkParameterRecords(const Session &s) {
  Vst3Findings f;
  EditController *e = controllerCreate(vst3Of(s).module);
  if (!e) return failed("the controller cannot be created");
  e->lpVtbl->initialize(e, hostContext(s));
  // A negative count is reported below and then skips the loop. The call after the loop asks for
  // index `count`, the first past the end.
  const int32 count = e->lpVtbl->getParameterCount(e);
  f.expect(count >= 0, "a negative parameter count");
  std::vector<ParamID> ids;
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    const tresult r = e->lpVtbl->getParameterInfo(e, i, &info);
    f.expectOk(r, "getParameterInfo(" + std::to_string(i) + ")");
    // The record is examined only after a good answer. Otherwise the zeroed structure would add
    // findings of its own, such as an empty title.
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
static void controllerMatches(const Session &s, const std::vector<uint8_t> &state, Vst3Findings *f,
                              std::string *shown) {
  EditController *e = controllerCreate(vst3Of(s).module);
  if (!e) {
    f->expect(false, "the controller cannot be created");
    return;
  }
  e->lpVtbl->initialize(e, hostContext(s));
  // The stream gets its own copy of the saved bytes, and the controller sees nothing else of the
  // processor: whatever it shows differently from its defaults comes from this state.
  MemoryStream in;
  in.bytes = state;
  f->expectOk(e->lpVtbl->setComponentState(e, &in.stream), "controller setComponentState");
  for (const Parameter &p : s.parameters) {
    // A parameter that a host only reads was given no value, so there is nothing to expect of it.
    if (!p.settable) continue;
    const double want = awayFromDefault(p);
    const double got = e->lpVtbl->getParamNormalized(e, p.id);
    // Rounding to a 32-bit float moves a value in 0..1 by at most about 3e-8, so 1e-6 lets that
    // pass and still catches a value left at its default.
    f->expect(std::fabs(got - want) <= 1e-6,
              "the controller shows " + p.title + " at " + sessionValueText(s, p, got) +
                  " where the processor was given " + sessionValueText(s, p, want));
    appendItem(shown, p.title + " " + sessionValueText(s, p, got), ", ");
  }
  e->lpVtbl->terminate(e);
  release(e);
}

static CheckResult checkStateRoundTrip(const Session &s) {
  Vst3Findings f;
  Instance first(s, 48000.0, 512), restored(s, 48000.0, 512);
  ParameterChanges changes = vst3Changes(changesAwayFromDefaults(s));
  Signal warmUp = checkSignal(64), ignored(64);
  // Queued changes reach a processor only through process, so this short block must run before
  // getState. Its output is of no interest; without the block the saved state would hold the
  // defaults and the comparisons would prove little.
  processMono(vst3Of(first).proc.audio, warmUp.data(), ignored.data(), 64, &changes.changes);

  Component *saver = vst3Of(first).proc.component, *restorer = vst3Of(restored).proc.component;
  MemoryStream saved;
  f.expectOk(saver->lpVtbl->getState(saver, &saved.stream), "getState");
  // Restores from a copy, so that `saved` stays as it is for the byte comparison below and for the
  // controller at the end.
  MemoryStream in;
  in.bytes = saved.bytes;
  f.expectOk(restorer->lpVtbl->setState(restorer, &in.stream), "setState on a fresh processor");
  MemoryStream again;
  restorer->lpVtbl->getState(restorer, &again.stream);
  f.expect(again.bytes == saved.bytes, "the restored processor saves other bytes (" +
                                           std::to_string(again.bytes.size()) + " against " +
                                           std::to_string(saved.bytes.size()) + ")");

  // Both start afresh, so the same signal must give the same bits.
  reactivate(vst3Of(first).proc);
  // Needed for the second processor too, although it has rendered nothing yet: both must go
  // through the same calls before their bits are compared.
  reactivate(vst3Of(restored).proc);
  const BlockChanges none;
  const Signal x = checkSignal(4096);
  // No changes are queued here, so the first processor renders from the values it kept and the
  // second from those it restored. Equal bits mean that the state carries everything that shapes
  // the sound of this signal.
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
  Vst3Findings f;
  // Three fresh instances at the same rate and block size: one gets the changes in a flush, one on
  // its first audio block, one not at all. Sharing an instance would let one render affect the
  // next.
  Instance flushed(s, 48000.0, 512), queued(s, 48000.0, 512), untouched(s, 48000.0, 512);
  const BlockChanges changes = changesAwayFromDefaults(s);
  ParameterChanges queuedChanges = vst3Changes(changes);
  // A host's flush: no audio at all, only the queued changes.
  ProcessData data = processDataFor(0, nullptr, 0, nullptr, 0, &queuedChanges.changes);
  AudioProcessor *audio = vst3Of(flushed).proc.audio;
  // The flush must come before any audio of this instance, so that its first block starts under
  // the same conditions as that of `queued`.
  f.expectOk(audio->lpVtbl->process(audio, &data), "process with zero samples and null buffers");
  const BlockChanges none;
  const Signal x = checkSignal(2048);
  const Signal afterFlush = renderCuts(flushed, x, {512}, &none, &f);
  const Signal withChanges = renderCuts(queued, x, {512}, &changes, &f);
  const Signal defaults = renderCuts(untouched, x, {512}, &none, &f);
  // Changes that make no audible difference would let the comparison below pass whatever the flush
  // did, so the result is a skip. Recorded problems come first: with any of them the check goes on
  // and reports them.
  if (f.problems.empty() && sameBits(withChanges, defaults))
    return skipped("the queued changes make no difference to the output");
  f.expect(sameBits(afterFlush, withChanges),
           "the changes of the flush did not act like the same changes queued on a block");
  return f.result("kResultOk; the flushed changes act on the next block");
}

// Pairs a name and a description with the function that tests it. The description promises what
// the function does, so a change to a check, such as a call added to the lifecycle, belongs in its
// text here as well.
static const std::vector<Check> kVst3Checks = {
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
};

// The common checks in the standard's words.
static const std::vector<CheckWording> kVst3Wording = {
    {"block-sizes",
     "With a maximum block of 8191 samples, blocks of 0 to 8191 samples (every length up to "
     "64, each power of two from 128 with its neighbours, and 8191) answer kResultOk, leave "
     "their input alone and write nothing past their end; the signal cut this way comes out "
     "with the same bits as processed one sample at a time."},
    {"process-thread",
     "A processor set up and activated on one thread processes on another, as a host's audio "
     "thread does, and gives the same bits as one that processes on the thread that activated "
     "it."},
    {"fp-mode",
     "process leaves the caller's floating-point mode as it found it: the flush-to-zero and "
     "denormals-are-zero bits of MXCSR, and the other control bits, are the same after the "
     "call, whether they were set or clear before it."},
    {"no-allocation",
     "process makes no heap call (malloc, calloc, realloc, free or an aligned allocation) in "
     "blocks with and without queued changes. The blocks run in a second grit-host process "
     "with " GRIT_HEAP_WATCH_LIBRARY " preloaded, whose allocation functions the module's "
     "calls reach and which count only while the blocks run; this process keeps the C "
     "library's allocator."},
};

// A const object at namespace scope is visible only in its own source file unless it is declared
// extern first. This declaration lets the format's adapter refer to the table.
extern const FormatChecks vst3Checks;
const FormatChecks vst3Checks = {
    .own = &kVst3Checks,
    .wording = &kVst3Wording,
    .notApplyingHeading = nullptr,
    .notApplying = nullptr,
    .bundlePresent = nullptr,
};

}  // namespace grit::tool
