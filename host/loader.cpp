// Finding, loading, entering and unloading a bundle's module file.

#include <filesystem>
#include <system_error>

#include "host/host.h"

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

// The entry and exit routines a host calls itself. On Windows the system
// loader runs DllMain, and the module exports no InitDll or ExitDll.
#if defined(__APPLE__)
static const char *const kEntryName = "bundleEntry";
static const char *const kExitName = "bundleExit";
#elif !defined(_WIN32)
static const char *const kEntryName = "ModuleEntry";
static const char *const kExitName = "ModuleExit";
#endif

// --- the bundle -----------------------------------------------------------------

std::string moduleFilePath(const std::string &bundleDir, std::string *error) {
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
  if (!fs::is_regular_file(file, ec)) {
    *error = "the bundle has no module file for this platform: " + file.string();
    return {};
  }
  return file.string();
}

bool moduleLoad(Module *module, const std::string &bundleDir) {
  *module = Module{};
  module->file = moduleFilePath(bundleDir, &module->error);
  if (module->file.empty()) return false;
  std::string why;
  module->library = libraryOpen(module->file, &why);
  if (!module->library) module->error = "cannot load " + module->file + ": " + why;
  return module->library != nullptr;
}

bool moduleStart(Module *module) {
#if !defined(_WIN32)
  auto entry = (ModuleEntryProc)moduleSymbol(*module, kEntryName);
  if (!entry) {
    module->error = std::string("the module exports no ") + kEntryName;
    return false;
  }
  // The argument is the library handle; this module does not look at it.
  if (!entry(module->library)) {
    module->error = std::string(kEntryName) + " returned false";
    return false;
  }
  module->entered = true;
#endif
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
  return module.library ? librarySymbol(module.library, name) : nullptr;
}

void moduleClose(Module *module) {
  if (module->factory) release(module->factory);
#if !defined(_WIN32)
  if (module->entered) {
    auto exit = (ModuleExitProc)moduleSymbol(*module, kExitName);
    if (exit) exit();
  }
#endif
  if (module->library) libraryClose(module->library);
  *module = Module{};
}

}  // namespace grit::host
