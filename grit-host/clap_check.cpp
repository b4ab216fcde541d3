// SPDX-License-Identifier: MIT
// The checks only a CLAP plug-in has: its entry, factory and descriptor, its
// audio ports, parameters and their texts, its state through streams that
// move a few bytes a call, activation cycles, blocks of 0 frames, in-place
// buffers, events at odd times and at a block's last frame, and the thread
// of each call. check.cpp adds the checks that hold for every format.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "grit-host/check.h"
#include "grit-host/check_support.h"
#include "grit-host/clap_session.h"
#include "grit-host/error.h"
#include "grit-host/heap_watch.h"
#include "grit-host/text.h"

namespace grit::tool {

// Drives a CLAP plug-in through its C interface and turns its answers into verdicts. Most checks
// make one or more ClapRig instances, ask rigReady whether they can be used, feed them the same
// repeatable signal and compare output bits, parameter values or saved bytes; problems gather in a
// Findings, whose result ends the check. A rig tracks whether its plug-in is active and
// processing, so that starts, stops and thread marks come in the order CLAP asks for. The table at
// the end names the checks, and clapChecks hands it on with the wording for the common ones.
static constexpr int32 kBlock = 512;

// --- what the checks share ------------------------------------------------------------

// One plug-in of the session with a host of its own, created and
// initialised, not activated; destroyed (deactivated first) with the record.
struct ClapRig {
  // When the plug-in cannot be made, the constructor returns early and plugin, params and state
  // all stay null. It reports nothing itself, so a check has to ask rigReady or test plugin before
  // it uses the rig.
  explicit ClapRig(const Session &s) {
    plugin = clapPluginCreate(s, &host);
    if (!plugin) return;
    params = static_cast<const clap_plugin_params *>(clapExtension(plugin, CLAP_EXT_PARAMS));
    state = static_cast<const clap_plugin_state *>(clapExtension(plugin, CLAP_EXT_STATE));
  }
  // CLAP wants a plug-in inactive before destroy, so deactivate comes first. The host member is
  // still alive while this body runs, so the plug-in may call back into it until destroy returns.
  ~ClapRig() {
    if (!plugin) return;
    deactivate();
    clapExpectMainThread(&host, "destroy");
    plugin->destroy(plugin);
  }
  // A copy would destroy the same plug-in twice, and the plug-in was given the address of this
  // record's own host, which a copy would not share.
  ClapRig(const ClapRig &) = delete;
  ClapRig &operator=(const ClapRig &) = delete;

  // Deactivates first, because CLAP does not allow activate on an active plug-in; a check can
  // therefore call this again and again with new rates. When the plug-in refuses, active is false
  // and a later deactivate makes no call.
  bool activate(double rate, uint32 minFrames, uint32 maxFrames) {
    deactivate();
    clapExpectMainThread(&host, "activate");
    active = plugin->activate(plugin, rate, minFrames, maxFrames);
    return active;
  }
  // Undoes the two steps in reverse order: stop_processing, then deactivate. Each flag guards its
  // own call, so calling this on an idle rig, or twice in a row, does nothing.
  void deactivate() {
    if (processing) {
      // stop_processing belongs to the audio thread. The scope lasts just for this block, so it
      // has ended before the main-thread deactivate below.
      ClapAudioScope audio;
      plugin->stop_processing(plugin);
      processing = false;
    }
    if (!active) return;
    clapExpectMainThread(&host, "deactivate");
    plugin->deactivate(plugin);
    active = false;
  }

  // [audio-thread] One block: `in` and `out` may be one buffer.
  clap_process_status process(float *in, float *out, uint32 n, const clap_input_events *events) {
    ClapAudioScope audio;
    // The first block after an activation starts processing, so callers need no step of their own
    // for it. A refused start comes back as CLAP_PROCESS_ERROR without a process call, and the
    // next block tries again.
    if (!processing) processing = plugin->start_processing(plugin);
    if (!processing) return CLAP_PROCESS_ERROR;
    float *inputs[1] = {in}, *outputs[1] = {out};
    const clap_audio_buffer input{inputs, nullptr, 1, 0, 0};
    clap_audio_buffer output{outputs, nullptr, 1, 0, 0};
    const std::vector<clap_event_param_value> none;
    // The process struct holds pointers to this list and to the buffers above, so they have to
    // stay alive until the plug-in's process returns.
    const ClapEventList empty(&none);
    clap_process p{};
    p.steady_time = steadyTime;
    p.frames_count = n;
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    // A caller without events passes null, but the plug-in gets a list with no events in it, since
    // CLAP expects a list there on each call.
    p.in_events = events ? events : &empty.list;
    p.out_events = &noOutput;
    // p already holds the time of this block's first frame, so blocks of 512 see 0, 512, 1024. The
    // count goes on across activations, and a block of 0 frames leaves it as it is.
    steadyTime += n;
    return plugin->process(plugin, &p);
  }

  // [active ? audio-thread : main-thread]
  void flush(const std::vector<clap_event_param_value> &events) {
    // params is used here without a test, so a caller must know that the extension exists, by
    // rigReady with needsParams or by a test of its own.
    const ClapEventList list(&events);
    if (active) {
      ClapAudioScope audio;
      params->flush(plugin, &list.list, &noOutput);
    } else {
      clapExpectMainThread(&host, "params.flush");
      params->flush(plugin, &list.list, &noOutput);
    }
  }

