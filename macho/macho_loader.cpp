// SPDX-License-Identifier: MIT
// The Mach-O test loader: maps a macOS dylib into a Linux process, applies
// its fixups, binds its libSystem imports to this process's C library and
// finds its exports, checking on the way what dyld and the kernel check.
//
// Order of work in machoOpen, each step refusing with a one-line reason:
//   1. read the file; pick the slice of this CPU from a universal file
//   2. check the mach header; walk the load commands (one handler each)
//   3. check the minimum system, the libraries, thread-locals, the undefined
//      symbols and, when there is one, the code signature (required on arm64)
//   4. reserve the image's span at a page-aligned base, copy each segment to
//      its offset from that base (the rest stays zero)
//   5. read the exports (trie, else the symbol table); refuse an absolute one
//      and an entry point the caller names that does not lie in code
//   6. apply the fixups: rebase, bind, weak-bind and lazy-bind opcodes, or
//      chained fixups; every lazy pointer is bound now, and checked to be
//   7. set each segment's protection, flush the instruction cache, run the
//      initialisers

#include "macho/macho_loader.h"

#include "macho/macho_format.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define GRIT_MACHO_LOADER 1
#endif

#if GRIT_MACHO_LOADER
#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#endif

namespace grit::macho {

#if GRIT_MACHO_LOADER

namespace {

#if defined(__aarch64__)
constexpr uint32_t kHostCpu = kCpuArm64;
#else
constexpr uint32_t kHostCpu = kCpuX86_64;
#endif

// --- the host's libSystem ---------------------------------------------------------

// Darwin's Dl_info is glibc's: four pointer-sized fields in the same order.
static_assert(sizeof(Dl_info) == 32 && offsetof(Dl_info, dli_fname) == 0 &&
              offsetof(Dl_info, dli_fbase) == 8 && offsetof(Dl_info, dli_sname) == 16 &&
              offsetof(Dl_info, dli_saddr) == 24);

// The stack protector's canary, a data import: the image reads it through its
// GOT. Set once from the kernel's random bytes, low byte zero as glibc's.
uintptr_t darwinStackGuard = 0;

std::mutex registryLock;
std::vector<const MachoImage *> registry;  // the images open now, for dladdr

int darwinDladdr(const void *address, Dl_info *info);

void darwinBzero(void *block, size_t size) { std::memset(block, 0, size); }

void darwinMemsetPattern16(void *block, const void *pattern, size_t size) {
  auto *out = (uint8_t *)block;
  for (; size >= 16; size -= 16, out += 16) std::memcpy(out, pattern, 16);
  std::memcpy(out, pattern, size);
}

[[noreturn]] void darwinStackCheckFail() {
  std::fputs("Mach-O image: stack smashing detected (___stack_chk_fail)\n", stderr);
  std::abort();
}

// Lazy pointers are all bound at load, so the binder behind them is never
// reached; if it were, a pointer was missed.
[[noreturn]] void darwinStubBinder() {
  std::fputs("Mach-O image: dyld_stub_binder reached, a lazy pointer was left unbound\n", stderr);
  std::abort();
}

#if defined(__aarch64__)
// Apple's arm64 va_list is a pointer to 8-byte argument slots. glibc's is
// the AAPCS64 record; with both offsets at 0 (not negative) every va_arg reads
// the next 8-byte slot from __stack, which is just Apple's layout.
struct Aapcs64VaList {
  void *stack;
  void *grTop;
  void *vrTop;
  int grOffs;
  int vrOffs;
};
static_assert(sizeof(Aapcs64VaList) == sizeof(va_list));

void linuxVaList(va_list *args, char *darwinArgs) {
  const Aapcs64VaList converted{darwinArgs, nullptr, nullptr, 0, 0};
  std::memcpy((void *)args, &converted, sizeof converted);
}
int darwinVsnprintf(char *buffer, size_t size, const char *format, char *darwinArgs) {
  va_list args;
  linuxVaList(&args, darwinArgs);
  return std::vsnprintf(buffer, size, format, args);
}
int darwinVsprintf(char *buffer, const char *format, char *darwinArgs) {
  va_list args;
  linuxVaList(&args, darwinArgs);
  return std::vsprintf(buffer, format, args);
}
#endif

struct HostSymbol {
  const char *name;  // the Mach-O name
  void *address;
};

// Every name a module may import from libSystem, and where each lands here.
// x86_64 passes va_list as Linux does, so vsnprintf goes straight through.
const HostSymbol hostSymbols[] = {
    {"___bzero", (void *)&darwinBzero},  // what clang calls for x86_64
    {"_bzero", (void *)&darwinBzero},    // and for arm64
    {"___stack_chk_fail", (void *)&darwinStackCheckFail},
    {"___stack_chk_guard", (void *)&darwinStackGuard},  // data
    {"_calloc", (void *)&calloc},
    {"_dladdr", (void *)&darwinDladdr},
    {"_exp", (void *)static_cast<double (*)(double)>(&exp)},
    {"_free", (void *)&free},
    {"_log", (void *)static_cast<double (*)(double)>(&log)},
    {"_malloc", (void *)&malloc},
    {"_memcmp", (void *)&memcmp},
    {"_memcpy", (void *)&memcpy},
    {"_memmove", (void *)&memmove},
    {"_memset", (void *)&memset},
    {"_memset_pattern16", (void *)&darwinMemsetPattern16},
    {"_realpath", (void *)&realpath},
    {"_realpath$DARWIN_EXTSN", (void *)&realpath},  // allocates for a null buffer, as glibc's
    {"_strdup", (void *)&strdup},
    {"_strlen", (void *)&strlen},
    {"_strrchr", (void *)static_cast<const char *(*)(const char *, int)>(&strrchr)},
#if defined(__aarch64__)
    {"_vsnprintf", (void *)&darwinVsnprintf},
    {"_vsprintf", (void *)&darwinVsprintf},
#else
    {"_vsnprintf", (void *)static_cast<int (*)(char *, size_t, const char *, va_list)>(&vsnprintf)},
    {"_vsprintf", (void *)static_cast<int (*)(char *, const char *, va_list)>(&vsprintf)},
#endif
    {"dyld_stub_binder", (void *)&darwinStubBinder},
};

}  // namespace

void *machoHostSymbol(const char *machoName) {
  for (const HostSymbol &s : hostSymbols)
    if (std::strcmp(s.name, machoName) == 0) return s.address;
  return nullptr;
}

std::vector<std::string> machoHostNames() {
  std::vector<std::string> names;
  for (const HostSymbol &s : hostSymbols) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  return names;
}

// --- the image ------------------------------------------------------------------------

struct MachoImage {
  MachoFacts facts;
  uint8_t *map = nullptr;  // the reserved span; the image's lowest segment at its start
  size_t mapSize = 0;
  std::map<std::string, uintptr_t> exports;  // Mach-O name -> address
  std::vector<uintptr_t> terminators;
};

namespace {

int darwinDladdr(const void *address, Dl_info *info) {
  {
    std::lock_guard<std::mutex> hold(registryLock);
    for (const MachoImage *image : registry) {
      const auto *a = (const uint8_t *)address;
      if (a >= image->map && a < image->map + image->mapSize) {
        // dyld answers with the path the image was loaded by, links and all.
        info->dli_fname = image->facts.file.c_str();
        info->dli_fbase = (void *)image->facts.header;
        info->dli_sname = nullptr;
        info->dli_saddr = nullptr;
        return 1;
      }
    }
  }
  return ::dladdr(address, info);
}

struct Segment {
  std::string name;
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t maxprot, initprot, flags;
};

struct Section {
  std::string segment, name;
  uint64_t addr, size;
  uint32_t flags;
};

struct LinkeditData {
  uint32_t offset = 0, size = 0;
  bool present = false;
};

enum class BindStream { regular, weak, lazy };

// One machoOpen: the file, the slice and what the load commands said.
struct Loader {
  Loader(MachoImage *loading, const MachoOptions &given, std::string *why)
      : image(loading), options(given), error(why) {}

