// SPDX-License-Identifier: MIT
// Finding, loading, entering and unloading a bundle's module file.

#include <filesystem>
#include <system_error>

#include "host/host.h"
#include "macho/macho_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if defined(__linux__)
#include <elf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>
#endif

namespace grit::host {

namespace fs = std::filesystem;

// --- the platform's loader ----------------------------------------------------

#if defined(_WIN32)

static void *libraryOpen(const std::string &file, std::string *error) {
  // DllMain runs inside LoadLibraryW; an attach that fails makes it return null.
  HMODULE library = LoadLibraryW(fs::path(file).c_str());
  if (!library) {
    // The code is fetched before any other call, since a later system call could overwrite it.
    const DWORD code = GetLastError();
    // The buffer starts empty, so if no text is found for the code the message still reads "error
    // 126, ". System messages end in a line break, which the loop below strips.
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    *error = "error " + std::to_string(code) + ", " + text;
    while (!error->empty() && (error->back() == '\n' || error->back() == '\r')) error->pop_back();
  }
  return (void *)library;
}
static void *librarySymbol(void *library, const char *name) {
  return (void *)GetProcAddress((HMODULE)library, name);
}
static void libraryClose(void *library) { FreeLibrary((HMODULE)library); }

#else

#if defined(__linux__)

// The dynamic loader maps each loadable segment from the file as its program
// header says and touches the pages at once; a page past the end of the file
// then kills the process (SIGBUS), and a module for another machine gets only
// "No such file or directory". So the header and the program headers are read
// first, and a module that cannot be mapped whole is refused with the reason.
using ElfHeader = std::conditional_t<sizeof(void *) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using ElfSegment = std::conditional_t<sizeof(void *) == 8, Elf64_Phdr, Elf32_Phdr>;
constexpr unsigned char kHostClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kHostData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
constexpr uint16_t kHostMachine = EM_NONE;  // any: the dynamic loader alone decides
#endif

static std::string elfMachineName(uint16_t machine) {
  static const struct {
    uint16_t machine;
    const char *name;
  } names[] = {{EM_X86_64, "x86-64"}, {EM_AARCH64, "aarch64"}, {EM_386, "i386"},
               {EM_ARM, "arm"},       {EM_RISCV, "riscv"},     {EM_PPC64, "ppc64"},
               {EM_S390, "s390"},     {EM_MIPS, "mips"},       {EM_LOONGARCH, "loongarch"}};
  for (const auto &n : names)
    if (n.machine == machine) return n.name;
  // A machine not in the table is shown by its number, so a header value of 2 gives "machine 2".
  return "machine " + std::to_string(machine);
}

// Every check after the open leaves through refuse, which closes the file; only the success path
// closes it itself. The result is true only if each loadable segment lies wholly inside the file.
static bool elfModuleFits(const std::string &file, std::string *error) {
  FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) {
    *error = "cannot open the file: " + std::string(std::strerror(errno));
    return false;
  }
  // If seeking or telling fails, the size stays 0, every read below is then out of range, and the
  // file is refused at the first check.
  uint64_t size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long end = std::ftell(f);
    if (end > 0) size = (uint64_t)end;
  }
  // `count` bytes at `offset`, all inside the file, into `out`.
  auto read = [&](uint64_t offset, void *out, size_t count) {
    // The offset is compared first, so the subtraction cannot wrap, as offset + count could for a
    // damaged header. With size 100, offset 90 and count 20, 20 <= 10 fails and nothing is read.
    // It also keeps the cast to long in range, because size itself came from a long.
    return offset <= size && count <= size - offset && std::fseek(f, (long)offset, SEEK_SET) == 0 &&
           std::fread(out, 1, count, f) == count;
  };
  // Returns false every time, so a failed check can close the file, set the reason and leave in
  // one return statement.
  auto refuse = [&](const std::string &why) {
    std::fclose(f);
    *error = why;
    return false;
  };
  ElfHeader header{};
  // The magic is read on its own before the full header, so a short text file is called "not an
  // ELF file" while a real module cut inside its header is reported as cut short.
  if (!read(0, header.e_ident, SELFMAG) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return refuse("not an ELF file");
  if (!read(0, &header, sizeof header))
    return refuse("cut short: " + std::to_string(size) + " bytes, less than an ELF header");
  // These are single bytes at the same place in every ELF file. They are checked before the wider
  // fields, which would be misread if the class or byte order differed from the host's.
  const unsigned char elfClass = header.e_ident[EI_CLASS], data = header.e_ident[EI_DATA];
  if (elfClass != kHostClass)
    return refuse(std::string("built ") +
                  (elfClass == ELFCLASS32   ? "32-bit"
                   : elfClass == ELFCLASS64 ? "64-bit"
                                            : "for ELF class " + std::to_string(elfClass)) +
                  ", this host loads " + (kHostClass == ELFCLASS64 ? "64" : "32") + "-bit modules");
  if (data != kHostData)
    return refuse(data == ELFDATA2MSB || data == ELFDATA2LSB
                      ? std::string("built ") + (data == ELFDATA2MSB ? "big" : "little") +
                            "-endian, unlike this host"
                      : "of unknown byte order " + std::to_string(data));
  if (kHostMachine != EM_NONE && header.e_machine != kHostMachine)
    return refuse("built for " + elfMachineName(header.e_machine) + ", this host runs " +
                  elfMachineName(kHostMachine));
  // Position-independent executables carry this type too, so they pass this check.
  if (header.e_type != ET_DYN)
    return refuse("an ELF file of type " + std::to_string(header.e_type) + ", not a shared object");
  // The table is read below as an array of ElfSegment, so the entry size must match exactly.
  // PN_XNUM means the real count is stored elsewhere, and such a file is refused.
  if (header.e_phentsize != sizeof(ElfSegment) || header.e_phnum == 0 || header.e_phnum == PN_XNUM)
    return refuse("a damaged program header table (" + std::to_string(header.e_phnum) +
                  " entries of " + std::to_string(header.e_phentsize) + " bytes)");
  // At most 65534 entries, read only once they are known to lie in the file.
  std::vector<ElfSegment> segments(header.e_phnum);
  // With 3 entries of 56 bytes at offset 64, the file must hold at least 232 bytes.
  if (!read(header.e_phoff, segments.data(), segments.size() * sizeof(ElfSegment)))
    return refuse("its program headers lie outside the file of " + std::to_string(size) +
                  " bytes (cut short?)");
  for (size_t i = 0; i < segments.size(); ++i) {
    const ElfSegment &s = segments[i];
    // Only loadable segments are mapped from the file, so the others are not checked. The index in
    // the messages below still counts all program headers.
    if (s.p_type != PT_LOAD) continue;
    // Written as a subtraction for the same reason as in read. In a file of 4096 bytes, a segment
    // of 200 bytes at offset 4000 is refused, as only 96 bytes remain; one that ends exactly at
    // the end of the file passes.
    if (s.p_offset > size || s.p_filesz > size - s.p_offset)
      return refuse(
          "its loadable segment " + std::to_string(i) + " (file bytes " +
          std::to_string(s.p_offset) + " to " + std::to_string((uint64_t)s.p_offset + s.p_filesz) +
          ") lies outside the file of " + std::to_string(size) + " bytes: cut short or damaged");
    // Memory may be larger than the file part, since the rest is zero-filled, but not smaller.
    if (s.p_filesz > s.p_memsz)
      return refuse("its loadable segment " + std::to_string(i) +
                    " holds more of the file than of memory");
  }
  std::fclose(f);
  return true;
}

