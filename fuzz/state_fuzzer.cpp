// SPDX-License-Identifier: MIT
// Fuzzes the saved state: any bytes, of any length, through streams whose
// reads can be cut short at any point, into the processor's setState and the
// controller's setComponentState.
//
// Input: six header bytes, then the stream's bytes.
//   0, 1, 2  processor stream: bytes per read call (b % 7 - 1, -1 = no
//            limit), bytes in total (255 = no limit, else b % 17), and the
//            result code read answers (which the module must not look at)
//   3, 4, 5  the same for the controller's stream
//
// Afterwards every stored value is one its parameter can take and the one the
// entries read decide, getState writes exactly 12 bytes in three calls, and a
// save and restore round trip changes nothing.

#include "fuzz/fuzz_support.h"

using namespace grit::fuzz;

namespace {

struct StreamShape {
  int32 perCall;
  int64 total;
  tresult answer;
};

StreamShape streamShape(InputReader &in) {
  static const tresult answers[] = {kResultOk, kResultFalse, kInvalidArgument, kNotImplemented};
  StreamShape s;
  s.perCall = (int32)(in.u8() % 7) - 1;
  const uint8_t total = in.u8();
  s.total = total == 255 ? -1 : total % 17;
  s.answer = answers[in.u8() % 4];
  return s;
}

MemoryStream streamOver(const uint8_t *data, size_t size, const StreamShape &shape) {
  MemoryStream s;
  s.bytes.assign(data, data + size);
  s.readLimitPerCall = shape.perCall;
  s.readLimitTotal = shape.total;
  s.answer = shape.answer;
  return s;
}

// How many whole entries the module took from a stream it read, checking on
// the way that it read the way it must: 4 bytes per call, stopping at the
// first short one, never more than three, no seek, no tell, no reference.
int32 entriesRead(const MemoryStream &s) {
  FUZZ_CHECK(s.calls.size() <= 3);
  int32 whole = 0;
  for (size_t i = 0; i < s.calls.size(); ++i) {
    FUZZ_CHECK(s.calls[i].kind == StreamCall::read && s.calls[i].requested == 4);
    FUZZ_CHECK(whole == (int32)i);  // no call after a short one
    if (s.calls[i].done == 4) ++whole;
  }
  FUZZ_CHECK(s.queries == 0 && s.addRefs == 0 && s.releases == 0);
  return whole;
}

// The stream's first three entries as 32-bit floats; missing ones read 0.
void entriesOf(const uint8_t *bytes, size_t size, float entries[3]) {
  for (size_t i = 0; i < 3; ++i) {
    entries[i] = 0.0f;
    if (size >= 4 * (i + 1)) std::memcpy(&entries[i], bytes + 4 * i, 4);
  }
}

// The processor's values through getState, with the checks on how it writes.
void savedState(Component *component, float values[3], MemoryStream *out) {
  *out = MemoryStream{};
  FUZZ_CHECK(component->lpVtbl->getState(component, &out->stream) == kResultOk);
  FUZZ_CHECK(out->bytes.size() == 12 && out->calls.size() == 3);
  for (const StreamCall &call : out->calls)
    FUZZ_CHECK(call.kind == StreamCall::write && call.requested == 4 && call.done == 4);
  std::memcpy(values, out->bytes.data(), 12);
}

// The controller holds exactly these plain values (64-bit, not narrowed).
void checkControllerHolds(EditController *c, const double plain[3]) {
  for (int i = 0; i < 3; ++i) {
    const double normalized = c->lpVtbl->getParamNormalized(c, parameterRows[i].id);
    FUZZ_CHECK(std::isfinite(normalized) && normalized >= 0.0 && normalized <= 1.0);
    const double want = c->lpVtbl->plainParamToNormalized(c, parameterRows[i].id, plain[i]);
    FUZZ_CHECK(bitsOf(normalized) == bitsOf(want));
  }
}

// A block through the processor, so that restored values reach the stages.
void processOneBlock(AudioProcessor *audio) {
  float in[64], out[64];
  for (int i = 0; i < 64; ++i) in[i] = (float)(i - 32) / 16.0f;  // beyond full scale too
  FUZZ_CHECK(processMono(audio, in, out, 64, nullptr) == kResultOk);
  for (float y : out) FUZZ_CHECK(std::isfinite(y) && y >= -1.0f && y <= 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  InputReader header{data, size};
  const StreamShape processorShape = streamShape(header);
  const StreamShape controllerShape = streamShape(header);
  const size_t offset = size < 6 ? size : 6;
  const uint8_t *bytes = data + offset;
  const size_t length = size - offset;
  float entries[3];
  entriesOf(bytes, length, entries);

  const Module &module = fuzzModule();
  HostContext context;
  Processor proc;
  FUZZ_CHECK(processorCreate(module, &proc));
  FUZZ_CHECK(processorSetUp(proc, &context.unknown, 48000.0, 64));
  EditController *controller = controllerCreate(module);
  FUZZ_CHECK(controller && controller->lpVtbl->initialize(controller, &context.unknown) == kResultOk);

  // The processor: entries read are constrained and applied, the rest stay
  // at their defaults.
  MemoryStream toProcessor = streamOver(bytes, length, processorShape);
  const tresult setResult = proc.component->lpVtbl->setState(proc.component, &toProcessor.stream);
  const int32 applied = entriesRead(toProcessor);
  FUZZ_CHECK((setResult == kResultOk) == (applied == 3));
  FUZZ_CHECK(setResult == kResultOk || setResult == kResultFalse);
  float values[3];
  MemoryStream saved;
  savedState(proc.component, values, &saved);
  for (int i = 0; i < 3; ++i) {
    FUZZ_CHECK(plainInRange((uint32_t)i, values[i]));
    const double want = i < applied ? stateEntryToPlain((uint32_t)i, entries[i]) : parameterRows[i].def;
    FUZZ_CHECK(bitsOf(values[i]) == bitsOf((float)want));
  }
  processOneBlock(proc.audio);

  // The controller: the same rule, kept at 64 bits.
  MemoryStream toController = streamOver(bytes, length, controllerShape);
  const tresult componentResult =
      controller->lpVtbl->setComponentState(controller, &toController.stream);
  const int32 stored = entriesRead(toController);
  FUZZ_CHECK((componentResult == kResultOk) == (stored == 3));
  double held[3];
  for (int i = 0; i < 3; ++i)
    held[i] = i < stored ? stateEntryToPlain((uint32_t)i, entries[i]) : parameterRows[i].def;
  checkControllerHolds(controller, held);

  // The round trip: what the processor saved, restored into itself, into a
  // fresh processor and into the controller, is saved again unchanged.
  Processor fresh;
  FUZZ_CHECK(processorCreate(module, &fresh));
  FUZZ_CHECK(processorSetUp(fresh, &context.unknown, 44100.0, 64));
  for (Component *target : {proc.component, fresh.component}) {
    MemoryStream restore;
    restore.bytes = saved.bytes;
    FUZZ_CHECK(target->lpVtbl->setState(target, &restore.stream) == kResultOk);
    float again[3];
    MemoryStream savedAgain;
    savedState(target, again, &savedAgain);
    FUZZ_CHECK(std::memcmp(savedAgain.bytes.data(), saved.bytes.data(), 12) == 0);
  }
  processOneBlock(fresh.audio);
  MemoryStream restore;
  restore.bytes = saved.bytes;
  FUZZ_CHECK(controller->lpVtbl->setComponentState(controller, &restore.stream) == kResultOk);
  const double widened[3] = {values[0], values[1], values[2]};
  checkControllerHolds(controller, widened);

  processorTearDown(fresh);
  processorRelease(&fresh);
  processorTearDown(proc);
  processorRelease(&proc);
  controller->lpVtbl->terminate(controller);
  release(controller);
  return 0;
}
