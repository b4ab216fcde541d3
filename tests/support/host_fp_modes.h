// SPDX-License-Identifier: MIT
// The floating-point modes a host may call a plug-in in: every rounding mode,
// exceptions masked or unmasked, flushing off or on. The plug-in's output
// must be the same in each (dsp/fp_mode.h), no exception may trap, and the
// caller's mode must come back. Each mode is a whole control register, the
// test's own register with its control bits replaced.
#ifndef GRIT_TESTS_SUPPORT_HOST_FP_MODES_H
#define GRIT_TESTS_SUPPORT_HOST_FP_MODES_H

#include <string>
#include <vector>

#include "dsp/fp_mode.h"

namespace grit::test {

struct HostFpMode {
  FpControlWord bits;  // the control bits (fpModeDefinedBits) of the register
  std::string name;
  bool trapsDenormals;  // a subnormal operand traps (x86's DE unmasked)
};

#if defined(__x86_64__) || defined(_M_X64)
// MXCSR: RC 00 nearest, 01 down, 10 up, 11 toward zero; masks IM (bit 7),
// DM, ZM, OM, UM, PM (bit 12); FTZ and DAZ.
inline std::vector<HostFpMode> hostFpModes() {
  const struct { FpControlWord bits; const char *name; } rounding[] = {
      {0x0000u, "nearest"}, {0x2000u, "down"}, {0x4000u, "up"}, {0x6000u, "towardZero"}};
  const struct { FpControlWord bits; const char *name; bool denormals; } traps[] = {
      {0x1F80u, "masked", false},
      {0x1F80u & ~(0x0080u | 0x0200u | 0x0400u), "invalidZeroOverflowTrap", false},
      {0x0000u, "everyExceptionTraps", true}};
  std::vector<HostFpMode> modes;
  // The trapping modes last: a fault of rounding shows as a difference
  // before a trap ends the program.
  for (const auto &t : traps)
    for (const auto &r : rounding)
      for (FpControlWord flush : {0x0000u, 0x8040u})
        modes.push_back({r.bits | t.bits | flush, std::string(r.name) + t.name + (flush ? "Flushing" : ""),
                         t.denormals});
  return modes;
}
#elif defined(__aarch64__)
// FPCR: RMode (bits 22-23) 00 nearest, 01 up, 10 down, 11 toward zero; the
// trap enables IOE, DZE, OFE (bits 8-10) and UFE, IXE, IDE; FZ; DN. An
// implementation without trapping (qemu's, most cores) ignores the enables.
inline std::vector<HostFpMode> hostFpModes() {
  const struct { FpControlWord bits; const char *name; } rounding[] = {
      {0u, "nearest"}, {(FpControlWord)1u << 22, "up"}, {(FpControlWord)2u << 22, "down"},
      {(FpControlWord)3u << 22, "towardZero"}};
  const struct { FpControlWord bits; const char *name; bool denormals; } traps[] = {
      {0u, "masked", false}, {0x0700u, "invalidZeroOverflowTrap", false}, {0x9F00u, "everyExceptionTraps", true}};
  std::vector<HostFpMode> modes;
  for (const auto &t : traps)
    for (const auto &r : rounding)
      for (FpControlWord extra : {(FpControlWord)0u, ((FpControlWord)1u << 24) | ((FpControlWord)1u << 25)})
        modes.push_back({r.bits | t.bits | extra, std::string(r.name) + t.name + (extra ? "FlushingDefaultNan" : ""),
                         t.denormals});
  return modes;
}
#else
inline std::vector<HostFpMode> hostFpModes() { return {}; }
#endif

// The test's register with the mode's control bits, for fpModeWrite.
inline FpControlWord hostFpRegister(FpControlWord original, const HostFpMode &mode) {
  return (original & ~fpModeDefinedBits) | mode.bits;
}

}  // namespace grit::test

#endif  // GRIT_TESTS_SUPPORT_HOST_FP_MODES_H