  // The plug-in gets this object's address when it is created and may use it until destroy, so the
  // host has to live in the rig and stay in place. Its counters belong to this one instance, which
  // checkThreads relies on.
  ClapHost host;
  const clap_plugin *plugin = nullptr;
  const clap_plugin_params *params = nullptr;
  const clap_plugin_state *state = nullptr;
  // Both flags hold the plug-in's last answers to activate and start_processing. Code that calls
  // the plug-in directly, as checkThreads does with stop_processing, must keep them in step by
  // hand.
  bool active = false, processing = false;
  int64 steadyTime = 0;
  // Takes each event the plug-in sends and drops it. Answering true tells the plug-in that the
  // event was accepted, so it has no cause to treat the queue as full.
  clap_output_events noOutput{nullptr, [](const clap_output_events *, const clap_event_header *) {
                                return true;
                              }};
};

// A result when the rig could not be made or lacks what the check needs.
static bool rigReady(const ClapRig &r, bool needsParams, bool needsState, CheckResult *result) {
  // `result` is written just when the answer is false, and the caller then returns it as its
  // verdict. The plug-in is tested first, since without one the extension pointers are null as
  // well and would give the wrong reason.
  if (!r.plugin) {
    *result = failed("the factory does not create the plug-in, or its init answers false");
    return false;
  }
  // A plug-in may have no parameters, so their absence skips the check, while a missing state
  // extension counts as a failure below.
  if (needsParams && !r.params) {
    *result = skipped("the plug-in has no clap.params extension");
    return false;
  }
  if (needsState && !r.state) {
    *result = failed("the plug-in has no clap.state extension");
    return false;
  }
  return true;
}

// Builds a value event with the event's cookie left null by the empty braces, so the plug-in has
// to find the parameter by its id.
static clap_event_param_value valueEvent(clap_id id, uint32 time, double value) {
  clap_event_param_value e{};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  // In CLAP, -1 in the note, port, channel and key fields matches all of them, so the value is
  // meant for the whole plug-in and not for a single voice.
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  return e;
}

// Every settable parameter away from its default, as events at `time`.
static std::vector<clap_event_param_value> eventsAwayFromDefaults(const Session &s, uint32 time) {
  // The events share one time, so the list is in time order as CLAP requires. awayFromDefault
  // answers in 0 to 1, while a CLAP event carries the value in the parameter's own range, hence
  // the conversion.
  std::vector<clap_event_param_value> events;
  for (const Parameter &p : s.parameters)
    if (p.settable)
      events.push_back(valueEvent(p.id, time, clapValueFromNormalized(s, p, awayFromDefault(p))));
  return events;
}

// The signal through a rig in blocks of `block`, `first` on the first block.
static Signal renderRig(ClapRig &r, const Signal &x, uint32 block,
                        const std::vector<clap_event_param_value> &first, Findings *f) {
  // Works on a copy, because the rig's process takes writable input and the caller renders the
  // same signal through other instances; a plug-in that writes into its input cannot spoil the
  // next run.
  Signal in = x, out(x.size());
  const ClapEventList list(&first);
  for (size_t at = 0; at < x.size(); at += block) {
    // The last block takes what is left: 4096 samples in blocks of 7 make 585 full blocks and one
    // of 1 frame. The activation must allow that shorter length.
    const auto n = (uint32)std::min<size_t>(block, x.size() - at);
    const clap_process_status status =
        r.process(in.data() + at, out.data() + at, n, at == 0 ? &list.list : nullptr);
    // A block that ends in an error is recorded and the loop goes on, so the output keeps its full
    // length and later comparisons still have two signals of the same size.
    f->expect(status != CLAP_PROCESS_ERROR, "a block of " + std::to_string(n) + " answered " +
                                                 clapStatusName(status));
  }
  return out;
}

// --- streams that move one to three bytes a call -------------------------------------

struct ShortOutStream {
  // CLAP takes a plain function pointer, so the callback captures nothing and finds its object
  // through ctx. ctx points at this very object; a copied or moved stream would still write into
  // the old one.
  ShortOutStream() {
    stream.ctx = this;
    stream.write = [](const clap_ostream *s, const void *buffer, uint64_t size) -> int64_t {
      auto *self = static_cast<ShortOutStream *>(s->ctx);
      // The count is compared before it goes up, so failAt 0 fails the first write. The default of
      // -1 matches no call, since the count starts at 0.
      if (self->calls++ == self->failAt) return -1;
      // The first call answers 0 and later ones -1, so a plug-in that repeats a write after 0
      // still gets an error to stop at.
      if (self->takesNothing) return self->calls == 1 ? 0 : -1;
      // calls has already gone up, so the limits run 1, 2, 3, 1, 2, 3. A plug-in that writes 10
      // bytes and sends the rest again each time needs six calls: 1, 2, 3, 1, 2 and 1.
      uint64_t n = std::min<uint64_t>(size, (uint64_t)(1 + (self->calls - 1) % 3));
      const auto *b = static_cast<const uint8_t *>(buffer);
      self->bytes.insert(self->bytes.end(), b, b + n);
      return (int64_t)n;
    };
  }
  clap_ostream stream{};
  std::vector<uint8_t> bytes;
  int32 calls = 0;
  int32 failAt = -1;          // the call numbered so (from 0) answers -1
  bool takesNothing = false;  // the first call takes 0 bytes, the rest fail
};

// Feeds saved bytes back in small pieces through a C callback, which again finds its object
// through ctx, so the stream must stay where it was made. It owns its bytes, so the saved state it
// was copied from can be used for further loads.
struct ShortInStream {
  explicit ShortInStream(std::vector<uint8_t> b) : bytes(std::move(b)) {
    stream.ctx = this;
    stream.read = [](const clap_istream *s, void *buffer, uint64_t size) -> int64_t {
      auto *self = static_cast<ShortInStream *>(s->ctx);
      if (self->calls++ == self->failAt) return -1;
      // The limits run 3, 2, 1 and repeat, the other way round from the writes, so reads break the
      // data at other places than the saves did.
      uint64_t n = std::min<uint64_t>(size, (uint64_t)(3 - (self->calls - 1) % 3));
      // `at` cannot pass the size, so the subtraction does not wrap. With nothing left the answer
      // is 0, which CLAP defines as the end of the stream: 10 bytes come as 3, 2, 1, 3, 1 and then
      // 0.
      n = std::min<uint64_t>(n, self->bytes.size() - self->at);
      // An empty vector may give a null data pointer, which memcpy must not get even for a length
      // of 0.
      if (n > 0) std::memcpy(buffer, self->bytes.data() + self->at, (size_t)n);
      self->at += (size_t)n;
      return (int64_t)n;
    };
  }
  clap_istream stream{};
  std::vector<uint8_t> bytes;
  size_t at = 0;
  int32 calls = 0;
  int32 failAt = -1;
};

// Needs a rig whose state extension is known to exist. The call is marked as main-thread first, so
// that the rig's host can notice one made from elsewhere.
static bool stateSave(ClapRig &r, ShortOutStream *out) {
  clapExpectMainThread(&r.host, "state.save");
  return r.state->save(r.plugin, &out->stream);
}
static bool stateLoad(ClapRig &r, ShortInStream *in) {
  clapExpectMainThread(&r.host, "state.load");
  return r.state->load(r.plugin, &in->stream);
}

// Keeps a message short: 20 bytes become the first 16 as 32 hex digits and then three dots, while
// 16 bytes or fewer are shown whole.
static std::string bytesText(const std::vector<uint8_t> &bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    text += b;
  }
  return bytes.size() > 16 ? text + "..." : text;
}

// ===========================================================================
// The checks
// ===========================================================================

static CheckResult checkEntry(const Session &s) {
  Findings f;
  const ClapSession &c = clapOf(s);
  const clap_version v = c.entry->clap_version;
  // CLAP 1.2: init may come again before deinit, and answers true again;
  // each init is given back by a deinit.
  f.expect(c.entry->init(c.file.c_str()), "a second clap_entry.init answered false");
  c.entry->deinit();
  // Asked after the extra deinit, so the entry must still honour the init that the session made
  // when it loaded the file. The pointer is compared with the factory the session already holds.
  f.expect(c.entry->get_factory(CLAP_PLUGIN_FACTORY_ID) == c.factory,
           "get_factory gives another plug-in factory the second time");
  f.expect(c.entry->get_factory("org.example.no-such-factory") == nullptr,
           "get_factory of an unknown id is not null");
  return f.result("clap_entry of CLAP " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                  "." + std::to_string(v.revision) +
                  "; init again answers true; the plug-in factory, and null for an unknown id");
}

