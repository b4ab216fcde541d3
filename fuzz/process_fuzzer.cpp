// SPDX-License-Identifier: MIT
// Fuzzes whole processing sessions: a sequence of host calls decoded from the
// input, with process calls whose blocks a careless or hostile host could
// send: any block size from 0 up, null bus arrays, buses with no channels or
// too many, null channel pointers, in-place buffers, and parameter queues
// with any ids, point counts, offsets and normalised values (NaN, infinities,
// huge), between activations, bus changes, set-ups and restored states.
//
// Every process call must answer kResultOk, leave the caller's FTZ and DAZ
// bits as they were, write nothing outside the buffers it was given (guard
// regions around each buffer, and AddressSanitizer beyond them), never write
// an input buffer, and leave every output channel it was given holding only
// finite samples in [-1, 1]. After the session the saved state holds values
// the parameters can take.
//
// Input: a sequence of operations, one opcode byte each followed by its
// arguments (see sessionStep).

#include <xmmintrin.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"

using namespace grit::fuzz;

namespace {

constexpr int32 kMaxOperations = 48;
constexpr int32 kMaxBlock = 8192;
constexpr size_t kGuard = 16;
// A NaN pattern that no processing produces: a guard or an untouched output
// sample still holding it is seen at once.
constexpr uint32_t kGuardBits = 0x7FA5A5A5u;
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;

// One channel buffer of n samples with guards on both sides.
struct GuardedBuffer {
  std::vector<float> storage;
  std::vector<float> original;  // the samples as the host filled them
  size_t n = 0;

  float *samples() { return storage.data() + kGuard; }

  void fill(size_t count, InputReader &in) {
    n = count;
    storage.assign(n + 2 * kGuard, floatFromBits(kGuardBits));
    // A few hostile values repeated through a quiet sweep; no values at
    // all gives the sweep alone.
    float hostile[8];
    const uint8_t k = in.u8() % 8;
    for (uint8_t i = 0; i < k; ++i) hostile[i] = hostileFloat(in);
    for (size_t i = 0; i < n; ++i)
      samples()[i] = (k && i % (k + 1u) < k) ? hostile[i % (k + 1u)]
                                             : (float)std::sin(0.01 * (double)(i * i));
    original.assign(samples(), samples() + n);
  }

  void fillUnwritten(size_t count) {
    n = count;
    storage.assign(n + 2 * kGuard, floatFromBits(kGuardBits));
    for (size_t i = 0; i < n; ++i) samples()[i] = floatFromBits(kUnwrittenBits);
  }

  void checkGuards() const {
    for (size_t i = 0; i < kGuard; ++i) {
      FUZZ_CHECK(bitsOf(storage[i]) == kGuardBits);
      FUZZ_CHECK(bitsOf(storage[kGuard + n + i]) == kGuardBits);
    }
  }
};

// The buses of one direction, built exactly to the counts they report so
// that AddressSanitizer sees any read past them.
struct Direction {
  int32 count = 0;
  std::unique_ptr<AudioBusBuffers[]> buses;  // null when the host passes none
  std::vector<std::unique_ptr<float *[]>> channelArrays;
  std::deque<GuardedBuffer> buffers;  // a deque: buffer addresses stay put
  std::vector<GuardedBuffer *> channelBuffer;  // per (bus, channel) slot, or null

