// SPDX-License-Identifier: MIT
// The bundle the behavioural tests drive, and the probe the entry tests place
// in bundles of their own.
//
// Both default to what this build made (GRIT_BUNDLE_DIR, GRIT_PROBE_FILE). At
// run time GRIT_TEST_BUNDLE and GRIT_TEST_PROBE name others instead: the macOS
// build's bundle and probe, which the test host runs through its Mach-O loader,
// so that the same suites check the macOS module on a Linux machine
// (tools/test-macos.sh).
#ifndef GRIT_TESTS_SUPPORT_BUNDLE_H
#define GRIT_TESTS_SUPPORT_BUNDLE_H

#include <cstdlib>
#include <string>

#include "host/host.h"

namespace grit::test {

inline const char *givenOr(const char *variable, const char *builtIn) {
  const char *given = std::getenv(variable);
  return given && *given ? given : builtIn;
}

#if defined(GRIT_BUNDLE_DIR)
inline const char *bundleDir() { return givenOr("GRIT_TEST_BUNDLE", GRIT_BUNDLE_DIR); }

// The format of the bundle's module file, as the test host will load it.
inline grit::host::ModuleFormat bundleFormat() {
  std::string error;
  grit::host::ModuleFormat format = grit::host::ModuleFormat::native;
  grit::host::moduleFilePath(bundleDir(), &error, &format);
  return format;
}
#endif

#if defined(GRIT_PROBE_FILE)
inline const char *probeFile() { return givenOr("GRIT_TEST_PROBE", GRIT_PROBE_FILE); }
#endif

}  // namespace grit::test

#endif  // GRIT_TESTS_SUPPORT_BUNDLE_H