// The features a descriptor names its kind of plug-in by.
static bool isCategory(const std::string &feature) {
  // `feature` is a std::string, so this compares text and not addresses. The match is exact:
  // audio-effect counts, while other capitals or added words do not.
  for (const char *c : {"instrument", "audio-effect", "note-effect", "note-detector", "analyzer"})
    if (feature == c) return true;
  return false;
}

// Tests each descriptor and then makes the plug-in it describes, straight through the factory,
// because every id has to work and not just the one the session uses. Nothing is activated, so
// destroy can follow init directly.
static CheckResult checkFactory(const Session &s) {
  Findings f;
  const ClapSession &c = clapOf(s);
  const clap_plugin_factory *factory = c.factory;
  const uint32 count = factory->get_plugin_count(factory);
  std::vector<std::string> ids;
  std::string shownFacts;
  for (uint32 i = 0; i < count; ++i) {
    const clap_plugin_descriptor *d = factory->get_plugin_descriptor(factory, i);
    const std::string at = "descriptor " + std::to_string(i);
    if (!d) {
      f.expect(false, at + " is null");
      continue;
    }
    f.expect(d->clap_version.major >= 1, at + " is of CLAP " + std::to_string(d->clap_version.major));
    // A null id or name becomes an empty string, so the tests below report it as missing and do
    // not read through a null pointer.
    const std::string id = d->id ? d->id : "", name = d->name ? d->name : "";
    f.expect(!trim(id).empty(), at + " has no id");
    f.expect(!trim(name).empty(), at + " has no name");
    // The id is looked up before it is added, so the first plug-in with an id passes and each
    // later one with the same id is reported.
    f.expect(std::find(ids.begin(), ids.end(), id) == ids.end(), at + " repeats the id " + id);
    ids.push_back(id);
    std::string features;
    bool category = false;
    // The features are an array that ends with a null pointer. The first test also covers a
    // missing array, which is reported on its own after the loop.
    for (const char *const *feature = d->features; feature && *feature; ++feature) {
      appendItem(&features, *feature, ", ");
      category = category || isCategory(*feature);
    }
    f.expect(d->features != nullptr, at + " has no features list");
    f.expect(category, at + " names no category among its features (" + features + ")");
    if (i == 0)
      shownFacts = id + ", \"" + name + "\" by " + (d->vendor ? d->vendor : "-") + ", version " +
                   (d->version ? d->version : "-") + ", features " + features;
    // Declared before the plug-in is made and alive until the end of this turn of the loop, so the
    // host outlasts the destroy below.
    ClapHost host;
    clapExpectMainThread(&host, "create_plugin");
    const clap_plugin *plugin = factory->create_plugin(factory, &host.host, id.c_str());
    f.expect(plugin != nullptr, "create_plugin of " + id + " answered null");
    if (!plugin) continue;
    // The same descriptor address is enough; otherwise the id decides, so a plug-in may hand out
    // its own copy of the descriptor. The null tests stand before the comparison that needs them.
    f.expect(plugin->desc == d || (plugin->desc && plugin->desc->id && id == plugin->desc->id),
             "the plug-in made for " + id + " describes another");
    f.expect(plugin->init(plugin), "init of " + id + " answered false");
    // Called even when init answered false, since CLAP leaves it to the host to destroy such an
    // instance.
    plugin->destroy(plugin);
  }
  // Valid indices end at count - 1, so count itself is the first one past the end; with one
  // plug-in this asks for index 1.
  f.expect(factory->get_plugin_descriptor(factory, count) == nullptr,
           "get_plugin_descriptor past the last plug-in is not null");
  ClapHost host;
  f.expect(factory->create_plugin(factory, &host.host, "org.example.no-such-plugin") == nullptr,
           "create_plugin of an unknown id is not null");
  return f.result(counted(count, "plug-in", "plug-ins") + ": " + shownFacts +
                  "; an unknown id gets null");
}

// Walks the ports of both sides, keeps the first of each and then judges that pair, and at last
// asks for latency, tail and an extension that does not exist.
static CheckResult checkPorts(const Session &s) {
  Findings f;
  ClapRig r(s);
  CheckResult result;
  if (!rigReady(r, false, false, &result)) return result;
  const auto *ports =
      static_cast<const clap_plugin_audio_ports *>(clapExtension(r.plugin, CLAP_EXT_AUDIO_PORTS));
  if (!ports || !ports->count || !ports->get) return failed("the plug-in has no clap.audio-ports");
  // Zeroed, so a side whose first port could not be read shows no main flag and 0 channels, and
  // the tests below report that without reading stray memory.
  clap_audio_port_info main[2]{};
  for (const bool input : {true, false}) {
    const char *side = input ? "input" : "output";
    clapExpectMainThread(&r.host, "audio_ports.count");
    const uint32 count = ports->count(r.plugin, input);
    f.expect(count >= 1, std::string("no audio ") + side + " port");
    std::vector<clap_id> ids;
    for (uint32 i = 0; i < count; ++i) {
      clap_audio_port_info info{};
      clapExpectMainThread(&r.host, "audio_ports.get");
      if (!ports->get(r.plugin, i, input, &info)) {
        f.expect(false, std::string("audio_ports.get of ") + side + " " + std::to_string(i) +
                            " answered false");
        continue;
      }
      f.expect(std::find(ids.begin(), ids.end(), info.id) == ids.end(),
               std::string(side) + " ports repeat the id " + std::to_string(info.id));
      ids.push_back(info.id);
      // strnlen answers the full size of the field when it finds no NUL, so a smaller answer
      // proves the name is terminated.
      f.expect(strnlen(info.name, sizeof info.name) < sizeof info.name,
               std::string(side) + " port " + std::to_string(i) + "'s name has no NUL");
      if (i == 0) main[input ? 0 : 1] = info;
    }
    clap_audio_port_info past{};
    f.expect(!ports->get(r.plugin, count, input, &past),
             std::string("audio_ports.get past the last ") + side + " answered true");
  }
  // grit-host runs mono effects: the main pair at index 0, one channel each.
  for (int k = 0; k < 2; ++k) {
    const char *side = k == 0 ? "input" : "output";
    f.expect((main[k].flags & CLAP_AUDIO_PORT_IS_MAIN) != 0,
             std::string("the first ") + side + " port is not the main one");
    f.expect(main[k].channel_count == 1, std::string("the main ") + side + " port has " +
                                             counted(main[k].channel_count, "channel", "channels"));
    // CLAP allows a null port type, which becomes empty here and is accepted like the mono type.
    const std::string type = main[k].port_type ? main[k].port_type : "";
    f.expect(type.empty() || type == CLAP_PORT_MONO,
             std::string("the main ") + side + " port of one channel is of type " + shown(type));
  }
  // Each port gives the id of its partner on the other side: an input with id 1 and pair 2 fits an
  // output with id 2 and pair 1. A pair named by just one side is a problem, as is one that names
  // some other port.
  const bool inPlace =
      main[0].in_place_pair == main[1].id && main[1].in_place_pair == main[0].id;
  f.expect(inPlace || (main[0].in_place_pair == CLAP_INVALID_ID &&
                       main[1].in_place_pair == CLAP_INVALID_ID),
           "the main ports' in-place pairs do not name each other");
  uint32 latency = 0, tail = 0;
  // Latency is asked for after activate, because CLAP lets a host read it from then on. A plug-in
  // without one of these extensions is reported with 0 for it.
  if (r.activate(48000.0, 1, kBlock)) {
    const auto *l = static_cast<const clap_plugin_latency *>(clapExtension(r.plugin, CLAP_EXT_LATENCY));
    const auto *t = static_cast<const clap_plugin_tail *>(clapExtension(r.plugin, CLAP_EXT_TAIL));
    if (l) latency = l->get(r.plugin);
    if (t) tail = t->get(r.plugin);
  } else {
    f.expect(false, "activate at 48000 Hz answered false");
  }
  f.expect(clapExtension(r.plugin, "org.example.no-such-extension") == nullptr,
           "get_extension of an unknown id is not null");
  return f.result("one main mono port each way" + std::string(inPlace ? ", an in-place pair" : "") +
                  "; latency " + std::to_string(latency) + ", tail " + std::to_string(tail) +
                  "; an unknown extension gets null");
}