  void build(InputReader &in, size_t n, bool output) {
    count = (int32)(in.u8() % 5) - 1;
    const uint8_t flags = in.u8();
    if (flags & 1) return;  // no bus array at all
    const size_t busCount = count > 0 ? (size_t)count : 0;
    buses.reset(new AudioBusBuffers[busCount]);
    for (size_t b = 0; b < busCount; ++b) {
      AudioBusBuffers &bus = buses[b];
      bus = AudioBusBuffers{};
      bus.numChannels = (int32)(in.u8() % 5) - 1;
      bus.silenceFlags = in.u8();
      const uint8_t channelFlags = in.u8();
      if (channelFlags & 1) continue;  // a bus without a channel array
      const size_t channels = bus.numChannels > 0 ? (size_t)bus.numChannels : 0;
      channelArrays.emplace_back(new float *[channels]);
      bus.channelBuffers32 = channelArrays.back().get();
      for (size_t c = 0; c < channels; ++c) {
        bus.channelBuffers32[c] = nullptr;
        if (channelFlags & (2u << c)) continue;  // a null channel pointer
        GuardedBuffer &buffer = buffers.emplace_back();
        if (output)
          buffer.fillUnwritten(n);
        else
          buffer.fill(n, in);
        bus.channelBuffers32[c] = buffer.samples();
        channelBuffer.push_back(&buffer);
      }
    }
  }
};

// Queued changes: any number of queues with any ids, a count that may not
// match them, points with any offsets and values, and getPoint that may fail.
void buildChanges(InputReader &in, int32 n, ParameterChanges *changes) {
  const uint8_t queues = in.u8() % 6;
  for (uint8_t q = 0; q < queues; ++q) {
    ParamValueQueue &queue = changes->queues.emplace_back();
    const uint8_t pick = in.u8() % 5;
    queue.id = pick < 3 ? parameterRows[pick].id : pick == 3 ? in.u32() : parameterRows[0].id;
    queue.pointAnswer = in.u8() % 8 == 0 ? kResultFalse : kResultOk;
    const uint8_t points = in.u8() % 5;
    for (uint8_t p = 0; p < points; ++p) {
      const uint8_t where = in.u8();
      const int32 offset = where < 96 ? (int32)(where % (uint32)(n + 2)) : (int32)in.u32();
      queue.points.push_back({offset, hostileDouble(in)});
    }
  }
  const uint8_t lie = in.u8();
  changes->count = lie % 8 == 0 ? (int32)(int8_t)in.u8() : (int32)changes->queues.size();
}

// The FTZ and DAZ bits of MXCSR.
constexpr uint32_t kFpModeBits = 0x8040;

struct Session {
  Processor proc;
  HostContext context;
};

void checkSavedState(Component *component) {
  MemoryStream saved;
  FUZZ_CHECK(component->lpVtbl->getState(component, &saved.stream) == kResultOk);
  FUZZ_CHECK(saved.bytes.size() == 12);
  for (int i = 0; i < 3; ++i) {
    float v;
    std::memcpy(&v, saved.bytes.data() + 4 * i, 4);
    FUZZ_CHECK(plainInRange((uint32_t)i, v));
  }
}

void processStep(Session &s, InputReader &in) {
  const uint8_t size = in.u8();
  const int32 n = size & 0x80 ? (int32)(in.u16() % (kMaxBlock + 1)) : size;
  Direction inputs, outputs;
  inputs.build(in, (size_t)n, false);
  outputs.build(in, (size_t)n, true);
  const uint8_t flags = in.u8();
  // In place: the first input channel is the first output channel's buffer,
  // holding the input.
  GuardedBuffer *aliased = nullptr;
  if ((flags & 1) && !inputs.channelBuffer.empty() && !outputs.channelBuffer.empty()) {
    aliased = outputs.channelBuffer[0];
    GuardedBuffer *source = inputs.channelBuffer[0];
    std::memcpy(aliased->samples(), source->samples(), sizeof(float) * (size_t)n);
    for (size_t b = 0; b < (size_t)std::max(inputs.count, 0); ++b) {
      AudioBusBuffers &bus = inputs.buses[b];
      for (int32 c = 0; c < bus.numChannels && bus.channelBuffers32; ++c)
        if (bus.channelBuffers32[c] == source->samples()) bus.channelBuffers32[c] = aliased->samples();
    }
  }
  ParameterChanges changes;
  const bool withChanges = !(flags & 2);
  if (withChanges) buildChanges(in, n, &changes);

  ProcessData data = processDataFor(n, inputs.buses.get(), inputs.count, outputs.buses.get(),
                                    outputs.count, withChanges ? &changes.changes : nullptr);
  data.processMode = (int32)(flags >> 4) % 3;

  const uint32_t hostCsr = _mm_getcsr();
  const uint32_t callerMode = (uint32_t)(flags & 4 ? 0x8000 : 0) | (flags & 8 ? 0x40 : 0);
  _mm_setcsr((hostCsr & ~kFpModeBits) | callerMode);
  const tresult result = s.proc.audio->lpVtbl->process(s.proc.audio, &data);
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(hostCsr);
  FUZZ_CHECK(result == kResultOk);
  FUZZ_CHECK((after & kFpModeBits) == callerMode);

  // (An input buffer that was swapped for an output one is not given to the
  // module at all, so it too must be as the host filled it.)
  for (GuardedBuffer &buffer : inputs.buffers) {
    buffer.checkGuards();
    for (size_t i = 0; i < (size_t)n; ++i)
      FUZZ_CHECK(bitsOf(buffer.samples()[i]) == bitsOf(buffer.original[i]));
  }
  for (GuardedBuffer &buffer : outputs.buffers) {
    buffer.checkGuards();
    for (size_t i = 0; i < (size_t)n; ++i) {
      const float y = buffer.samples()[i];
      FUZZ_CHECK(std::isfinite(y) && y >= -1.0f && y <= 1.0f);
    }
  }
}

// One host call decoded from the input.
void sessionStep(Session &s, InputReader &in) {
  Component *component = s.proc.component;
  AudioProcessor *audio = s.proc.audio;
  switch (in.u8() % 9) {
    case 0:
    case 1:
    case 2:
      processStep(s, in);
      break;
    case 3:
      component->lpVtbl->setActive(component, in.u8() & 1);
      break;
    case 4: {
      const MediaType type = (MediaType)(in.u8() % 3);
      const BusDirection dir = (BusDirection)(in.u8() % 3);
      const int32 index = (int32)(int8_t)in.u8();
      component->lpVtbl->activateBus(component, type, dir, index, in.u8() & 1);
      break;
    }
    case 5: {
      ProcessSetup setup{(int32)(in.u8() % 3), (int32)(in.u8() % 2), (int32)in.u16(),
                         hostileDouble(in)};
      audio->lpVtbl->setupProcessing(audio, in.u8() % 16 == 0 ? nullptr : &setup);
      break;
    }
    case 6: {
      SpeakerArrangement arrangements[2] = {kSpeakerM, kSpeakerM};
      const uint8_t shape = in.u8();
      if (shape & 1) arrangements[0] = in.u64();
      if (shape & 2) arrangements[1] = in.u64();
      const int32 numIns = (int32)(shape >> 2 & 3) - 1;
      const int32 numOuts = (int32)(shape >> 4 & 3) - 1;
      // Arrays as long as the counts claim (at most two entries here).
      SpeakerArrangement ins[2] = {arrangements[0], arrangements[1]};
      SpeakerArrangement outs[2] = {arrangements[1], arrangements[0]};
      audio->lpVtbl->setBusArrangements(audio, shape & 64 ? nullptr : ins, std::min(numIns, 2),
                                        shape & 128 ? nullptr : outs, std::min(numOuts, 2));
      break;
    }
    case 7: {
      MemoryStream state;
      for (int i = 0; i < 3; ++i) {
        const float v = hostileFloat(in);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
        state.bytes.insert(state.bytes.end(), b, b + 4);
      }
      state.readLimitTotal = in.u8() % 8 == 0 ? (int64)(in.u8() % 12) : -1;
      component->lpVtbl->setState(component, &state.stream);
      break;
    }
    case 8:
      if (in.u8() & 1) {
        component->lpVtbl->terminate(component);
        component->lpVtbl->initialize(component, &s.context.unknown);
      } else {
        audio->lpVtbl->setProcessing(audio, in.u8() & 1);
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InputReader in{data, size};
  Session s;
  FUZZ_CHECK(processorCreate(fuzzModule(), &s.proc));
  FUZZ_CHECK(processorSetUp(s.proc, &s.context.unknown, 48000.0, 512));
  for (int32 op = 0; op < kMaxOperations && !in.empty(); ++op) sessionStep(s, in);
  checkSavedState(s.proc.component);
  processorTearDown(s.proc);
  processorRelease(&s.proc);
  return 0;
}
