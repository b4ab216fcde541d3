// SPDX-License-Identifier: MIT
// A small CLAP host for the tests, the benchmark and the release checks: it
// opens the built plug-in the way a CLAP host does (the library, clap_entry,
// init, the factory), makes instances, and hands them blocks, event lists and
// streams of its own.
//
//   ClapModule module;
//   clapModuleOpen(&module, clapTestFile());       // file or macOS bundle
//   ClapInstance plugin(module);                   // created and initialised
//   plugin.activate(48000.0, 1, 4096);
//   ClapEvents events;
//   events.param(kBitDepthId, 100, 8.0);           // 8 bits from frame 100
//   plugin.process(in, out, n, &events);
//
// The file is GRIT_CLAP_FILE of this build, or the one GRIT_TEST_CLAP names
// at run time: the macOS bundle, whose Contents/MacOS binary the Mach-O
// loader maps (tools/test-macos.sh). Test code: never part of the plug-in.
#ifndef GRIT_TESTS_CLAP_CLAP_TEST_HOST_H
#define GRIT_TESTS_CLAP_CLAP_TEST_HOST_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

#include "clap/clap_abi.h"
#if defined(__linux__)
#include "macho/macho_loader.h"
#endif

namespace grit::claptest {

// The plug-in this run tests.
inline std::string clapTestFile() {
  const char *given = std::getenv("GRIT_TEST_CLAP");
  if (given && *given) return given;
#if defined(GRIT_CLAP_FILE)
  return GRIT_CLAP_FILE;
#else
  return "";
#endif
}

struct ClapModule {
  std::string path;  // what was opened: the file, or the macOS bundle
  void *library = nullptr;
#if defined(__linux__)
  grit::macho::MachoImage *image = nullptr;
#endif
  const clap_plugin_entry *entry = nullptr;
  const clap_plugin_factory *factory = nullptr;
  bool initialised = false;
  std::string error;  // why opening failed
};

inline bool clapIsDirectory(const std::string &path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Maps the plug-in and finds clap_entry, without calling it.
inline bool clapModuleLoad(ClapModule *module, const std::string &path) {
  module->path = path;
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) {
    module->error = "LoadLibrary failed on " + path;
    return false;
  }
  module->library = (void *)library;
  module->entry = (const clap_plugin_entry *)(void *)GetProcAddress(library, "clap_entry");
#else
  if (clapIsDirectory(path)) {
#if defined(__linux__)
    // A macOS bundle: its binary is Contents/MacOS/<the bundle's name>.
    std::string name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.rfind(".clap"));
    const std::string binary = path + "/Contents/MacOS/" + name;
    module->image = grit::macho::machoOpen(binary, &module->error);
    if (!module->image) return false;
    module->entry = (const clap_plugin_entry *)grit::macho::machoSymbol(module->image, "clap_entry");
#else
    module->error = path + " is a folder";
    return false;
#endif
  } else {
    module->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->library) {
      const char *why = dlerror();
      module->error = why ? why : "dlopen failed";
      return false;
    }
    module->entry = (const clap_plugin_entry *)dlsym(module->library, "clap_entry");
  }
#endif
  if (!module->entry) module->error = "no clap_entry in " + path;
  return module->entry != nullptr;
}

inline void clapModuleClose(ClapModule *module) {
  if (module->initialised) module->entry->deinit();
  module->initialised = false;
  module->factory = nullptr;
  module->entry = nullptr;
#if defined(_WIN32)
  if (module->library) FreeLibrary((HMODULE)module->library);
#else
  if (module->library) dlclose(module->library);
#endif
#if defined(__linux__)
  grit::macho::machoClose(module->image);
  module->image = nullptr;
#endif
  module->library = nullptr;
}

// What a host does: load, check the version, init with the path, the factory.
inline bool clapModuleOpen(ClapModule *module, const std::string &path = clapTestFile()) {
  if (!clapModuleLoad(module, path)) return false;
  if (module->entry->clap_version.major < 1) {
    module->error = "clap_entry's version is not 1.x";
  } else if (!module->entry->init(path.c_str())) {
    module->error = "clap_entry.init answered false";
  } else {
    module->initialised = true;
    module->factory =
        (const clap_plugin_factory *)module->entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
    if (module->factory) return true;
    module->error = "no plug-in factory";
  }
  clapModuleClose(module);
  return false;
}

// ---------------------------------------------------------------------------
// The host record
// ---------------------------------------------------------------------------