// Infinity passes this test, since its floor is itself, while NaN does not equal itself and fails.
// checkParameters therefore tests for a finite range separately.
static bool isWhole(double v) { return std::floor(v) == v; }

// Works on a fresh instance that is not activated and sets no value on it, so the values read can
// be compared with the defaults. Problems with one parameter do not stop the loop; each is judged
// and the unknown ids come last.
static CheckResult checkParameters(const Session &s) {
  Findings f;
  ClapRig r(s);
  CheckResult result;
  if (!rigReady(r, true, false, &result)) return result;
  clapExpectMainThread(&r.host, "params.count");
  const uint32 count = r.params->count(r.plugin);
  std::vector<clap_id> ids;
  size_t texts = 0;
  for (uint32 i = 0; i < count; ++i) {
    clap_param_info info{};
    clapExpectMainThread(&r.host, "params.get_info");
    if (!r.params->get_info(r.plugin, i, &info)) {
      f.expect(false, "get_info of parameter " + std::to_string(i) + " answered false");
      continue;
    }
    // The copy is bounded, so a name without a NUL yields a string as long as the whole field, and
    // the size test below catches it.
    const std::string name = std::string(info.name, strnlen(info.name, sizeof info.name));
    const std::string what = "parameter " + shown(name);
    f.expect(!name.empty() && name.size() < sizeof info.name, what + ": no name, or one without a NUL");
    f.expect(info.id != CLAP_INVALID_ID, what + " has CLAP_INVALID_ID");
    f.expect(std::find(ids.begin(), ids.end(), info.id) == ids.end(),
             what + " repeats the id " + hex32(info.id));
    ids.push_back(info.id);
    // Without this a range from minus to plus infinity would pass the comparison of its ends.
    const bool finite = std::isfinite(info.min_value) && std::isfinite(info.max_value);
    f.expect(finite && info.min_value < info.max_value, what + " has the range " +
                                                           formatDouble(info.min_value) + " to " +
                                                           formatDouble(info.max_value));
    f.expect(info.default_value >= info.min_value && info.default_value <= info.max_value,
             what + "'s default " + formatDouble(info.default_value) + " lies outside its range");
    const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    f.expect(!stepped || (isWhole(info.min_value) && isWhole(info.max_value) &&
                          isWhole(info.default_value)),
             what + " is stepped, but its range or default is not whole");
    // If get_value answers false without writing, the message shows this -1.
    double value = -1.0;
    clapExpectMainThread(&r.host, "params.get_value");
    f.expect(r.params->get_value(r.plugin, info.id, &value) && value == info.default_value,
             what + ": a fresh instance's value is " + formatDouble(value) + ", not its default " +
                 formatDouble(info.default_value));
    // The texts of the range's ends, its default and its middle read back as
    // the same texts.
    const double middle = stepped ? std::round((info.min_value + info.max_value) / 2.0)
                                  : (info.min_value + info.max_value) / 2.0;
    // For a stepped range of 0 to 3 the middle is 1.5, which round makes 2, so that each value
    // tried for it is a real step.
    for (const double v : {info.min_value, info.default_value, middle, info.max_value}) {
      char text[CLAP_NAME_SIZE];
      // Filled with a byte that is not NUL, so a text that the plug-in leaves without an end is
      // seen as filling the buffer; leftover zeros on the stack could hide that.
      std::memset(text, 0x5A, sizeof text);
      clapExpectMainThread(&r.host, "params.value_to_text");
      if (!r.params->value_to_text(r.plugin, info.id, v, text, sizeof text)) {
        f.expect(false, what + ": value_to_text of " + formatDouble(v) + " answered false");
        continue;
      }
      const size_t length = strnlen(text, sizeof text);
      f.expect(length > 0 && length < sizeof text,
               what + ": the text of " + formatDouble(v) + " is empty or has no NUL");
      // text_to_value takes a C string, so an unterminated text must not reach it; an empty one
      // has nothing to read back.
      if (length == 0 || length == sizeof text) continue;
      ++texts;
      double read = 0.0;
      clapExpectMainThread(&r.host, "params.text_to_value");
      if (!r.params->text_to_value(r.plugin, info.id, text, &read)) {
        f.expect(false, what + ": text_to_value of its own text " + shown(text) + " answered false");
        continue;
      }
      char again[CLAP_NAME_SIZE] = {};
      r.params->value_to_text(r.plugin, info.id, read, again, sizeof again);
      // Texts are compared and not values, because a text may be rounded: 0.1234 shown as 0.12
      // reads back as 0.12, whose text is the same again.
      f.expect(std::strcmp(text, again) == 0, what + ": " + shown(text) + " reads as " +
                                                  formatDouble(read) + ", whose text is " +
                                                  shown(again));
      // Steps are whole numbers, so their text should lose nothing and the value must come back
      // exactly.
      f.expect(!stepped || read == v, what + ": the text of step " + formatDouble(v) +
                                          " reads as " + formatDouble(read));
    }
    // A buffer too small for the text: false, or a text that fits; nothing
    // written past it.
    char small[8];
    std::memset(small, 0x5A, sizeof small);
    // The plug-in is told of 3 bytes in a buffer of 8, so a write that runs on past them lands in
    // filled bytes that are still ours and can be looked at.
    const bool fits = r.params->value_to_text(r.plugin, info.id, info.max_value, small, 3);
    f.expect(small[3] == 0x5A && small[7] == 0x5A, what + ": value_to_text wrote past a buffer of 3");
    f.expect(!fits || strnlen(small, 3) < 3, what + ": value_to_text answered true for a buffer of "
                                                    "3 without a NUL in it");
  }
  clap_param_info past{};
  f.expect(!r.params->get_info(r.plugin, count, &past), "get_info past the last parameter answered true");
  // Counts up past the ids already seen, so the calls below use one that the plug-in did not list.
  clap_id unknown = 0x12345678u;
  while (std::find(ids.begin(), ids.end(), unknown) != ids.end()) ++unknown;
  double v = 0.0;
  char text[64];
  f.expect(!r.params->get_value(r.plugin, unknown, &v), "get_value of an unknown id answered true");
  f.expect(!r.params->value_to_text(r.plugin, unknown, 0.0, text, sizeof text),
           "value_to_text of an unknown id answered true");
  f.expect(!r.params->text_to_value(r.plugin, unknown, "1", &v),
           "text_to_value of an unknown id answered true");
  return f.result(counted(count, "parameter", "parameters") + ", ids unique, ranges and defaults "
                  "sound; " + std::to_string(texts) + " texts read back as themselves; unknown ids "
                  "refused");
}

