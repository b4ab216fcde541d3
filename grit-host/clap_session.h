// SPDX-License-Identifier: MIT
// clap_session: the CLAP adapter behind session.h. A plug-in file is opened
// the way a CLAP host opens one: the file checked (a regular file of a
// bounded size, on Linux its ELF header and segments as the VST 3 loader
// checks them), the library loaded, clap_entry's version checked, init with
// the file's path, the plug-in factory, its first descriptor; one instance
// created and initialised to answer the parameters and their texts, as a
// host keeps one on its main thread. The declarations are the project's own
// (clap/clap_abi.h).
//
// Values. A CLAP parameter carries one value between its info's min_value
// and max_value, which hosts move linearly (this plug-in's exponential row
// carries 0..1). The session's parameters are those values: min and max from
// the info, stepped for CLAP_PARAM_IS_STEPPED, else linear; the normalised
// currency maps onto them with session.h's mapping by kind, so that nothing
// here knows a parameter by its name. Texts and their readings are the
// plug-in's value_to_text and text_to_value.
//
// Changes within a block go to the plug-in as CLAP_EVENT_PARAM_VALUE events
// at their sample times, in one list sorted by time: the plug-in applies each
// at its frame, so a render through CLAP lands every queued point on its own
// sample (VST 3's module and LV2's ports take a block's values at its start).
//
// Threads. The host record answers clap.thread-check: the main thread is the
// one that created the instance, the audio thread whichever thread is inside
// one of the adapter's audio calls (start_processing, process, reset, flush
// while active). Every call into an instance goes through the helpers below,
// which count a call made on a thread other than the one CLAP names for it.
#ifndef GRIT_HOST_CLAP_SESSION_H
#define GRIT_HOST_CLAP_SESSION_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clap/clap_abi.h"
#include "grit-host/session.h"

namespace grit::tool {

extern const PluginFormat clapFormat;

// The host side of one instance: the clap_host the plug-in holds (its
// address stays put until the instance is destroyed) and what the plug-in
// asked of it. The counts are atomic: the plug-in may ask from any thread.
struct ClapHost {
  ClapHost();
  ClapHost(const ClapHost &) = delete;
  ClapHost &operator=(const ClapHost &) = delete;

  clap_host host{};
  std::thread::id mainThread;  // the thread that made the record
  std::atomic<int32> extensionQueries{0}, threadCheckQueries{0}, threadChecks{0};
  std::atomic<int32> requests{0};  // request_restart, request_process, request_callback
  std::atomic<int32> logs{0};
  // Calls the adapter made on a thread other than the one CLAP names for
  // them; the first one's name.
  std::atomic<int32> misplaced{0};
  std::string firstMisplaced;
};

// [thread-safe] Whether the calling thread is inside one of the adapter's
// audio-thread calls.
bool clapOnAudioThread();

// Marks the calling thread as the audio thread for the scope's life.
struct ClapAudioScope {
  ClapAudioScope();
  ~ClapAudioScope();
  ClapAudioScope(const ClapAudioScope &) = delete;
  ClapAudioScope &operator=(const ClapAudioScope &) = delete;
};

// A [main-thread] call is made on the host's main thread; counted otherwise.
void clapExpectMainThread(ClapHost *host, const char *call);

struct ClapSession {
  ClapSession() = default;
  ~ClapSession();  // the text instance destroyed, deinit, the library unloaded
  ClapSession(const ClapSession &) = delete;
  ClapSession &operator=(const ClapSession &) = delete;

  std::string file;
  void *library = nullptr;
  const clap_plugin_entry *entry = nullptr;
  bool initialised = false;  // entry->init answered true
  const clap_plugin_factory *factory = nullptr;
  const clap_plugin_descriptor *descriptor = nullptr;
  std::string pluginId;
  // The instance that answers parameter infos, values and texts.
  std::unique_ptr<ClapHost> textHost;
  const clap_plugin *textPlugin = nullptr;
  const clap_plugin_params *params = nullptr;
  std::vector<clap_param_info> infos;  // row for row with the session's parameters
};

// One instance, created, initialised and activated at the session's rate and
// block bounds; processing starts with its first block. Deactivated and
// destroyed at the end of its life.
struct ClapInstance {
  ClapInstance() = default;
  ~ClapInstance();
  ClapInstance(const ClapInstance &) = delete;
  ClapInstance &operator=(const ClapInstance &) = delete;

  std::unique_ptr<ClapHost> host;
  const clap_plugin *plugin = nullptr;
  const clap_plugin_params *params = nullptr;
  bool active = false, processing = false;
  int64 steadyTime = 0;
  // A block's events, kept from block to block with room for a few points
  // per parameter, so that processing makes no heap call of the host's own.
  std::vector<clap_event_param_value> events;
  clap_input_events inEvents{};
  clap_output_events outEvents{};
};

const ClapSession &clapOf(const Session &session);
ClapInstance &clapOf(Instance &instance);
const clap_param_info &clapInfoOf(const Session &session, const Parameter &parameter);

// A new instance of the session's plug-in with this host, initialised; null
// (the instance destroyed) when create_plugin or init fails.
const clap_plugin *clapPluginCreate(const Session &session, ClapHost *host);

// [main-thread] An extension of an instance, or null.
const void *clapExtension(const clap_plugin *plugin, const char *id);

// The CLAP value of a parameter for a normalised value, and back.
double clapValueFromNormalized(const Session &session, const Parameter &parameter,
                               double normalized);
double clapNormalizedFromValue(const Session &session, const Parameter &parameter, double value);

// A block's changes as CLAP events in time order (a parameter's points keep
// their order), into `events` without giving back its room.
void clapEventsFrom(const Session &session, const BlockChanges &changes,
                    std::vector<clap_event_param_value> *events);

// An input list over events of the caller's.
struct ClapEventList {
  explicit ClapEventList(const std::vector<clap_event_param_value> *events);
  clap_input_events list{};
};

// [audio-thread] One block of n frames through an active instance, starting
// processing first if it has not started; `in` and `out` may be one buffer.
clap_process_status clapProcess(ClapInstance &instance, float *in, float *out, uint32 n,
                                const clap_input_events *events);

// "CLAP_PROCESS_ERROR", ...
std::string clapStatusName(clap_process_status status);

// `grit-host --bundle X.clap info`: the descriptor, the extensions, the
// ports and the parameter table.
std::string clapInfoText(const Session &session);
std::string clapInfoJson(const Session &session);

// The files a CLAP plug-in needs before it loads: a regular file of a size a
// plug-in has; a ToolError naming it and the reason.
void clapFilePresent(const std::string &file);

}  // namespace grit::tool

#endif  // GRIT_HOST_CLAP_SESSION_H