#endif

static void *libraryOpen(const std::string &file, std::string *error) {
#if defined(__linux__)
  if (!elfModuleFits(file, error)) return nullptr;
#endif
  // RTLD_NOW resolves every function at load, so a missing one fails here with a message and not
  // at its first call. RTLD_LOCAL keeps the module's exports from resolving symbols in libraries
  // loaded later; modules share names such as GetPluginFactory.
  void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char *why = dlerror();
    *error = why ? why : "dlopen failed";
  }
  return library;
}
static void *librarySymbol(void *library, const char *name) { return dlsym(library, name); }
static void libraryClose(void *library) { dlclose(library); }

#endif

// Only Linux has a check to make; elsewhere the answer is true and error is left untouched.
bool moduleFileFits(const std::string &file, std::string *error) {
#if defined(__linux__)
  return elfModuleFits(file, error);
#else
  (void)file;
  (void)error;
  return true;
#endif
}

// These three reach the platform's loader alone, so a Mach-O module on Linux must go through
// moduleLoad. A handle from here is closed with libraryUnload.
void *libraryLoad(const std::string &file, std::string *error) { return libraryOpen(file, error); }
void *libraryExport(void *library, const char *name) { return librarySymbol(library, name); }
void libraryUnload(void *library) { libraryClose(library); }