  MachoImage *image;
  const MachoOptions &options;
  std::string *error;

  std::vector<uint8_t> file;
  Bytes slice;
  uint32_t cpuType = 0, fileType = 0, ncmds = 0, sizeofcmds = 0, headerFlags = 0;

  std::vector<Segment> segments;
  std::vector<Section> sections;
  bool hasIdDylib = false;
  bool hasDyldInfo = false;
  uint32_t rebaseOff = 0, rebaseSize = 0, bindOff = 0, bindSize = 0, weakOff = 0, weakSize = 0;
  uint32_t lazyOff = 0, lazySize = 0, exportOff = 0, exportSize = 0;
  LinkeditData exportsTrie, chained, signature;
  bool hasSymtab = false;
  uint32_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
  bool hasBuildVersion = false, hasVersionMin = false;
  uint64_t routinesInit = 0;
  bool hasRoutines = false;

  uint64_t vmStart = 0, vmEnd = 0, textVmaddr = 0;
  uint64_t fixupBudget = 0;
  std::set<std::string> imports;
  std::vector<uint8_t *> bound;  // every pointer a bind wrote

  bool fail(const std::string &why) {
    *error = why;
    return false;
  }

  uintptr_t header() const { return image->facts.header; }
  uint8_t *mapped(uint64_t vmaddr) const { return image->map + (vmaddr - vmStart); }

  // --- 1. the file and its slice -----------------------------------------------
  bool readFile(const std::string &path) { return readWholeFile(path, &file, error); }

  bool pickSlice() {
    const Bytes all{file.data(), file.size()};
    std::vector<Slice> slices;
    if (!fileSlices(all, &slices, error)) return false;
    if (all.be32(0) != kFatMagic && all.be32(0) != kFatMagic64) {
      slice = all;
      return true;
    }
    std::string present;
    for (const Slice &s : slices) {
      present += std::string(present.empty() ? "" : ", ") + cpuName(s.cpuType, s.cpuSubtype);
      if (s.cpuType != kHostCpu || slice.data) continue;
      if (s.cpuType == kCpuArm64 && (s.cpuSubtype & kSubtypeMask) == kSubtypeArm64e) continue;
      slice = {file.data() + s.offset, (size_t)s.size};
      image->facts.sliceOffset = s.offset;
    }
    if (!slice.data)
      return fail(std::string("universal file has no ") + cpuName(kHostCpu, 0) + " slice (it has " +
                  present + ")");
    return true;
  }

  // --- 2. the header and the load commands ---------------------------------------
  bool readHeader() {
    if (!slice.has(0, 32)) return fail("not a Mach-O file (shorter than a mach header)");
    const uint32_t magic = slice.at<uint32_t>(0);
    if (magic == kMhMagic || magic == kMhCigam) return fail("a 32-bit Mach-O file");
    if (magic == kMhCigam64) return fail("a big-endian Mach-O file");
    if (magic != kMhMagic64) return fail("not a Mach-O file (magic " + hex(magic) + ")");
    cpuType = slice.at<uint32_t>(4);
    const uint32_t subtype = slice.at<uint32_t>(8) & kSubtypeMask;
    fileType = slice.at<uint32_t>(12);
    ncmds = slice.at<uint32_t>(16);
    sizeofcmds = slice.at<uint32_t>(20);
    headerFlags = slice.at<uint32_t>(24);
    image->facts.cpuType = cpuType;
    image->facts.cpuSubtype = subtype;
    if (cpuType != kHostCpu)
      return fail(std::string("built for ") + cpuName(cpuType, subtype) + ", this loader runs " +
                  cpuName(kHostCpu, 0) + " images");
    if (cpuType == kCpuArm64 && subtype == kSubtypeArm64e)
      return fail("an arm64e image (pointer authentication), which this loader cannot run");
    if (fileType != kMhDylib)
      return fail("file type " + std::to_string(fileType) + ", not a dylib (MH_DYLIB)");
    if (!(headerFlags & kMhTwoLevel)) return fail("a flat-namespace image (no MH_TWOLEVEL)");
    if (headerFlags & kMhHasTlvDescriptors) return fail("the image has thread-local variables");
    if (!slice.has(32, sizeofcmds)) return fail("the load commands run past the end of the file");
    return true;
  }

  bool linkedit(Bytes cmd, LinkeditData *out, const char *what) {
    if (cmd.size < 16) return fail(std::string(what) + ": command too short");
    out->offset = cmd.at<uint32_t>(8);
    out->size = cmd.at<uint32_t>(12);
    out->present = true;
    if (!slice.has(out->offset, out->size))
      return fail(std::string(what) + ": data outside the file");
    return true;
  }

  bool dylibName(Bytes cmd, std::string *name) {
    if (cmd.size < 24) return fail("dylib command too short");
    const uint32_t at = cmd.at<uint32_t>(8);
    if (at < 24 || at >= cmd.size) return fail("dylib command: name outside the command");
    Cursor c{cmd.data + at, cmd.data + cmd.size};
    if (!c.cstring(name)) return fail("dylib command: name not terminated");
    return true;
  }

  bool readCommands() {
    return forEachLoadCommand(slice, ncmds, sizeofcmds, error,
                              [this](uint32_t cmd, Bytes c) { return readCommand(cmd, c); });
  }

  // One load command, by its kind: each kind that carries something the
  // loader needs is read by a function of its own below.
  bool readCommand(uint32_t cmd, Bytes c) {
    switch (cmd) {
      case kLcSegment64:
        return readSegment(c);
      case kLcIdDylib:  // the dylib's own install name
        hasIdDylib = true;
        return dylibName(c, &image->facts.installName);
      case kLcLoadDylib:
      case kLcLoadWeakDylib:
      case kLcLazyLoadDylib:
      case kLcLoadUpwardDylib:
        return readLibrary(c);
      case kLcReexportDylib: {  // a library whose exports become the image's
        std::string name;
        if (!dylibName(c, &name)) return false;
        return fail("re-exports " + name + ", which the loader does not support");
      }
      case kLcDyldInfo:
      case kLcDyldInfoOnly:
        return readDyldInfo(c);
      case kLcDyldExportsTrie:  // the export trie, without LC_DYLD_INFO
        return linkedit(c, &exportsTrie, "LC_DYLD_EXPORTS_TRIE");
      case kLcDyldChainedFixups:  // fixups threaded through the pointers themselves
        return linkedit(c, &chained, "LC_DYLD_CHAINED_FIXUPS");
      case kLcCodeSignature:  // the signature blob at the end of __LINKEDIT
        return linkedit(c, &signature, "LC_CODE_SIGNATURE");
      case kLcSymtab:
        return readSymtab(c);
      case kLcDysymtab:
        return readDysymtab(c);
      case kLcBuildVersion:
        return readBuildVersion(c);
      case kLcVersionMinMacosx:
        return readVersionMin(c);
      case kLcRoutines64:
        return readRoutines(c);
      case kLcUuid:
      case kLcFunctionStarts:
      case kLcDataInCode:
      case kLcSourceVersion:
      case kLcSegmentSplitInfo:
      case kLcRpath:  // nothing is loaded by @rpath: libSystem is the only library
        return true;  // for debuggers, profilers and the linker; nothing to load
      default:
        if (cmd & kLcReqDyld)
          return fail("unknown load command " + hex(cmd) + " that dyld must understand");
        return true;  // dyld ignores what it need not understand
    }
  }

