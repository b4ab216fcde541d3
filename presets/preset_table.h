// SPDX-License-Identifier: MIT
// preset_table: the factory presets' table (factory-presets.txt), read with
// one rule for every format that carries the presets.
//
//   std::vector<FactoryPreset> presets;
//   std::string error;
//   if (!presetTableRead(path, &presets, &error)) fail(error);  // "path:line: why"
//   float ratio = presets[0].values[parameterIndexSampleRateRatio];
//
// A line is "name | Title=value | ...": the preset's name, then values as a
// musician types them into a host. The rule for a value is a host's text
// entry's: the digits are read by the module's own text reader
// (core/parameter_text.h), a value outside the parameter's range is refused,
// and so is a value between two steps of a stepped parameter ("Bit
// depth=12.5"), never rounded. What a preset holds is what a host applies
// when that text is typed: the value mapped to normalised and back, then
// constrained, as a 32-bit float (the saved state's entry). A parameter the
// line leaves out keeps its default. Blank lines and lines starting with #
// are skipped.
//
// The name becomes a file name (NAME.vstpreset) and a label: it may not be
// empty, start with ".", or hold "/", "\", ";" (which would split it in
// CMake's lists) or a control character, and two presets may not share one. Build tools only: it never ships.
#ifndef GRIT_PRESETS_PRESET_TABLE_H
#define GRIT_PRESETS_PRESET_TABLE_H

#include <string>
#include <vector>

#include "core/parameters.h"

struct FactoryPreset {
  std::string name;
  float values[kParameterCount];  // plain values in table order, every parameter
};

// The table's presets in its order, or false and one line in *error that
// names the file, the line and the reason; *presets is then left as it was.
bool presetTableRead(const std::string &path, std::vector<FactoryPreset> *presets,
                     std::string *error);

// The same for the table's text itself; `path` names it in the messages.
bool presetTableParse(const std::string &text, const std::string &path,
                      std::vector<FactoryPreset> *presets, std::string *error);

#endif  // GRIT_PRESETS_PRESET_TABLE_H
