// SPDX-License-Identifier: MIT
// grit-macho: looks into a Mach-O file with the Mach-O loader's own readers.
//
//   grit-macho verify-signature FILE
//
// verify-signature checks the code signature of every slice of a thin or
// universal file as the loader checks it before it maps a slice (and as the
// kernel checks each page): the SuperBlob, the SHA-256 CodeDirectory, every
// page hash against the slice's bytes as they are now, the special slots.
// One line per slice:
//
//   arm64: signed; ad hoc, linker-signed; tb_demo_grit; 19 pages of 4096 bytes match
//   x86_64: unsigned; no code signature, which x86_64 does not require
//   arm64: missing; no code signature, which arm64 requires
//   arm64: bad; code signature: page 3 (bytes 0x3000..0x4000) does not match its hash; ...
//
// Exit status 0 when every slice is signed, or unsigned where that is
// allowed; 1 when a signature is bad or a required one is missing; 2 when
// the file cannot be read or is not a Mach-O file, or on a usage error.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "macho/macho_format.h"

using namespace grit::macho;

namespace {

int usage(FILE *out) {
  std::fputs(
      "usage: grit-macho verify-signature FILE\n"
      "  checks the code signature of each slice of a Mach-O file, one line a slice;\n"
      "  exit 1 if one is bad or a required one (arm64) is missing\n",
      out);
  return out == stdout ? 0 : 2;
}

std::string signatureKinds(uint32_t flags) {
  std::string kinds;
  if (flags & 0x2) kinds = "ad hoc";
  if (flags & 0x20000) kinds += std::string(kinds.empty() ? "" : ", ") + "linker-signed";
  return kinds.empty() ? "flags " + hex(flags) : kinds;
}

// The line of one slice; false when its signature is bad or missing.
bool verifySlice(Bytes file, const Slice &s) {
  const char *arch = cpuName(s.cpuType, s.cpuSubtype);
  const Bytes slice{file.data + s.offset, (size_t)s.size};
  bool present = false;
  uint32_t offset = 0, size = 0;
  std::string error;
  SignatureFacts facts;
  if (!findCodeSignature(slice, &present, &offset, &size, &error)) {
    std::printf("%s: bad; %s\n", arch, error.c_str());
    return false;
  }
  if (!present) {
    const bool required = signatureRequired(s.cpuType);
    std::printf("%s: %s; no code signature, which %s %s\n", arch, required ? "missing" : "unsigned",
                arch, required ? "requires" : "does not require");
    return !required;
  }
  if (!checkCodeSignature(slice, offset, size, &facts, &error)) {
    std::printf("%s: bad; %s\n", arch, error.c_str());
    return false;
  }
  std::printf("%s: signed; %s; %s; %u pages of %u bytes match\n", arch,
              signatureKinds(facts.flags).c_str(), facts.identifier.c_str(), facts.pages,
              facts.pageSize);
  return true;
}

int verifySignature(const char *path) {
  std::vector<uint8_t> bytes;
  std::string error;
  std::vector<Slice> slices;
  if (!readWholeFile(path, &bytes, &error) ||
      !fileSlices(Bytes{bytes.data(), bytes.size()}, &slices, &error)) {
    std::fprintf(stderr, "grit-macho: %s: %s\n", path, error.c_str());
    return 2;
  }
  const Bytes all{bytes.data(), bytes.size()};
  if (!isMachOMagic(all.data)) {
    std::fprintf(stderr, "grit-macho: %s: not a Mach-O file (magic %s)\n", path,
                 hex(all.be32(0)).c_str());
    return 2;
  }
  bool good = true;
  for (const Slice &s : slices) good = verifySlice(all, s) && good;
  return good ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return usage(stdout);
  if (argc == 3 && std::strcmp(argv[1], "verify-signature") == 0) return verifySignature(argv[2]);
  return usage(stderr);
}
