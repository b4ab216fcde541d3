// SPDX-License-Identifier: MIT
// The binary half of lv2_bundle_guard.h: apart from the Turtle half so that
// the fuzzer of the bundle reader builds without the host's loader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/lv2_bundle_guard.h"
#include "grit-host/text.h"
#include "host/host.h"

namespace grit::tool {

static const char *kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unusual kind of file";
}

// --- the binary --------------------------------------------------------------------------

void lv2GuardBinary(const std::string &bundle, const std::string &binary) {
  const std::string what = "bundle " + shown(bundle) + ": the binary " + shown(binary);
  char *resolvedBundle = realpath(bundle.c_str(), nullptr);
  char *resolvedBinary = realpath(binary.c_str(), nullptr);
  const std::string inside = resolvedBundle ? std::string(resolvedBundle) + "/" : "";
  const std::string file = resolvedBinary ? resolvedBinary : "";
  std::free(resolvedBundle);
  std::free(resolvedBinary);
  if (!inside.empty() && !file.empty() && file.compare(0, inside.size(), inside) != 0)
    fail(what + " lies outside the bundle" +
         (file != binary ? " (it leads to " + shown(file) + ")" : std::string()) +
         "; a plug-in's binary belongs in its own bundle");
  // Opened without waiting (a pipe would stop the open until a writer came)
  // and looked at through the descriptor, before the loader maps anything.
  const int fd = open(binary.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail(what + " cannot be opened: " + pathReason(errno));
  struct stat st {};
  const bool looked = fstat(fd, &st) == 0;
  close(fd);
  if (!looked || !S_ISREG(st.st_mode))
    fail(what + " is " + (looked ? kindOfMode(st.st_mode) : "a file that cannot be looked at") +
         ", not a file the system's loader can map");
  if ((uint64_t)st.st_size > kLv2BinaryLimit)
    fail(what + " is " + counted((int64_t)st.st_size, "byte", "bytes") + ", more than the " +
         counted((int64_t)kLv2BinaryLimit, "byte", "bytes") + " grit-host loads");
  std::string why;
  if (!host::moduleFileFits(binary, &why)) fail(what + " does not load: " + why);
}

}  // namespace grit::tool
