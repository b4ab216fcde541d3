// SPDX-License-Identifier: MIT
// The module unit itself, built as a shared object with three more exports
// that show its load count and its two directory strings. The entry tests
// place this probe in bundles of their own making: the entry finds its own
// file through dladdr, so the unit has to live in a loaded module file, not
// in the test executable.
#include "vst3/vst3_plugin.cpp"

GRIT_EXPORT int32_t probeRefs(void) { return refs; }
GRIT_EXPORT const char *probeBindir(void) { return bindir; }
GRIT_EXPORT const char *probeDatadir(void) { return datadir; }
