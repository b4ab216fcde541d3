// SPDX-License-Identifier: MIT
// Loading the built bundle as a host does: the module file a bundle resolves
// to, the errors for folders that are not bundles, the exported names, the
// entry and exit routines, and a bundle copied elsewhere, reached through a
// symbolic link and without its Resources folder.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#if defined(__linux__) && defined(__LP64__)
#include <elf.h>
#endif

#include "host/host.h"
#include "macho/macho_loader.h"
#include "tests/module/support.h"
#include "tests/support/bundle.h"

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

// Where the module of the bundle under test sits in a bundle.
fs::path modulePlace(const fs::path &bundle, ModuleFormat format) {
  return bundle / "Contents" / bundlePlatformDir(format) /
         (bundle.stem().string() + moduleFileSuffix(format));
}

TEST_F(Loader, opensTheBuiltBundle) {
  ASSERT_TRUE(moduleOpen(&module, grit::test::bundleDir())) << module.error;
  const fs::path want = modulePlace(grit::test::bundleDir(), module.format);
  EXPECT_EQ(fs::path(module.file), want);
  EXPECT_NE(module.factory, nullptr);
  // A trailing separator names the same bundle.
  Module again;
  EXPECT_TRUE(moduleOpen(&again, std::string(grit::test::bundleDir()) + "/")) << again.error;
  moduleClose(&again);
}

TEST_F(Loader, refusesFoldersThatAreNotBundles) {
  fs::create_directories(scratch / "plain");
  fs::create_directories(scratch / "empty.vst3" / "Contents");
  const fs::path garbage = modulePlace(scratch / "garbage.vst3", grit::test::bundleFormat());
  fs::create_directories(garbage.parent_path());
  std::ofstream(garbage) << "not a library";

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
  ASSERT_TRUE(moduleOpen(&module, grit::test::bundleDir())) << module.error;
  struct Names {
    std::vector<const char *> exported, hidden;
  };
#if defined(_WIN32)
  Names names{{"GetPluginFactory", "DllMain"},
              {"ModuleEntry", "ModuleExit", "TCharToD", "InitDll", "ExitDll"}};
#else
  Names names{{"GetPluginFactory", "ModuleEntry", "ModuleExit", "TCharToD"},
              {"DllMain", "InitDll", "ExitDll", "bundleEntry", "bundleExit"}};
#endif
  if (module.format == ModuleFormat::macho)
    names = {{"GetPluginFactory", "bundleEntry", "bundleExit", "TCharToD"},
             {"DllMain", "InitDll", "ExitDll", "ModuleEntry", "ModuleExit"}};
  for (const char *name : names.exported) EXPECT_NE(moduleSymbol(module, name), nullptr) << name;
  for (const char *name : names.hidden) EXPECT_EQ(moduleSymbol(module, name), nullptr) << name;
  // The unit's own names stay inside it.
  for (const char *name : {"vstExit", "x_asprintf", "refs", "bindir", "datadir", "factory",
                           "factoryVtbl", "factoryCreateInstance", "parameterInfo", "parameterRows",
                           "parameterNormalizedToPlain", "pluginProcess"})
    EXPECT_EQ(moduleSymbol(module, name), nullptr) << name;
}

// The factory does not depend on the entry routine having run.
TEST_F(Loader, factoryWorksBeforeTheEntry) {
  ASSERT_TRUE(moduleLoad(&module, grit::test::bundleDir())) << module.error;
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
  ASSERT_TRUE(moduleOpen(&module, grit::test::bundleDir())) << module.error;
  auto entryRoutine = (ModuleEntryProc)moduleSymbol(module, moduleEntryName(module.format));
  auto exitRoutine = (ModuleExitProc)moduleSymbol(module, moduleExitName(module.format));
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
  const ModuleFormat format = grit::test::bundleFormat();
  const fs::path file = modulePlace(real / "tb_demo_grit.vst3", format);
  fs::create_directories(file.parent_path());
  fs::copy_file(modulePlace(grit::test::bundleDir(), format), file);
  std::error_code ec;
  fs::create_directory_symlink(real, scratch / "link", ec);
  ASSERT_FALSE(ec) << ec.message();

  ASSERT_TRUE(moduleOpen(&module, (scratch / "link" / "tb_demo_grit.vst3").string()))
      << module.error;
  PluginFactory *f = module.factory;
  EXPECT_EQ(f->lpVtbl->countClasses(f), 2);
  Processor proc;
  ASSERT_TRUE(processorCreate(module, &proc));
  processorRelease(&proc);
}
#endif