  // LC_SEGMENT_64: a segment, where it lives in the file and in memory, and
  // its sections.
  bool readSegment(Bytes c) {
    if (c.size < 72) return fail("LC_SEGMENT_64 too short");
    Segment s;
    s.name.assign((const char *)c.data + 8, strnlen((const char *)c.data + 8, 16));
    s.vmaddr = c.at<uint64_t>(24);
    s.vmsize = c.at<uint64_t>(32);
    s.fileoff = c.at<uint64_t>(40);
    s.filesize = c.at<uint64_t>(48);
    s.maxprot = c.at<uint32_t>(56);
    s.initprot = c.at<uint32_t>(60);
    const uint32_t nsects = c.at<uint32_t>(64);
    s.flags = c.at<uint32_t>(68);
    if ((uint64_t)nsects * 80 > c.size - 72)
      return fail("segment " + s.name + ": its sections run past the command");
    if (!slice.has(s.fileoff, s.filesize))
      return fail("segment " + s.name + ": file range outside the file");
    if (s.filesize > s.vmsize) return fail("segment " + s.name + ": more file than memory");
    if (s.vmaddr + s.vmsize < s.vmaddr) return fail("segment " + s.name + ": wraps around");
    for (uint32_t k = 0; k < nsects; ++k)
      if (!readSection(c, 72 + 80 * (uint64_t)k, s)) return false;
    segments.push_back(s);
    return true;
  }

  // The section record at offset o of segment s's command, which must lie
  // inside the segment.
  bool readSection(Bytes c, uint64_t o, const Segment &s) {
    Section sec;
    sec.name.assign((const char *)c.data + o, strnlen((const char *)c.data + o, 16));
    sec.segment = s.name;
    sec.addr = c.at<uint64_t>(o + 32);
    sec.size = c.at<uint64_t>(o + 40);
    sec.flags = c.at<uint32_t>(o + 64);
    if (sec.addr < s.vmaddr || sec.size > s.vmsize || sec.addr - s.vmaddr > s.vmsize - sec.size)
      return fail("section " + sec.name + " lies outside its segment " + s.name);
    sections.push_back(sec);
    return true;
  }

  // LC_LOAD_DYLIB and its kin: a library; its ordinal is its place among
  // these.
  bool readLibrary(Bytes c) {
    std::string name;
    if (!dylibName(c, &name)) return false;
    if (name != kLibSystem)
      return fail("links against " + name + "; the loader provides only " + kLibSystem);
    image->facts.libraries.push_back(name);
    return true;
  }

  // LC_DYLD_INFO(_ONLY): the rebase, bind, weak, lazy and export streams.
  bool readDyldInfo(Bytes c) {
    if (c.size < 48) return fail("LC_DYLD_INFO too short");
    hasDyldInfo = true;
    rebaseOff = c.at<uint32_t>(8), rebaseSize = c.at<uint32_t>(12);
    bindOff = c.at<uint32_t>(16), bindSize = c.at<uint32_t>(20);
    weakOff = c.at<uint32_t>(24), weakSize = c.at<uint32_t>(28);
    lazyOff = c.at<uint32_t>(32), lazySize = c.at<uint32_t>(36);
    exportOff = c.at<uint32_t>(40), exportSize = c.at<uint32_t>(44);
    if (!slice.has(rebaseOff, rebaseSize) || !slice.has(bindOff, bindSize) ||
        !slice.has(weakOff, weakSize) || !slice.has(lazyOff, lazySize) ||
        !slice.has(exportOff, exportSize))
      return fail("LC_DYLD_INFO: a stream lies outside the file");
    return true;
  }

  // LC_SYMTAB: the symbol table, for undefined names and exports without a
  // trie.
  bool readSymtab(Bytes c) {
    if (c.size < 24) return fail("LC_SYMTAB too short");
    hasSymtab = true;
    symoff = c.at<uint32_t>(8), nsyms = c.at<uint32_t>(12);
    stroff = c.at<uint32_t>(16), strsize = c.at<uint32_t>(20);
    if (!slice.has(symoff, (uint64_t)nsyms * 16) || !slice.has(stroff, strsize))
      return fail("LC_SYMTAB: table outside the file");
    return true;
  }

  // LC_DYSYMTAB: symbol ranges; classic relocations would be here.
  bool readDysymtab(Bytes c) {
    if (c.size < 80) return fail("LC_DYSYMTAB too short");
    if (c.at<uint32_t>(68) || c.at<uint32_t>(76))
      return fail("the image has classic relocations, which the loader does not apply");
    return true;
  }

  // LC_BUILD_VERSION: platform and minimum system (macOS 10.14 and later).
  bool readBuildVersion(Bytes c) {
    if (c.size < 24) return fail("LC_BUILD_VERSION too short");
    const uint32_t platform = c.at<uint32_t>(8);
    if (platform != kPlatformMacos)
      return fail("built for platform " + std::to_string(platform) + ", not macOS");
    hasBuildVersion = true;
    image->facts.minimumOs = c.at<uint32_t>(12);
    return true;
  }

  // LC_VERSION_MIN_MACOSX: the minimum system, as older deployment targets
  // write it; LC_BUILD_VERSION wins where both are present.
  bool readVersionMin(Bytes c) {
    if (c.size < 16) return fail("LC_VERSION_MIN_MACOSX too short");
    hasVersionMin = true;
    if (!hasBuildVersion) image->facts.minimumOs = c.at<uint32_t>(8);
    return true;
  }

  // LC_ROUTINES_64: an initialiser that runs before the others.
  bool readRoutines(Bytes c) {
    if (c.size < 72) return fail("LC_ROUTINES_64 too short");
    hasRoutines = true;
    routinesInit = c.at<uint64_t>(8);
    return true;
  }

