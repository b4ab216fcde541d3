// SPDX-License-Identifier: MIT
// The .vstpreset generator (presets/vst3_presets.cpp): the factory files the
// build made, byte for byte where a file is pinned, and the generator run on
// tables of the tests' own: it writes every preset, removes the .vstpreset
// files no line names and nothing else, and on a refused table writes
// nothing and says why in one line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "grit_product.h"
#include "presets/preset_table.h"

namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> namesIn(const fs::path &folder) {
  std::set<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::string hex(const std::string &bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The generator's exit status and what it printed on stderr.
struct GeneratorRun {
  int status;
  std::string err;
};

class Vst3Presets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    folder = fs::temp_directory_path() / ("grit-vst3-presets-" + std::to_string(seed()));
    ASSERT_TRUE(fs::create_directory(folder));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  GeneratorRun generate(const std::string &table, const fs::path &out) {
    const fs::path tablePath = folder / "table.txt";
    writeText(tablePath, table);
    const fs::path errPath = folder / "stderr.txt";
    const std::string command = std::string("'") + GRIT_VST3_PRESETS + "' '" + tablePath.string() +
                                "' '" + out.string() + "' 2>'" + errPath.string() + "'";
    const int status = std::system(command.c_str());
    GeneratorRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readBytes(errPath)};
    fs::remove(tablePath);
    fs::remove(errPath);
    return r;
  }
  fs::path folder;
};

// "Clean" (100 %, 16 bits, gate 0) as a host saves it: 'VST3', version 1,
// the processor's class id, the list at 60, the 12-byte state, the list with
// its one 'Comp' entry.
TEST_F(Vst3Presets, theFactoryFilesAreTheTableAndCleanIsPinned) {
  std::vector<FactoryPreset> presets;
  std::string error;
  ASSERT_TRUE(presetTableRead(GRIT_PRESET_TABLE, &presets, &error)) << error;
  std::set<std::string> want;
  for (const FactoryPreset &p : presets) want.insert(p.name + ".vstpreset");
  std::set<std::string> found;
  for (const std::string &name : namesIn(GRIT_PRESET_DIR))
    if (fs::path(name).extension() == ".vstpreset") found.insert(name);
  EXPECT_EQ(found, want);
  EXPECT_EQ(hex(readBytes(fs::path(GRIT_PRESET_DIR) / "Clean.vstpreset")),
            "56535433010000003246344444463230453238343436423738303741363141324139353330333136"
            "3c000000000000000000c84200008041000000004c69737401000000436f6d70300000000000000"
            "00c00000000000000");
  EXPECT_EQ(std::string(GRIT_PROCESSOR_CID), "2F4DDF20E28446B7807A61A2A9530316");
}

TEST_F(Vst3Presets, writesTheTableAndRemovesOnlyStalePresets) {
  const fs::path out = folder / "out";
  fs::create_directory(out);
  writeText(out / "Old.vstpreset", "old");
  writeText(out / "notes.txt", "mine");
  const GeneratorRun r = generate("Soft | Bit depth=10 | Sample rate ratio=60\nGated | Gate=0.25\n", out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"Soft.vstpreset", "Gated.vstpreset", "notes.txt"}));
  EXPECT_EQ(readBytes(out / "notes.txt"), "mine");
  const std::string gated = readBytes(out / "Gated.vstpreset");
  ASSERT_EQ(gated.size(), 88u);
  // The state: 100 %, 16 bits, 0.25, as little-endian floats.
  EXPECT_EQ(hex(gated.substr(48, 12)), "0000c842000080410000803e");
}

TEST_F(Vst3Presets, aRefusedTableWritesNothing) {
  const fs::path out = folder / "out";
  fs::create_directory(out);
  writeText(out / "Old.vstpreset", "old");
  const GeneratorRun r = generate("Fine | Bit depth=8\nHalf | Bit depth=12.5\n", out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vst3_presets: " + (folder / "table.txt").string() +
                       ":2: Bit depth 12.5 lies between two steps: it takes the whole numbers "
                       "from 1 to 16\n");
  EXPECT_EQ(namesIn(out), (std::set<std::string>{"Old.vstpreset"}));
  EXPECT_EQ(readBytes(out / "Old.vstpreset"), "old");
}

}  // namespace
