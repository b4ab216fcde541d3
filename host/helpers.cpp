// SPDX-License-Identifier: MIT
// The calls a host makes on the module's objects, in the order it makes them.

#include <cstring>

#include "host/host.h"

namespace grit::host {

// Carries one audio processor through its life with a host: find its class by category, create it,
// set it up, run blocks, stop it and give its references back. Each call goes through the object's
// own method table and passes the object itself as first argument. Nothing is remembered between
// calls; the state sits in the Module and Processor records the caller passes in. The order is
// processorCreate, processorSetUp, the process calls, processorTearDown, then processorRelease,
// and the module's factory must be there before the first of them.
tresult queryInterface(void *iface, const TUID iid, void **obj) {
  auto *unknown = static_cast<FUnknown *>(iface);
  return unknown->lpVtbl->queryInterface(unknown, iid, obj);
}
uint32 addRef(void *iface) {
  auto *unknown = static_cast<FUnknown *>(iface);
  return unknown->lpVtbl->addRef(unknown);
}
uint32 release(void *iface) {
  auto *unknown = static_cast<FUnknown *>(iface);
  return unknown->lpVtbl->release(unknown);
}

// --- creating objects -------------------------------------------------------------

bool findClass(const Module &module, const char *category, TUID cid) {
  PluginFactory *f = module.factory;
  const int32 count = f->lpVtbl->countClasses(f);
  for (int32 i = 0; i < count; ++i) {
    PClassInfo info{};
    // A class whose information cannot be read is passed over, so one bad index does not end the
    // scan.
    if (f->lpVtbl->getClassInfo(f, i, &info) != kResultOk) continue;
    // The field size bounds the comparison because a category may fill its array with no
    // terminator; a mere prefix still does not match.
    if (std::strncmp(info.category, category, sizeof info.category) != 0) continue;
    // Written only on a match: after false the caller's identifier holds what it held before.
    std::memcpy(cid, info.cid, sizeof(TUID));
    return true;
  }
  return false;
}

tresult createInstance(const Module &module, const TUID cid, const TUID iid, void **obj) {
  PluginFactory *f = module.factory;
  return f->lpVtbl->createInstance(f, cid, iid, obj);
}

bool processorCreate(const Module &module, Processor *proc) {
  *proc = Processor{};
  TUID cid;
  if (!findClass(module, "Audio Module Class", cid)) return false;
  void *component = nullptr;
  if (createInstance(module, cid, Steinberg_Vst_IComponent_iid, &component) != kResultOk)
    return false;
  void *audio = nullptr;
  // The query adds a second reference to the one createInstance gave. If it fails, the first is
  // given back here and *proc stays empty.
  if (queryInterface(component, Steinberg_Vst_IAudioProcessor_iid, &audio) != kResultOk) {
    release(component);
    return false;
  }
  proc->component = static_cast<Component *>(component);
  proc->audio = static_cast<AudioProcessor *>(audio);
  return true;
}

// Each pointer carries its own reference, so both are released. Null pointers are skipped and the
// record is cleared, so calling this after a failed create, or twice, does no harm.
void processorRelease(Processor *proc) {
  if (proc->audio) release(proc->audio);
  if (proc->component) release(proc->component);
  *proc = Processor{};
}

EditController *controllerCreate(const Module &module) {
  TUID cid;
  if (!findClass(module, "Component Controller Class", cid)) return nullptr;
  void *controller = nullptr;
  if (createInstance(module, cid, Steinberg_Vst_IEditController_iid, &controller) != kResultOk)
    return nullptr;
  return static_cast<EditController *>(controller);
}

// --- set-up and processing ----------------------------------------------------------

bool processorSetUp(const Processor &proc, FUnknown *context, double sampleRate,
                    int32 maxSamplesPerBlock) {
  Component *c = proc.component;
  AudioProcessor *a = proc.audio;
  // initialize comes first, as the other calls need an initialized component. An early return
  // undoes none of the steps before it.
  if (c->lpVtbl->initialize(c, context) != kResultOk) return false;
  SpeakerArrangement in = kSpeakerM, out = kSpeakerM;
  if (a->lpVtbl->setBusArrangements(a, &in, 1, &out, 1) != kResultOk) return false;
  if (c->lpVtbl->activateBus(c, kAudio, kInput, 0, 1) != kResultOk) return false;
  if (c->lpVtbl->activateBus(c, kAudio, kOutput, 0, 1) != kResultOk) return false;
  ProcessSetup setup{kRealtime, kSample32, maxSamplesPerBlock, sampleRate};
  // Rate and block size must be settled while the component is still inactive, hence before
  // setActive.
  if (a->lpVtbl->setupProcessing(a, &setup) != kResultOk) return false;
  if (c->lpVtbl->setActive(c, 1) != kResultOk) return false;
  // Hosts go on whatever setProcessing answers; kNotImplemented is allowed.
  a->lpVtbl->setProcessing(a, 1);
  return true;
}

void processorTearDown(const Processor &proc) {
  // The set-up steps in reverse; the answers are ignored, but both pointers must be non-null.
  proc.audio->lpVtbl->setProcessing(proc.audio, 0);
  proc.component->lpVtbl->setActive(proc.component, 0);
  proc.component->lpVtbl->terminate(proc.component);
}

AudioBusBuffers audioBus(float **channels, int32 numChannels) {
  AudioBusBuffers bus{};
  bus.numChannels = numChannels;
  bus.channelBuffers32 = channels;
  return bus;
}

ProcessData processDataFor(int32 numSamples, AudioBusBuffers *inputs, int32 numInputs,
                           AudioBusBuffers *outputs, int32 numOutputs,
                           IParameterChanges *changes) {
  // Zeroing the record first is what leaves the event lists, the output changes and the context
  // null.
  ProcessData data{};
  data.processMode = kRealtime;
  data.symbolicSampleSize = kSample32;
  data.numSamples = numSamples;
  data.numInputs = numInputs;
  data.numOutputs = numOutputs;
  data.inputs = inputs;
  data.outputs = outputs;
  data.inputParameterChanges = changes;
  return data;
}

tresult processBlock(AudioProcessor *audio, float **inputs, int32 numInputChannels,
                     float **outputs, int32 numOutputChannels, int32 numSamples,
                     IParameterChanges *changes) {
  // Both bus records live on this stack frame, so the pointers in `data` hold only until process
  // returns.
  AudioBusBuffers in = audioBus(inputs, numInputChannels);
  AudioBusBuffers out = audioBus(outputs, numOutputChannels);
  ProcessData data = processDataFor(numSamples, &in, 1, &out, 1, changes);
  return audio->lpVtbl->process(audio, &data);
}

tresult processMono(AudioProcessor *audio, float *input, float *output, int32 numSamples,
                    IParameterChanges *changes) {
  float *inputs[1] = {input};
  float *outputs[1] = {output};
  return processBlock(audio, inputs, 1, outputs, 1, numSamples, changes);
}

}  // namespace grit::host