// `a` is given values and saved, and `b`, fresh at its defaults, loads the result. Values, saved
// bytes and sound of the two are compared before `a` is put through failing and shortened streams,
// because those may leave it in another state.
static CheckResult checkState(const Session &s) {
  Findings f;
  ClapRig a(s), b(s);
  CheckResult result;
  if (!rigReady(a, true, true, &result) || !rigReady(b, true, true, &result)) return result;
  // The rig is not active yet, so this flush is a main-thread call and sets the values without a
  // block of audio.
  a.flush(eventsAwayFromDefaults(s, 0));
  ShortOutStream saved;
  f.expect(stateSave(a, &saved), "save through a stream of 1 to 3 bytes a call answered false");
  ShortOutStream again;
  // Saves the same state twice. The later comparison with the bytes of `b` means something just
  // when a save repeats itself.
  stateSave(a, &again);
  f.expect(again.bytes == saved.bytes, "two saves give other bytes: " + bytesText(saved.bytes) +
                                           " and " + bytesText(again.bytes));
  ShortInStream in(saved.bytes);
  f.expect(stateLoad(b, &in), "load through a stream of 3 to 1 bytes a call answered false");
  for (const Parameter &p : s.parameters) {
    // The two start out different, so a pair of get_value calls that both fail without writing
    // shows as a mismatch and not as agreement.
    double va = 0.0, vb = 1.0;
    a.params->get_value(a.plugin, p.id, &va);
    b.params->get_value(b.plugin, p.id, &vb);
    f.expect(va == vb, p.title + " is " + formatDouble(vb) + " after the load, not " +
                           formatDouble(va));
  }
  ShortOutStream resaved;
  stateSave(b, &resaved);
  f.expect(resaved.bytes == saved.bytes, "the loaded state saves as other bytes");
  const Signal x = checkSignal(4 * kBlock);
  a.activate(48000.0, 1, kBlock);
  b.activate(48000.0, 1, kBlock);
  // Neither side gets events, so `b` can match `a` in sound just by what it loaded. The two rigs
  // share no state, and the order in which they are rendered does not matter.
  f.expect(sameBits(renderRig(a, x, kBlock, {}, &f), renderRig(b, x, kBlock, {}, &f)),
           "the instance that loaded the state sounds unlike the one that saved it");
  a.deactivate();
  // Streams that fail: answered false, and no endless loop on a write that
  // takes nothing.
  ShortOutStream failing;
  failing.failAt = 0;
  f.expect(!stateSave(a, &failing), "save answered true when the stream's first write failed");
  ShortOutStream stuck;
  stuck.takesNothing = true;
  f.expect(!stateSave(a, &stuck), "save answered true to a stream that took nothing");
  ShortInStream broken(saved.bytes);
  // The first read still gives up to 3 bytes, so the failure comes when the load is already under
  // way.
  broken.failAt = 1;
  f.expect(!stateLoad(a, &broken), "load answered true when the stream's second read failed");
  // With no bytes the very first read answers 0, the end of the stream, and not an error.
  ShortInStream empty({});
  f.expect(!stateLoad(a, &empty), "load of an empty state answered true");
  // A state cut short: answered either way, and then the instance saves a
  // state that loads.
  ShortInStream half(std::vector<uint8_t>(saved.bytes.begin(),
                                          saved.bytes.begin() + (ptrdiff_t)(saved.bytes.size() / 2)));
  // The answer is dropped on purpose, since either one is accepted; the check looks at what the
  // instance can do afterwards.
  stateLoad(a, &half);
  ShortOutStream afterHalf;
  f.expect(stateSave(a, &afterHalf), "after the load of half a state, save answered false");
  return f.result(counted((int64_t)saved.bytes.size(), "byte", "bytes") + " saved in " +
                  std::to_string(saved.calls) + " writes and loaded in " +
                  std::to_string(in.calls) + " reads: the same values and bits; failing streams "
                  "answered false");
}

// Fresh at each rate and bounds, and one instance activated again and
// again, the same values given at the first block of each activation.
static CheckResult checkActivation(const Session &s) {
  Findings f;
  ClapRig cycled(s);
  CheckResult result;
  if (!rigReady(cycled, false, false, &result)) return result;
  const std::vector<clap_event_param_value> values = eventsAwayFromDefaults(s, 0);
  // 4096 samples divide evenly into blocks of 64, which the 64-to-64 activation needs because it
  // allows no shorter last block. The cycle with blocks of 7 ends in a block of 1, and its minimum
  // is 1 for that reason.
  const Signal x = checkSignal(8 * kBlock);
  const struct {
    double rate;
    uint32 minFrames, maxFrames, block;
  } cycles[] = {{48000.0, 1, 512, 512}, {96000.0, 64, 64, 64}, {44100.0, 1, 4096, 4096},
                {22050.0, 1, 7, 7}};
  for (const auto &c : cycles) {
    const std::string at = formatDouble(c.rate) + " Hz, blocks of " + std::to_string(c.minFrames) +
                           " to " + std::to_string(c.maxFrames);
    if (!cycled.activate(c.rate, c.minFrames, c.maxFrames)) {
      f.expect(false, "activate again at " + at + " answered false");
      // The refused activation leaves the rig inactive, so the next entry can try again from a
      // clear state.
      continue;
    }
    ClapRig fresh(s);
    if (!fresh.plugin || !fresh.activate(c.rate, c.minFrames, c.maxFrames)) {
      f.expect(false, "activate at " + at + " answered false");
      continue;
    }
    // Both sides get the same bounds, blocks and events, so what is left to differ is what
    // `cycled` kept from earlier activations.
    f.expect(sameBits(renderRig(cycled, x, c.block, values, &f),
                      renderRig(fresh, x, c.block, values, &f)),
             "activated again at " + at + ", it sounds unlike a fresh instance");
  }
  // reset clears the signal state and keeps the values: from there on, as
  // a fresh activation with those values.
  ClapRig fresh(s);
  if (fresh.plugin) fresh.activate(48000.0, 1, kBlock);
  cycled.activate(48000.0, 1, kBlock);
  // 1636 samples, three full blocks and one of 100, leave signal state behind for reset to clear.
  // The output is not needed.
  renderRig(cycled, checkSignal(3 * kBlock + 100), kBlock, values, &f);
  {
    // CLAP makes reset an audio-thread call, so the thread is marked as one for its length; the
    // braces end the mark before the rendering below.
    ClapAudioScope audio;
    cycled.plugin->reset(cycled.plugin);
  }
  // `cycled` gets no events here, while `fresh` gets the values with its first block. A reset that
  // also dropped the parameter values would therefore show in the output.
  if (fresh.plugin)
    f.expect(sameBits(renderRig(cycled, x, kBlock, {}, &f), renderRig(fresh, x, kBlock, values, &f)),
             "after reset it sounds unlike a fresh activation at the same values");
  return f.result(std::to_string(std::size(cycles)) + " activations of one instance at 22050 to "
                  "96000 Hz sound as fresh ones; reset sounds as a fresh activation");
}

