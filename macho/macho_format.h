// SPDX-License-Identifier: MIT
// The Mach-O file format as the loader and grit-macho read it: the format's
// constants, bounds-checked readers, the slices of a universal file, the walk
// over a slice's load commands and the check of its code signature. Private
// to this folder: the loader's interface is macho_loader.h.
//
// Every multi-byte field is little-endian except the universal header and the
// code signature, which are big-endian; the machines the loader runs on are
// little-endian too.
#ifndef GRIT_MACHO_MACHO_FORMAT_H
#define GRIT_MACHO_MACHO_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace grit::macho {

// --- format constants ---------------------------------------------------------

constexpr uint32_t kFatMagic = 0xcafebabe, kFatMagic64 = 0xcafebabf;
constexpr uint32_t kMhMagic64 = 0xfeedfacf, kMhMagic = 0xfeedface;
constexpr uint32_t kMhCigam64 = 0xcffaedfe, kMhCigam = 0xcefaedfe;

constexpr uint32_t kCpuX86_64 = 0x01000007, kCpuArm64 = 0x0100000c;
constexpr uint32_t kSubtypeMask = 0x00ffffff;
constexpr uint32_t kSubtypeArm64e = 2;

constexpr uint32_t kMhDylib = 6;
constexpr uint32_t kMhTwoLevel = 0x80, kMhHasTlvDescriptors = 0x800000;

constexpr uint32_t kLcReqDyld = 0x80000000;
constexpr uint32_t kLcSymtab = 0x2, kLcDysymtab = 0xb, kLcLoadDylib = 0xc, kLcIdDylib = 0xd;
constexpr uint32_t kLcSegment64 = 0x19, kLcRoutines64 = 0x1a, kLcUuid = 0x1b, kLcRpath = 0x8000001c;
constexpr uint32_t kLcCodeSignature = 0x1d, kLcSegmentSplitInfo = 0x1e;
constexpr uint32_t kLcLoadWeakDylib = 0x80000018, kLcReexportDylib = 0x8000001f;
constexpr uint32_t kLcLazyLoadDylib = 0x20, kLcLoadUpwardDylib = 0x80000023;
constexpr uint32_t kLcDyldInfo = 0x22, kLcDyldInfoOnly = 0x80000022;
constexpr uint32_t kLcVersionMinMacosx = 0x24, kLcFunctionStarts = 0x26;
constexpr uint32_t kLcDataInCode = 0x29, kLcSourceVersion = 0x2a, kLcBuildVersion = 0x32;
constexpr uint32_t kLcDyldExportsTrie = 0x80000033, kLcDyldChainedFixups = 0x80000034;

constexpr uint32_t kPlatformMacos = 1;
constexpr uint32_t kSgReadOnly = 0x10;
constexpr uint32_t kVmRead = 1, kVmWrite = 2, kVmExecute = 4;

constexpr uint32_t kSectionTypeMask = 0xff;
constexpr uint32_t kLazySymbolPointers = 0x7;
constexpr uint32_t kModInitFuncPointers = 0x9, kModTermFuncPointers = 0xa;
constexpr uint32_t kAttrPureInstructions = 0x80000000, kAttrSomeInstructions = 0x400;
constexpr uint32_t kThreadLocalFirst = 0x11, kThreadLocalLast = 0x15;
constexpr uint32_t kInitFuncOffsets = 0x16;

constexpr uint8_t kNStab = 0xe0, kNPext = 0x10, kNType = 0x0e, kNExt = 0x01;
constexpr uint8_t kNUndf = 0x0, kNSect = 0xe;

constexpr uint8_t kOpcodeMask = 0xf0, kImmediateMask = 0x0f;
constexpr uint8_t kTypePointer = 1;
constexpr uint8_t kBindWeakImport = 0x1, kBindNonWeakDefinition = 0x8;

constexpr uint64_t kExportKindMask = 0x03, kExportKindRegular = 0, kExportKindThreadLocal = 1;
constexpr uint64_t kExportKindAbsolute = 2;
constexpr uint64_t kExportReexport = 0x08, kExportStubAndResolver = 0x10;

constexpr uint16_t kChainedStartNone = 0xffff, kChainedStartMulti = 0x8000;
constexpr uint16_t kChainedPtr64 = 2, kChainedPtr64Offset = 6;

constexpr uint32_t kCsSuperBlob = 0xfade0cc0, kCsCodeDirectory = 0xfade0c02;
constexpr uint32_t kCsHashSha256 = 2;

constexpr const char *kLibSystem = "/usr/lib/libSystem.B.dylib";

// --- small readers ---------------------------------------------------------------

struct Bytes {
  const uint8_t *data = nullptr;
  size_t size = 0;

  // A range inside this one, or false when it does not fit.
  bool has(uint64_t offset, uint64_t count) const {
    return offset <= size && count <= size - offset;
  }
  template <typename T>
  T at(uint64_t offset) const {  // caller has checked has(offset, sizeof(T))
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
  }
  uint32_t be32(uint64_t offset) const { return __builtin_bswap32(at<uint32_t>(offset)); }
  uint64_t be64(uint64_t offset) const { return __builtin_bswap64(at<uint64_t>(offset)); }
};

// Cursor over an opcode stream or a trie node.
struct Cursor {
  const uint8_t *p;
  const uint8_t *end;

