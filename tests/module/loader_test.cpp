// Loading the built bundle as a host does: the module file a bundle resolves
// to, the errors for folders that are not bundles, the exported names, the
// entry and exit routines, and a bundle copied elsewhere, reached through a
// symbolic link and without its Resources folder.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/module/support.h"
#include "host/host.h"

using namespace grit::host;
namespace fs = std::filesystem;

namespace {

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE((scratch = grit::test::makeScratchDir("loader")).empty()); }
  void TearDown() override {
    moduleClose(&module);
    grit::test::removeScratchDir(scratch);
  }

  fs::path scratch;
  Module module;
};

TEST_F(Loader, opensTheBuiltBundle) {
  ASSERT_TRUE(moduleOpen(&module, GRIT_BUNDLE_DIR)) << module.error;
  const fs::path want = fs::path(GRIT_BUNDLE_DIR) / "Contents" / kBundlePlatformDir /
                        (std::string("tb_demo_grit") + kModuleFileSuffix);
  EXPECT_EQ(fs::path(module.file), want);
  EXPECT_NE(module.factory, nullptr);
  // A trailing separator names the same bundle.
  Module again;
  EXPECT_TRUE(moduleOpen(&again, std::string(GRIT_BUNDLE_DIR) + "/")) << again.error;
  moduleClose(&again);
}

TEST_F(Loader, refusesFoldersThatAreNotBundles) {
  fs::create_directories(scratch / "plain");
  fs::create_directories(scratch / "empty.vst3" / "Contents");
  const fs::path garbage = scratch / "garbage.vst3" / "Contents" / kBundlePlatformDir;
  fs::create_directories(garbage);
  std::ofstream(garbage / (std::string("garbage") + kModuleFileSuffix)) << "not a library";

  struct Row {
    const char *label;
    fs::path dir;
    const char *errorPart;  // the part of the error text that says why
  };
  const Row rows[] = {
      {"a folder without .vst3", scratch / "plain", "must end in .vst3"},
      {"a bundle that does not exist", scratch / "missing.vst3", "no such folder"},
      {"a bundle without a module file", scratch / "empty.vst3", "no module file"},
      {"a module file that is not a library", scratch / "garbage.vst3", "cannot load"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    Module m;
    EXPECT_FALSE(moduleOpen(&m, row.dir.string()));
    EXPECT_NE(m.error.find(row.errorPart), std::string::npos) << m.error;
    EXPECT_EQ(m.library, nullptr);
    EXPECT_EQ(m.factory, nullptr);
  }
}

TEST_F(Loader, exportsTheEntryPointsAndNothingElseOfTheUnit) {
  ASSERT_TRUE(moduleOpen(&module, GRIT_BUNDLE_DIR)) << module.error;
#if defined(_WIN32)
  const char *exported[] = {"GetPluginFactory", "DllMain"};
  const char *hidden[] = {"ModuleEntry", "ModuleExit", "TCharToD", "InitDll", "ExitDll"};
#else
  const char *exported[] = {"GetPluginFactory", "ModuleEntry", "ModuleExit", "TCharToD"};
  const char *hidden[] = {"DllMain", "InitDll", "ExitDll", "bundleEntry", "bundleExit"};
#endif
  for (const char *name : exported) EXPECT_NE(moduleSymbol(module, name), nullptr) << name;
  for (const char *name : hidden) EXPECT_EQ(moduleSymbol(module, name), nullptr) << name;
  // The unit's own names stay inside it.
  for (const char *name : {"vstExit", "x_asprintf", "refs", "bindir", "datadir", "factory",
                           "factoryVtbl", "factoryCreateInstance", "parameterInfo",
                           "parameterData", "parameterNormalizedToPlain", "pluginProcess"})
    EXPECT_EQ(moduleSymbol(module, name), nullptr) << name;
}

// The factory does not depend on the entry routine having run.
TEST_F(Loader, factoryWorksBeforeTheEntry) {
  ASSERT_TRUE(moduleLoad(&module, GRIT_BUNDLE_DIR)) << module.error;
  auto getFactory = (GetFactoryProc)moduleSymbol(module, "GetPluginFactory");
  ASSERT_NE(getFactory, nullptr);
  auto *f = reinterpret_cast<PluginFactory *>(getFactory());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->lpVtbl->countClasses(f), 2);
  PFactoryInfo info{};
  EXPECT_EQ(f->lpVtbl->getFactoryInfo(f, &info), kResultOk);
  EXPECT_STREQ(info.vendor, "Kestwick");
  PClassInfo cls{};
  ASSERT_EQ(f->lpVtbl->getClassInfo(f, 0, &cls), kResultOk);
  void *component = nullptr;
  ASSERT_EQ(f->lpVtbl->createInstance(f, cls.cid, Steinberg_Vst_IComponent_iid, &component),
            kResultOk);
  EXPECT_EQ(release(component), 0u);
  EXPECT_TRUE(moduleStart(&module)) << module.error;
}

#if !defined(_WIN32)
TEST_F(Loader, entryAndExitAnswerTrueEveryTime) {
  ASSERT_TRUE(moduleOpen(&module, GRIT_BUNDLE_DIR)) << module.error;
  auto entryRoutine = (ModuleEntryProc)moduleSymbol(module, "ModuleEntry");
  auto exitRoutine = (ModuleExitProc)moduleSymbol(module, "ModuleExit");
  ASSERT_NE(entryRoutine, nullptr);
  ASSERT_NE(exitRoutine, nullptr);
  EXPECT_TRUE(entryRoutine(module.library));
  EXPECT_TRUE(entryRoutine(nullptr));  // the argument is not used
  EXPECT_TRUE(exitRoutine());
  EXPECT_TRUE(exitRoutine());
  // moduleClose makes the last exit.
}

TEST_F(Loader, loadsACopyThroughASymbolicLinkWithoutResources) {
  const fs::path real = scratch / "real";
  const fs::path file = real / "tb_demo_grit.vst3" / "Contents" / kBundlePlatformDir /
                        (std::string("tb_demo_grit") + kModuleFileSuffix);
  fs::create_directories(file.parent_path());
  fs::copy_file(fs::path(GRIT_BUNDLE_DIR) / "Contents" / kBundlePlatformDir / file.filename(), file);
  std::error_code ec;
  fs::create_directory_symlink(real, scratch / "link", ec);
  ASSERT_FALSE(ec) << ec.message();

  ASSERT_TRUE(moduleOpen(&module, (scratch / "link" / "tb_demo_grit.vst3").string())) << module.error;
  PluginFactory *f = module.factory;
  EXPECT_EQ(f->lpVtbl->countClasses(f), 2);
  Processor proc;
  ASSERT_TRUE(processorCreate(module, &proc));
  processorRelease(&proc);
}
#endif

}  // namespace
