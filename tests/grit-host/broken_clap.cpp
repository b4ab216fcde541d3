// SPDX-License-Identifier: MIT
// The CLAP plug-in with one fault, for the checks that must catch it: the
// real unit compiled in, its entry renamed, and an entry of this file's own
// whose factory hands out instances with one method replaced. One of:
//   GRIT_BROKEN_CLAP_ALLOCATES        process takes and gives back heap memory
//   GRIT_BROKEN_CLAP_CRASHES          state load crashes on a stream that gives
//                                     fewer bytes than asked
//   GRIT_BROKEN_CLAP_IGNORES_TIMES    process applies every event at frame 0
// and one without a fault that holds its host to CLAP's threads:
//   GRIT_BROKEN_CLAP_ASKS_THREADS     asks for clap.thread-check at init; activate
//                                     answers false off the main thread, process
//                                     CLAP_PROCESS_ERROR off the audio thread
// Test code: never part of what ships.

#include <signal.h>

#define clap_entry grit_unbroken_clap_entry
#include "clap/clap_plugin.cpp"
#undef clap_entry

#if defined(GRIT_BROKEN_CLAP_ALLOCATES)

static clap_process_status brokenProcess(const clap_plugin *plugin, const clap_process *process) {
  void *volatile memory = malloc(64);
  free(memory);
  return clapPluginProcess(plugin, process);
}

#elif defined(GRIT_BROKEN_CLAP_IGNORES_TIMES)

// The host's events, each handed on as a copy at frame 0.
struct brokenEvents {
  clap_input_events list;
  const clap_input_events *host;
  clap_event_param_value copy;
};

static uint32_t brokenEventsSize(const clap_input_events *list) {
  const brokenEvents *e = (const brokenEvents *)list->ctx;
  return e->host->size(e->host);
}

static const clap_event_header *brokenEventsGet(const clap_input_events *list, uint32_t index) {
  brokenEvents *e = (brokenEvents *)list->ctx;
  const clap_event_header *event = e->host->get(e->host, index);
  if (!event) return nullptr;
  size_t size = event->size < sizeof e->copy ? event->size : sizeof e->copy;
  memcpy(&e->copy, event, size);
  e->copy.header.time = 0;
  return &e->copy.header;
}

static clap_process_status brokenProcess(const clap_plugin *plugin, const clap_process *process) {
  brokenEvents events;
  events.list = {&events, brokenEventsSize, brokenEventsGet};
  events.host = process->in_events;
  clap_process moved = *process;
  moved.in_events = &events.list;
  return clapPluginProcess(plugin, &moved);
}

#elif defined(GRIT_BROKEN_CLAP_ASKS_THREADS)

struct threadCheck {
  bool (*isMainThread)(const clap_host *host);
  bool (*isAudioThread)(const clap_host *host);
};

// The host's answer, asked for once per instance at init; null when it
// offers none (then every call is taken as it comes).
static const threadCheck *threadsOf(const clapPlugin *p) {
  return (const threadCheck *)p->host->get_extension(p->host, "clap.thread-check");
}

static const threadCheck *askedThreads;

static bool askingInit(const clap_plugin *plugin) {
  askedThreads = threadsOf(clapPluginFrom(plugin));
  return askedThreads != nullptr;
}

static bool askingActivate(const clap_plugin *plugin, double rate, uint32_t minFrames,
                           uint32_t maxFrames) {
  const clapPlugin *p = clapPluginFrom(plugin);
  if (!askedThreads->isMainThread(p->host) || askedThreads->isAudioThread(p->host)) return false;
  return clapPluginActivate(plugin, rate, minFrames, maxFrames);
}

static clap_process_status brokenProcess(const clap_plugin *plugin, const clap_process *process) {
  const clapPlugin *p = clapPluginFrom(plugin);
  if (!askedThreads->isAudioThread(p->host)) return CLAP_PROCESS_ERROR;
  return clapPluginProcess(plugin, process);
}

#endif

#if defined(GRIT_BROKEN_CLAP_CRASHES)

struct brokenStream {
  clap_istream stream;
  uint8_t bytes[kStateBytes];
  uint32_t size, at;
};

static int64_t brokenStreamRead(const clap_istream *stream, void *buffer, uint64_t size) {
  brokenStream *s = (brokenStream *)stream->ctx;
  uint64_t n = s->size - s->at < size ? s->size - s->at : size;
  memcpy(buffer, s->bytes + s->at, (size_t)n);
  s->at += (uint32_t)n;
  return (int64_t)n;
}

// Reads as the real load does, but takes a short read for a broken stream.
static bool brokenStateLoad(const clap_plugin *plugin, const clap_istream *stream) {
  brokenStream copy;
  copy.stream = {&copy, brokenStreamRead};
  copy.size = copy.at = 0;
  while (copy.size < kStateBytes) {
    const int64_t read = stream->read(stream, copy.bytes + copy.size, kStateBytes - copy.size);
    if (read > 0 && (uint64_t)read < kStateBytes - copy.size) raise(SIGSEGV);
    if (read <= 0) break;
    copy.size += (uint32_t)read;
  }
  return clapStateLoad(plugin, &copy.stream);
}

static const clap_plugin_state brokenState = {
    .save = clapStateSave,
    .load = brokenStateLoad,
};

static const void *brokenGetExtension(const clap_plugin *plugin, const char *id) {
  if (id && clapSameText(id, CLAP_EXT_STATE)) return &brokenState;
  return clapPluginGetExtension(plugin, id);
}

#endif

// Instances of the real factory with the broken method in place.
static const clap_plugin *brokenCreatePlugin(const clap_plugin_factory *factory,
                                             const clap_host *host, const char *id) {
  const clap_plugin *plugin = clapFactoryCreatePlugin(factory, host, id);
  if (!plugin) return nullptr;
  clapPlugin *p = clapPluginFrom(plugin);
#if defined(GRIT_BROKEN_CLAP_CRASHES)
  p->plugin.get_extension = brokenGetExtension;
#elif defined(GRIT_BROKEN_CLAP_ASKS_THREADS)
  p->plugin.init = askingInit;
  p->plugin.activate = askingActivate;
  p->plugin.process = brokenProcess;
#else
  p->plugin.process = brokenProcess;
#endif
  return plugin;
}

static const clap_plugin_factory brokenFactory = {
    .get_plugin_count = clapFactoryGetPluginCount,
    .get_plugin_descriptor = clapFactoryGetPluginDescriptor,
    .create_plugin = brokenCreatePlugin,
};

static const void *brokenGetFactory(const char *id) {
  return id && clapSameText(id, CLAP_PLUGIN_FACTORY_ID) ? &brokenFactory : nullptr;
}

extern "C" GRIT_CLAP_EXPORT const clap_plugin_entry clap_entry = {
    .clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
    .init = clapEntryInit,
    .deinit = clapEntryDeinit,
    .get_factory = brokenGetFactory,
};