// Renders the same three blocks twice, once with empty blocks in between, and expects the same
// bits. The empty blocks add nothing to the steady time, so the full blocks see the same times in
// both runs.
static CheckResult checkZeroFrames(const Session &s) {
  Findings f;
  ClapRig a(s), b(s);
  CheckResult result;
  if (!rigReady(a, false, false, &result) || !rigReady(b, false, false, &result)) return result;
  a.activate(48000.0, 1, kBlock);
  b.activate(48000.0, 1, kBlock);
  const std::vector<clap_event_param_value> values = eventsAwayFromDefaults(s, 0);
  const ClapEventList list(&values);
  Signal x = checkSignal(3 * kBlock), ya(x.size()), yb(x.size());
  // This pattern is a NaN, which compares unequal to itself as a float, so the test further down
  // looks at its bits.
  const float canary = std::bit_cast<float>(0x7FC0DEADu);
  Signal in(4, 0.25f), out(4, canary);
  // a: a block, an empty block with the values, a block, an empty block; b:
  // the values at the start of the second block.
  a.process(x.data(), ya.data(), kBlock, nullptr);
  // The values arrive with no frame to play them on, so the plug-in has to keep them for the block
  // that follows.
  const clap_process_status status = a.process(in.data(), out.data(), 0, &list.list);
  f.expect(status != CLAP_PROCESS_ERROR, "a block of 0 frames answered " + clapStatusName(status));
  a.process(x.data() + kBlock, ya.data() + kBlock, kBlock, nullptr);
  // No events this time: an empty block in the middle of the signal must not move it on.
  a.process(in.data(), out.data(), 0, nullptr);
  a.process(x.data() + 2 * kBlock, ya.data() + 2 * kBlock, kBlock, nullptr);
  f.expect(std::bit_cast<uint32_t>(out[0]) == 0x7FC0DEADu && in[0] == 0.25f,
           "a block of 0 frames wrote into its buffers");
  b.process(x.data(), yb.data(), kBlock, nullptr);
  // `b` gets the same events at frame 0 of its second block, the place where those of the empty
  // block are expected to take effect.
  b.process(x.data() + kBlock, yb.data() + kBlock, kBlock, &list.list);
  b.process(x.data() + 2 * kBlock, yb.data() + 2 * kBlock, kBlock, nullptr);
  f.expect(sameBits(ya, yb), "the values of a block of 0 frames do not land where the next block "
                             "starts, or the empty blocks move the signal");
  return f.result("blocks of 0 frames (which CLAP's bounds never ask for, and hosts send) write "
                  "nothing, and their events land where the next block starts");
}

// Runs the signal once through two buffers and once through a single one, on two instances with
// the same activation and values. A plug-in that writes output before it has read the input it
// still needs gives other bits in the second run.
static CheckResult checkInPlace(const Session &s) {
  Findings f;
  ClapRig a(s), b(s);
  CheckResult result;
  if (!rigReady(a, false, false, &result) || !rigReady(b, false, false, &result)) return result;
  const auto *ports =
      static_cast<const clap_plugin_audio_ports *>(clapExtension(a.plugin, CLAP_EXT_AUDIO_PORTS));
  clap_audio_port_info in{}, out{};
  if (!ports || !ports->get(a.plugin, 0, true, &in) || !ports->get(a.plugin, 0, false, &out))
    return skipped("no main audio ports (clap-ports)");
  // One direction is enough to go on with; whether the output names the input in turn is judged by
  // checkPorts.
  if (in.in_place_pair != out.id) return skipped("the ports name no in-place pair");
  a.activate(48000.0, 1, kBlock);
  b.activate(48000.0, 1, kBlock);
  const std::vector<clap_event_param_value> values = eventsAwayFromDefaults(s, 0);
  const Signal x = checkSignal(8 * kBlock);
  const Signal separate = renderRig(a, x, kBlock, values, &f);
  // Starts as the input and turns into the output block by block. The part past `at` is still
  // untouched input when its turn comes.
  Signal shared = x;
  const ClapEventList list(&values);
  for (size_t at = 0; at < x.size(); at += kBlock)
    b.process(shared.data() + at, shared.data() + at, kBlock, at == 0 ? &list.list : nullptr);
  f.expect(sameBits(separate, shared), "one buffer for both ports gives other bits than two");
  return f.result("one buffer for the in-place pair: the same bits as two");
}

