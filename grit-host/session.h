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
#ifndef GRIT_HOST_SESSION_H
#define GRIT_HOST_SESSION_H

#include <string>
#include <vector>

#include "host/host.h"

namespace grit::tool {

struct Parameter {
  ParameterInfo info;  // as getParameterInfo gave it
  std::string title;
  std::string shortTitle;
  std::string units;
};

struct Session {
  explicit Session(const std::string &bundlePath);  // throws ToolError
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  std::string bundle;
  host::Module module;
  // Handed to every initialize. It counts the calls it gets, so even a const
  // session lends it out as a plain pointer.
  mutable host::HostContext context;
  host::EditController *controller = nullptr;
  TUID processorCid{};
  TUID controllerCid{};
  std::vector<Parameter> parameters;
};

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

// The module's text for a normalised value, with the unit after it.
std::string sessionValueText(const Session &session, const Parameter &parameter, double normalized);

// The state of a processor handed to the controller, as a host does after
// creating both: getState into a stream, setComponentState from it.
void sessionSyncController(const Session &session, const host::Processor &proc);

// One processor, created, initialised and activated for processing at this
// rate and block size; torn down and released at the end of its life.
struct Instance {
  Instance(const Session &session, double sampleRate, int32 maxBlockSize);  // throws ToolError
  ~Instance();
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  host::Processor proc;
};

}  // namespace grit::tool

#endif  // GRIT_HOST_SESSION_H
