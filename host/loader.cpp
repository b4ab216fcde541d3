// Finding, loading, entering and unloading a bundle's module file.

#include <filesystem>
#include <system_error>

#include "host/host.h"
#include "host/macho_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace grit::host {

namespace fs = std::filesystem;

// --- the platform's loader ----------------------------------------------------

#if defined(_WIN32)

static void *libraryOpen(const std::string &file, std::string *error) {
  // DllMain runs inside LoadLibraryW; an attach that fails makes it return null.
  HMODULE library = LoadLibraryW(fs::path(file).c_str());
  if (!library) {
    const DWORD code = GetLastError();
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

static void *libraryOpen(const std::string &file, std::string *error) {
  void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    *error = why ? why : "dlopen failed";
  }
  return library;
}
static void *librarySymbol(void *library, const char *name) { return dlsym(library, name); }
static void libraryClose(void *library) { dlclose(library); }

#endif

// --- module formats ---------------------------------------------------------------

const char *bundlePlatformDir(ModuleFormat format) {
  return format == ModuleFormat::macho ? "MacOS" : kBundlePlatformDir;
}
const char *moduleFileSuffix(ModuleFormat format) {
  return format == ModuleFormat::macho ? "" : kModuleFileSuffix;
}

// The entry and exit routines a host calls itself. On Windows the system
// loader runs DllMain, and the module exports no InitDll or ExitDll.
const char *moduleEntryName(ModuleFormat format) {
#if defined(_WIN32)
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

std::string moduleFilePath(const std::string &bundleDir, std::string *error,
                           ModuleFormat *format) {
  fs::path bundle(bundleDir);
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // "name.vst3/"
  if (bundle.extension() != ".vst3") {
    *error = "not a VST 3 bundle (the folder name must end in .vst3): " + bundleDir;
    return {};
  }
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) {
    *error = "not a VST 3 bundle (no such folder): " + bundleDir;
    return {};
  }
  const fs::path file = bundle / "Contents" / kBundlePlatformDir /
                        (bundle.stem().string() + kModuleFileSuffix);
  if (format) *format = ModuleFormat::native;
  if (fs::is_regular_file(file, ec)) return file.string();
#if defined(__linux__)
  // A macOS build's bundle: its module runs here through the Mach-O loader.
  const fs::path macho = bundle / "Contents" / "MacOS" / bundle.stem();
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
  const fs::path path(file);
  const fs::path bundle = path.parent_path().parent_path().parent_path();
  const std::string place = bundle.filename().string() + "/Contents/MacOS/" +
                            path.filename().string();
  const bool fits = installName == place ||
                    (installName.size() > place.size() &&
                     installName.compare(installName.size() - place.size() - 1, std::string::npos,
                                         "/" + place) == 0);
  if (!fits) *error = "its install name " + installName + " does not end in " + place;
  return fits;
}

bool moduleLoad(Module *module, const std::string &bundleDir) {
  *module = Module{};
  module->file = moduleFilePath(bundleDir, &module->error, &module->format);
  if (module->file.empty()) return false;
  std::string why;
  if (module->format == ModuleFormat::macho) {
    MachoImage *image = machoOpen(module->file, &why);
    if (image && !machoInstallNameFits(module->file, machoFacts(image).installName, &why)) {
      machoClose(image);
      image = nullptr;
    }
    module->library = image;
  } else {
    module->library = libraryOpen(module->file, &why);
  }
  if (!module->library) module->error = "cannot load " + module->file + ": " + why;
  return module->library != nullptr;
}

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
  if (result != kResultOk || !factory) {
    module->error = "the factory does not answer IPluginFactory3";
    return false;
  }
  module->factory = static_cast<PluginFactory *>(factory);
  return true;
}

bool moduleOpen(Module *module, const std::string &bundleDir) {
  if (moduleLoad(module, bundleDir) && moduleStart(module)) return true;
  const std::string error = module->error;
  moduleClose(module);
  module->error = error;
  return false;
}

void *moduleSymbol(const Module &module, const char *name) {
  if (!module.library) return nullptr;
  if (module.format == ModuleFormat::macho)
    return machoSymbol(static_cast<const MachoImage *>(module.library), name);
  return librarySymbol(module.library, name);
}

void moduleClose(Module *module) {
  if (module->factory) release(module->factory);
  if (module->entered && moduleExitName(module->format)) {
    auto exit = (ModuleExitProc)moduleSymbol(*module, moduleExitName(module->format));
    if (exit) exit();
  }
  if (module->library) {
    if (module->format == ModuleFormat::macho)
      machoClose(static_cast<MachoImage *>(module->library));
    else
      libraryClose(module->library);
  }
  *module = Module{};
}

}  // namespace grit::host