  // --- 3. what dyld and the kernel check --------------------------------------------
  bool checkImage() {
    if (!hasIdDylib) return fail("a dylib without LC_ID_DYLIB");
    if (!hasBuildVersion && !hasVersionMin) return fail("no minimum macOS version");
    const uint32_t plays =
        options.systemVersion ? options.systemVersion : machoOldestSystem(cpuType);
    if (image->facts.minimumOs > plays)
      return fail("needs macOS " + versionText(image->facts.minimumOs) + ", the loader plays " +
                  versionText(plays));
    if (!hasDyldInfo && !chained.present && image->facts.libraries.size())
      return fail("imports from libSystem but has neither LC_DYLD_INFO nor chained fixups");
    for (const Section &s : sections) {
      const uint32_t type = s.flags & kSectionTypeMask;
      if (type >= kThreadLocalFirst && type <= kThreadLocalLast)
        return fail("the image has thread-local variables (section " + s.name + ")");
    }
    const uint64_t page = cpuType == kCpuArm64 ? 0x4000 : 0x1000;
    bool haveHeader = false;
    vmStart = ~(uint64_t)0, vmEnd = 0;
    for (const Segment &s : segments) {
      if (s.vmsize == 0) continue;
      if (s.vmaddr % page) return fail("segment " + s.name + " is not page-aligned");
      if (s.fileoff == 0 && s.filesize > 0) {
        haveHeader = true;
        textVmaddr = s.vmaddr;
      }
      vmStart = std::min(vmStart, s.vmaddr);
      vmEnd = std::max(vmEnd, s.vmaddr + s.vmsize);
    }
    if (!haveHeader) return fail("no segment maps the mach header");
    if (vmEnd - vmStart > (uint64_t)1 << 32) return fail("the image spans more than 4 GiB");
    for (size_t i = 0; i < segments.size(); ++i)
      for (size_t j = i + 1; j < segments.size(); ++j) {
        const Segment &a = segments[i], &b = segments[j];
        if (a.vmsize && b.vmsize && a.vmaddr < b.vmaddr + b.vmsize &&
            b.vmaddr < a.vmaddr + a.vmsize)
          return fail("segments " + a.name + " and " + b.name + " overlap");
      }
    fixupBudget = 2 * ((vmEnd - vmStart) / 8) + 16;
    return checkUndefinedSymbols() && checkSignature();
  }

  // Every undefined symbol must come from libSystem (ordinal 1..n, all of
  // which are libSystem), not from the executable or a flat lookup.
  bool checkUndefinedSymbols() {
    if (!hasSymtab) return true;
    for (uint32_t i = 0; i < nsyms; ++i) {
      const uint64_t at = symoff + 16 * (uint64_t)i;
      const uint8_t type = slice.at<uint8_t>(at + 4);
      if ((type & kNStab) || !(type & kNExt) || (type & kNType) != kNUndf) continue;
      const uint32_t ordinal = (slice.at<uint16_t>(at + 6) >> 8) & 0xff;
      if (ordinal >= 1 && ordinal <= image->facts.libraries.size()) continue;
      std::string name = "?";
      const uint32_t strx = slice.at<uint32_t>(at);
      if (strx < strsize) {
        Cursor c{slice.data + stroff + strx, slice.data + stroff + strsize};
        if (!c.cstring(&name)) name = "?";
      }
      return fail("undefined symbol " + name + " is not from libSystem (library ordinal " +
                  std::to_string(ordinal) + ")");
    }
    return true;
  }

  // The signature that the linker writes, checked as the kernel would. An
  // arm64 image must carry one.
  bool checkSignature() {
    if (!options.checkCodeSignature) return true;
    if (!signature.present) {
      if (signatureRequired(cpuType)) return fail("an arm64 image without a code signature");
      return true;
    }
    SignatureFacts found;
    if (!checkCodeSignature(slice, signature.offset, signature.size, &found, error)) return false;
    image->facts.signedPages = (int32_t)found.pages;
    return true;
  }

  // --- 4. mapping -------------------------------------------------------------------
  bool mapSegments() {
    const size_t hostPage = (size_t)sysconf(_SC_PAGESIZE);
    const size_t align = std::max<size_t>(0x4000, hostPage);
    const size_t span = (size_t)(((vmEnd - vmStart) + hostPage - 1) / hostPage * hostPage);
    void *reserved = mmap(nullptr, span + align, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) return fail("cannot reserve " + std::to_string(span) + " bytes");
    // Keep an aligned stretch of the reservation, give back the rest, so the
    // slide is a multiple of every page size the image may assume.
    auto *raw = (uint8_t *)reserved;
    auto *base = (uint8_t *)(((uintptr_t)raw + align - 1) / align * align);
    if (base > raw) munmap(raw, (size_t)(base - raw));
    if (base + span < raw + span + align)
      munmap(base + span, (size_t)(raw + span + align - (base + span)));
    image->map = base;
    image->mapSize = span;
    if (mprotect(base, span, PROT_READ | PROT_WRITE) != 0)
      return fail("cannot make the image writable");
    for (const Segment &s : segments)
      if (s.filesize) std::memcpy(mapped(s.vmaddr), slice.data + s.fileoff, s.filesize);
    image->facts.header = (uintptr_t)mapped(textVmaddr);
    image->facts.slide = (intptr_t)((uintptr_t)base - vmStart);
    return true;
  }

  // --- 5. exports ---------------------------------------------------------------------
  bool addExport(const std::string &name, uint64_t flags, uint64_t value) {
    const uint64_t kind = flags & kExportKindMask;
    if (kind == kExportKindThreadLocal) return fail("exports the thread-local variable " + name);
    if (flags & kExportReexport) return fail("re-exports " + name + " from another library");
    if (flags & kExportStubAndResolver)
      return fail("exports " + name +
                  " through a resolver function, which the loader does not run");
    uintptr_t address;
    if (kind == kExportKindAbsolute) {
      // A fixed number rather than a place in the image: nothing a plug-in
      // exports, and a host would call it as an address.
      return fail("export " + name + " is absolute (EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE), " +
                  hex(value) + " rather than a place in the image");
    } else if (kind == kExportKindRegular) {
      if (value >= vmEnd - textVmaddr) return fail("export " + name + " lies outside the image");
      address = header() + (uintptr_t)value;
    } else {
      return fail("export " + name + " of unknown kind " + std::to_string(kind));
    }
    image->exports[name] = address;
    return true;
  }

  bool readTrie(Bytes trie) {
    struct Node {
      uint64_t offset;
      std::string prefix;
    };
    std::vector<Node> todo{{0, ""}};
    size_t visited = 0;
    while (!todo.empty()) {
      const Node node = todo.back();
      todo.pop_back();
      if (++visited > trie.size || node.offset >= trie.size)
        return fail("export trie: a node outside the trie, or a loop");
      Cursor c{trie.data + node.offset, trie.data + trie.size};
      uint64_t terminal;
      if (!c.uleb(&terminal) || terminal > (uint64_t)(c.end - c.p))
        return fail("export trie: bad node at " + hex(node.offset));
      const uint8_t *children = c.p + terminal;
      if (terminal) {
        Cursor t{c.p, children};
        uint64_t flags, value = 0;
        if (!t.uleb(&flags)) return fail("export trie: bad flags for " + node.prefix);
        if (!(flags & kExportReexport) && !t.uleb(&value))
          return fail("export trie: bad address for " + node.prefix);
        if (!addExport(node.prefix, flags, value)) return false;
      }
      Cursor k{children, c.end};
      uint8_t count;
      if (!k.byte(&count)) return fail("export trie: no child count at " + hex(node.offset));
      for (uint8_t i = 0; i < count; ++i) {
        std::string edge;
        uint64_t child;
        if (!k.cstring(&edge) || !k.uleb(&child) || node.prefix.size() + edge.size() > 4096)
          return fail("export trie: bad edge at " + hex(node.offset));
        todo.push_back({child, node.prefix + edge});
      }
    }
    return true;
  }

