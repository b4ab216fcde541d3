// SPDX-License-Identifier: MIT
// What only the Windows build of the module answers: identifiers in the COM
// byte order, result codes that are HRESULTs, an export table of two names,
// and a DLL that finds its own file through the Windows loader. Everything
// is asked of the built DLL, the way a Windows host would ask it.
//
// The expected numbers and bytes are written out here rather than taken from
// vst3/vst3_abi.h: a wrong constant or a wrong byte-order macro there would
// otherwise agree with itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "host/host.h"

namespace {

using namespace grit::host;
namespace fs = std::filesystem;

// The HRESULTs, as the signed 32-bit values the module returns.
constexpr tresult kHresultNoInterface = static_cast<tresult>(0x80004002);   // E_NOINTERFACE
constexpr tresult kHresultInvalidArg = static_cast<tresult>(0x80070057);    // E_INVALIDARG
constexpr tresult kHresultNotImplemented = static_cast<tresult>(0x80004001);  // E_NOTIMPL

// An identifier as its 16 bytes, built from its four words.
struct Id {
  char bytes[16];
  const char *tuid() const { return bytes; }
};

void putBigEndian(char *to, uint32_t word) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<char>(word >> (24 - 8 * i));
}

// Everywhere but Windows: each word most significant byte first.
Id plainOrder(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  Id id;
  putBigEndian(id.bytes, w1);
  putBigEndian(id.bytes + 4, w2);
  putBigEndian(id.bytes + 8, w3);
  putBigEndian(id.bytes + 12, w4);
  return id;
}

// The COM order: the first word least significant byte first, the second as
// its upper half then its lower half, each least significant byte first, the
// last two words as elsewhere.
Id comOrder(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  Id id = plainOrder(w1, w2, w3, w4);
  const Id plain = id;
  static const int kFrom[8] = {3, 2, 1, 0, 5, 4, 7, 6};
  for (int i = 0; i < 8; ++i) id.bytes[i] = plain.bytes[kFrom[i]];
  return id;
}

// Bytes as hex, so that a failed comparison shows both identifiers.
std::string hex(const char *bytes, size_t size = 16) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
    text += two;
  }
  return text;
}

// The two classes as the factory must list them on Windows.
const char kProcessorCidBytes[] = "20 DF 4D 2F 84 E2 B7 46 80 7A 61 A2 A9 53 03 16";
const char kControllerCidBytes[] = "CF C1 1D 17 53 A8 57 45 96 B6 AB E2 D5 39 E9 F9";
const Id kProcessorCid = comOrder(0x2F4DDF20, 0xE28446B7, 0x807A61A2, 0xA9530316);
const Id kControllerCid = comOrder(0x171DC1CF, 0xA8534557, 0x96B6ABE2, 0xD539E9F9);
const Id kProcessorCidPlain = plainOrder(0x2F4DDF20, 0xE28446B7, 0x807A61A2, 0xA9530316);
const Id kControllerCidPlain = plainOrder(0x171DC1CF, 0xA8534557, 0x96B6ABE2, 0xD539E9F9);

// The interfaces the module implements, by their four words.
struct Interface4 {
  const char *name;
  uint32_t w1, w2, w3, w4;
  Id com() const { return comOrder(w1, w2, w3, w4); }
  Id plain() const { return plainOrder(w1, w2, w3, w4); }
};
const Interface4 kIPluginBase = {"IPluginBase", 0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625};
const Interface4 kIPluginFactory = {"IPluginFactory", 0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F};
const Interface4 kIPluginFactory2 = {"IPluginFactory2", 0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB};
const Interface4 kIPluginFactory3 = {"IPluginFactory3", 0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931};
const Interface4 kIComponent = {"IComponent", 0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802};
const Interface4 kIAudioProcessor = {"IAudioProcessor", 0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D};
const Interface4 kIProcessContextRequirements = {"IProcessContextRequirements", 0x2A654303,
                                                 0xEF764E3D, 0x95B5FE83, 0x730EF6D0};
const Interface4 kIEditController = {"IEditController", 0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E};
const Interface4 kIMidiMapping = {"IMidiMapping", 0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5};

// The bundle under test: the build's own, or the one GRIT_WINDOWS_BUNDLE
// names (the release checks point it at the bundle their installer put down).
std::string bundleDir() {
  const char *installed = std::getenv("GRIT_WINDOWS_BUNDLE");
  return installed && *installed ? installed : GRIT_BUNDLE_DIR;
}

