// SPDX-License-Identifier: MIT
// grit_rtsan_host: drives a module through a host session under
// RealtimeSanitizer and exits non-zero if the audio thread ever does
// something a real-time thread must not (allocate, lock, make a system call).
//
//   grit_rtsan_host path/to/tb_demo_grit.vst3
//
// The session is the one a DAW runs: the controller lists the parameters, the
// processor is set up, and then several runs follow, each with its own sample
// rate, a restored state, an activation, and blocks of varying size with
// automation on all three parameters, processed on an audio thread of its own
// while the main thread saves and restores the state. Between runs the
// processor is deactivated, as a host does when the user changes the audio
// device.
//
// Everything the audio thread needs (signal, queued changes, buffers) is built
// before the run starts. The audio thread's calls into the module go through
// the [[clang::nonblocking]] functions below; RealtimeSanitizer treats their
// whole call tree as real-time, module code included, and stops the program
// at the first violation with a report.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "host/host.h"

using namespace grit::host;

namespace {

// --- the audio thread's calls ------------------------------------------------
//
// Clang's static effect analysis cannot see through the module's method
// tables, so these are not checked at compile time; RealtimeSanitizer checks
// every call they make at run time.

tresult audioSetProcessing(AudioProcessor *audio, TBool state) [[clang::nonblocking]] {
  return audio->lpVtbl->setProcessing(audio, state);
}

// One block as a host's audio callback delivers it, with the latency and
// tail queries hosts make from the same thread.
tresult audioBlock(AudioProcessor *audio, ProcessData *data, uint32 *latency,
                   uint32 *tail) [[clang::nonblocking]] {
  const tresult result = audio->lpVtbl->process(audio, data);
  *latency = audio->lpVtbl->getLatencySamples(audio);
  *tail = audio->lpVtbl->getTailSamples(audio);
  return result;
}

// --- the session -------------------------------------------------------------

constexpr int32 kMaxBlock = 4096;

// Block sizes of a run, in order: the common sizes, a parameter flush with no
// samples, single samples, odd sizes, and the largest block announced.
constexpr int32 kBlockSizes[] = {512, 512, 0, 1, 64, 4096, 37, 256, 1000, 3, 2048, 128, 0, 511};

struct Run {
  double sampleRate;
  bool inPlace;  // the host hands the same buffer as input and output
};
constexpr Run kRuns[] = {{48000.0, false}, {44100.0, true}, {96000.0, false}, {22050.0, true}};

// One block of a run, prepared in advance.
struct Block {
  int32 numSamples;
  ParameterChanges changes;
};

// Automation for block b of a run: every parameter moves at the start of the
// block, somewhere inside it and at its last sample, so both of the points a
// block uses are there. Values sweep 0..1 and, now and then, step outside it
// as a sloppy host's would.
ParameterChanges automationFor(const ParamID ids[3], int32 b, int32 numSamples) {
  ParameterChanges changes;
  for (int32 k = 0; k < 3; ++k) {
    ParamValueQueue &q = changes.queues.emplace_back();
    q.id = ids[k];
    const double base = std::fmod(0.137 * (b + 1) * (k + 1), 1.0);
    q.points.push_back({0, base});
    if (numSamples > 2) q.points.push_back({numSamples / 2, 1.0 - base});
    if (numSamples > 1) q.points.push_back({numSamples - 1, b % 5 == 4 ? 1.5 : base * 0.5});
  }
  changes.count = (int32)changes.queues.size();
  return changes;
}

// The ids a host learns from the controller, in table order.
bool parameterIds(EditController *controller, ParamID ids[3]) {
  if (controller->lpVtbl->getParameterCount(controller) != 3) return false;
  for (int32 i = 0; i < 3; ++i) {
    ParameterInfo info{};
    if (controller->lpVtbl->getParameterInfo(controller, i, &info) != kResultOk) return false;
    ids[i] = info.id;
  }
  return true;
}

struct AudioThreadResult {
  int32 blocks = 0;
  int32 failures = 0;  // process answers other than kResultOk
  int64 samples = 0;
  float peak = 0.0f;
};

// The audio thread of one run.
void audioThread(AudioProcessor *audio, std::deque<Block> *blocks, std::vector<float> *signal,
                 std::vector<float> *output, bool inPlace, AudioThreadResult *result) {
  audioSetProcessing(audio, 1);
  int64 position = 0;
  for (Block &block : *blocks) {
    const int32 n = block.numSamples;
    float *out = output->data();
    float *in = inPlace ? out : signal->data() + position % (int64)kMaxBlock;
    if (inPlace) std::memcpy(out, signal->data() + position % (int64)kMaxBlock, sizeof(float) * n);
    float *inputs[1] = {in};
    float *outputs[1] = {out};
    AudioBusBuffers inBus = audioBus(inputs, 1);
    AudioBusBuffers outBus = audioBus(outputs, 1);
    ProcessData data = processDataFor(n, &inBus, 1, &outBus, 1, &block.changes.changes);
    uint32 latency = 0, tail = 0;
    if (audioBlock(audio, &data, &latency, &tail) != kResultOk) result->failures++;
    for (int32 i = 0; i < n; ++i) result->peak = std::fmax(result->peak, std::fabs(out[i]));
    result->blocks++;
    result->samples += n;
    position += n;
  }
  audioSetProcessing(audio, 0);
}

// The main thread's side of a run: save and restore the state while the audio
// thread processes, as a host's autosave or a preset browser does.
void interfaceThreadWhile(Component *component, const std::atomic<bool> &running) {
  while (running.load()) {
    MemoryStream saved;
    component->lpVtbl->getState(component, &saved.stream);
    saved.position = 0;
    component->lpVtbl->setState(component, &saved.stream);
    std::this_thread::yield();
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BUNDLE\n", argv[0]);
    return 2;
  }
  Module module;
  if (!moduleOpen(&module, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], module.error.c_str());
    return 2;
  }
  Processor proc;
  EditController *controller = controllerCreate(module);
  HostContext context;
  ParamID ids[3];
  if (!processorCreate(module, &proc) || !controller ||
      controller->lpVtbl->initialize(controller, &context.unknown) != kResultOk ||
      !parameterIds(controller, ids) || !processorSetUp(proc, &context.unknown, 48000.0, kMaxBlock)) {
    std::fprintf(stderr, "%s: the processor or the controller did not set up\n", argv[1]);
    return 2;
  }
  // processorSetUp leaves the processor active and processing; the runs
  // start from a deactivated one.
  proc.audio->lpVtbl->setProcessing(proc.audio, 0);
  proc.component->lpVtbl->setActive(proc.component, 0);