  // Without a trie, the externally visible defined symbols of LC_SYMTAB.
  bool readSymbolTableExports() {
    image->facts.exportsFromSymbolTable = true;
    if (!hasSymtab) return true;
    for (uint32_t i = 0; i < nsyms; ++i) {
      const uint64_t at = symoff + 16 * (uint64_t)i;
      const uint8_t type = slice.at<uint8_t>(at + 4);
      if ((type & kNStab) || (type & kNPext) || !(type & kNExt) || (type & kNType) != kNSect)
        continue;
      const uint32_t strx = slice.at<uint32_t>(at);
      std::string name;
      Cursor c{slice.data + stroff + std::min(strx, strsize), slice.data + stroff + strsize};
      if (strx >= strsize || !c.cstring(&name)) return fail("symbol table: bad name");
      const uint64_t value = slice.at<uint64_t>(at + 8);
      if (value < vmStart || value >= vmEnd)
        return fail("symbol " + name + " lies outside the image");
      image->exports[name] = (uintptr_t)mapped(value);
    }
    return true;
  }

  bool readExports() {
    const bool read = exportsTrie.present && exportsTrie.size
                          ? readTrie({slice.data + exportsTrie.offset, exportsTrie.size})
                      : hasDyldInfo && exportSize ? readTrie({slice.data + exportOff, exportSize})
                                                  : readSymbolTableExports();
    return read && checkEntryPoints();
  }

  // The entry points the caller will call lie in code, checked before any of
  // the image runs; a damaged image would otherwise be entered at whatever
  // address its export names.
  bool checkEntryPoints() {
    for (const std::string &name : options.entryPoints) {
      auto it = image->exports.find("_" + name);
      if (it == image->exports.end()) continue;
      std::string where;
      if (!inCode(it->second, &where))
        return fail("export " + it->first + " points " + where + ", not into executable code");
    }
    return true;
  }

  // --- 6. fixups ---------------------------------------------------------------------
  // The 8 bytes at segment + offset, if they lie inside a segment that may be
  // written at load (a writable one, or __DATA_CONST made read-only after).
  bool slot(uint64_t segment, uint64_t offset, uint8_t **where) {
    if (segment >= segments.size())
      return fail("fixup in segment " + std::to_string(segment) + ", which does not exist");
    const Segment &s = segments[segment];
    if (s.vmsize < 8 || offset > s.vmsize - 8)
      return fail("fixup at " + hex(offset) + " outside segment " + s.name);
    if (!(s.initprot & kVmWrite) && !(s.flags & kSgReadOnly))
      return fail("fixup in the read-only segment " + s.name);
    if (fixupBudget-- == 0) return fail("more fixups than the image has pointers");
    *where = mapped(s.vmaddr + offset);
    return true;
  }

  static uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static void store64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

  bool rebaseAt(uint64_t segment, uint64_t offset) {
    uint8_t *where;
    if (!slot(segment, offset, &where)) return false;
    store64(where, load64(where) + (uint64_t)image->facts.slide);
    image->facts.rebases++;
    return true;
  }

  bool applyRebases(Bytes stream) {
    Cursor c{stream.data, stream.data + stream.size};
    uint64_t segment = ~(uint64_t)0, offset = 0;
    uint8_t b;
    while (c.byte(&b)) {
      const uint8_t imm = b & kImmediateMask;
      uint64_t n, skip;
      switch (b & kOpcodeMask) {
        case 0x00:  // DONE
          return true;
        case 0x10:  // SET_TYPE_IMM
          if (imm != kTypePointer) return fail("rebase of type " + std::to_string(imm));
          break;
        case 0x20:  // SET_SEGMENT_AND_OFFSET_ULEB
          segment = imm;
          if (!c.uleb(&offset)) return fail("rebase stream: truncated");
          break;
        case 0x30:  // ADD_ADDR_ULEB
          if (!c.uleb(&n)) return fail("rebase stream: truncated");
          offset += n;
          break;
        case 0x40:  // ADD_ADDR_IMM_SCALED
          offset += (uint64_t)imm * 8;
          break;
        case 0x50:  // DO_REBASE_IMM_TIMES
          for (uint8_t i = 0; i < imm; ++i, offset += 8)
            if (!rebaseAt(segment, offset)) return false;
          break;
        case 0x60:  // DO_REBASE_ULEB_TIMES
          if (!c.uleb(&n)) return fail("rebase stream: truncated");
          for (uint64_t i = 0; i < n; ++i, offset += 8)
            if (!rebaseAt(segment, offset)) return false;
          break;
        case 0x70:  // DO_REBASE_ADD_ADDR_ULEB
          if (!c.uleb(&n)) return fail("rebase stream: truncated");
          if (!rebaseAt(segment, offset)) return false;
          offset += n + 8;
          break;
        case 0x80:  // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
          if (!c.uleb(&n) || !c.uleb(&skip)) return fail("rebase stream: truncated");
          for (uint64_t i = 0; i < n; ++i, offset += skip + 8)
            if (!rebaseAt(segment, offset)) return false;
          break;
        default:
          return fail("rebase stream: unknown opcode " + hex(b));
      }
    }
    return true;  // a stream may end without DONE at its size
  }

  // Where a bound name lands. Ordinals 1..n are libSystem (checked with the
  // load commands); 0 is the image itself; -3 asks for the one definition of
  // a weak symbol, which with a single image is its own if it has one.
  bool resolve(int64_t ordinal, const std::string &name, bool weakImport, uintptr_t *address) {
    auto own = image->exports.find(name);
    if (ordinal == 0 || ordinal == -3) {
      if (own != image->exports.end()) {
        *address = own->second;
        return true;
      }
      if (ordinal == 0)
        return fail("binds " + name + " to the image itself, which does not export it");
    } else if (ordinal == -1) {
      return fail("binds " + name + " to the main executable");
    } else if (ordinal == -2) {
      return fail("binds " + name + " by flat lookup");
    } else if (ordinal < 1 || (uint64_t)ordinal > image->facts.libraries.size()) {
      return fail("binds " + name + " to library ordinal " + std::to_string(ordinal) +
                  ", which does not exist");
    }
    void *host = machoHostSymbol(name.c_str());
    if (!host && !weakImport)
      return fail("imports " + name + ", which the loader's libSystem does not provide");
    *address = (uintptr_t)host;  // a missing weak import binds to 0
    imports.insert(name);
    return true;
  }

  bool bindAt(uint64_t segment, uint64_t offset, uintptr_t target, int64_t addend,
              BindStream kind) {
    uint8_t *where;
    if (!slot(segment, offset, &where)) return false;
    store64(where, target ? (uint64_t)target + (uint64_t)addend : 0);
    bound.push_back(where);
    (kind == BindStream::lazy   ? image->facts.lazyBinds
     : kind == BindStream::weak ? image->facts.weakBinds
                                : image->facts.binds)++;
    return true;
  }

