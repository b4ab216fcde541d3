// SPDX-License-Identifier: MIT
// json: a small streaming writer for `info --json`, two-space indented.
//
//   JsonWriter json;
//   json.beginObject();
//   json.member("vendor", "Kestwick");
//   json.endObject();
//   fputs(json.text.c_str(), stdout);
#ifndef GRIT_HOST_JSON_H
#define GRIT_HOST_JSON_H

#include <stdint.h>

#include <string>
#include <vector>

namespace grit::tool {

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(const std::string &name);
  void value(const std::string &text);
  void value(const char *text);
  void value(double number);  // a non-finite number is written as null
  void value(int64_t number);
  void value(bool truth);
  // A key and its value.
  template <typename T>
  void member(const std::string &name, const T &v) {
    key(name);
    value(v);
  }

  std::string text;

 private:
  void beginValue();
  void open(char bracket);
  void close(char bracket);
  void newline();

  std::vector<bool> hasMembers_;  // per open bracket
  bool afterKey_ = false;
};

}  // namespace grit::tool

#endif  // GRIT_HOST_JSON_H
