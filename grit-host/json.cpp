// SPDX-License-Identifier: MIT
#include "grit-host/json.h"

#include <cmath>
#include <cstdio>

#include "grit-host/text.h"

namespace grit::tool {

// Writes JSON text straight into `text` as the calls come in, with no tree behind it.
// `hasMembers_` holds a flag per open bracket, and its depth sets the indent. Each key and value
// passes through beginValue(), which places commas and line breaks. The calls must nest properly,
// since close() pops without looking for an open bracket.
void JsonWriter::newline() {
  text += '\n';
  text.append(2 * hasMembers_.size(), ' ');
}

// A comma and a new line before every member but the first; nothing after a key.
void JsonWriter::beginValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasMembers_.empty()) return;
  if (hasMembers_.back()) text += ',';
  hasMembers_.back() = true;
  newline();
}

void JsonWriter::open(char bracket) {
  beginValue();
  text += bracket;
  hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
  // An empty object or array stays on one line as {}, and the outermost bracket ends the text with
  // a line break.
  const bool any = hasMembers_.back();
  hasMembers_.pop_back();
  if (any) newline();
  text += bracket;
  if (hasMembers_.empty()) text += '\n';
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(const std::string &name) {
  // The key is written as a string value, so it gets the separator and escaping; the flag then
  // keeps its value on the same line.
  value(name);
  text += ": ";
  afterKey_ = true;
}

void JsonWriter::value(const std::string &s) {
  beginValue();
  text += '"';
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if ((unsigned char)c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)c);
      text += escaped;
    } else {
      text += c;
    }
  }
  text += '"';
}

// Without this overload a string literal would convert to bool and be written as true.
void JsonWriter::value(const char *s) { value(std::string(s)); }

void JsonWriter::value(double number) {
  beginValue();
  text += std::isfinite(number) ? formatDouble(number) : "null";
}

void JsonWriter::value(int64_t number) {
  beginValue();
  text += std::to_string(number);
}

void JsonWriter::value(bool truth) {
  beginValue();
  text += truth ? "true" : "false";
}

}  // namespace grit::tool