// A new, empty folder under the system's temporary folder; empty on failure.
fs::path makeScratchDir() {
  std::random_device seed;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
    const fs::path dir = base / ("grit-windows-" + std::to_string(seed()));
    if (fs::create_directory(dir, ec)) return dir;
  }
  return {};
}

// The file the loader mapped for a module handle, as the loader spells it.
fs::path loadedFile(void *library) {
  wchar_t path[4096];
  const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(library), path, 4096);
  return length ? fs::path(std::wstring(path, length)) : fs::path();
}

class WindowsModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(moduleOpen(&module, bundleDir())) << module.error; }
  void TearDown() override { moduleClose(&module); }

  Module module;
};

// --- identifiers ----------------------------------------------------------------

TEST_F(WindowsModule, classIdentifiersAreInComOrder) {
  ASSERT_EQ(hex(kProcessorCid.tuid()), kProcessorCidBytes);
  ASSERT_EQ(hex(kControllerCid.tuid()), kControllerCidBytes);
  PluginFactory *f = module.factory;
  ASSERT_EQ(f->lpVtbl->countClasses(f), 2);
  // Every one of the factory's three descriptions carries the same bytes.
  for (int32 index = 0; index < 2; ++index) {
    SCOPED_TRACE("class " + std::to_string(index));
    PClassInfo info{};
    PClassInfo2 info2{};
    PClassInfoW infoW{};
    ASSERT_EQ(f->lpVtbl->getClassInfo(f, index, &info), kResultOk);
    ASSERT_EQ(f->lpVtbl->getClassInfo2(f, index, &info2), kResultOk);
    ASSERT_EQ(f->lpVtbl->getClassInfoUnicode(f, index, &infoW), kResultOk);
    const std::string category(info.category);
    const char *want = category == "Audio Module Class"           ? kProcessorCidBytes
                       : category == "Component Controller Class" ? kControllerCidBytes
                                                                  : "an unknown category";
    EXPECT_EQ(hex(info.cid), want) << category;
    EXPECT_EQ(hex(info2.cid), want) << category;
    EXPECT_EQ(hex(infoW.cid), want) << category;
  }

  // The processor names its controller in the same order.
  Processor proc;
  ASSERT_TRUE(processorCreate(module, &proc));
  TUID controllerId{};
  EXPECT_EQ(proc.component->lpVtbl->getControllerClassId(proc.component, controllerId), kResultOk);
  EXPECT_EQ(hex(controllerId), kControllerCidBytes);
  processorRelease(&proc);
}

// A host on Windows asks in the COM order; the other order is a different
// identifier, which no object of the module knows.
TEST_F(WindowsModule, queryInterfaceKnowsOnlyTheComOrder) {
  Processor proc;
  ASSERT_TRUE(processorCreate(module, &proc));
  EditController *controller = controllerCreate(module);
  ASSERT_NE(controller, nullptr);

  struct Row {
    const char *object;
    void *iface;
    Interface4 id;
  };
  const Row rows[] = {
      {"factory", module.factory, kIPluginFactory},
      {"factory", module.factory, kIPluginFactory2},
      {"factory", module.factory, kIPluginFactory3},
      {"processor", proc.component, kIPluginBase},
      {"processor", proc.component, kIComponent},
      {"processor", proc.component, kIAudioProcessor},
      {"processor", proc.audio, kIProcessContextRequirements},
      {"controller", controller, kIPluginBase},
      {"controller", controller, kIEditController},
      {"controller", controller, kIMidiMapping},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.object) + " asked for " + row.id.name);
    void *obj = &obj;
    EXPECT_EQ(queryInterface(row.iface, row.id.plain().tuid(), &obj), kHresultNoInterface);
    EXPECT_EQ(obj, nullptr);
    obj = nullptr;
    ASSERT_EQ(queryInterface(row.iface, row.id.com().tuid(), &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    release(obj);
  }

  release(controller);
  processorRelease(&proc);
}