// A host that offers no extension and counts the requests made of it.
struct ClapTestHost {
  clap_host host;
  int32_t requests = 0;
  ClapTestHost() {
    host = clap_host{
        .clap_version = {1, 2, 10},
        .host_data = this,
        .name = "grit tests",
        .vendor = "Kestwick",
        .url = "",
        .version = "1",
        .get_extension = [](const clap_host *, const char *) -> const void * { return nullptr; },
        .request_restart = [](const clap_host *h) { ((ClapTestHost *)h->host_data)->requests++; },
        .request_process = [](const clap_host *h) { ((ClapTestHost *)h->host_data)->requests++; },
        .request_callback = [](const clap_host *h) { ((ClapTestHost *)h->host_data)->requests++; },
    };
  }
  ClapTestHost(const ClapTestHost &) = delete;
  ClapTestHost &operator=(const ClapTestHost &) = delete;
};

// ---------------------------------------------------------------------------
// Event lists
// ---------------------------------------------------------------------------

// An input list of events of any kind, each copied in whole; they are handed
// out in the order added (a test that wants them unsorted adds them so).
class ClapEvents {
 public:
  ClapEvents() {
    list_.ctx = this;
    list_.size = [](const clap_input_events *l) {
      return (uint32_t)((const ClapEvents *)l->ctx)->offsets_.size();
    };
    list_.get = [](const clap_input_events *l, uint32_t i) -> const clap_event_header * {
      const ClapEvents *self = (const ClapEvents *)l->ctx;
      if (i >= self->offsets_.size()) return nullptr;
      return (const clap_event_header *)(self->bytes_.data() + self->offsets_[i]);
    };
  }
  ClapEvents(const ClapEvents &) = delete;
  ClapEvents &operator=(const ClapEvents &) = delete;

  // A parameter value event of the core space.
  void param(clap_id id, uint32_t time, double value, uint16_t type = CLAP_EVENT_PARAM_VALUE,
             uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
    clap_event_param_value e{};
    e.header = {sizeof e, time, space, type, 0};
    e.param_id = id;
    e.cookie = nullptr;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    raw(&e.header, sizeof e);
  }
  // Any record of `size` bytes from `header` on; header->size is left as given.
  void raw(const clap_event_header *header, size_t size) {
    // Events are kept 8-byte aligned, as a host's list keeps them.
    const size_t at = (bytes_.size() + 7) & ~(size_t)7;
    bytes_.resize(at + size);
    std::memcpy(bytes_.data() + at, header, size);
    offsets_.push_back(at);
  }
  void clear() {
    bytes_.clear();
    offsets_.clear();
  }
  const clap_input_events *list() const { return &list_; }

 private:
  clap_input_events list_{};
  std::vector<size_t> offsets_;
  // 8-byte aligned storage that grows as bytes are added.
  struct AlignedBytes {
    std::vector<uint64_t> words;
    size_t count = 0;
    size_t size() const { return count; }
    void clear() {
      words.clear();
      count = 0;
    }
    void resize(size_t n) {
      words.resize((n + 7) / 8);
      count = n;
    }
    uint8_t *data() { return (uint8_t *)words.data(); }
    const uint8_t *data() const { return (const uint8_t *)words.data(); }
  } bytes_;
};

// An output list that takes nothing (the plug-in sends no events).
struct ClapNoOutput {
  clap_output_events list{nullptr, [](const clap_output_events *, const clap_event_header *) {
                            return false;
                          }};
};

// ---------------------------------------------------------------------------
// Streams that move at most `chunk` bytes a call
// ---------------------------------------------------------------------------

struct ClapInStream {
  clap_istream stream;
  std::vector<uint8_t> bytes;
  size_t at = 0;
  uint64_t chunk = UINT64_MAX;  // most bytes one read gives
  int64_t failAt = -1;          // the read call numbered so (from 0) returns -1
  int32_t calls = 0;
  explicit ClapInStream(std::vector<uint8_t> b = {}, uint64_t c = UINT64_MAX)
      : bytes(std::move(b)), chunk(c) {
    stream.ctx = this;
    stream.read = [](const clap_istream *s, void *buffer, uint64_t size) -> int64_t {
      ClapInStream *self = (ClapInStream *)s->ctx;
      if (self->calls++ == self->failAt) return -1;
      uint64_t n = size < self->chunk ? size : self->chunk;
      const uint64_t left = self->bytes.size() - self->at;
      if (n > left) n = left;
      if (n > 0) std::memcpy(buffer, self->bytes.data() + self->at, (size_t)n);
      self->at += (size_t)n;
      return (int64_t)n;
    };
  }
  ClapInStream(const ClapInStream &) = delete;
  ClapInStream &operator=(const ClapInStream &) = delete;
};

