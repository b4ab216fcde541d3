// SPDX-License-Identifier: MIT
// session: one module loaded the way a DAW loads it, its edit controller
// initialised and its parameters listed. Every subcommand starts here.
//
//   Session session(bundlePath);                     // load, entry, factory, controller
//   const Parameter &p = sessionFindParameter(session, "Bit depth", "--set");
//   double normalized = sessionValueFromText(session, p, "6", "--set");
//   Instance left(session, 48000.0, 512);            // one processor, set up
//   host::processMono(left.proc.audio, in, out, 512, &changes.changes);
//
// The controller serves as the host's view of the parameters: it turns what a
// user types into normalised values and normalised values back into texts.
// The processors never see it; the host carries values to both.
//
// A bundle may be an LV2 one instead (bundleIsLv2): then the session holds
// the plug-in as lilv found it (lv2_session.h) and no VST 3 module, its
// parameters are the control input ports, and an Instance runs an LV2
// instance. What render, automation and demo use (the parameters, the texts,
// Instance::process) works alike for both; the rest is one format's.
#ifndef GRIT_HOST_SESSION_H
#define GRIT_HOST_SESSION_H

#include <memory>
#include <string>
#include <vector>

#include "grit-host/lv2_session.h"
#include "host/host.h"

namespace grit::tool {

struct Parameter {
  // As getParameterInfo gave it; for LV2, made from the port: the id is the
  // port index, stepCount max - min on an integer port.
  ParameterInfo info;
  std::string title;
  std::string shortTitle;
  std::string units;
};

struct Session {
  explicit Session(const std::string &bundlePath);  // throws ToolError
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool isLv2() const { return lv2 != nullptr; }

  std::string bundle;
  std::unique_ptr<Lv2Plugin> lv2;  // an LV2 bundle's plug-in; null for VST 3
  host::Module module;
  // Handed to every initialize. It counts the calls it gets, so even a const
  // session lends it out as a plain pointer.
  mutable host::HostContext context;
  host::EditController *controller = nullptr;
  TUID processorCid{};
  TUID controllerCid{};
  std::vector<Parameter> parameters;
};

// Fills a VST 3 session: the module, the controller and its parameters;
// throws ToolError with one line naming the bundle and the reason.
void vst3SessionOpen(Session *session);

// The parameter with this title or short title, in any letter case; `what`
// names where the name came from, for the message when there is none.
const Parameter &sessionFindParameter(const Session &session, const std::string &name,
                                      const std::string &what);

// A value as the user typed it ("6", "25 %", "0.05") turned into the
// parameter's normalised value by the module's getParamValueByString. `what`
// names where the text came from, for the message when it does not parse or
// lies outside the parameter's range.
double sessionValueFromText(const Session &session, const Parameter &parameter,
                            const std::string &text, const std::string &what);

// The two halves of sessionValueFromText that serve both formats: the
// number in a text (without the unit, checked for its form), and a
// normalised value checked against the range and, for a stepped parameter,
// put on its step.
std::string sessionNumberFromText(const Parameter &parameter, const std::string &text,
                                  const std::string &what);
double sessionCheckedNormalized(const Session &session, const Parameter &parameter,
                                const std::string &number, double normalized,
                                const std::string &what);

// The module's text for a normalised value, with the unit after it.
std::string sessionValueText(const Session &session, const Parameter &parameter, double normalized);

// The state of a processor handed to the controller, as a host does after
// creating both: getState into a stream, setComponentState from it.
void sessionSyncController(const Session &session, const host::Processor &proc);

// One processor, created, initialised and activated for processing at this
// rate and block size; torn down and released at the end of its life. For
// an LV2 session, one LV2 instance instead (proc stays empty).
struct Instance {
  Instance(const Session &session, double sampleRate, int32 maxBlockSize);  // throws ToolError
  ~Instance();
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  // One block of n frames with these queued changes (null for none); what
  // process answered (an LV2 run answers nothing: kResultOk).
  tresult process(float *in, float *out, int32 n, host::ParameterChanges *changes);

  host::Processor proc;
  std::unique_ptr<Lv2Instance> lv2;
};

}  // namespace grit::tool

#endif  // GRIT_HOST_SESSION_H