#if defined(__linux__) && defined(__LP64__)
// A Linux module that the system's loader cannot map whole (cut short, or
// its headers damaged) or that is built for another machine is refused with
// the reason before dlopen, which would die of SIGBUS on the pages past the
// end or answer "No such file or directory".
TEST_F(Loader, refusesAModuleFileThatCannotBeMappedWhole) {
  if (grit::test::bundleFormat() != ModuleFormat::native) GTEST_SKIP() << "a Linux module only";
  std::ifstream in(modulePlace(grit::test::bundleDir(), ModuleFormat::native), std::ios::binary);
  const std::vector<char> whole{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  Elf64_Ehdr header;
  ASSERT_GT(whole.size(), sizeof header);
  std::memcpy(&header, whole.data(), sizeof header);
  // The loadable segments: the first, and where the last one's bytes end.
  size_t firstLoad = 0, loadEnd = 0;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const size_t at = header.e_phoff + i * sizeof segment;
    std::memcpy(&segment, whole.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD) continue;
    if (!firstLoad) firstLoad = at;
    loadEnd = std::max(loadEnd, (size_t)(segment.p_offset + segment.p_filesz));
  }
  ASSERT_NE(firstLoad, 0u);
  const bool x86 = header.e_machine == EM_X86_64;

  using Change = std::function<void(std::vector<char> *)>;
  auto cut = [](size_t size) -> Change {
    return [size](std::vector<char> *b) { b->resize(size); };
  };
  auto put16 = [](size_t at, uint16_t v) -> Change {
    return [at, v](std::vector<char> *b) { std::memcpy(b->data() + at, &v, 2); };
  };
  auto put64 = [](size_t at, uint64_t v) -> Change {
    return [at, v](std::vector<char> *b) { std::memcpy(b->data() + at, &v, 8); };
  };
  struct Row {
    const char *label;
    Change change;
    std::string reason;  // part of the error
  };
  const size_t size = whole.size();
  const Row rows[] = {
      {"cut to nothing", cut(0), "not an ELF file"},
      {"cut inside the ELF header", cut(40), "less than an ELF header"},
      {"cut inside the program headers", cut(header.e_phoff + 60), "program headers lie outside"},
      {"cut at 1000 bytes", cut(1000), "lies outside the file of 1000 bytes"},
      {"cut halfway into the loadable bytes", cut(loadEnd / 2), "lies outside the file"},
      {"cut one byte into the last segment", cut(loadEnd - 1), "lies outside the file"},
      {"32-bit", put16(EI_CLASS, ELFCLASS32 | ELFDATA2LSB << 8), "built 32-bit"},
      {"big-endian", put16(EI_CLASS, ELFCLASS64 | ELFDATA2MSB << 8), "built big-endian"},
      {"another machine", put16(offsetof(Elf64_Ehdr, e_machine), x86 ? EM_AARCH64 : EM_X86_64),
       x86 ? "built for aarch64, this host runs x86-64"
           : "built for x86-64, this host runs aarch64"},
      {"an executable", put16(offsetof(Elf64_Ehdr, e_type), ET_EXEC), "not a shared object"},
      {"no program headers", put16(offsetof(Elf64_Ehdr, e_phnum), 0), "damaged program header"},
      {"program headers past the end", put64(offsetof(Elf64_Ehdr, e_phoff), size),
       "program headers lie outside"},
      {"a segment's offset past the end",
       put64(firstLoad + offsetof(Elf64_Phdr, p_offset), size + 4096), "lies outside the file"},
      {"a segment longer than the file",
       put64(firstLoad + offsetof(Elf64_Phdr, p_filesz), size + 1), "lies outside the file"},
      {"a segment whose length wraps around",
       put64(firstLoad + offsetof(Elf64_Phdr, p_filesz), ~0ull), "lies outside the file"},
      {"more file than memory", put64(firstLoad + offsetof(Elf64_Phdr, p_memsz), 1),
       "more of the file than of memory"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<char> bytes = whole;
    row.change(&bytes);
    const fs::path bundle = scratch / "damaged.vst3";
    const fs::path file = modulePlace(bundle, ModuleFormat::native);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), (std::streamsize)bytes.size());
    Module damaged;
    EXPECT_FALSE(moduleOpen(&damaged, bundle.string()));
    EXPECT_NE(damaged.error.find("cannot load " + file.string() + ": "), std::string::npos)
        << damaged.error;
    EXPECT_NE(damaged.error.find(row.reason), std::string::npos) << damaged.error;
  }
}
#endif

// The macOS module as dyld sees it: no initialisers or terminators (the unit
// has no static objects to construct), libSystem its only library, the
// oldest system of its CPU as its minimum, an arm64 slice signed, and an
// install name that names its place in the bundle, so that a copy renamed in
// another bundle is refused.
TEST_F(Loader, macosModuleLoadsWithoutInitializersFromItsOwnPlace) {
  if (grit::test::bundleFormat() != ModuleFormat::macho) GTEST_SKIP() << "a macOS module only";
  ASSERT_TRUE(moduleLoad(&module, grit::test::bundleDir())) << module.error;
  using namespace grit::macho;
  const MachoFacts &facts = machoFacts(static_cast<MachoImage *>(module.library));
  EXPECT_EQ(facts.initializers, 0);
  EXPECT_EQ(facts.terminators, 0);
  EXPECT_EQ(facts.libraries, std::vector<std::string>{"/usr/lib/libSystem.B.dylib"});
  const bool arm64 = facts.cpuType == 0x0100000c;
  EXPECT_EQ(facts.minimumOs, machoOldestSystem(facts.cpuType));
  // macOS runs arm64 code only when signed; the loader has checked every page.
  if (arm64) {
    EXPECT_GT(facts.signedPages, 0);
  }
  EXPECT_EQ(facts.exports, (std::vector<std::string>{"_GetPluginFactory", "_TCharToD",
                                                     "_bundleEntry", "_bundleExit"}));

  const fs::path renamed = modulePlace(scratch / "renamed.vst3", ModuleFormat::macho);
  fs::create_directories(renamed.parent_path());
  fs::copy_file(module.file, renamed);
  Module other;
  EXPECT_FALSE(moduleOpen(&other, (scratch / "renamed.vst3").string()));
  EXPECT_NE(other.error.find("install name"), std::string::npos) << other.error;
}

}  // namespace