struct ClapOutStream {
  clap_ostream stream;
  std::vector<uint8_t> bytes;
  uint64_t chunk = UINT64_MAX;  // most bytes one write takes
  int64_t capacity = -1;        // -1: unbounded; else the write that passes it takes 0
  int64_t failAt = -1;          // the write call numbered so returns -1
  int32_t calls = 0;
  explicit ClapOutStream(uint64_t c = UINT64_MAX) : chunk(c) {
    stream.ctx = this;
    stream.write = [](const clap_ostream *s, const void *buffer, uint64_t size) -> int64_t {
      ClapOutStream *self = (ClapOutStream *)s->ctx;
      if (self->calls++ == self->failAt) return -1;
      uint64_t n = size < self->chunk ? size : self->chunk;
      if (self->capacity >= 0) {
        const uint64_t room = (uint64_t)self->capacity - self->bytes.size();
        if (n > room) n = room;
      }
      const uint8_t *b = (const uint8_t *)buffer;
      self->bytes.insert(self->bytes.end(), b, b + n);
      return (int64_t)n;
    };
  }
  ClapOutStream(const ClapOutStream &) = delete;
  ClapOutStream &operator=(const ClapOutStream &) = delete;
};

// ---------------------------------------------------------------------------
// An instance
// ---------------------------------------------------------------------------

// One plug-in, created and initialised with a host of its own; destroyed
// (after deactivating) with the object.
class ClapInstance {
 public:
  explicit ClapInstance(const ClapModule &module) {
    if (!module.factory) return;
    const clap_plugin_descriptor *d = module.factory->get_plugin_descriptor(module.factory, 0);
    if (!d) return;
    plugin_ = module.factory->create_plugin(module.factory, &host_.host, d->id);
    if (plugin_ && !plugin_->init(plugin_)) {
      plugin_->destroy(plugin_);
      plugin_ = nullptr;
    }
    if (!plugin_) return;
    ports = (const clap_plugin_audio_ports *)plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS);
    params = (const clap_plugin_params *)plugin_->get_extension(plugin_, CLAP_EXT_PARAMS);
    state = (const clap_plugin_state *)plugin_->get_extension(plugin_, CLAP_EXT_STATE);
  }
  ClapInstance(const ClapInstance &) = delete;
  ClapInstance &operator=(const ClapInstance &) = delete;
  ~ClapInstance() {
    if (!plugin_) return;
    deactivate();
    plugin_->destroy(plugin_);
  }

  bool ok() const { return plugin_ && ports && params && state; }
  const clap_plugin *plugin() const { return plugin_; }

  bool activate(double rate = 48000.0, uint32_t minFrames = 1, uint32_t maxFrames = 4096) {
    if (active_) deactivate();
    active_ = plugin_->activate(plugin_, rate, minFrames, maxFrames);
    if (active_) plugin_->start_processing(plugin_);
    return active_;
  }
  void deactivate() {
    if (!active_) return;
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    active_ = false;
  }
  void reset() { plugin_->reset(plugin_); }

  // One block of n frames, mono in and out (they may be the same buffer).
  clap_process_status process(const float *in, float *out, uint32_t n,
                              const ClapEvents *events = nullptr) {
    float *inChannels[1] = {const_cast<float *>(in)};
    float *outChannels[1] = {out};
    clap_audio_buffer input{inChannels, nullptr, 1, 0, 0};
    clap_audio_buffer output{outChannels, nullptr, 1, 0, 0};
    ClapEvents none;
    clap_process p{};
    p.steady_time = steadyTime_;
    p.frames_count = n;
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = events ? events->list() : none.list();
    p.out_events = &noOutput_.list;
    steadyTime_ += n;
    return plugin_->process(plugin_, &p);
  }
  clap_process_status processRecord(const clap_process *p) { return plugin_->process(plugin_, p); }

  // `in` through the plug-in in blocks of `block` frames (the last shorter).
  std::vector<float> render(const std::vector<float> &in, size_t block = 512) {
    std::vector<float> out(in.size(), 1234.5f);
    for (size_t at = 0; at < in.size(); at += block) {
      const size_t n = block < in.size() - at ? block : in.size() - at;
      process(in.data() + at, out.data() + at, (uint32_t)n);
    }
    return out;
  }

  void flush(const ClapEvents &events) { params->flush(plugin_, events.list(), &noOutput_.list); }

  double value(clap_id id) {
    double v = -12345.0;
    params->get_value(plugin_, id, &v);
    return v;
  }

  // The saved state, read through a stream of `chunk` bytes a call; empty
  // when save answers false.
  std::vector<uint8_t> save(uint64_t chunk = UINT64_MAX) {
    ClapOutStream out(chunk);
    if (!state->save(plugin_, &out.stream)) return {};
    return out.bytes;
  }
  bool load(const std::vector<uint8_t> &bytes, uint64_t chunk = UINT64_MAX) {
    ClapInStream in(bytes, chunk);
    return state->load(plugin_, &in.stream);
  }

  const clap_plugin_audio_ports *ports = nullptr;
  const clap_plugin_params *params = nullptr;
  const clap_plugin_state *state = nullptr;

 private:
  ClapTestHost host_;
  ClapNoOutput noOutput_;
  const clap_plugin *plugin_ = nullptr;
  bool active_ = false;
  int64_t steadyTime_ = 0;
};

}  // namespace grit::claptest

#endif  // GRIT_TESTS_CLAP_CLAP_TEST_HOST_H