// --- module formats ---------------------------------------------------------------

const char *bundlePlatformDir(ModuleFormat format) {
  return format == ModuleFormat::macho ? kMacosBundlePlatformDir : kBundlePlatformDir;
}
const char *moduleFileSuffix(ModuleFormat format) {
  // A macOS module file is named after the bundle without any extension.
  return format == ModuleFormat::macho ? "" : kModuleFileSuffix;
}

// The entry and exit routines a host calls itself. On Windows the system
// loader runs DllMain, and the module exports no InitDll or ExitDll.
const char *moduleEntryName(ModuleFormat format) {
#if defined(_WIN32)
  // Null tells moduleStart to make no entry call.
  if (format == ModuleFormat::native) return nullptr;
#elif !defined(__APPLE__)
  if (format == ModuleFormat::native) return "ModuleEntry";
#endif
  return "bundleEntry";
}
const char *moduleExitName(ModuleFormat format) {
#if defined(_WIN32)
  if (format == ModuleFormat::native) return nullptr;
#elif !defined(__APPLE__)
  if (format == ModuleFormat::native) return "ModuleExit";
#endif
  return "bundleExit";
}

// --- the bundle -----------------------------------------------------------------

std::string moduleFilePath(const std::string &bundleDir, std::string *error, ModuleFormat *format) {
  fs::path bundle(bundleDir);
  // A trailing slash leaves an empty file name, and so no extension to test; parent_path drops
  // just the slash.
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // "name.vst3/"
  if (bundle.extension() != ".vst3") {
    *error = "not a VST 3 bundle (the folder name must end in .vst3): " + bundleDir;
    return {};
  }
  std::error_code ec;
  // The error_code overload reports failure by returning false instead of throwing.
  if (!fs::is_directory(bundle, ec)) {
    *error = "not a VST 3 bundle (no such folder): " + bundleDir;
    return {};
  }
  const fs::path file =
      bundle / "Contents" / kBundlePlatformDir / (bundle.stem().string() + kModuleFileSuffix);
  // Set before either file is looked for, so a native module wins when the bundle holds both
  // kinds. A caller that does not need the format may pass null.
  if (format) *format = ModuleFormat::native;
  if (fs::is_regular_file(file, ec)) return file.string();
#if defined(__linux__)
  // A macOS build's bundle: its module runs here through the Mach-O loader.
  const fs::path macho = bundle / "Contents" / kMacosBundlePlatformDir / bundle.stem();
  if (fs::is_regular_file(macho, ec)) {
    if (format) *format = ModuleFormat::macho;
    return macho.string();
  }
#endif
  *error = "the bundle has no module file for this platform: " + file.string();
  return {};
}

// The install name a macOS module records ends in its place in the bundle.
static bool machoInstallNameFits(const std::string &file, const std::string &installName,
                                 std::string *error) {
  // Three parents up from Foo.vst3/Contents/MacOS/Foo is the bundle folder.
  const fs::path path(file);
  const fs::path bundle = path.parent_path().parent_path().parent_path();
  const std::string place =
      bundle.filename().string() + "/Contents/MacOS/" + path.filename().string();
  // The longer form must match with a slash in front, so "@rpath/Foo.vst3/Contents/MacOS/Foo" fits
  // but "MyFoo.vst3/Contents/MacOS/Foo" does not. The size test comes first to keep the
  // subtraction from wrapping.
  const bool fits =
      installName == place || (installName.size() > place.size() &&
                               installName.compare(installName.size() - place.size() - 1,
                                                   std::string::npos, "/" + place) == 0);
  if (!fits) *error = "its install name " + installName + " does not end in " + place;
  return fits;
}

