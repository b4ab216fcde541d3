// SPDX-License-Identifier: MIT
#include "presets/preset_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/parameter_text.h"

namespace {

// Far more than any table holds; a larger file is refused before it is read.
constexpr std::streamoff kLargestTable = 1 << 20;

// Strips spaces, tabs and carriage returns from both ends. The carriage return matters because the
// file is opened in binary mode, so a CRLF line still ends in one after getline. A text of blanks
// alone gives an empty string.
std::string trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Used for the limits in messages only: %g drops trailing zeros, so 16.0 prints as "16".
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// "[-]digits[.digits]", the form the module's text reader takes whole.
bool isTypedNumber(const std::string &text) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  if (i < text.size() && text[i] == '.')
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
  // One digit on either side of the point is enough, so "6." and ".5" pass, while "-", "+5" and
  // "1e3" do not.
  return digits > 0 && i == text.size() && text.size() < (size_t)kValueTextUnits;
}

// An empty result means the name is accepted. The cast to unsigned char keeps bytes above 0x7F, as
// in UTF-8 names, from comparing as negative and being taken for control characters.
std::string nameFault(const std::string &name) {
  if (name.empty()) return "a preset without a name";
  if (name[0] == '.') return "the name \"" + name + "\" starts with \".\"";
  for (const char c : name)
    if (c == '/' || c == '\\' || c == ';' || (unsigned char)c < 0x20 || c == 0x7F)
      return "the name \"" + name + "\" holds a character a file name cannot";
  return "";
}

// The value a host applies for the typed text of a row, or a reason.
std::string valueFault(uint32_t row, const std::string &text, float *value) {
  const ParameterRow &p = parameterRows[row];
  if (!isTypedNumber(text))
    return "\"" + text + "\" is not a value of " + p.title + " (digits with an optional - and " +
           "decimal point, such as 6 or 0.05)";
  const double typed = parameterTextToPlain(text.c_str());
  // Both limits are themselves allowed. The negated form would also refuse a NaN, for which every
  // comparison is false.
  if (!(typed >= p.min && typed <= p.max))
    return p.title + std::string(" ") + text + " is outside its range, " + number(p.min) +
           " to " + number(p.max);
  // This must follow the range check: by now a difference after constraining comes from the step,
  // not from clamping. A bit depth of 8.5 constrains to 9, so it is refused.
  if (parameterRowIsStepped(row) && typed != parameterConstrainPlain(row, typed))
    return p.title + std::string(" ") + text + " lies between two steps: it takes the whole " +
           "numbers from " + number(p.min) + " to " + number(p.max);
  const double normalized = parameterPlainToNormalized(row, typed);
  *value = (float)parameterConstrainPlain(row, parameterNormalizedToPlain(row, normalized));
  return "";
}

// One line of the table, or a reason.
std::string lineFault(const std::string &line, FactoryPreset *preset) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  // An empty field between two bars is kept and later refused for want of a "=", but a bar at the
  // very end of the line adds no field.
  for (std::string field; std::getline(in, field, '|');) fields.push_back(trim(field));
  preset->name = fields.empty() ? "" : fields[0];
  if (std::string fault = nameFault(preset->name); !fault.empty()) return fault;
  bool given[kParameterCount] = {};
  for (uint32_t i = 0; i < kParameterCount; ++i) preset->values[i] = (float)parameterRows[i].def;
  for (size_t f = 1; f < fields.size(); ++f) {
    // Splits at the first "="; a second one stays in the value and fails the number check.
    const size_t eq = fields[f].find('=');
    if (eq == std::string::npos)
      return "no '=' in \"" + fields[f] + "\" (Title=value, such as Bit depth=6)";
    const std::string title = trim(fields[f].substr(0, eq));
    // kParameterCount stands for "not found"; titles must match exactly, including case.
    uint32_t row = kParameterCount;
    for (uint32_t i = 0; i < kParameterCount; ++i)
      if (title == parameterRows[i].title) row = i;
    if (row == kParameterCount) return "no parameter \"" + title + "\"";
    // Tracked apart from the values, since a value typed equal to the default still counts as
    // given.
    if (given[row]) return title + " is given twice";
    given[row] = true;
    std::string fault = valueFault(row, trim(fields[f].substr(eq + 1)), &preset->values[row]);
    if (!fault.empty()) return fault;
  }
  return "";
}

}  // namespace

// Stops at the first fault. Presets gather in a local list that replaces the caller's only at the
// end; a text with no preset lines succeeds with an empty list.
bool presetTableParse(const std::string &text, const std::string &path,
                      std::vector<FactoryPreset> *presets, std::string *error) {
  std::vector<FactoryPreset> read;
  std::stringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before blank and comment lines are skipped, so messages give the file's real line
    // number.
    ++number;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    FactoryPreset preset;
    std::string fault = lineFault(t, &preset);
    for (const FactoryPreset &other : read)
      if (fault.empty() && other.name == preset.name)
        fault = "a second preset named \"" + preset.name + "\"";
    if (!fault.empty()) {
      *error = path + ":" + std::to_string(number) + ": " + fault;
      return false;
    }
    read.push_back(preset);
  }
  *presets = std::move(read);
  return true;
}

bool presetTableRead(const std::string &path, std::vector<FactoryPreset> *presets,
                     std::string *error) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size > kLargestTable) {
      *error = path + ": larger than a preset table (" + std::to_string(size) + " bytes)";
      return false;
    }
    text << in.rdbuf();
  }
  // Catches a failed open and a failed seek alike. An empty file passes, because inserting no
  // characters marks only the text stream as failed, not the input.
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  return presetTableParse(text.str(), path, presets, error);
}