// Events at odd times and at a block's last frame land on their frames: the
// block equals the same signal cut at those times with each event at the
// start of its piece. Events the plug-in must pass over ride along.
static CheckResult checkEvents(const Session &s) {
  Findings f;
  ClapRig whole(s), cut(s);
  CheckResult result;
  if (!rigReady(whole, true, false, &result) || !rigReady(cut, true, false, &result)) return result;
  std::vector<const Parameter *> settable;
  for (const Parameter &p : s.parameters)
    if (p.settable) settable.push_back(&p);
  if (settable.empty()) return skipped("the plug-in has no parameter a host sets");
  whole.activate(48000.0, 1, kBlock);
  cut.activate(48000.0, 1, kBlock);
  // In ascending order, which the event list and the cutting loop below both depend on. The last
  // is 511, the final frame of the block.
  const uint32 times[] = {1, 7, 100, 255, 510, kBlock - 1};
  std::vector<clap_event_param_value> events;
  for (size_t k = 0; k < std::size(times); ++k) {
    const Parameter &p = *settable[k % settable.size()];
    // Two rules take turns, so a plug-in with one continuous parameter of default 0 gets 1, 0.5,
    // 1, 0.5 and so on, and each event changes something.
    const double normalized = k % 2 == 0 ? 1.0 - p.defaultNormalized : awayFromDefault(p);
    events.push_back(valueEvent(p.id, times[k], clapValueFromNormalized(s, p, normalized)));
  }
  // Passed over: another space, a gesture, an id the plug-in does not have.
  std::vector<clap_event_param_value> all;
  // Each real event goes between two others at the same time, so the list grows by three per event
  // and stays in time order.
  for (const clap_event_param_value &e : events) {
    clap_event_param_value other = e;
    other.header.space_id = 0x4747;
    other.value = clapValueFromNormalized(s, *settable[0], 0.0);
    all.push_back(other);
    all.push_back(e);
    clap_event_param_value gesture = e;
    gesture.header.type = CLAP_EVENT_PARAM_GESTURE_BEGIN;
    // The size of a gesture event: a header of 16 bytes and a parameter id of 4. The rest of the
    // copied value event lies past it and is not part of the gesture.
    gesture.header.size = 20;
    all.push_back(gesture);
  }
  // At the time of the group it goes before, so that the list stays sorted.
  clap_event_param_value stranger = valueEvent(0x12345678u, times[2], 0.0);
  for (const Parameter &p : s.parameters)
    if (p.id == stranger.param_id) stranger.param_id ^= 1;
  // Each time has three entries, so index 6 is the start of the third group, at frame 100, which
  // is the time the stranger carries.
  all.insert(all.begin() + 6, stranger);
  const Signal x = checkSignal(3 * kBlock);
  Signal in = x, ya(x.size()), yb(x.size());
  const ClapEventList list(&all);
  whole.process(in.data(), ya.data(), kBlock, nullptr);
  // The events fall in the second of three blocks, so they meet a signal that is already running,
  // and the third block shows whether both instances end in the same state.
  whole.process(in.data() + kBlock, ya.data() + kBlock, kBlock, &list.list);
  whole.process(in.data() + 2 * kBlock, ya.data() + 2 * kBlock, kBlock, nullptr);
  cut.process(in.data(), yb.data(), kBlock, nullptr);
  // The block in pieces from each event's frame to the next one's, the
  // event at the start of its piece; the last piece is the last frame alone.
  size_t k = 0;
  // The cuts give seven pieces of 1, 6, 93, 155, 255, 1 and 1 frames, 512 together. The first has
  // no event, as the earliest time is 1.
  for (uint32 from = 0; from < kBlock;) {
    std::vector<clap_event_param_value> here;
    while (k < events.size() && events[k].header.time == from) {
      here.push_back(events[k++]);
      // Times count from the start of the block they come with, and this piece starts at the
      // event's own frame.
      here.back().header.time = 0;
    }
    // The events at `from` have been taken and the times ascend, so the next one lies further on;
    // each turn moves forward and the loop ends.
    const uint32 to = k < events.size() ? events[k].header.time : kBlock;
    const ClapEventList pieceList(&here);
    cut.process(in.data() + kBlock + from, yb.data() + kBlock + from, to - from,
                here.empty() ? nullptr : &pieceList.list);
    from = to;
  }
  cut.process(in.data() + 2 * kBlock, yb.data() + 2 * kBlock, kBlock, nullptr);
  // Finds the first sample whose bits differ, for the message: index 612 is reported as frame 100
  // of the block with the events. A negative number would mean the block before it.
  size_t first = 0;
  while (first < ya.size() && std::bit_cast<uint32_t>(ya[first]) == std::bit_cast<uint32_t>(yb[first]))
    ++first;
  f.expect(first == ya.size(), "the events do not land on their frames: the output differs from "
                               "frame " + std::to_string((int64_t)first - kBlock) +
                               " of the block on");
  // params.flush: inactive it sets the values get_value reports; active,
  // they apply from the next block's start.
  ClapRig inactive(s), flushed(s), timed(s);
  if (inactive.plugin && flushed.plugin && timed.plugin) {
    const std::vector<clap_event_param_value> values = eventsAwayFromDefaults(s, 0);
    // Not activated, so the flush goes out as a main-thread call and get_value can be asked
    // straight after it.
    inactive.flush(values);
    // A plug-in may keep a value in single precision: within a millionth
    // of the range.
    for (const Parameter &p : s.parameters) {
      for (const clap_event_param_value &e : values) {
        // Parameters that a host may not set have no event in the list and so go unchecked.
        if (e.param_id != p.id) continue;
        double v = 0.0;
        inactive.params->get_value(inactive.plugin, e.param_id, &v);
        // For a range of 0 to 100 the allowed difference is 0.0001.
        f.expect(std::fabs(v - e.value) <= 1e-6 * (p.max - p.min),
                 "after a flush while inactive, " + p.title + " is " + formatDouble(v) + ", not " +
                     formatDouble(e.value));
      }
    }
    flushed.activate(48000.0, 1, kBlock);
    timed.activate(48000.0, 1, kBlock);
    Signal za(x.size()), zb(x.size());
    Signal xin = x;
    flushed.process(xin.data(), za.data(), kBlock, nullptr);
    timed.process(xin.data(), zb.data(), kBlock, nullptr);
    // The rig is active by now, so this goes out as an audio-thread call between two blocks.
    // `timed` gets the same values as events at frame 0 of the next block, and the two must agree
    // there and in the block after.
    flushed.flush(values);
    const ClapEventList startList(&values);
    flushed.process(xin.data() + kBlock, za.data() + kBlock, kBlock, nullptr);
    timed.process(xin.data() + kBlock, zb.data() + kBlock, kBlock, &startList.list);
    flushed.process(xin.data() + 2 * kBlock, za.data() + 2 * kBlock, kBlock, nullptr);
    timed.process(xin.data() + 2 * kBlock, zb.data() + 2 * kBlock, kBlock, nullptr);
    f.expect(sameBits(za, zb), "a flush while active does not apply where the next block starts");
  }
  return f.result(std::to_string(events.size()) + " events at frames 1 to " +
                  std::to_string(kBlock - 1) + " (the last) land on their frames, past events of "
                  "other spaces, gestures and unknown ids; params.flush applies both ways");
}