  // --- the bind streams (LC_DYLD_INFO) ---

  // Where a bind stream has got to: the place and the symbol its next bind
  // uses, as the opcodes before set them.
  struct BindCursor {
    Cursor c{nullptr, nullptr};
    BindStream kind = BindStream::regular;
    const char *what = "";  // the stream, for messages
    uint64_t segment = ~(uint64_t)0, offset = 0;
    int64_t ordinal = 0, addend = 0;
    std::string name;
    uint8_t symbolFlags = 0;
    bool named = false;
  };

  bool applyBinds(Bytes stream, BindStream kind) {
    const char *what = kind == BindStream::lazy   ? "lazy-bind stream"
                       : kind == BindStream::weak ? "weak-bind stream"
                                                  : "bind stream";
    BindCursor s;
    s.c = {stream.data, stream.data + stream.size};
    s.kind = kind;
    s.what = what;
    uint8_t b;
    while (s.c.byte(&b)) {
      const uint8_t opcode = b & kOpcodeMask;
      if (opcode == 0x00) {  // DONE: ends a stream, or one entry of the lazy stream
        if (kind != BindStream::lazy) return true;
        continue;
      }
      if (!(opcode < 0x90 ? bindSetOpcode(&s, b) : bindDoOpcode(&s, b))) return false;
    }
    return true;
  }

  // An opcode that sets what the next bind uses: the library, the symbol,
  // the type, the addend or the place.
  bool bindSetOpcode(BindCursor *s, uint8_t b) {
    const uint8_t imm = b & kImmediateMask;
    uint64_t n;
    switch (b & kOpcodeMask) {
      case 0x10:  // SET_DYLIB_ORDINAL_IMM
        s->ordinal = imm;
        return true;
      case 0x20:  // SET_DYLIB_ORDINAL_ULEB
        if (!s->c.uleb(&n) || n > 0xffff) return fail(std::string(s->what) + ": bad ordinal");
        s->ordinal = (int64_t)n;
        return true;
      case 0x30:  // SET_DYLIB_SPECIAL_IMM
        s->ordinal = imm == 0 ? 0 : (int64_t)(int8_t)(0xf0 | imm);
        return true;
      case 0x40:  // SET_SYMBOL_TRAILING_FLAGS_IMM
        s->symbolFlags = imm;
        if (!s->c.cstring(&s->name)) return fail(std::string(s->what) + ": name not terminated");
        s->named = true;
        // A strong definition announced to other images' weak ones: nothing
        // to coalesce with a single image.
        if (s->kind == BindStream::weak && (imm & kBindNonWeakDefinition)) s->named = false;
        return true;
      case 0x50:  // SET_TYPE_IMM
        if (imm != kTypePointer)
          return fail(std::string(s->what) + ": bind of type " + std::to_string(imm));
        return true;
      case 0x60:  // SET_ADDEND_SLEB
        if (!s->c.sleb(&s->addend)) return fail(std::string(s->what) + ": truncated");
        return true;
      case 0x70:  // SET_SEGMENT_AND_OFFSET_ULEB
        s->segment = imm;
        if (!s->c.uleb(&s->offset)) return fail(std::string(s->what) + ": truncated");
        return true;
      default:  // 0x80, ADD_ADDR_ULEB
        if (!s->c.uleb(&n)) return fail(std::string(s->what) + ": truncated");
        s->offset += n;
        return true;
    }
  }

  // An opcode that binds, once or several times, at the current place.
  bool bindDoOpcode(BindCursor *s, uint8_t b) {
    const uint8_t imm = b & kImmediateMask;
    uint64_t n, skip;
    switch (b & kOpcodeMask) {
      case 0x90:  // DO_BIND
        return bindOnce(s, 8);
      case 0xa0:  // DO_BIND_ADD_ADDR_ULEB
        if (!s->c.uleb(&n)) return fail(std::string(s->what) + ": truncated");
        return bindOnce(s, n + 8);
      case 0xb0:  // DO_BIND_ADD_ADDR_IMM_SCALED
        return bindOnce(s, (uint64_t)imm * 8 + 8);
      case 0xc0:  // DO_BIND_ULEB_TIMES_SKIPPING_ULEB
        if (!s->c.uleb(&n) || !s->c.uleb(&skip)) return fail(std::string(s->what) + ": truncated");
        for (uint64_t i = 0; i < n; ++i)
          if (!bindOnce(s, skip + 8)) return false;
        return true;
      case 0xd0:  // THREADED: the old arm64e format
        return fail(std::string(s->what) +
                    ": threaded binds (arm64e), which the loader does not apply");
      default:
        return fail(std::string(s->what) + ": unknown opcode " + hex(b));
    }
  }

  // One bind at the current place, then the place moves on by `advance`.
  bool bindOnce(BindCursor *s, uint64_t advance) {
    if (!s->named) return fail(std::string(s->what) + ": a bind before any symbol name");
    uintptr_t target = 0;
    const bool weakImport = s->symbolFlags & kBindWeakImport;
    if (!resolve(s->kind == BindStream::weak ? -3 : s->ordinal, s->name, weakImport, &target))
      return false;
    if (!bindAt(s->segment, s->offset, target, s->addend, s->kind)) return false;
    s->offset += advance;
    return true;
  }

  // --- chained fixups (LC_DYLD_CHAINED_FIXUPS) ---

  // The fixups' header, and the size of one import entry of its format.
  struct ChainedHeader {
    uint32_t startsOffset, importsOffset, symbolsOffset, importsCount, importsFormat;
    uint64_t importEntry;
  };

  bool applyChainedFixups() {
    const Bytes all{slice.data + chained.offset, chained.size};
    ChainedHeader h;
    std::vector<uintptr_t> targets;
    if (!readChainedHeader(all, &h) || !resolveChainedImports(all, h, &targets)) return false;
    if (!all.has(h.startsOffset, 4)) return fail("chained fixups: starts outside the data");
    const uint32_t segCount = all.at<uint32_t>(h.startsOffset);
    if (segCount > segments.size() || !all.has(h.startsOffset + 4, 4 * (uint64_t)segCount))
      return fail("chained fixups: " + std::to_string(segCount) + " segments for " +
                  std::to_string(segments.size()));
    for (uint32_t s = 0; s < segCount; ++s) {
      const uint32_t infoOffset = all.at<uint32_t>(h.startsOffset + 4 + 4 * s);
      if (infoOffset == 0) continue;
      if (!applyChainedSegment(all, (uint64_t)h.startsOffset + infoOffset, s, targets))
        return false;
    }
    return true;
  }

  bool readChainedHeader(Bytes all, ChainedHeader *h) {
    if (!all.has(0, 28)) return fail("chained fixups: header too short");
    const uint32_t version = all.at<uint32_t>(0);
    h->startsOffset = all.at<uint32_t>(4);
    h->importsOffset = all.at<uint32_t>(8), h->symbolsOffset = all.at<uint32_t>(12);
    h->importsCount = all.at<uint32_t>(16), h->importsFormat = all.at<uint32_t>(20);
    const uint32_t symbolsFormat = all.at<uint32_t>(24);
    if (version != 0) return fail("chained fixups: version " + std::to_string(version));
    if (symbolsFormat != 0) return fail("chained fixups: compressed symbol names");
    h->importEntry = h->importsFormat == 1   ? 4
                     : h->importsFormat == 2 ? 8
                     : h->importsFormat == 3 ? 16
                                             : 0;
    if (!h->importEntry)
      return fail("chained fixups: imports format " + std::to_string(h->importsFormat));
    if (!all.has(h->importsOffset, h->importEntry * h->importsCount) ||
        h->symbolsOffset > all.size)
      return fail("chained fixups: imports outside the data");
    return true;
  }

