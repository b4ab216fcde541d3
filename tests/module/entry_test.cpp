// SPDX-License-Identifier: MIT
// The module's entry and exit routines and the two directories they keep,
// bindir (the folder of the module file) and datadir (the bundle's
// Contents/Resources). No interface reaches them, so these tests load the
// probe: the module unit built as a shared object that also exports
// probeRefs, probeBindir and probeDatadir. Each test lays out a bundle of its
// own around a copy of the probe and loads it with the test host. With
// GRIT_TEST_PROBE naming the macOS build's probe, the same tests check the
// macOS entry (bundleEntry, bundleExit) on the Mach-O file.

#include <gtest/gtest.h>

#include <string>

#include "tests/module/support.h"
#include "tests/support/heap_counter.h"
#include "host/host.h"
#include "macho/macho_loader.h"
#include "tests/support/bundle.h"

using namespace grit::host;
using grit::test::heapCalls;
using grit::test::HeapCounts;
using grit::test::heapCounterStart;
using grit::test::heapCounterStop;
using grit::test::kHeapWatched;
namespace fs = std::filesystem;

namespace {

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE((scratch = grit::test::makeScratchDir("entry")).empty());
  }
  void TearDown() override {
    if (refs) {
      while (refs() > 0) exitRoutine();
    }
    moduleClose(&probe);
    grit::test::removeScratchDir(scratch);
  }

  // <parent>/<probe>.vst3/Contents/<platform>/<probe file>, and Resources
  // beside the platform folder if asked for. Returns the bundle. The probe
  // keeps its own name: a macOS module's install name names its place.
  fs::path placeProbe(const fs::path &parent, bool withResources) {
    const fs::path file = grit::test::probeFile();
    const ModuleFormat format =
        grit::macho::machoIsMachOFile(file.string()) ? ModuleFormat::macho : ModuleFormat::native;
    const std::string name = file.filename().string();
    const fs::path bundle = parent / (fs::path(name).stem().string() + ".vst3");
    const fs::path platform = bundle / "Contents" / bundlePlatformDir(format);
    fs::create_directories(platform);
    if (withResources) fs::create_directories(bundle / "Contents" / "Resources");
    fs::copy_file(file, platform / name);
    return bundle;
  }

  // Maps the probe without running its entry, and finds its exports.
  void load(const fs::path &bundle) {
    ASSERT_TRUE(moduleLoad(&probe, bundle.string())) << probe.error;
    entryRoutine = (ModuleEntryProc)moduleSymbol(probe, moduleEntryName(probe.format));
    exitRoutine = (ModuleExitProc)moduleSymbol(probe, moduleExitName(probe.format));
    refs = (int32_t(*)(void))moduleSymbol(probe, "probeRefs");
    bindir = (const char *(*)(void))moduleSymbol(probe, "probeBindir");
    datadir = (const char *(*)(void))moduleSymbol(probe, "probeDatadir");
    ASSERT_TRUE(entryRoutine && exitRoutine && refs && bindir && datadir);
  }

  // The two directories of a bundle, every link resolved.
  std::string wantBindir(const fs::path &bundle) const {
    return fs::canonical(bundle / "Contents" / bundlePlatformDir(probe.format)).string();
  }
  static std::string wantDatadir(const fs::path &bundle) {
    return fs::canonical(bundle / "Contents").string() + "/Resources";
  }

  fs::path scratch;
  Module probe;
  ModuleEntryProc entryRoutine = nullptr;
  ModuleExitProc exitRoutine = nullptr;
  int32_t (*refs)(void) = nullptr;
  const char *(*bindir)(void) = nullptr;
  const char *(*datadir)(void) = nullptr;
};

// The bundle is reached through a linked folder and has no Resources folder:
// the directories come out resolved, and datadir is named all the same.
TEST_F(Entry, firstEntryRecordsResolvedDirectories) {
  const fs::path store = scratch / "store";
  const fs::path bundle = placeProbe(store, false);
  std::error_code ec;
  fs::create_directory_symlink(store, scratch / "link", ec);
  ASSERT_FALSE(ec) << ec.message();
  load(scratch / "link" / bundle.filename());
  EXPECT_EQ(refs(), 0);
  EXPECT_EQ(bindir(), nullptr);
  EXPECT_EQ(datadir(), nullptr);

  heapCounterStart();
  EXPECT_TRUE(entryRoutine(nullptr));
  const HeapCounts counts = heapCounterStop();
  EXPECT_EQ(refs(), 1);
  ASSERT_NE(bindir(), nullptr);
  ASSERT_NE(datadir(), nullptr);
  EXPECT_EQ(std::string(bindir()), wantBindir(bundle));
  EXPECT_EQ(std::string(datadir()), wantDatadir(bundle));
  // The two strings stay; the resolved path they were cut from is given back.
  if (kHeapWatched) {
    EXPECT_EQ(counts.blocksLeft, 2);
  }
}

