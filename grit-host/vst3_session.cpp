// SPDX-License-Identifier: MIT
// vst3_session: a VST 3 bundle opened the way a DAW opens one: the module
// loaded and started, its processor class found by category, the controller
// the processor names created and initialised, its parameters listed.
#include <sys/stat.h>

#include <cerrno>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/session.h"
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

void vst3SessionOpen(Session *s) {
  sessionLoad(s);
  try {
    sessionFindClasses(s);
    sessionCreateController(s);
    sessionListParameters(s);
  } catch (...) {
    if (s->controller) release(s->controller);
    moduleClose(&s->module);
    throw;
  }
}

}  // namespace grit::tool
