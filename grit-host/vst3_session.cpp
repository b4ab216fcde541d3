// SPDX-License-Identifier: MIT
#include "grit-host/vst3_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "grit-host/check.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/moduleinfo.h"
#include "grit-host/text.h"
#include "grit-host/vst3_info.h"

namespace grit::tool {

using namespace host;

// --- opening a bundle ---------------------------------------------------------

// The loader's reason without the bundle's path, which the message names first.
static std::string reasonWithoutPath(std::string why, const std::string &bundle) {
  // The suffix to cut has the form ": <bundle>", so with bundle "/p/X.vst3" the reason "no module:
  // /p/X.vst3" comes back as "no module".
  const std::string tail = ": " + bundle;
  // The strict size test keeps the subtraction from wrapping below zero, and a reason that
  // consists of nothing but the suffix is left whole rather than emptied.
  if (why.size() > tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0)
    why.erase(why.size() - tail.size());
  return why;
}

// Load and start the module, in two steps so that the message says which failed.
static void sessionLoad(const Session *s, Vst3Session *v) {
  const std::string what = "bundle " + shown(s->bundle);
  struct stat st {};
  if (stat(s->bundle.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such folder") : pathReason(errno)));
  if (!S_ISDIR(st.st_mode))
    fail(what + ": not a folder (a VST 3 bundle is a folder, NAME.vst3, with the module inside)");
  std::string why;
  // The path found here is dropped, since moduleLoad takes the bundle folder and not the file. The
  // call is made for its reason, which tells a folder without a module file from a module file
  // that does not load.
  if (moduleFilePath(s->bundle, &why).empty())
    fail(what + ": " + shown(reasonWithoutPath(why, s->bundle)));
  if (!moduleLoad(&v->module, s->bundle))
    fail(what + ": the module file does not load: " + shown(v->module.error));
  if (!moduleStart(&v->module)) {
    // The reason is copied out first because moduleClose works on the same record, so the message
    // does not depend on what closing leaves in it.
    why = v->module.error;
    moduleClose(&v->module);
    fail(what + ": the module does not start: " + shown(why));
  }
}

// A host finds the processor class by its category and asks the processor
// which controller belongs to it; it does not guess the controller from the
// factory's list.
static void sessionFindClasses(const Session *s, Vst3Session *v) {
  if (!findClass(v->module, "Audio Module Class", v->processorCid))
    fail("bundle " + shown(s->bundle) + ": the factory has no \"Audio Module Class\"");
  // This processor exists just to be asked for its controller's class. It is not initialized, and
  // the one an instance plays through is created separately in vst3InstanceCreate.
  void *component = nullptr;
  if (createInstance(v->module, v->processorCid, Steinberg_Vst_IComponent_iid, &component) !=
          kResultOk ||
      !component)
    fail("bundle " + shown(s->bundle) + ": the factory does not create the processor");
  auto *c = static_cast<Component *>(component);
  // The answer is kept in a local so that the reference goes back on both paths, before a refusal
  // is reported.
  const tresult result = c->lpVtbl->getControllerClassId(c, v->controllerCid);
  release(component);
  if (result != kResultOk)
    fail("bundle " + shown(s->bundle) + ": the processor names no controller class");
}

// Needs the controllerCid that sessionFindClasses filled in.
static void sessionCreateController(const Session *s, Vst3Session *v) {
  void *controller = nullptr;
  if (createInstance(v->module, v->controllerCid, Steinberg_Vst_IEditController_iid, &controller) !=
          kResultOk ||
      !controller)
    fail("bundle " + shown(s->bundle) + ": the factory does not create the edit controller");
  // The session owns the reference from here, before initialize is tried. If initialize refuses,
  // controllerInitialized stays false and ~Vst3Session releases the controller without calling
  // terminate on it.
  v->controller = static_cast<EditController *>(controller);
  if (v->controller->lpVtbl->initialize(v->controller, &v->context.unknown) != kResultOk)
    fail("bundle " + shown(s->bundle) + ": the edit controller does not initialize");
  v->controllerInitialized = true;
}

// The description hosts list: the processor class's name, vendor (the
// factory's when the class names none) and version.
static void sessionDescribe(Session *s, const Vst3Session &v) {
  PluginFactory *f = v.module.factory;
  PFactoryInfo factory{};
  f->lpVtbl->getFactoryInfo(f, &factory);
  // The vendor is a fixed-size field, so strnlen stops at its end even when no terminating zero
  // was written.
  s->description.vendor = std::string(factory.vendor, strnlen(factory.vendor, sizeof factory.vendor));
  const int32 count = f->lpVtbl->countClasses(f);
  for (int32 i = 0; i < count; ++i) {
    PClassInfoW w{};
    // The class is matched by its 16 identifier bytes, not by its place in the factory. With no
    // match, the name and version stay as they were and the vendor stays the factory's.
    if (f->lpVtbl->getClassInfoUnicode(f, i, &w) != kResultOk ||
        std::memcmp(w.cid, v.processorCid, sizeof(TUID)) != 0)
      continue;
    s->description.name = utf8FromUtf16(w.name, 64);
    s->description.version = utf8FromUtf16(w.version, 64);
    if (w.vendor[0] != 0) s->description.vendor = utf8FromUtf16(w.vendor, 64);
  }
}

// A parameter's kind, which VST 3 does not state: stepped with a step
// count, else exponential when the middle of the range maps to the
// geometric mean of its ends, else linear.
static ParameterKind kindOf(const ParameterInfo &info, double min, double mid, double max) {
  // The step count is tested first, so a stepped parameter stays stepped whatever curve its values
  // follow.
  if (info.stepCount > 0) return ParameterKind::stepped;
  // For 20 to 20000 the geometric mean is sqrt(400000), about 632.46, while a linear range has its
  // middle at 10010. The tolerance scales with the maximum, here 0.00002. A minimum of zero or
  // below has no usable geometric mean and falls through to linear.
  if (min > 0.0 && std::fabs(mid - std::sqrt(min * max)) <= 1e-9 * max)
    return ParameterKind::exponential;
  return ParameterKind::linear;
}

// Fills session.parameters and infos side by side. An index the controller gives no information
// for is left out of both, so the rows agree with each other but may differ from the controller's
// own indices; later calls therefore go by id.
static void sessionListParameters(Session *s, Vst3Session *v) {
  EditController *c = v->controller;
  const int32 count = c->lpVtbl->getParameterCount(c);
  for (int32 i = 0; i < count; ++i) {
    ParameterInfo info{};
    if (c->lpVtbl->getParameterInfo(c, i, &info) != kResultOk) continue;
    Parameter p{};
    p.id = info.id;
    p.title = utf8FromUtf16(info.title, 128);
    p.shortTitle = utf8FromUtf16(info.shortTitle, 128);
    p.units = utf8FromUtf16(info.units, 128);
    // ParameterInfo carries no plain range, so the ends and the default are found by converting
    // the normalized values 0, 1 and the default through the controller.
    p.min = c->lpVtbl->normalizedParamToPlain(c, info.id, 0.0);
    p.max = c->lpVtbl->normalizedParamToPlain(c, info.id, 1.0);
    p.def = c->lpVtbl->normalizedParamToPlain(c, info.id, info.defaultNormalizedValue);
    p.kind = kindOf(info, p.min, c->lpVtbl->normalizedParamToPlain(c, info.id, 0.5), p.max);
    p.steps = info.stepCount;
    p.defaultNormalized = info.defaultNormalizedValue;
    p.settable = (info.flags & kIsReadOnly) == 0;
    s->parameters.push_back(p);
    v->infos.push_back(info);
  }
}

// The order matters: the controller's code lives in the module, so terminate and release must come
// before the module is unloaded. A null controller means that opening stopped before one was
// created, and the module is still closed.
Vst3Session::~Vst3Session() {
  if (controller) {
    if (controllerInitialized) controller->lpVtbl->terminate(controller);
    release(controller);
  }
  moduleClose(&module);
}

// Accepts whatever path it is given; a path that is not a usable bundle is reported by sessionLoad
// when it is opened.
static bool vst3Claims(const std::string &) { return true; }

// Each step uses what an earlier one stored: the started module gives the class identifiers, these
// give the controller, and the controller gives the parameters. The adapter is attached first, so
// the session holds the record while it is still being filled.
static void vst3Open(Session *s) {
  auto v = std::make_shared<Vst3Session>();
  s->adapter = v;
  sessionLoad(s, v.get());
  sessionFindClasses(s, v.get());
  sessionCreateController(s, v.get());
  sessionDescribe(s, *v);
  sessionListParameters(s, v.get());
}

const ParameterInfo &vst3InfoOf(const Session &session, const Parameter &parameter) {
  // The parameter must belong to this session, because finding its id is what ends the loop. The
  // row found is valid in infos too, as sessionListParameters adds to both lists together.
  size_t row = 0;
  while (session.parameters[row].id != parameter.id) ++row;
  return vst3Of(session).infos[row];
}

std::string vst3ResultName(tresult r) {
  // kResultTrue has the same value as kResultOk, so it is reported under that name.
  if (r == kResultOk) return "kResultOk";
  if (r == kResultFalse) return "kResultFalse";
  if (r == kInvalidArgument) return "kInvalidArgument";
  if (r == kNotImplemented) return "kNotImplemented";
  if (r == kInternalError) return "kInternalError";
  if (r == kOutOfMemory) return "kOutOfMemory";
  if (r == kNoInterface) return "kNoInterface";
  // A code outside the list is shown as its decimal number, such as "result 42".
  return "result " + std::to_string(r);
}

// --- values -----------------------------------------------------------------------

// The module's own reading of the text: getParamValueByString.
static bool vst3NormalizedFromText(const Session &session, const Parameter &parameter,
                                   const std::string &number, double *normalized) {
  // getParamValueByString takes a pointer to non-const, zero-terminated UTF-16, hence a local
  // string whose data() can be handed over. The caller may use *normalized when the answer is
  // true.
  std::u16string typed = utf16FromUtf8(number);
  EditController *c = vst3Of(session).controller;
  return c->lpVtbl->getParamValueByString(c, parameter.id, typed.data(), normalized) == kResultOk;
}

static std::string vst3ValueText(const Session &session, const Parameter &parameter,
                                 double normalized) {
  String128 text{};
  EditController *c = vst3Of(session).controller;
  // When the controller has no text for the value, the bare normalized number is shown without
  // units, since the units belong to the plain value.
  if (c->lpVtbl->getParamStringByValue(c, parameter.id, normalized, text) != kResultOk)
    return formatDouble(normalized);
  // From here to the end of the function this local hides the function shown() used elsewhere in
  // this file.
  std::string shown = utf8FromUtf16(text, 128);
  if (!parameter.units.empty()) shown += " " + parameter.units;
  return shown;
}

static double vst3PlainFromNormalized(const Session &session, const Parameter &parameter,
                                      double normalized) {
  EditController *c = vst3Of(session).controller;
  return c->lpVtbl->normalizedParamToPlain(c, parameter.id, normalized);
}

void vst3SyncController(const Session &session, const Processor &proc) {
  MemoryStream state;
  // A processor that does not give its state leaves the controller as it was.
  if (proc.component->lpVtbl->getState(proc.component, &state.stream) != kResultOk) return;
  // Writing left the position at the end of the state; without the rewind the controller would
  // start reading there and find nothing.
  state.position = 0;
  EditController *c = vst3Of(session).controller;
  c->lpVtbl->setComponentState(c, &state.stream);
}

// Tells the controller alone. A processor gets its values through the changes passed to
// vst3InstanceProcess.
static void vst3ControllerSet(const Session &session, const Parameter &parameter,
                              double normalized) {
  EditController *c = vst3Of(session).controller;
  c->lpVtbl->setParamNormalized(c, parameter.id, normalized);
}

// --- processors -------------------------------------------------------------------

static std::shared_ptr<void> vst3InstanceCreate(const Session &session, double sampleRate,
                                                int32 maxBlockSize) {
  const Vst3Session &v = vst3Of(session);
  auto instance = std::make_shared<Vst3Instance>();
  if (!processorCreate(v.module, &instance->proc))
    fail("bundle " + shown(session.bundle) + ": the factory does not create the processor");
  // One context serves every object of the session.
  if (!processorSetUp(instance->proc, &v.context.unknown, sampleRate, maxBlockSize)) {
    // Released here without a tear-down, which is meant for a processor that has completed its
    // set-up.
    processorRelease(&instance->proc);
    fail("bundle " + shown(session.bundle) + ": the processor refuses a mono set-up at " +
         formatDouble(sampleRate) + " Hz");
  }
  // Makes one queue per parameter with room for 8 points; a ninth point in one block makes that
  // queue grow. The ids set here are provisional, since queueChanges writes them anew for each
  // block.
  for (const Parameter &p : session.parameters) {
    ParamValueQueue &q = instance->queued.queues.emplace_back();
    q.id = p.id;
    q.points.reserve(8);
  }
  // The conversion to shared_ptr<void> keeps the deleter made for Vst3Instance, so its destructor
  // still runs when the last owner lets go.
  return instance;
}

Vst3Instance::~Vst3Instance() {
  // No component means that there is nothing to tear down or release, as when creation failed.
  if (!proc.component) return;
  processorTearDown(proc);
  processorRelease(&proc);
}

// The block's changes copied into the instance's own queues; a queue grows
// only when a block brings more parameters or points than it had room for.
static void queueChanges(const BlockChanges &changes, ParameterChanges *queued) {
  // Queues are filled by position, not by parameter. If one block changes ids 7 and 3 and the next
  // just 3, queue 0 goes from 7 to 3, while queue 1 keeps its old points beyond the new count.
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i == queued->queues.size()) queued->queues.emplace_back();
    ParamValueQueue &q = queued->queues[i];
    q.id = changes[i].id;
    // clear() keeps the capacity, which is what lets later blocks reuse the memory.
    q.points.clear();
    for (const ChangePoint &p : changes[i].points) q.points.push_back({p.offset, p.normalized});
  }
  // The count, not the number of queues, tells the module how many to read; the deque itself does
  // not shrink.
  queued->count = (int32)changes.size();
}

// The module must be given the address of `changes` inside the caller's own record, which has to
// outlive the process call.
ParameterChanges vst3Changes(const BlockChanges &changes) {
  ParameterChanges queued;
  queueChanges(changes, &queued);
  return queued;
}

static std::string vst3InstanceProcess(Instance &instance, float *in, float *out, int32 n,
                                       const BlockChanges *changes) {
  Vst3Instance &v = vst3Of(instance);
  if (changes) queueChanges(*changes, &v.queued);
  // Null changes reach the processor as a null pointer, whereas an empty list arrives as a changes
  // object with a count of 0.
  const tresult r = processMono(v.proc.audio, in, out, n, changes ? &v.queued.changes : nullptr);
  // An empty string stands for success; otherwise the caller gets the result's name.
  return r == kResultOk ? std::string() : vst3ResultName(r);
}

// --- the table --------------------------------------------------------------------

extern const FormatChecks vst3Checks;

// C++20 requires designated initializers in the order the members are declared, so a new entry
// must go in at the place PluginFormat gives it.
const PluginFormat vst3Format = {
    .name = "VST 3",
    .bundleNoun = "a VST 3 bundle",
    .through = nullptr,
    .presetsAt = nullptr,
    .scannedThrough = nullptr,
    .claims = vst3Claims,
    .open = vst3Open,
    .normalizedFromText = vst3NormalizedFromText,
    .valueText = vst3ValueText,
    .plainFromNormalized = vst3PlainFromNormalized,
    .typedValueProblem = nullptr,
    .instanceCreate = vst3InstanceCreate,
    .instanceProcess = vst3InstanceProcess,
    .controllerFollow = vst3ControllerFollow,
    .controllerSet = vst3ControllerSet,
    .presetLoad = vst3PresetLoad,
    .presetApply = vst3PresetApply,
    .presetLabels = vst3PresetLabels,
    .presetNamed = vst3PresetNamed,
    .presetPlainValues = vst3PresetPlainValues,
    .presetExtension = ".vstpreset",
    .presetSave = vst3PresetSave,
    .presetShow = vst3PresetShow,
    .infoText = vst3InfoText,
    .infoJson = vst3InfoJson,
    .describeBundle = moduleInfoCommand,
    .checks = &vst3Checks,
};

}  // namespace grit::tool