TEST_F(WindowsModule, createInstanceKnowsOnlyTheComOrder) {
  const Id unknownClass = comOrder(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
  // What the place for the pointer holds afterwards: the new object, null
  // (an unknown class), or what it held before (a known class asked for an
  // interface it does not have).
  enum After { created, nulled, untouched };
  struct Row {
    const char *label;
    Id cid;
    Id iid;
    tresult want;
    After after;
  };
  const Row rows[] = {
      {"the processor", kProcessorCid, kIComponent.com(), kResultOk, created},
      {"the controller", kControllerCid, kIEditController.com(), kResultOk, created},
      {"an unknown class", unknownClass, kIComponent.com(), kHresultNoInterface, nulled},
      {"the processor's class in the other order", kProcessorCidPlain, kIComponent.com(),
       kHresultNoInterface, nulled},
      {"the controller's class in the other order", kControllerCidPlain, kIEditController.com(),
       kHresultNoInterface, nulled},
      {"the processor as an interface in the other order", kProcessorCid, kIComponent.plain(),
       kHresultNoInterface, untouched},
      {"the controller as an interface in the other order", kControllerCid,
       kIEditController.plain(), kHresultNoInterface, untouched},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    int placeholder = 0;
    void *const before = &placeholder;
    void *obj = before;
    EXPECT_EQ(createInstance(module, row.cid.tuid(), row.iid.tuid(), &obj), row.want);
    switch (row.after) {
      case created:
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(obj, before);
        EXPECT_EQ(release(obj), 0u);
        break;
      case nulled:
        EXPECT_EQ(obj, nullptr);
        break;
      case untouched:
        EXPECT_EQ(obj, before);
        break;
    }
  }
}

// --- result codes ---------------------------------------------------------------------

TEST_F(WindowsModule, resultCodesAreHresults) {
  Processor proc;
  ASSERT_TRUE(processorCreate(module, &proc));
  Component *c = proc.component;
  BusInfo bus{};
  EXPECT_EQ(c->lpVtbl->getBusInfo(c, kAudio, kInput, 1, &bus), kHresultInvalidArg);
  EXPECT_EQ(c->lpVtbl->getBusInfo(c, kAudio, kOutput, 1, &bus), kHresultInvalidArg);
  EXPECT_EQ(c->lpVtbl->getBusInfo(c, kAudio, kInput, 0, &bus), kResultOk);
  for (IoMode mode : {kSimple, kAdvanced, kOfflineProcessing}) {
    SCOPED_TRACE("io mode " + std::to_string(mode));
    EXPECT_EQ(c->lpVtbl->setIoMode(c, mode), kHresultNotImplemented);
  }
  processorRelease(&proc);
}

// --- the DLL as the loader sees it -----------------------------------------------------

TEST_F(WindowsModule, exportsOnlyTheEntryAndTheFactory) {
  const HMODULE dll = static_cast<HMODULE>(module.library);
  for (const char *name : {"DllMain", "GetPluginFactory"})
    EXPECT_NE(reinterpret_cast<void *>(GetProcAddress(dll, name)), nullptr) << name;
  // TCharToD keeps external linkage inside the DLL but is not exported, and
  // the loader is the entry here: no entry routines of the other platforms.
  for (const char *name : {"TCharToD", "InitDll", "ExitDll", "ModuleEntry", "ModuleExit",
                           "bundleEntry", "bundleExit"})
    EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(dll, name)), nullptr) << name;
}

// DllMain counts process attaches and detaches and ignores the thread calls;
// each answers TRUE, and the factory goes on working in between.
TEST_F(WindowsModule, dllMainAnswersTrueToEveryReason) {
  using DllMainProc = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
  const HMODULE dll = static_cast<HMODULE>(module.library);
  auto dllMain = reinterpret_cast<DllMainProc>(reinterpret_cast<void *>(GetProcAddress(dll, "DllMain")));
  ASSERT_NE(dllMain, nullptr);
  struct Row {
    const char *label;
    DWORD reason;
  };
  const Row rows[] = {
      {"thread attach", DLL_THREAD_ATTACH},   {"thread detach", DLL_THREAD_DETACH},
      {"a second attach", DLL_PROCESS_ATTACH}, {"its detach", DLL_PROCESS_DETACH},
      {"thread attach again", DLL_THREAD_ATTACH},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(dllMain(dll, row.reason, nullptr), TRUE);
    void *obj = nullptr;
    ASSERT_EQ(createInstance(module, kProcessorCid.tuid(), kIComponent.com().tuid(), &obj),
              kResultOk);
    EXPECT_EQ(release(obj), 0u);
  }
  // The loader's own detach comes with moduleClose.
}

