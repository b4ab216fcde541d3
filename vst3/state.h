// SPDX-License-Identifier: MIT
// state.h: the processor's saved state on a VST 3 stream (core/state.h has
// the layout of its bytes).
//
//   float values[kParameterCount];             // plain values, table order
//   stateWrite(stream, values);                // getState
//   double plain[kParameterCount];
//   uint32_t rows = stateRead(stream, plain);  // setState, setComponentState
//   for (uint32_t i = 0; i < rows; ++i) apply(i, plain[i]);
//
// Every entry is one read or write call of 4 bytes on the host's stream, and
// only the byte count the stream reports decides success: exactly 4 is
// success, anything else failure; the call's result code is not looked at.
// Nothing else of the stream is used (no seek, tell or reference).
#ifndef GRIT_VST3_STATE_H
#define GRIT_VST3_STATE_H

#include <stdint.h>

#include "core/state.h"
#include "vst3/vst3_abi.h"

// Writes the entries, in table order. False at the
// first entry the stream does not take whole; the entries before it stay
// written.
static inline bool stateWrite(IBStream *stream, const float values[kParameterCount]) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    float entry = values[i];
    int32 count = 0;
    stream->lpVtbl->write(stream, &entry, kStateEntryBytes, &count);
    if (count != (int32)kStateEntryBytes) return false;
  }
  return true;
}

// Reads the entries into plain[], each constrained (stateEntryToPlain).
// Returns the number of table rows it got through: every row below that
// holds a value read from the stream, and a result below kParameterCount
// means the stream ran short there. Rows at and after a short read are not
// written.
static inline uint32_t stateRead(IBStream *stream, double plain[kParameterCount]) {
  for (uint32_t i = 0; i < kParameterCount; ++i) {
    float entry = 0.0f;
    int32 count = 0;
    stream->lpVtbl->read(stream, &entry, kStateEntryBytes, &count);
    if (count != (int32)kStateEntryBytes) return i;
    plain[i] = stateEntryToPlain(i, entry);
  }
  return kParameterCount;
}

#endif  // GRIT_VST3_STATE_H
