// SPDX-License-Identifier: MIT
// broken_module: the shipped module unit with one fault put in on purpose, so
// that a check can be shown to fail. The fault is chosen at compile time:
//
//   GRIT_BROKEN_ALLOCATES   every process call allocates and frees a block
//   GRIT_BROKEN_LOSES_GATE  getState saves the last entry (the gate) as 0
//   GRIT_BROKEN_CRASHES     a process call of exactly 7 samples, and every
//                           getTailSamples, writes into the first page of
//                           memory, which no process maps
//
// The unit is included whole. The method it breaks is renamed on the way in:
// a function-like macro only touches the definition, where the name is
// followed by a parenthesis, so the method table still names the original,
// which is declared here before the unit and defined after it around the
// shipped code.

#include <stdint.h>
#include <stdlib.h>

#include "vst3/vst3_abi.h"

#if defined(GRIT_BROKEN_ALLOCATES)
static tresult pluginProcess(void *self, ProcessData *data);
#define pluginProcess(self, data) shippedPluginProcess(self, data)
#elif defined(GRIT_BROKEN_LOSES_GATE)
static tresult pluginGetState(void *self, IBStream *state);
#define pluginGetState(self, state) shippedPluginGetState(self, state)
#elif defined(GRIT_BROKEN_CRASHES)
static tresult pluginProcess(void *self, ProcessData *data);
#define pluginProcess(self, data) shippedPluginProcess(self, data)
static uint32 pluginGetTailSamples(void *self);
#define pluginGetTailSamples(self) shippedPluginGetTailSamples(self)
#else
#error "say which fault: GRIT_BROKEN_ALLOCATES, GRIT_BROKEN_LOSES_GATE or GRIT_BROKEN_CRASHES"
#endif

#include "vst3/vst3_plugin.cpp"

#if defined(GRIT_BROKEN_ALLOCATES)
#undef pluginProcess

// Written through a volatile pointer so the compiler cannot drop the pair.
static void *volatile scratchBlock;

static tresult pluginProcess(void *self, ProcessData *data) {
  scratchBlock = malloc(64);
  free(scratchBlock);
  return shippedPluginProcess(self, data);
}

#elif defined(GRIT_BROKEN_LOSES_GATE)
#undef pluginGetState

// The shipped state, then back over its last entry and zeros in its place.
static tresult pluginGetState(void *self, IBStream *state) {
  const tresult result = shippedPluginGetState(self, state);
  if (result != kResultOk) return result;
  int64 at = 0;
  float zero = 0.0f;
  int32 written = 0;
  state->lpVtbl->seek(state, -4, kIBSeekCur, &at);
  state->lpVtbl->write(state, &zero, 4, &written);
  return result;
}

#elif defined(GRIT_BROKEN_CRASHES)
#undef pluginProcess
#undef pluginGetTailSamples

// Not null, so that a sanitizer's null check lets the write reach the
// processor and fault there as in a release build; volatile, so that the
// compiler keeps it.
static int *volatile nowhere = (int *)(uintptr_t)64;

static tresult pluginProcess(void *self, ProcessData *data) {
  if (data && data->numSamples == 7) *nowhere = 7;
  return shippedPluginProcess(self, data);
}

static uint32 pluginGetTailSamples(void *self) {
  *nowhere = 0;
  return shippedPluginGetTailSamples(self);
}
#endif