// A copy of the built bundle under `parent`; its folder, or empty (with the
// reason in `why`) when it cannot be laid out.
fs::path copyBundle(const fs::path &parent, std::string *why) {
  std::error_code ec;
  const fs::path bundle = parent / "tb_demo_grit.vst3";
  fs::create_directories(parent, ec);
  if (!ec) fs::copy(bundleDir(), bundle, fs::copy_options::recursive, ec);
  if (ec) {
    *why = "cannot lay out " + bundle.string() + ": " + ec.message();
    return {};
  }
  return bundle;
}

class WindowsBundleCopy : public WindowsModule {
 protected:
  void SetUp() override {
    WindowsModule::SetUp();
    ASSERT_FALSE((scratch = makeScratchDir()).empty());
  }
  void TearDown() override {
    moduleClose(&copy);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    WindowsModule::TearDown();
  }

  fs::path scratch;
  Module copy;
};

// The module finds its own file from one of its addresses: a copy of the
// bundle elsewhere loads beside the original, as a module of its own.
TEST_F(WindowsBundleCopy, loadsBesideTheOriginal) {
  std::string why;
  const fs::path bundle = copyBundle(scratch / "Program Files like this", &why);
  ASSERT_FALSE(bundle.empty()) << why;
  ASSERT_TRUE(moduleOpen(&copy, bundle.string())) << copy.error;
  EXPECT_NE(copy.library, module.library);
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(loadedFile(copy.library), fs::path(copy.file), ec)) << ec.message();
  Processor proc;
  EXPECT_TRUE(processorCreate(copy, &proc));
  processorRelease(&proc);
}

// Past MAX_PATH the module reads its own path cut short at the buffer's end
// and uses it as it is: both cuts still find a backslash, and the load works.
TEST_F(WindowsBundleCopy, loadsFromAPathLongerThanMaxPath) {
  std::string why;
  const fs::path bundle =
      copyBundle(scratch / std::string(120, 'd') / std::string(120, 'e') / "deeper", &why);
  // Windows itself refuses such paths to a program that does not declare
  // itself long-path aware; wine does not.
  if (bundle.empty()) GTEST_SKIP() << why;
  const fs::path file = bundle / "Contents" / kBundlePlatformDir /
                        (std::string("tb_demo_grit") + kModuleFileSuffix);
  ASSERT_GT(file.native().size(), size_t{MAX_PATH});

  SetLastError(0);
  HMODULE dll = LoadLibraryW(file.c_str());
  const DWORD error = GetLastError();
  if (!dll && error != ERROR_DLL_INIT_FAILED)
    GTEST_SKIP() << "the system does not load from " << file.native().size()
                 << " characters: error " << error;
  ASSERT_NE(dll, nullptr) << "the module refused its own path";
  EXPECT_NE(dll, static_cast<HMODULE>(module.library));
  auto getFactory =
      reinterpret_cast<GetFactoryProc>(reinterpret_cast<void *>(GetProcAddress(dll, "GetPluginFactory")));
  ASSERT_NE(getFactory, nullptr);
  auto *f = reinterpret_cast<PluginFactory *>(getFactory());
  EXPECT_EQ(f->lpVtbl->countClasses(f), 2);
  FreeLibrary(dll);
}

// A module file straight in a drive's root has no platform folder above it:
// the attach fails, and with it the load.
TEST(WindowsModuleFile, refusesToLoadFromADriveRoot) {
  wchar_t drive[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH);
  ASSERT_GT(length, 0u);
  const fs::path file = fs::path(std::wstring(drive, length) + L"\\") /
                        ("grit-root-" + std::to_string(std::random_device()()) + ".vst3");
  const fs::path built = fs::path(bundleDir()) / "Contents" / kBundlePlatformDir /
                         (std::string("tb_demo_grit") + kModuleFileSuffix);
  std::error_code ec;
  if (!fs::copy_file(built, file, ec))
    GTEST_SKIP() << "no write access to " << file.string() << ": " << ec.message();

  SetLastError(0);
  HMODULE dll = LoadLibraryW(file.c_str());
  const DWORD error = GetLastError();
  if (dll) FreeLibrary(dll);
  fs::remove(file, ec);
  EXPECT_EQ(dll, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
}

}  // namespace
