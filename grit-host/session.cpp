// SPDX-License-Identifier: MIT
#include "grit-host/session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/text.h"

namespace grit::tool {

using namespace host;

// --- opening a bundle ---------------------------------------------------------

// The loader's reason without the bundle's path, which the message names first.
static std::string reasonWithoutPath(std::string why, const std::string &bundle) {
  const std::string tail = ": " + bundle;
  if (why.size() > tail.size() && why.compare(why.size() - tail.size(), tail.size(), tail) == 0)
    why.erase(why.size() - tail.size());
  return why;
}

// Load and start the module, in two steps so that the message says which failed.
static void sessionLoad(Session *s) {
  const std::string what = "bundle " + shown(s->bundle);
  struct stat st {};
  if (stat(s->bundle.c_str(), &st) != 0)
    fail(what + ": " + (errno == ENOENT ? std::string("no such folder") : pathReason(errno)));
  if (!S_ISDIR(st.st_mode))
    fail(what + ": not a folder (a VST 3 bundle is a folder, NAME.vst3, with the module inside)");
  std::string why;
  if (moduleFilePath(s->bundle, &why).empty())
    fail(what + ": " + shown(reasonWithoutPath(why, s->bundle)));
  if (!moduleLoad(&s->module, s->bundle))
    fail(what + ": the module file does not load: " + shown(s->module.error));
  if (!moduleStart(&s->module)) {
    why = s->module.error;
    moduleClose(&s->module);
    fail(what + ": the module does not start: " + shown(why));
  }
}

// A host finds the processor class by its category and asks the processor
// which controller belongs to it; it does not guess the controller from the
// factory's list.
static void sessionFindClasses(Session *s) {
  if (!findClass(s->module, "Audio Module Class", s->processorCid))
    fail("bundle " + shown(s->bundle) + ": the factory has no \"Audio Module Class\"");
  void *component = nullptr;
  if (createInstance(s->module, s->processorCid, Steinberg_Vst_IComponent_iid, &component) !=
          kResultOk ||
      !component)
    fail("bundle " + shown(s->bundle) + ": the factory does not create the processor");
  auto *c = static_cast<Component *>(component);
  const tresult result = c->lpVtbl->getControllerClassId(c, s->controllerCid);
  release(component);
  if (result != kResultOk)
    fail("bundle " + shown(s->bundle) + ": the processor names no controller class");
}

static void sessionCreateController(Session *s) {
  void *controller = nullptr;
  if (createInstance(s->module, s->controllerCid, Steinberg_Vst_IEditController_iid, &controller) !=
          kResultOk ||
      !controller)
    fail("bundle " + shown(s->bundle) + ": the factory does not create the edit controller");
  s->controller = static_cast<EditController *>(controller);
  if (s->controller->lpVtbl->initialize(s->controller, &s->context.unknown) != kResultOk)
    fail("bundle " + shown(s->bundle) + ": the edit controller does not initialize");
}

static void sessionListParameters(Session *s) {
  EditController *c = s->controller;
  const int32 count = c->lpVtbl->getParameterCount(c);
  for (int32 i = 0; i < count; ++i) {
    Parameter p{};
    if (c->lpVtbl->getParameterInfo(c, i, &p.info) != kResultOk) continue;
    p.title = utf8FromUtf16(p.info.title, 128);
    p.shortTitle = utf8FromUtf16(p.info.shortTitle, 128);
    p.units = utf8FromUtf16(p.info.units, 128);
    s->parameters.push_back(p);
  }
}

Session::Session(const std::string &bundlePath) : bundle(bundlePath) {
  if (bundleIsLv2(bundlePath)) {
    lv2SessionOpen(this);
    return;
  }
  sessionLoad(this);
  try {
    sessionFindClasses(this);
    sessionCreateController(this);
    sessionListParameters(this);
  } catch (...) {
    if (controller) release(controller);
    moduleClose(&module);
    throw;
  }
}

Session::~Session() {
  if (lv2) return;
  controller->lpVtbl->terminate(controller);
  release(controller);
  moduleClose(&module);
}

// --- parameters ---------------------------------------------------------------

const Parameter &sessionFindParameter(const Session &session, const std::string &name,
                                      const std::string &what) {
  const std::string wanted = trim(name);
  for (const Parameter &p : session.parameters)
    if (equalsIgnoringCase(wanted, p.title) || equalsIgnoringCase(wanted, p.shortTitle)) return p;
  std::string known;
  for (const Parameter &p : session.parameters) appendItem(&known, "\"" + p.title + "\"", ", ");
  fail(what + ": unknown parameter " + shown("\"" + wanted + "\"") + " (the plug-in has " + known +
       ")");
}

// The text the module reads: a sign, digits and a fraction. The module itself
// refuses no text (one without digits reads as 0, "+5" and " 5" too), so the
// host checks the form before a typo turns into a silent 0.
// The characters of a value's text a VST 3 module reads: a String128 and
// its terminator.
static constexpr size_t kLongestValueText = 127;

static bool isDecimalNumber(const std::string &text) {
  size_t i = 0, digits = 0;
  if (i < text.size() && text[i] == '-') ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  return digits > 0 && i == text.size();
}

// "25 %" and "25%" for a parameter whose unit is "%": the number alone.
static std::string withoutUnit(const std::string &text, const std::string &units) {
  const std::string t = trim(text);
  if (units.empty() || t.size() <= units.size()) return t;
  if (t.compare(t.size() - units.size(), units.size(), units) != 0) return t;
  return trim(t.substr(0, t.size() - units.size()));
}

std::string sessionNumberFromText(const Parameter &parameter, const std::string &text,
                                  const std::string &what) {
  const std::string number = withoutUnit(text, parameter.units);
  if (!isDecimalNumber(number))
    fail(what + ": " + shown("\"" + trim(text) + "\"") + " does not parse as a value of " +
         parameter.title +
         " (digits with an optional - and decimal point, such as 6 or 0.05)");
  // A VST 3 module reads at most 127 characters of a text (a String128), so
  // a number goes on in its shortest form, which every format reads as
  // typed; one that is longer even so is refused, never read cut short.
  const std::string shortest = shortestDecimal(number);
  if (shortest.size() > kLongestValueText)
    fail(what + ": " + shown("\"" + trim(text) + "\"") + " has " +
         counted((int64_t)shortest.size(), "character", "characters") +
         " without its leading and trailing zeros, more than the " +
         std::to_string(kLongestValueText) + " of a value's text a module reads");
  return shortest;
}

double sessionCheckedNormalized(const Session &session, const Parameter &parameter,
                                const std::string &number, double normalized,
                                const std::string &what) {
  // The mapping does not clamp: a value beyond the range comes back outside
  // 0..1 (or as -inf for a logarithmic parameter given 0).
  if (!(normalized >= 0.0 && normalized <= 1.0))
    fail(what + ": " + shown(number) + " is outside the range of " + parameter.title + ", " +
         sessionValueText(session, parameter, 0.0) + " to " +
         sessionValueText(session, parameter, 1.0));
  // A stepped parameter takes its steps only, as a host's text entry does:
  // the module would round a value between two, and the summary would show
  // one that is not applied.
  const int32 steps = parameter.info.stepCount;
  if (steps > 0) {
    const double step = std::round(normalized * steps);
    if (std::fabs(normalized * steps - step) > 1e-6)
      fail(what + ": " + shown(number) + " lies between two steps of " + parameter.title +
           ", which takes " + counted((uint64_t)steps + 1, "value", "values") + " from " +
           sessionValueText(session, parameter, 0.0) + " to " +
           sessionValueText(session, parameter, 1.0) + " (such as " +
           sessionValueText(session, parameter, std::floor(normalized * steps) / steps) + " or " +
           sessionValueText(session, parameter, std::ceil(normalized * steps) / steps) + ")");
    return step / steps;
  }
  return normalized;
}

double sessionValueFromText(const Session &session, const Parameter &parameter,
                            const std::string &text, const std::string &what) {
  if (session.isLv2()) return lv2ValueFromText(session, parameter, text, what);
  const std::string number = sessionNumberFromText(parameter, text, what);
  std::u16string typed = utf16FromUtf8(number);
  EditController *c = session.controller;
  ParamValue normalized = 0.0;
  if (c->lpVtbl->getParamValueByString(c, parameter.info.id, typed.data(), &normalized) !=
      kResultOk)
    fail(what + ": the module does not read " + shown("\"" + number + "\"") + " as a value of " +
         parameter.title);
  return sessionCheckedNormalized(session, parameter, number, normalized, what);
}

std::string sessionValueText(const Session &session, const Parameter &parameter,
                             double normalized) {
  if (session.isLv2()) return lv2ValueText(session, parameter, normalized);
  String128 text{};
  EditController *c = session.controller;
  if (c->lpVtbl->getParamStringByValue(c, parameter.info.id, normalized, text) != kResultOk)
    return formatDouble(normalized);
  std::string shown = utf8FromUtf16(text, 128);
  if (!parameter.units.empty()) shown += " " + parameter.units;
  return shown;
}

void sessionSyncController(const Session &session, const Processor &proc) {
  if (session.isLv2()) return;
  MemoryStream state;
  if (proc.component->lpVtbl->getState(proc.component, &state.stream) != kResultOk) return;
  state.position = 0;
  session.controller->lpVtbl->setComponentState(session.controller, &state.stream);
}

// --- processors -----------------------------------------------------------------

Instance::Instance(const Session &session, double sampleRate, int32 maxBlockSize) {
  if (session.isLv2()) {
    lv2 = std::make_unique<Lv2Instance>(session, sampleRate);
    return;
  }
  if (!processorCreate(session.module, &proc))
    fail("bundle " + shown(session.bundle) + ": the factory does not create the processor");
  // One context serves every object of the session.
  if (!processorSetUp(proc, &session.context.unknown, sampleRate, maxBlockSize)) {
    processorRelease(&proc);
    fail("bundle " + shown(session.bundle) + ": the processor refuses a mono set-up at " +
         formatDouble(sampleRate) + " Hz");
  }
}

Instance::~Instance() {
  if (lv2) return;
  processorTearDown(proc);
  processorRelease(&proc);
}

tresult Instance::process(float *in, float *out, int32 n, ParameterChanges *changes) {
  if (!lv2) return processMono(proc.audio, in, out, n, changes ? &changes->changes : nullptr);
  lv2->process(in, out, n, changes);
  return kResultOk;
}

}  // namespace grit::tool
