// broken_module: the real module with one fault put in, so that the tests can
// show `grit-host check` catching it. The fault is chosen at compile time:
//
//   GRIT_BROKEN_ALLOCATES   every process call allocates and frees a block
//   GRIT_BROKEN_LOSES_GATE  getState saves the last value (the gate) as 0
//
// It loads the real module file (GRIT_REAL_MODULE) in its own entry routine,
// hands out the real factory behind a method table of its own whose
// createInstance patches each processor it creates: the processor's interface
// record gets a copy of the real method table with one slot replaced. Nothing
// of the real module is changed but the table pointers of the objects.

#include <dlfcn.h>
#include <stdlib.h>

#include "vst3/vst3_abi.h"

namespace {

template <typename Vtbl>
struct Interface {
  const Vtbl *lpVtbl;
};

void *realLibrary = nullptr;
const IPluginFactory3Vtbl *realFactoryVtbl = nullptr;
IPluginFactory3Vtbl factoryVtbl;
Interface<IPluginFactory3Vtbl> factory = {&factoryVtbl};

const IAudioProcessorVtbl *realAudioVtbl = nullptr;
IAudioProcessorVtbl audioVtbl;
const IComponentVtbl *realComponentVtbl = nullptr;
IComponentVtbl componentVtbl;

#if defined(GRIT_BROKEN_ALLOCATES)
// Where the allocated block goes, so the compiler cannot drop the pair.
void *volatile lastBlock = nullptr;

tresult brokenProcess(void *self, ProcessData *data) {
  lastBlock = malloc(64);
  free(lastBlock);
  return realAudioVtbl->process(self, data);
}
#endif

#if defined(GRIT_BROKEN_LOSES_GATE)
tresult brokenGetState(void *self, IBStream *state) {
  const tresult result = realComponentVtbl->getState(self, state);
  if (result != kResultOk) return result;
  // Back over the last entry, and zeros in its place.
  int64 at = 0;
  float zero = 0.0f;
  int32 written = 0;
  state->lpVtbl->seek(state, -4, kIBSeekCur, &at);
  state->lpVtbl->write(state, &zero, 4, &written);
  return result;
}
#endif

// The processor's records get tables that differ from the real ones in the
// broken slot only. The controller has neither interface and stays as it is.
void patchProcessor(void *object) {
  auto *unknown = static_cast<FUnknown *>(object);
  void *audio = nullptr;
  void *component = nullptr;
  if (unknown->lpVtbl->queryInterface(object, Steinberg_Vst_IAudioProcessor_iid, &audio) !=
      kResultOk)
    return;
  unknown->lpVtbl->queryInterface(object, Steinberg_Vst_IComponent_iid, &component);
  auto *a = static_cast<Interface<IAudioProcessorVtbl> *>(audio);
  auto *c = static_cast<Interface<IComponentVtbl> *>(component);
  if (!realAudioVtbl) {
    realAudioVtbl = a->lpVtbl;
    audioVtbl = *realAudioVtbl;
    realComponentVtbl = c->lpVtbl;
    componentVtbl = *realComponentVtbl;
#if defined(GRIT_BROKEN_ALLOCATES)
    audioVtbl.process = brokenProcess;
#elif defined(GRIT_BROKEN_LOSES_GATE)
    componentVtbl.getState = brokenGetState;
#endif
  }
  a->lpVtbl = &audioVtbl;
  c->lpVtbl = &componentVtbl;
  a->lpVtbl->release(audio);
  c->lpVtbl->release(component);
}

tresult brokenCreateInstance(void *self, FIDString cid, FIDString iid, void **obj) {
  const tresult result = realFactoryVtbl->createInstance(self, cid, iid, obj);
  if (result == kResultOk && obj && *obj) patchProcessor(*obj);
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool ModuleEntry(void *) {
  realLibrary = dlopen(GRIT_REAL_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!realLibrary) return false;
  auto entry = (ModuleEntryProc)dlsym(realLibrary, "ModuleEntry");
  auto getFactory = (GetFactoryProc)dlsym(realLibrary, "GetPluginFactory");
  if (!entry || !getFactory || !entry(realLibrary)) return false;
  FUnknown *real = getFactory();
  realFactoryVtbl = reinterpret_cast<Interface<IPluginFactory3Vtbl> *>(real)->lpVtbl;
  factoryVtbl = *realFactoryVtbl;
  factoryVtbl.createInstance = brokenCreateInstance;
  return true;
}

extern "C" __attribute__((visibility("default"))) bool ModuleExit(void) {
  auto exit = (ModuleExitProc)dlsym(realLibrary, "ModuleExit");
  const bool done = exit && exit();
  dlclose(realLibrary);
  realLibrary = nullptr;
  return done;
}

// The real factory's functions answer through `self` (queryInterface hands
// it back), so our record stands in for theirs.
extern "C" __attribute__((visibility("default"))) FUnknown *GetPluginFactory(void) {
  return realFactoryVtbl ? reinterpret_cast<FUnknown *>(&factory) : nullptr;
}
