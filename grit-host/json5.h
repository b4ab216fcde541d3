// SPDX-License-Identifier: MIT
// json5: a reader for JSON5, the JSON that moduleinfo.json is written in:
// JSON plus comments, trailing commas, unquoted keys, single-quoted strings,
// hexadecimal numbers, Infinity and NaN.
//
//   JsonValue root;
//   std::string why;
//   if (!json5Parse(text, &root, &why)) fail(path + ": " + why);
//   const JsonValue *name = root.member("Name");
//
// The reader takes any bytes: what is not JSON5 gets a message with the line
// and column, nesting deeper than kJson5MaxDepth is refused rather than
// followed, and so is a document of more values than its size warrants: the
// values it makes take at most kJson5BytesPerByte times the text's size
// (beyond the first 256 values), where "[0,0,0" would otherwise make some 60.
// A real document (keys, strings) stays well inside that.
#ifndef GRIT_HOST_JSON5_H
#define GRIT_HOST_JSON5_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace grit::tool {

struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0.0;
  bool isInteger = false;  // written without a fraction or exponent, and fits
  int64_t integer = 0;     // its value when isInteger
  std::string string;      // UTF-8
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in file order, repeats kept

  // The first member with this key, or null (also for a value that is not an object).
  const JsonValue *member(const std::string &key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline constexpr int kJson5MaxDepth = 64;
inline constexpr size_t kJson5BytesPerByte = 8;

// True and the document in `root`, or false and the reason in `error`
// ("line 3, column 7: ...").
bool json5Parse(const std::string &text, JsonValue *root, std::string *error);

// "a string", "an array", ... for messages.
const char *jsonKindName(JsonValue::Kind kind);

}  // namespace grit::tool

#endif  // GRIT_HOST_JSON5_H
