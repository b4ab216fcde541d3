// SPDX-License-Identifier: MIT
// Fuzzes the two readers grit-host points at files from disk: the VST 3
// preset reader (presetFileParse) and the JSON5 reader that moduleinfo.json
// goes through (json5Parse), with the comparison `check` makes of a
// moduleinfo.json against the factory (moduleInfoProblems) after it.
//
// Input: one byte that picks the reader (even: preset, odd: JSON5), then the
// file's bytes, held in a buffer of exactly their length so that
// AddressSanitizer sees any read past the end.
//
// The promises: every call returns, with a document or a refusal (a ToolError
// for the preset reader, false and a message with a line and column for
// JSON5); a preset it accepts has a 'Comp' chunk, and written again and read
// back gives the same class id and chunks; the comparison finds no problem
// in a document only when it parses.

#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "grit-host/error.h"
#include "grit-host/json5.h"
#include "grit-host/moduleinfo.h"
#include "grit-host/preset_file.h"
#include "grit_product.h"

using namespace grit::tool;

namespace {

void require(bool promise) {
  if (!promise) std::abort();
}

void fuzzPreset(const std::vector<uint8_t> &bytes) {
  PresetFile preset;
  try {
    preset = presetFileParse(bytes, "fuzz.vstpreset");
  } catch (const ToolError &refused) {
    require(refused.message.rfind("preset fuzz.vstpreset: ", 0) == 0);
    return;
  }
  require(preset.chunk(kComponentChunk) != nullptr);
  const PresetFile again = presetFileParse(presetFileBytes(preset), "again");
  require(again.classId == preset.classId);
  require(again.chunks.size() == preset.chunks.size());
  for (size_t i = 0; i < preset.chunks.size(); ++i) {
    require(again.chunks[i].id == preset.chunks[i].id);
    require(again.chunks[i].bytes == preset.chunks[i].bytes);
  }
}

// What the module's factory answers, as `check` compares a file with it.
const ModuleInfo &factoryInfo() {
  static const ModuleInfo info{
      GRIT_MODULE_NAME, GRIT_VERSION, GRIT_VENDOR, GRIT_VENDOR_URL, GRIT_VENDOR_EMAIL,
      true, false, false,
      {{GRIT_PROCESSOR_CID, "Audio Module Class", GRIT_PRODUCT_NAME, GRIT_VENDOR, GRIT_VERSION,
        GRIT_VST3_SDK_VERSION, {"Fx", GRIT_CATEGORY}, 1, 2147483647}}};
  return info;
}

void fuzzJson5(const std::string &text) {
  JsonValue root;
  std::string why;
  const bool parsed = json5Parse(text, &root, &why);
  if (!parsed) require(why.rfind("line ", 0) == 0);
  const std::vector<std::string> problems = moduleInfoProblems(text, factoryInfo());
  require(parsed || (problems.size() == 1 && problems[0].rfind("not JSON5: ", 0) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    fuzzPreset(std::vector<uint8_t>(data + 1, data + size));
  else
    fuzzJson5(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
  return 0;
}
