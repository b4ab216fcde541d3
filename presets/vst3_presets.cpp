// SPDX-License-Identifier: MIT
// vst3_presets: writes the factory presets as VST 3 preset files, at build
// time.
//
//   vst3_presets <factory-presets.txt> <folder>
//
// writes NAME.vstpreset into the folder for every preset of the table
// (presets/preset_table.h reads it, with the rule every format shares), and
// removes any other .vstpreset file there, so that the folder holds what the
// table says; nothing else in the folder is touched. Each file is what a
// host saves for the processor in that state: the header with the
// processor's class id, its state as the 'Comp' chunk (the plain values as
// 32-bit floats, core/state.h) and the chunk list; no 'Cont' chunk, since the
// controller keeps no state of its own. The bytes are those `grit-host
// preset save` writes for the same values through the module. A build tool:
// it runs on the build machine and never ships; it needs neither the module
// nor grit-host's audio libraries.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/state.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/preset_file.h"
#include "grit_product.h"
#include "presets/preset_table.h"

namespace {

namespace fs = std::filesystem;
using grit::tool::PresetFile;

constexpr char dataPresetExtension[] = ".vstpreset";

// The processor's saved state for these values: every entry in table order.
std::vector<uint8_t> stateBytes(const FactoryPreset &preset) {
  std::vector<uint8_t> bytes(kStateBytes);
  for (uint32_t i = 0; i < kParameterCount; ++i)
    std::memcpy(bytes.data() + i * kStateEntryBytes, &preset.values[i], kStateEntryBytes);
  return bytes;
}

// The .vstpreset files in the folder that no preset of the table names.
bool removeOthers(const fs::path &folder, const std::set<std::string> &kept) {
  std::error_code error;
  std::vector<fs::path> stale;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
    const fs::path &path = entry.path();
    if (path.extension() == dataPresetExtension && !kept.count(path.filename().string()))
      stale.push_back(path);
  }
  if (error) {
    std::fprintf(stderr, "vst3_presets: cannot list %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return false;
  }
  for (const fs::path &path : stale) {
    if (!fs::remove(path, error) && error) {
      std::fprintf(stderr, "vst3_presets: cannot remove %s: %s\n", path.c_str(),
                   error.message().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vst3_presets <factory-presets.txt> <folder>\n");
    return 2;
  }
  std::vector<FactoryPreset> presets;
  std::string error;
  if (!presetTableRead(argv[1], &presets, &error)) {
    std::fprintf(stderr, "vst3_presets: %s\n", error.c_str());
    return 1;
  }
  const fs::path folder = argv[2];
  std::set<std::string> written;
  try {
    for (const FactoryPreset &preset : presets) {
      const PresetFile file{GRIT_PROCESSOR_CID, {{grit::tool::kComponentChunk, stateBytes(preset)}}};
      const std::vector<uint8_t> bytes = grit::tool::presetFileBytes(file);
      const std::string name = preset.name + dataPresetExtension;
      grit::tool::writeWholeFile((folder / name).string(), std::string(bytes.begin(), bytes.end()));
      written.insert(name);
    }
  } catch (const grit::tool::ToolError &e) {
    std::fprintf(stderr, "vst3_presets: %s\n", e.message.c_str());
    return 1;
  }
  return removeOthers(folder, written) ? 0 : 1;
}