  bool byte(uint8_t *out) {
    if (p >= end) return false;
    *out = *p++;
    return true;
  }
  bool uleb(uint64_t *out) {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (p >= end) return false;
      const uint8_t b = *p++;
      const uint64_t group = b & 0x7f;
      if (shift >= 64 || (shift > 57 && (group >> (64 - shift)) != 0)) return false;
      value |= group << shift;
      if (!(b & 0x80)) break;
    }
    *out = value;
    return true;
  }
  bool sleb(int64_t *out) {
    uint64_t value = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
      if (p >= end || shift >= 64) return false;
      b = *p++;
      value |= (uint64_t)(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) value |= ~(uint64_t)0 << shift;  // sign from bit 6
    *out = (int64_t)value;
    return true;
  }
  bool cstring(std::string *out, size_t limit = 4096) {
    const uint8_t *zero = (const uint8_t *)std::memchr(p, 0, (size_t)(end - p));
    if (!zero || (size_t)(zero - p) > limit) return false;
    out->assign((const char *)p, (size_t)(zero - p));
    p = zero + 1;
    return true;
  }
};

inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
  return text;
}

inline std::string versionText(uint32_t v) {
  char text[32];
  if (v & 0xff)
    std::snprintf(text, sizeof text, "%u.%u.%u", v >> 16, (v >> 8) & 0xff, v & 0xff);
  else
    std::snprintf(text, sizeof text, "%u.%u", v >> 16, (v >> 8) & 0xff);
  return text;
}

inline const char *cpuName(uint32_t type, uint32_t subtype) {
  if (type == kCpuX86_64) return (subtype & kSubtypeMask) == 8 ? "x86_64h" : "x86_64";
  if (type == kCpuArm64) return (subtype & kSubtypeMask) == kSubtypeArm64e ? "arm64e" : "arm64";
  if (type == 7) return "i386";
  if (type == 12) return "arm";
  if (type == 18 || type == 0x01000012) return "ppc";
  return "an unknown CPU";
}

// --- the file and its slices -----------------------------------------------------

// Whether 4 bytes start a Mach-O file of either width and byte order, or a
// universal file.
inline bool isMachOMagic(const uint8_t first[4]) {
  uint32_t le;
  std::memcpy(&le, first, 4);
  const uint32_t be = __builtin_bswap32(le);
  return le == kMhMagic64 || le == kMhMagic || le == kMhCigam64 || le == kMhCigam ||
         be == kFatMagic || be == kFatMagic64;
}

// The whole file, refused above 1 GiB so that a file cannot make a reader
// allocate without bound.
bool readWholeFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);

struct Slice {
  uint32_t cpuType = 0,
           cpuSubtype = 0;        // as the universal header says; a thin file's from its header
  uint64_t offset = 0, size = 0;  // inside the file
};

// The slices of a universal file, each inside the file, or the whole file as
// one slice when it is thin (its CPU read from the mach header, 0 when too
// short to have one).
bool fileSlices(Bytes file, std::vector<Slice> *slices, std::string *error);

// Calls visit(cmd, command bytes) for each load command of a 64-bit slice in
// turn, until visit answers false; each command is checked to lie inside
// sizeofcmds with a size that is a multiple of 8.
template <typename Visit>
bool forEachLoadCommand(Bytes slice, uint32_t ncmds, uint32_t sizeofcmds, std::string *error,
                        Visit visit) {
  uint64_t at = 32;
  const uint64_t end = 32 + (uint64_t)sizeofcmds;
  if (!slice.has(32, sizeofcmds)) {
    *error = "the load commands run past the end of the file";
    return false;
  }
  for (uint32_t i = 0; i < ncmds; ++i) {
    if (at + 8 > end) {
      *error = "load command " + std::to_string(i) + " runs past sizeofcmds";
      return false;
    }
    const uint32_t cmd = slice.at<uint32_t>(at), cmdsize = slice.at<uint32_t>(at + 4);
    if (cmdsize < 8 || cmdsize % 8 || cmdsize > end - at) {
      *error = "load command " + std::to_string(i) + " has a bad size " + std::to_string(cmdsize);
      return false;
    }
    if (!visit(cmd, Bytes{slice.data + at, cmdsize})) return false;
    at += cmdsize;
  }
  return true;
}

// --- the code signature -------------------------------------------------------------

// Apple silicon runs no unsigned code; an x86_64 image may go unsigned.
inline bool signatureRequired(uint32_t cpuType) { return cpuType == kCpuArm64; }

struct SignatureFacts {
  uint32_t flags = 0;      // the CodeDirectory's: CS_ADHOC 0x2, CS_LINKER_SIGNED 0x20000
  std::string identifier;  // the CodeDirectory's identifier
  uint32_t pages = 0;      // page hashes checked
  uint32_t pageSize = 0;
};

// The signature blob at [offset, offset + size) of a slice (LC_CODE_SIGNATURE),
// checked as the kernel checks it when each page faults in: a SuperBlob with a
// SHA-256 CodeDirectory that covers every byte before the signature, each
// page's hash against the slice as it is now, and the special slots of the
// requirements and entitlements blobs. False, with the reason, on any fault.
bool checkCodeSignature(Bytes slice, uint32_t offset, uint32_t size, SignatureFacts *facts,
                        std::string *error);

// The LC_CODE_SIGNATURE of a 64-bit slice: *present false when it has none.
// False, with the reason, when the slice is not a 64-bit little-endian
// Mach-O image or its load commands are damaged.
bool findCodeSignature(Bytes slice, bool *present, uint32_t *offset, uint32_t *size,
                       std::string *error);

}  // namespace grit::macho

#endif  // GRIT_MACHO_MACHO_FORMAT_H
