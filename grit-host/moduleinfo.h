// SPDX-License-Identifier: MIT
// moduleinfo: Contents/Resources/moduleinfo.json, the description of a
// module's factory and classes that hosts read to scan a bundle without
// loading its code (standard 3.7.5 and later; JSON5).
//
//   grit-host moduleinfo --out build/release/tb_demo_grit.vst3/Contents/Resources/moduleinfo.json
//
// The file is made from the loaded module's own answers, and `check` reads
// it back and compares it field for field, so a file left over from another
// build fails.
#ifndef GRIT_HOST_MODULEINFO_H
#define GRIT_HOST_MODULEINFO_H

#include <string>
#include <vector>

#include "grit-host/session.h"

namespace grit::tool {

struct ModuleInfoClass {
  std::string cid;  // 32 hexadecimal digits
  std::string category, name, vendor, version, sdkVersion;
  std::vector<std::string> subCategories;  // the 8-bit text split at |
  int64_t classFlags, cardinality;
};

struct ModuleInfo {
  std::string name;     // the bundle's folder name without .vst3
  std::string version;  // the module's version: its processor class's
  std::string vendor, url, email;
  bool unicode, classesDiscardable, componentNonDiscardable;
  std::vector<ModuleInfoClass> classes;  // in factory order
};

// What the factory answers: its information and, for every class, the
// description of IPluginFactory3 (or 2) as a host reads it; a class that
// names no vendor has the factory's, as hosts show it.
ModuleInfo moduleInfoOf(const Session &session);

// The file's text. JSON, which every JSON5 reader reads.
std::string moduleInfoJson(const ModuleInfo &info);

// Where a bundle keeps the file.
std::string moduleInfoPath(const std::string &bundle);

// What in the text of a moduleinfo.json disagrees with `info`, one line per
// finding: not JSON5, a key a strict reader does not know, a value of the
// wrong kind, a class missing or extra, a field other than the factory's.
// Empty when the file agrees.
std::vector<std::string> moduleInfoProblems(const std::string &text, const ModuleInfo &info);

// `grit-host moduleinfo [--out FILE]`: the file's text on standard output,
// or written to FILE (complete or not at all).
void moduleInfoCommand(const Session &session, const std::string &out);

}  // namespace grit::tool

#endif  // GRIT_HOST_MODULEINFO_H