  // Resolves every import once; each bind then indexes this table.
  bool resolveChainedImports(Bytes all, const ChainedHeader &h, std::vector<uintptr_t> *targets) {
    targets->assign(h.importsCount, 0);
    for (uint32_t i = 0; i < h.importsCount; ++i) {
      const uint64_t at = h.importsOffset + h.importEntry * i;
      int64_t ordinal;
      bool weak;
      uint64_t nameOffset;
      int64_t addend = 0;
      if (h.importsFormat == 3) {
        const uint64_t bits = all.at<uint64_t>(at);
        const uint16_t ord = (uint16_t)(bits & 0xffff);
        ordinal = ord >= 0xfff0 ? (int64_t)(int16_t)ord : ord;
        weak = (bits >> 16) & 1;
        nameOffset = bits >> 32;
        addend = all.at<int64_t>(at + 8);
      } else {
        const uint32_t bits = all.at<uint32_t>(at);
        const uint8_t ord = (uint8_t)(bits & 0xff);
        ordinal = ord >= 0xf0 ? (int64_t)(int8_t)ord : ord;
        weak = (bits >> 8) & 1;
        nameOffset = bits >> 9;
        if (h.importsFormat == 2) addend = all.at<int32_t>(at + 4);
      }
      std::string name;
      if (nameOffset >= all.size - h.symbolsOffset)
        return fail("chained fixups: import name outside the data");
      Cursor c{all.data + h.symbolsOffset + nameOffset, all.data + all.size};
      if (!c.cstring(&name)) return fail("chained fixups: import name not terminated");
      uintptr_t target;
      if (!resolve(ordinal, name, weak, &target)) return false;
      (*targets)[i] = target ? target + (uintptr_t)addend : 0;
    }
    return true;
  }

  // The starts of segment s, whose record lies at `info`: each page's chain.
  bool applyChainedSegment(Bytes all, uint64_t info, uint32_t s,
                           const std::vector<uintptr_t> &targets) {
    if (!all.has(info, 22)) return fail("chained fixups: segment starts outside the data");
    const uint16_t pageSize = all.at<uint16_t>(info + 4), format = all.at<uint16_t>(info + 6);
    const uint64_t segmentOffset = all.at<uint64_t>(info + 8);
    const uint16_t pageCount = all.at<uint16_t>(info + 20);
    if (format != kChainedPtr64 && format != kChainedPtr64Offset)
      return fail("chained fixups: pointer format " + std::to_string(format));
    if (pageSize != 0x1000 && pageSize != 0x4000)
      return fail("chained fixups: page size " + std::to_string(pageSize));
    if (!all.has(info + 22, 2 * (uint64_t)pageCount))
      return fail("chained fixups: page starts outside the data");
    const Segment &seg = segments[s];
    if (segmentOffset != seg.vmaddr - textVmaddr)
      return fail("chained fixups: starts of segment " + seg.name + " name another place");
    for (uint16_t page = 0; page < pageCount; ++page) {
      const uint16_t start = all.at<uint16_t>(info + 22 + 2 * (uint64_t)page);
      if (start == kChainedStartNone) continue;
      if (start & kChainedStartMulti) return fail("chained fixups: multiple starts in a page");
      if (!applyChain(s, (uint64_t)page * pageSize + start, format, targets)) return false;
    }
    return true;
  }

  // One chain of pointers in segment s from `offset`, each a bind or a
  // rebase that names the distance to the next.
  bool applyChain(uint32_t s, uint64_t offset, uint16_t format,
                  const std::vector<uintptr_t> &targets) {
    for (;;) {
      uint8_t *where;
      if (!slot(s, offset, &where)) return false;
      const uint64_t raw = load64(where);
      const uint64_t next = (raw >> 51) & 0xfff;
      if (raw >> 63) {  // bind: ordinal 0-23, addend 24-31
        const uint64_t ordinal = raw & 0xffffff, addend = (raw >> 24) & 0xff;
        if (ordinal >= targets.size())
          return fail("chained fixups: bind to import " + std::to_string(ordinal) + " of " +
                      std::to_string(targets.size()));
        store64(where, targets[ordinal] ? targets[ordinal] + addend : 0);
        bound.push_back(where);
        image->facts.binds++;
      } else {  // rebase: target 0-35, high8 36-43
        const uint64_t target = raw & 0xfffffffff, high8 = (raw >> 36) & 0xff;
        const uint64_t value = format == kChainedPtr64 ? target + (uint64_t)image->facts.slide
                                                       : (uint64_t)header() + target;
        store64(where, value | high8 << 56);
        image->facts.rebases++;
      }
      if (next == 0) return true;
      offset += next * 4;
    }
  }

  bool applyFixups() {
    if (chained.present) {
      image->facts.chainedFixups = true;
      if (hasDyldInfo && (rebaseSize || bindSize || lazySize || weakSize))
        return fail("the image has both chained fixups and LC_DYLD_INFO streams");
      if (!applyChainedFixups()) return false;
    } else if (hasDyldInfo) {
      if (!applyRebases({slice.data + rebaseOff, rebaseSize}) ||
          !applyBinds({slice.data + bindOff, bindSize}, BindStream::regular) ||
          !applyBinds({slice.data + weakOff, weakSize}, BindStream::weak) ||
          !applyBinds({slice.data + lazyOff, lazySize}, BindStream::lazy))
        return false;
    }
    if (!checkLazyPointersBound()) return false;
    image->facts.imports.assign(imports.begin(), imports.end());
    for (const auto &e : image->exports) image->facts.exports.push_back(e.first);
    return true;
  }

  // dyld binds a lazy pointer at its first call, through the stub helper;
  // this loader binds them all at load and never runs the helper, so a
  // pointer the streams left alone would send its first call nowhere.
  bool checkLazyPointersBound() {
    std::sort(bound.begin(), bound.end());
    for (const Section &s : sections) {
      if ((s.flags & kSectionTypeMask) != kLazySymbolPointers) continue;
      if (s.size % 8) return fail("section " + s.name + " is not a list of pointers");
      for (uint64_t i = 0; i < s.size; i += 8)
        if (!std::binary_search(bound.begin(), bound.end(), mapped(s.addr) + i))
          return fail("lazy pointer " + std::to_string(i / 8) + " of " +
                      std::to_string(s.size / 8) + " in " + s.name +
                      " is bound by no fixup; its first call would go astray");
    }
    return true;
  }