TEST_F(Entry, twoEntriesAndOneExitKeepTheDirectories) {
  const fs::path bundle = placeProbe(scratch, true);
  load(bundle);
  ASSERT_TRUE(entryRoutine(nullptr));
  const char *bin = bindir();
  const char *data = datadir();
  ASSERT_NE(bin, nullptr);
  ASSERT_NE(data, nullptr);
  const std::string binText = bin, dataText = data;

  heapCounterStart();
  EXPECT_TRUE(entryRoutine(nullptr));
  const HeapCounts second = heapCounterStop();
  EXPECT_EQ(refs(), 2);

  heapCounterStart();
  EXPECT_TRUE(exitRoutine());
  const HeapCounts firstExit = heapCounterStop();
  EXPECT_EQ(refs(), 1);
  EXPECT_EQ(bindir(), bin);
  EXPECT_EQ(datadir(), data);
  EXPECT_EQ(std::string(bindir()), binText);
  EXPECT_EQ(std::string(datadir()), dataText);

  heapCounterStart();
  EXPECT_TRUE(exitRoutine());
  const HeapCounts last = heapCounterStop();
  EXPECT_EQ(refs(), 0);
  EXPECT_EQ(bindir(), nullptr);
  EXPECT_EQ(datadir(), nullptr);

  if (kHeapWatched) {
    EXPECT_EQ(heapCalls(second), 0) << "a further entry only counts";
    EXPECT_EQ(heapCalls(firstExit), 0) << "an exit above zero frees nothing";
    ASSERT_EQ(last.frees, 2);
    EXPECT_EQ(heapCalls(last), 2);
    const void *freed[2] = {last.events[0].pointer, last.events[1].pointer};
    EXPECT_TRUE((freed[0] == bin && freed[1] == data) || (freed[0] == data && freed[1] == bin))
        << "the last exit frees exactly the two strings";
  }
}

// The module file vanishes from the path it was loaded by (its folder is
// renamed), so the entry cannot resolve it; once it is back, the next entry
// starts from scratch.
TEST_F(Entry, failedEntryLeavesRefsAtZeroAndTheNextEntryStartsOver) {
  const fs::path bundle = placeProbe(scratch / "here", true);
  load(bundle);
  fs::rename(scratch / "here", scratch / "gone");

  heapCounterStart();
  EXPECT_FALSE(entryRoutine(nullptr));
  const HeapCounts counts = heapCounterStop();
  EXPECT_EQ(refs(), 0);
  EXPECT_EQ(bindir(), nullptr);
  EXPECT_EQ(datadir(), nullptr);
  if (kHeapWatched) {
    EXPECT_EQ(counts.blocksLeft, 0);
  }

  fs::rename(scratch / "gone", scratch / "here");
  EXPECT_TRUE(entryRoutine(nullptr));
  EXPECT_EQ(refs(), 1);
  ASSERT_NE(bindir(), nullptr);
  ASSERT_NE(datadir(), nullptr);
  EXPECT_EQ(std::string(bindir()), wantBindir(bundle));
  EXPECT_EQ(std::string(datadir()), wantDatadir(bundle));
}

// Each allocation of the first entry is made to fail in turn: the entry then
// fails, keeps refs at 0 and gives back whatever it had allocated.
TEST_F(Entry, everyFailedAllocationFailsTheEntryCleanly) {
  if (!kHeapWatched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  load(placeProbe(scratch, true));
  int32_t failedEntries = 0;
  for (int32_t n = 0; n < 32; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n << " fails");
    heapCounterStart(n);
    const bool entered = entryRoutine(nullptr);
    const HeapCounts counts = heapCounterStop();
    if (counts.failed == 0) {  // every allocation of the entry has had its turn
      EXPECT_TRUE(entered);
      EXPECT_EQ(refs(), 1);
      break;
    }
    failedEntries++;
    EXPECT_FALSE(entered);
    EXPECT_EQ(refs(), 0);
    EXPECT_EQ(bindir(), nullptr);
    EXPECT_EQ(datadir(), nullptr);
    EXPECT_EQ(counts.blocksLeft, 0) << "a block was left behind";
  }
  // The resolved path, bindir and datadir.
  EXPECT_GE(failedEntries, 3);
}

}  // namespace