// The record is overwritten, not closed, so a module that is still open must go through
// moduleClose first. The entry routine is not called here; that is moduleStart's work.
bool moduleLoad(Module *module, const std::string &bundleDir) {
  *module = Module{};
  module->file = moduleFilePath(bundleDir, &module->error, &module->format);
  if (module->file.empty()) return false;
  std::string why;
  if (module->format == ModuleFormat::macho) {
    // Every routine this host calls must be code, checked before any runs.
    macho::MachoOptions options;
    options.entryPoints = {"GetPluginFactory", moduleEntryName(module->format),
                           moduleExitName(module->format)};
    macho::MachoImage *image = macho::machoOpen(module->file, &why, options);
    if (image && !machoInstallNameFits(module->file, macho::machoFacts(image).installName, &why)) {
      // A rejected image is closed at once, and the null that replaces it takes the common failure
      // path below.
      macho::machoClose(image);
      image = nullptr;
    }
    module->library = image;
  } else {
    module->library = libraryOpen(module->file, &why);
  }
  if (!module->library) module->error = "cannot load " + module->file + ": " + why;
  return module->library != nullptr;
}

// Needs a module that moduleLoad accepted. A failure leaves the library loaded and perhaps
// entered, so the caller must still call moduleClose, as moduleOpen does.
bool moduleStart(Module *module) {
  if (const char *entryName = moduleEntryName(module->format)) {
    auto entry = (ModuleEntryProc)moduleSymbol(*module, entryName);
    if (!entry) {
      module->error = std::string("the module exports no ") + entryName;
      return false;
    }
    // The argument is the library handle (a CFBundleRef on macOS); this
    // module does not look at it.
    if (!entry(module->library)) {
      module->error = std::string(entryName) + " returned false";
      return false;
    }
    // Set only after the entry routine returned true, so moduleClose calls the exit routine only
    // for a module that was really entered.
    module->entered = true;
  }
  auto getFactory = (GetFactoryProc)moduleSymbol(*module, "GetPluginFactory");
  if (!getFactory) {
    module->error = "the module exports no GetPluginFactory";
    return false;
  }
  FUnknown *unknown = getFactory();
  if (!unknown) {
    module->error = "GetPluginFactory returned null";
    return false;
  }
  void *factory = nullptr;
  const tresult result = queryInterface(unknown, Steinberg_IPluginFactory3_iid, &factory);
  // The query holds its own reference; the one GetPluginFactory handed over goes back.
  release(unknown);
  // Both are tested, so a success code with a null pointer also counts as a failure.
  if (result != kResultOk || !factory) {
    module->error = "the factory does not answer IPluginFactory3";
    return false;
  }
  // The module record now owns the queried reference, which moduleClose releases.
  module->factory = static_cast<PluginFactory *>(factory);
  return true;
}

bool moduleOpen(Module *module, const std::string &bundleDir) {
  if (moduleLoad(module, bundleDir) && moduleStart(module)) return true;
  // moduleClose resets the whole record, so the message is copied out first and put back after.
  const std::string error = module->error;
  moduleClose(module);
  module->error = error;
  return false;
}

// The handle's real type depends on the format, so lookups must go through here and not straight
// to the platform's loader.
void *moduleSymbol(const Module &module, const char *name) {
  if (!module.library) return nullptr;
  if (module.format == ModuleFormat::macho)
    return macho::machoSymbol(static_cast<const macho::MachoImage *>(module.library), name);
  return librarySymbol(module.library, name);
}

// The order matters: the factory's code lives in the library, so it is released before the exit
// routine runs, and the library is unloaded last. Each step tests its own field, so a partly
// opened module can be closed, and closing twice does nothing more.
void moduleClose(Module *module) {
  if (module->factory) release(module->factory);
  if (module->entered && moduleExitName(module->format)) {
    auto exit = (ModuleExitProc)moduleSymbol(*module, moduleExitName(module->format));
    if (exit) exit();
  }
  if (module->library) {
    if (module->format == ModuleFormat::macho)
      macho::machoClose(static_cast<macho::MachoImage *>(module->library));
    else
      libraryClose(module->library);
  }
  *module = Module{};
}

}  // namespace grit::host