// The thread of every call: main-thread calls on the thread that made the
// instance, audio-thread calls on another one, and the host's thread-check
// answers what each is.
static CheckResult checkThreads(const Session &s) {
  Findings f;
  ClapRig r(s);
  CheckResult result;
  if (!rigReady(r, false, false, &result)) return result;
  const clap_host *host = &r.host.host;
  // The cast relies on this layout: the same two function pointers in the same order as CLAP's
  // thread-check extension.
  struct ThreadCheck {
    bool(CLAP_ABI *isMain)(const clap_host *);
    bool(CLAP_ABI *isAudio)(const clap_host *);
  };
  const auto *answers = static_cast<const ThreadCheck *>(host->get_extension(host, "clap.thread-check"));
  if (!answers) return failed("grit-host's host offers no clap.thread-check");
  // The check's own questions are not the plug-in's.
  int32 ownQuestions = 0;
  // Counts the two questions asked just below. They are taken off the host's total at the end, so
  // that the report shows the plug-in's own.
  ownQuestions += 2;
  f.expect(answers->isMain(host) && !answers->isAudio(host),
           "on the main thread, thread-check says it is not the main thread, or an audio thread");
  if (!r.activate(48000.0, 1, kBlock)) return failed("activate at 48000 Hz answered false");
  const std::vector<clap_event_param_value> values = eventsAwayFromDefaults(s, 0);
  const Signal x = checkSignal(8 * kBlock);
  Signal y;
  // Filled on the other thread and read after the join, so it needs no lock.
  Findings audioFindings;
  bool audioSaysAudio = false, audioSaysMain = true;
  // The lambda uses this function's variables by reference, so the thread must be joined before
  // the function returns.
  std::thread audio([&] {
    {
      ClapAudioScope scope;
      audioSaysAudio = answers->isAudio(host);
      audioSaysMain = answers->isMain(host);
    }
    ownQuestions += 2;
    y = renderRig(r, x, kBlock, values, &audioFindings);
    // rigReady was not asked for parameters here, so they may be missing. The rig is active, which
    // makes this the audio-thread form of flush.
    if (r.params) r.flush(values);
    ClapAudioScope scope;
    r.plugin->reset(r.plugin);
    r.plugin->stop_processing(r.plugin);
    // stop_processing was called directly, so the flag is cleared by hand; otherwise deactivate
    // would call it a second time, from the main thread.
    r.processing = false;
  });
  // From here on the main thread has the rig to itself again, and what the other thread wrote can
  // be read.
  audio.join();
  for (const std::string &p : audioFindings.problems) f.expect(false, "on the audio thread: " + p);
  f.expect(audioSaysAudio && !audioSaysMain,
           "on the audio thread, thread-check does not say it is the audio thread and not the "
           "main one");
  r.deactivate();
  if (r.state) {
    ShortOutStream out;
    stateSave(r, &out);
  }
  // Counts the calls made so far; the rig's own deactivate and destroy on leaving the function
  // come after the verdict is built.
  f.expect(r.host.misplaced == 0, "grit-host made " + std::to_string(r.host.misplaced) +
                                      " main-thread calls on another thread, the first " +
                                      r.host.firstMisplaced);
  // One of the queries was the check's own get_extension call above, so it is not counted as the
  // plug-in's.
  const int32 asked = r.host.threadCheckQueries - 1;
  return f.result(std::string("activate, deactivate, params and state on the main thread; ") +
                  "start_processing, process, flush, reset and stop_processing on another; "
                  "thread-check answers both; the plug-in asked for it " +
                  counted(asked, "time", "times") + ", and " +
                  counted(r.host.threadChecks - ownQuestions, "thread question", "thread questions") +
                  " of its own");
}

// ===========================================================================
// The table
// ===========================================================================

static const std::vector<Check> kClapChecks = {
    {"clap-entry",
     "clap_entry is of CLAP 1.x; a second init answers true (CLAP 1.2 allows it) and is given "
     "back by a deinit; get_factory gives the plug-in factory each time and null for an unknown "
     "id.",
     checkEntry},
    {"clap-factory",
     "Every descriptor has a CLAP 1.x version, an id of its own and a name, and features that "
     "name a category (audio-effect, instrument, ...); each plug-in is created and initialised "
     "by its id and describes itself; past the last descriptor, and for an unknown id, null.",
     checkFactory},
    {"clap-ports",
     "clap.audio-ports gives a main port of one channel (mono, or no type) at index 0 each way, "
     "ids unique, names NUL-terminated, false past the last port, in-place pairs that name each "
     "other or nothing; latency and tail answer while active; an unknown extension is null.",
     checkPorts},
    {"clap-parameters",
     "Each parameter has a name, an id of its own (never CLAP_INVALID_ID), a finite range with "
     "its default inside, whole numbers where it is stepped, and its default as a fresh "
     "instance's value; the texts of its ends, default and middle read back (text_to_value) as "
     "values with the same texts, a step as itself; a buffer of 3 bytes is never overrun; past "
     "the last parameter and for unknown ids, false.",
     checkParameters},
    {"clap-state",
     "With every settable parameter away from its default, save through a stream that takes 1 "
     "to 3 bytes a call gives the same bytes twice; load through one that gives 3 to 1 bytes a "
     "call brings another instance to the same values, the same saved bytes and the same "
     "output. A write that fails or takes nothing, a read that fails and an empty state answer "
     "false; after half a state, save still works.",
     checkState},
    {"clap-activation",
     "One instance deactivated and activated again at 48000, 96000 (blocks of exactly 64), "
     "44100 and 22050 Hz, given the same values each time, sounds as a fresh instance at each; "
     "after reset it sounds as a fresh activation at the same values.",
     checkActivation},
    {"clap-zero-frames",
     "Blocks of 0 frames between blocks write nothing into their buffers, answer no error and "
     "leave the signal as it is without them; their parameter events land where the next block "
     "starts.",
     checkZeroFrames},
    {"clap-in-place",
     "When the main ports are an in-place pair, one buffer for both gives the same bits as two.",
     checkInPlace},
    {"clap-events",
     "Parameter events at frames 1, 7, 100, 255, 510 and 511 of a block of 512 (with events of "
     "another space, gestures and an unknown id among them) give the bits of the block cut at "
     "those frames with each event at the start of its piece. params.flush while inactive sets "
     "the values get_value reports; while active, its events apply where the next block starts.",
     checkEvents},
    {"clap-threads",
     "The checker makes every main-thread call (create, init, activate, deactivate, params, "
     "state, destroy) on the thread that made the instance and every audio-thread call "
     "(start_processing, process, flush while active, reset, stop_processing) on another; the "
     "host's clap.thread-check says which each is; counts how often the plug-in asks.",
     checkThreads},
};

// The common checks in CLAP's words.
static const std::vector<CheckWording> kClapWording = {
    {"block-sizes",
     "Activated for blocks of 1 to 8191 frames, blocks of 0 to 8191 frames (every length up to "
     "64, each power of two from 128 with its neighbours, and 8191) with every settable "
     "parameter away from its default leave their input alone and write nothing past their end; "
     "the signal cut this way comes out with the same bits as processed one frame at a time."},
    {"process-thread",
     "An instance made and activated on the main thread processes on another, as a host's "
     "audio thread does, and gives the same bits as one processed on the main thread."},
};

// The VST 3 checks that have no CLAP counterpart of that name, each with the
// CLAP check that covers the same ground.
static const std::vector<CheckNotApplying> kNotApplying = {
    {"module-exports", "one export, the data object clap_entry: clap-entry"},
    {"factory-classes", "no classes or controller: clap-factory checks the descriptors"},
    {"moduleinfo", "a VST 3 file; CLAP hosts scan by loading the plug-in"},
    {"lifecycle", "no reference counts: clap-activation cycles activate and deactivate"},
    {"buses", "CLAP has ports, not buses: clap-ports"},
    {"parameter-records", "clap-parameters checks the infos and texts"},
    {"state-round-trip", "clap-state, through streams that move 1 to 3 bytes a call"},
    {"parameter-flush", "clap-events checks params.flush"},
};

// A const object at namespace scope is private to its source file in C++ unless it was declared
// extern, so this line lets other files link to the table.
extern const FormatChecks clapChecks;
// Holds just addresses, which are in place before any code runs, while the vectors they point to
// are filled during start-up; another file's static initialiser must not read through them.
const FormatChecks clapChecks = {
    .own = &kClapChecks,
    .wording = &kClapWording,
    .notApplyingHeading = "VST 3 checks that do not apply to a CLAP plug-in, and where CLAP's "
                          "cover the same:",
    .notApplying = &kNotApplying,
    .bundlePresent = clapFilePresent,
};

}  // namespace grit::tool
