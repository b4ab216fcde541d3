// SPDX-License-Identifier: MIT
// macho_loader: runs a macOS module file (Mach-O) inside this Linux process.
//
//   std::string why;
//   MachoImage *image = machoOpen("x.vst3/Contents/MacOS/x", &why);
//   if (!image) fprintf(stderr, "%s\n", why.c_str());
//   auto entry = (bool (*)(void *))machoSymbol(image, "bundleEntry");
//   ...
//   machoClose(image);
//
// Every function the module calls has the same calling convention on macOS as
// on Linux for the same CPU (x86-64 System V; on arm64 Apple's variant differs
// only in how variadic arguments travel), so the image can run here once it is
// mapped, its pointers fixed up and its libSystem imports bound to this
// process's C library. The loader does what dyld and the kernel would do for a
// self-contained dylib, and refuses, with a one-line reason, everything else:
// another CPU, another file type, a library other than libSystem, an import
// its table lacks, thread-local variables, an unknown required load command, a
// minimum system above the one it plays, a stale code signature, an absolute
// export, an entry point outside executable code, a lazy pointer left unbound.
//
// Test and tool code: the host library links it so that moduleOpen takes a
// bundle's Contents/MacOS module on Linux, and grit-macho checks signatures
// with it. It is never part of the module.
#ifndef GRIT_MACHO_MACHO_LOADER_H
#define GRIT_MACHO_MACHO_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

namespace grit::macho {

struct MachoImage;

struct MachoOptions {
  // The macOS version the loader plays (X.Y.Z packed as X<<16 | Y<<8 | Z): a
  // slice that declares a later minimum is refused, as that Mac's dyld would.
  // 0 plays the oldest system the module is built for on its CPU
  // (machoOldestSystem).
  uint32_t systemVersion = 0;
  // Whether to check the code signature (and, on arm64, to require one), as
  // the kernel does. Off only for tests that alter an image after signing.
  bool checkCodeSignature = true;
  // The C names of the exports the caller will call ("bundleEntry"): each
  // that the image exports must point into the instructions of a segment
  // mapped readable and executable, or the image is refused. Other exports
  // may be data.
  std::vector<std::string> entryPoints;
};

// What the loader found and did, for tests and for `grit-host info`.
struct MachoFacts {
  std::string file;                     // as given to machoOpen; what dladdr answers
  uint32_t cpuType = 0;                 // CPU_TYPE_X86_64 0x01000007 or CPU_TYPE_ARM64 0x0100000C
  uint32_t cpuSubtype = 0;              // masked with 0x00ffffff
  uint64_t sliceOffset = 0;             // of the slice in a universal file; 0 for a thin one
  uint32_t minimumOs = 0;               // packed like systemVersion
  std::string installName;              // LC_ID_DYLIB
  std::vector<std::string> libraries;   // the dylib commands, in ordinal order
  std::vector<std::string> imports;     // every name bound, sorted, once each
  std::vector<std::string> exports;     // Mach-O names (leading underscore), sorted
  bool chainedFixups = false;           // LC_DYLD_CHAINED_FIXUPS rather than LC_DYLD_INFO
  bool exportsFromSymbolTable = false;  // no export trie: LC_SYMTAB externals
  int32_t rebases = 0, binds = 0, lazyBinds = 0, weakBinds = 0;
  int32_t initializers = 0, terminators = 0;
  int32_t signedPages = 0;  // CodeDirectory page hashes checked (0: unsigned)
  uintptr_t header = 0;     // where the mach header was mapped
  intptr_t slide = 0;       // mapped address minus preferred address
};

// The oldest macOS the module is built for on a CPU (CPU_TYPE_X86_64 or
// CPU_TYPE_ARM64), packed like MachoOptions::systemVersion: the deployment
// targets of cmake/GritMacos.cmake. 0 for another CPU.
uint32_t machoOldestSystem(uint32_t cpuType);

// True when the file starts like a Mach-O file or a universal (fat) file.
bool machoIsMachOFile(const std::string &file);

// Maps and binds the image; null, with the reason in `error`, on any refusal.
// Runs the image's initialisers, if it has any, before returning.
MachoImage *machoOpen(const std::string &file, std::string *error,
                      const MachoOptions &options = {});

// An exported symbol by its C name ("GetPluginFactory" finds
// "_GetPluginFactory"), or null.
void *machoSymbol(const MachoImage *image, const char *name);

const MachoFacts &machoFacts(const MachoImage *image);

// Runs the image's terminators, if any, and unmaps it. Null is fine.
void machoClose(MachoImage *image);

// The host implementation the loader binds a libSystem name to, or null:
// "_strlen" gives this process's strlen. Every entry of the table is named in
// machoHostNames(), sorted.
void *machoHostSymbol(const char *machoName);
std::vector<std::string> machoHostNames();

}  // namespace grit::macho

#endif  // GRIT_MACHO_MACHO_LOADER_H