  // --- 7. protections and initialisers ----------------------------------------------
  // Whether an address of the mapped image is code: inside a section of
  // instructions, in a segment mapped readable and executable. Otherwise
  // *where says where it points instead.
  bool inCode(uintptr_t address, std::string *where = nullptr) const {
    std::string unused;
    if (!where) where = &unused;
    const Segment *segment = nullptr;
    for (const Segment &s : segments)
      if (s.vmsize && address >= (uintptr_t)mapped(s.vmaddr) &&
          address - (uintptr_t)mapped(s.vmaddr) < s.vmsize)
        segment = &s;
    if (!segment) {
      *where = "outside every segment";
      return false;
    }
    if ((segment->initprot & (kVmRead | kVmExecute)) != (kVmRead | kVmExecute)) {
      *where = "into " + segment->name + ", mapped without read and execute (protection " +
               std::to_string(segment->initprot) + ")";
      return false;
    }
    if (address < header() + 32 + sizeofcmds) {
      *where = "into the mach header and load commands";
      return false;
    }
    for (const Section &s : sections)
      if ((s.flags & (kAttrPureInstructions | kAttrSomeInstructions)) &&
          address >= (uintptr_t)mapped(s.addr) && address - (uintptr_t)mapped(s.addr) < s.size)
        return true;
    *where = "into " + segment->name + " outside its sections of instructions";
    return false;
  }

  bool protect() {
    const size_t hostPage = (size_t)sysconf(_SC_PAGESIZE);
    const size_t pages = image->mapSize / hostPage;
    // A host page shared by two segments (64 KiB pages) gets both protections.
    std::vector<int> prot(pages, PROT_NONE);
    for (const Segment &s : segments) {
      if (!s.vmsize) continue;
      int p = 0;
      if (s.initprot & kVmRead) p |= PROT_READ;
      if ((s.initprot & kVmWrite) && !(s.flags & kSgReadOnly)) p |= PROT_WRITE;
      if (s.initprot & kVmExecute) p |= PROT_EXEC;
      const size_t first = (size_t)(s.vmaddr - vmStart) / hostPage;
      const size_t last = (size_t)(s.vmaddr - vmStart + s.vmsize - 1) / hostPage;
      for (size_t i = first; i <= last && i < pages; ++i) prot[i] |= p;
      if (s.initprot & kVmExecute)
        __builtin___clear_cache((char *)mapped(s.vmaddr), (char *)mapped(s.vmaddr) + s.vmsize);
    }
    for (size_t i = 0; i < pages;) {
      size_t j = i;
      while (j < pages && prot[j] == prot[i]) ++j;
      if (mprotect(image->map + i * hostPage, (j - i) * hostPage, prot[i]) != 0)
        return fail("cannot set the segments' protections");
      i = j;
    }
    return true;
  }

  // The initialisers in dyld's order: LC_ROUTINES_64, then each pointer of
  // __mod_init_func and each offset of __init_offsets; terminators are kept.
  bool collectInitializers(std::vector<uintptr_t> *out) {
    if (hasRoutines) {
      const uintptr_t f = (uintptr_t)((uint64_t)image->facts.slide + routinesInit);
      if (!inCode(f)) return fail("LC_ROUTINES_64 points outside the code");
      out->push_back(f);
    }
    for (const Section &s : sections) {
      const uint32_t type = s.flags & kSectionTypeMask;
      const uint8_t *p = mapped(s.addr);
      if (type == kModInitFuncPointers || type == kModTermFuncPointers) {
        if (s.size % 8) return fail("section " + s.name + " is not a list of pointers");
        for (uint64_t i = 0; i < s.size; i += 8) {
          const uintptr_t f = (uintptr_t)load64(p + i);
          if (!inCode(f)) return fail("section " + s.name + " points outside the code");
          (type == kModInitFuncPointers ? *out : image->terminators).push_back(f);
        }
      } else if (type == kInitFuncOffsets) {
        if (s.size % 4) return fail("section " + s.name + " is not a list of offsets");
        for (uint64_t i = 0; i < s.size; i += 4) {
          uint32_t offset;
          std::memcpy(&offset, p + i, 4);
          const uintptr_t f = header() + offset;
          if (!inCode(f)) return fail("section " + s.name + " points outside the code");
          out->push_back(f);
        }
      }
    }
    image->facts.initializers = (int32_t)out->size();
    image->facts.terminators = (int32_t)image->terminators.size();
    return true;
  }
};

using Initializer = void (*)(int, const char *const *, const char *const *, const char *const *,
                             const void *);
const char *const kNoStrings[] = {nullptr};

}  // namespace

bool machoIsMachOFile(const std::string &file) {
  FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  uint8_t magic[4] = {};
  const size_t n = std::fread(magic, 1, 4, f);
  std::fclose(f);
  return n == 4 && isMachOMagic(magic);
}

MachoImage *machoOpen(const std::string &file, std::string *error, const MachoOptions &options) {
  if (!darwinStackGuard) {
    const auto *random = (const uint8_t *)getauxval(AT_RANDOM);
    uintptr_t guard = 0x5c3a9e71d24b8600u;
    if (random) std::memcpy(&guard, random + 8, sizeof guard);
    darwinStackGuard = guard & ~(uintptr_t)0xff;  // a zero byte stops string overruns
  }
  auto *image = new MachoImage;
  image->facts.file = file;
  error->clear();
  Loader l(image, options, error);
  std::vector<uintptr_t> initializers;
  const bool loaded = l.readFile(file) && l.pickSlice() && l.readHeader() && l.readCommands() &&
                      l.checkImage() && l.mapSegments() && l.readExports() && l.applyFixups() &&
                      l.collectInitializers(&initializers) && l.protect();
  if (!loaded) {
    if (image->map) munmap(image->map, image->mapSize);
    delete image;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(registryLock);
    registry.push_back(image);
  }
  for (uintptr_t f : initializers) ((Initializer)f)(0, kNoStrings, kNoStrings, kNoStrings, nullptr);
  return image;
}

void *machoSymbol(const MachoImage *image, const char *name) {
  if (!image) return nullptr;
  auto it = image->exports.find(std::string("_") + name);
  return it == image->exports.end() ? nullptr : (void *)it->second;
}

const MachoFacts &machoFacts(const MachoImage *image) { return image->facts; }

void machoClose(MachoImage *image) {
  if (!image) return;
  for (auto it = image->terminators.rbegin(); it != image->terminators.rend(); ++it)
    ((void (*)()) * it)();
  {
    std::lock_guard<std::mutex> hold(registryLock);
    registry.erase(std::remove(registry.begin(), registry.end(), image), registry.end());
  }
  munmap(image->map, image->mapSize);
  delete image;
}

#else  // not a Linux x86-64 or aarch64 host: nothing to run the images on

struct MachoImage {
  MachoFacts facts;
};

bool machoIsMachOFile(const std::string &) { return false; }
MachoImage *machoOpen(const std::string &, std::string *error, const MachoOptions &) {
  *error = "the Mach-O loader runs on Linux x86-64 and aarch64 only";
  return nullptr;
}
void *machoSymbol(const MachoImage *, const char *) { return nullptr; }
const MachoFacts &machoFacts(const MachoImage *image) { return image->facts; }
void machoClose(MachoImage *) {}
void *machoHostSymbol(const char *) { return nullptr; }
std::vector<std::string> machoHostNames() { return {}; }

#endif

}  // namespace grit::macho
