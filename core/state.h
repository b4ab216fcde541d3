// SPDX-License-Identifier: MIT
// state.h: the layout of the plug-in's saved state, the one description of
// its bytes, for whichever format carries them (vst3/state.h moves them
// through its host's stream).
//
// Layout: one entry per parameter, in table order (every parameter is a
// host's setting: there is no output parameter to leave out); each entry is
// the plain value as a 32-bit IEEE float in the machine's own byte order
// (little-endian on every platform the module is built for). No header,
// version, length, identifier, checksum or padding: with today's table that is
// 12 bytes, ratio in percent, bit depth, gate. The format follows the table.
#ifndef GRIT_CORE_STATE_H
#define GRIT_CORE_STATE_H

#include <stdint.h>

#include "core/parameters.h"
#include "dsp/fp_mode.h"

enum : uint32_t { kStateEntryBytes = 4, kStateBytes = kParameterCount * kStateEntryBytes };
static_assert(sizeof(float) == kStateEntryBytes, "an entry is one 32-bit float");
static_assert(kStateBytes == 12, "today's table saves 12 bytes; a change here changes the format");

// The plain value an entry read back stands for: widened to 64 bits and
// constrained to a value its parameter can take, whatever the bytes held.
// The widening and the constraint run rounded to nearest with no trap
// (dsp/fp_mode.h), whatever the mode of the thread that restores the state: a
// NaN entry or a subnormal one must not raise SIGFPE.
static inline double stateEntryToPlain(uint32_t index, float entry) {
  const FpControlWord saved = fpModeArithmeticEnter();
  const double plain = parameterConstrainPlain(index, (double)entry);
  fpModeArithmeticLeave(saved);
  return plain;
}

#endif  // GRIT_CORE_STATE_H