  // A test signal: a sweep over two block lengths, with a few full-scale and
  // out-of-range samples such as a clipping source sends.
  std::vector<float> signal(2 * kMaxBlock);
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] = (float)std::sin(0.0001 * (double)i * (double)i);
  signal[100] = 1.0f;
  signal[101] = -1.0f;
  signal[777] = 3.5f;
  std::vector<float> output(kMaxBlock);

  // A preset to restore before each run: 8 bits at 25 %, a little gate.
  MemoryStream preset;
  const float presetValues[3] = {25.0f, 8.0f, 0.01f};
  preset.bytes.resize(sizeof presetValues);
  std::memcpy(preset.bytes.data(), presetValues, sizeof presetValues);

  AudioThreadResult total;
  for (const Run &run : kRuns) {
    std::deque<Block> blocks;
    int32 b = 0;
    for (int32 n : kBlockSizes) blocks.push_back({n, automationFor(ids, b++, n)});

    ProcessSetup setup{kRealtime, kSample32, kMaxBlock, run.sampleRate};
    proc.audio->lpVtbl->setupProcessing(proc.audio, &setup);
    proc.component->lpVtbl->setActive(proc.component, 1);
    // Restored after activation, so the first block picks it up on the audio
    // thread.
    preset.position = 0;
    proc.component->lpVtbl->setState(proc.component, &preset.stream);

    AudioThreadResult result;
    std::atomic<bool> running{true};
    std::thread audio(audioThread, proc.audio, &blocks, &signal, &output, run.inPlace, &result);
    std::thread interface(interfaceThreadWhile, proc.component, std::cref(running));
    audio.join();
    running.store(false);
    interface.join();

    proc.component->lpVtbl->setActive(proc.component, 0);
    total.blocks += result.blocks;
    total.failures += result.failures;
    total.samples += result.samples;
    total.peak = std::fmax(total.peak, result.peak);
  }

  processorTearDown(proc);
  processorRelease(&proc);
  controller->lpVtbl->terminate(controller);
  release(controller);
  moduleClose(&module);

  std::printf("%d runs, %d blocks, %lld samples, output peak %.6f, %d failed process calls\n",
              (int)(sizeof kRuns / sizeof kRuns[0]), total.blocks, (long long)total.samples,
              (double)total.peak, total.failures);
  return total.failures == 0 && total.peak <= 1.0f ? 0 : 1;
}
