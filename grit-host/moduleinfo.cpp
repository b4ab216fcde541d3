// SPDX-License-Identifier: MIT
#include "grit-host/moduleinfo.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_set>

#include "grit-host/audio_file.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/json.h"
#include "grit-host/json5.h"
#include "grit-host/text.h"
#include "grit-host/vst3_session.h"

namespace grit::tool {

namespace fs = std::filesystem;
using namespace host;

// PFactoryInfo flags besides kUnicode, with the standard's values.
static constexpr int32 kClassesDiscardable = 1, kComponentNonDiscardable = 8;

// --- from the factory ---------------------------------------------------------------

static std::string text8(const char *field, size_t size) {
  // Factory fields are fixed-size arrays. strnlen stops at the array's end, so text that fills a
  // field with no terminator is still read within its bounds.
  return std::string(field, strnlen(field, size));
}

// Gives one part per stretch between bars: "Fx|Delay" becomes "Fx" and "Delay", and a bar at the
// end yields a last, empty part. Empty text yields no parts at all rather than one empty part,
// which moduleInfoJson and the comparison both rely on to mean that there are no sub categories.
static std::vector<std::string> splitAtBars(const std::string &text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (!text.empty()) {
    const size_t bar = text.find('|', at);
    // With no bar left, bar is npos and bar - at is still larger than what remains, so substr
    // takes everything up to the end. In "Fx|Delay" the first round takes 2 characters from 0, the
    // second all from 3.
    parts.push_back(text.substr(at, bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  return parts;
}

static std::string bundleName(const std::string &bundle) {
  fs::path p = fs::path(bundle).lexically_normal();
  // A path given with a trailing slash, such as "out/demo.vst3/", keeps an empty last component
  // after normalizing, so the name is taken from its parent path.
  if (p.filename().empty()) p = p.parent_path();
  std::string name = p.filename().string();
  // Longer than 5 characters, so that a folder called just ".vst3" keeps its name instead of
  // ending up with an empty one. The match is case-sensitive.
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
    name.erase(name.size() - 5);
  return name;
}

// Asks the loaded factory directly, so the session's module has to stay loaded for the length of
// the call. The result holds strings of its own and can outlive it.
ModuleInfo moduleInfoOf(const Session &session) {
  PluginFactory *f = vst3Of(session).module.factory;
  // Zeroed before the call, so any field the factory leaves alone reads as empty text or a clear
  // flag.
  PFactoryInfo factory{};
  f->lpVtbl->getFactoryInfo(f, &factory);
  // The values go by position, in the order ModuleInfo declares its members. Swapping two of the
  // flags or strings there would still compile and silently mix them up here. The version stays
  // empty until the classes have been read.
  ModuleInfo info{bundleName(session.bundle),
                  "",
                  text8(factory.vendor, sizeof factory.vendor),
                  text8(factory.url, sizeof factory.url),
                  text8(factory.email, sizeof factory.email),
                  (factory.flags & kUnicode) != 0,
                  (factory.flags & kClassesDiscardable) != 0,
                  (factory.flags & kComponentNonDiscardable) != 0,
                  {}};
  const int32 count = f->lpVtbl->countClasses(f);
  for (int32 i = 0; i < count; ++i) {
    ModuleInfoClass c{};
    PClassInfoW w{};
    PClassInfo2 two{};
    // The Unicode description is preferred. The 8-bit one is asked for only when this call does
    // not return kResultOk, and a class that answers neither is left out of the list.
    if (f->lpVtbl->getClassInfoUnicode(f, i, &w) == kResultOk) {
      // Names, vendor and versions are UTF-16 here, read from arrays of 64 units, while the
      // category and sub categories are 8-bit in both structures. The braces fill ModuleInfoClass
      // by position.
      c = {tuidToHex(w.cid),
           text8(w.category, sizeof w.category),
           utf8FromUtf16(w.name, 64),
           utf8FromUtf16(w.vendor, 64),
           utf8FromUtf16(w.version, 64),
           utf8FromUtf16(w.sdkVersion, 64),
           splitAtBars(text8(w.subCategories, sizeof w.subCategories)),
           w.classFlags,
           w.cardinality};
    } else if (f->lpVtbl->getClassInfo2(f, i, &two) == kResultOk) {
      c = {tuidToHex(two.cid),
           text8(two.category, sizeof two.category),
           text8(two.name, sizeof two.name),
           text8(two.vendor, sizeof two.vendor),
           text8(two.version, sizeof two.version),
           text8(two.sdkVersion, sizeof two.sdkVersion),
           splitAtBars(text8(two.subCategories, sizeof two.subCategories)),
           two.classFlags,
           two.cardinality};
    } else {
      continue;
    }
    // Done before the class is stored, so both the written file and the later comparison see the
    // filled-in vendor.
    if (c.vendor.empty()) c.vendor = info.vendor;
    info.classes.push_back(c);
  }
  // The first audio processor class in factory order decides the module's version; later ones are
  // not looked at.
  for (const ModuleInfoClass &c : info.classes)
    if (c.category == "Audio Module Class") {
      info.version = c.version;
      break;
    }
  // Used when there is no processor class, or when its version is empty: the first class listed
  // then stands in. A factory with no classes leaves the version empty.
  if (info.version.empty() && !info.classes.empty()) info.version = info.classes[0].version;
  return info;
}

// Only puts the path together. Nothing here looks whether the bundle or the file exists.
std::string moduleInfoPath(const std::string &bundle) {
  return (fs::path(bundle) / "Contents" / "Resources" / "moduleinfo.json").string();
}

// --- the file -------------------------------------------------------------------------

std::string moduleInfoJson(const ModuleInfo &info) {
  // Each key written below must also be in the matching knownKeys list of Comparison, or
  // moduleInfoProblems would report the tool's own output. Begin and end calls have to pair up in
  // nesting order.
  JsonWriter j;
  j.beginObject();
  j.member("Name", info.name);
  j.member("Version", info.version);
  j.key("Factory Info");
  j.beginObject();
  j.member("Vendor", info.vendor);
  j.member("URL", info.url);
  j.member("E-Mail", info.email);
  j.key("Flags");
  j.beginObject();
  j.member("Unicode", info.unicode);
  j.member("Classes Discardable", info.classesDiscardable);
  j.member("Component Non Discardable", info.componentNonDiscardable);
  j.endObject();
  j.endObject();
  // The module declares no class it replaces.
  j.key("Compatibility");
  j.beginArray();
  j.endArray();
  j.key("Classes");
  j.beginArray();
  for (const ModuleInfoClass &c : info.classes) {
    j.beginObject();
    j.member("CID", c.cid);
    j.member("Category", c.category);
    j.member("Name", c.name);
    j.member("Vendor", c.vendor);
    j.member("Version", c.version);
    j.member("SDKVersion", c.sdkVersion);
    // Left out altogether when there are none; Comparison::subCategories reads a missing key as an
    // empty list.
    if (!c.subCategories.empty()) {
      j.key("Sub Categories");
      j.beginArray();
      for (const std::string &s : c.subCategories) j.value(s);
      j.endArray();
    }
    j.member("Class Flags", c.classFlags);
    j.member("Cardinality", c.cardinality);
    // Written even though it is empty, because Comparison::snapshots demands the key.
    j.key("Snapshots");
    j.beginArray();
    j.endArray();
    j.endObject();
  }
  j.endArray();
  j.endObject();
  return j.text;
}

// --- reading it back ------------------------------------------------------------------------

namespace {

std::string quoted(const std::string &s) {
  std::string out(1, '"');
  out += shown(s);
  out += '"';
  return out;
}

// Works on its own copy and changes only a to f, so "0a1f" becomes "0A1F" and characters that are
// not hexadecimal digits pass through to be reported as they were.
std::string upperHex(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'f') c = (char)(c - 'a' + 'A');
  return s;
}

// The findings of one comparison, each prefixed with where in the file it is.
struct Comparison {
  // Findings in the order they were made. The checks go on after a finding, so one run can report
  // several; an empty list means agreement.
  std::vector<std::string> problems;

  // An empty `where` stands for the document's root, whose findings carry no prefix.
  void add(const std::string &where, const std::string &what) {
    problems.push_back(where.empty() ? what : where + ": " + what);
  }

  // Every key of `object` one that a strict reader knows, and none twice.
  void knownKeys(const JsonValue &object, const std::string &where,
                 std::initializer_list<const char *> known) {
    // The views point into the keys held by object.members, which outlive this set. Keys copied to
    // a local string in the loop would leave them dangling.
    std::unordered_set<std::string_view> seen;
    for (const JsonMember &member : object.members) {
      const std::string &key = member.key;
      bool listed = false;
      for (const char *k : known) listed = listed || key == k;
      if (!listed) add(where, "unknown key " + quoted(key));
      // A key that is both unknown and repeated gets both findings, and one given three times is
      // reported twice, since the second and the third insertion both fail.
      if (!seen.insert(key).second) add(where, "key " + quoted(key) + " given twice");
    }
  }

  // The member, if it is there and of the kind; a finding otherwise.
  const JsonValue *field(const JsonValue &object, const std::string &key, JsonValue::Kind kind,
                         const std::string &where, bool required = true) {
    // Null comes back both for a missing member and for one of the wrong kind. Callers can then
    // just stop, because whatever needed reporting has been added here; a missing optional member
    // is the one silent case.
    const JsonValue *v = object.member(key);
    if (!v) {
      if (required) add(where, "no " + quoted(key));
      return nullptr;
    }
    if (v->kind != kind) {
      add(where, quoted(key) + " is " + jsonKindName(v->kind) + " where " + jsonKindName(kind) +
                     " belongs");
      return nullptr;
    }
    return v;
  }

  void text(const JsonValue &object, const std::string &key, const std::string &want,
            const std::string &where, const char *whose = "the factory's") {
    const JsonValue *v = field(object, key, JsonValue::Kind::string, where);
    if (v && v->string != want)
      add(where,
          quoted(key) + " is " + quoted(v->string) + " where " + whose + " is " + quoted(want));
  }

  void integer(const JsonValue &object, const std::string &key, int64_t want,
               const std::string &where) {
    // A number such as 1.5 gets the whole-number finding only, and its integer value is not
    // compared.
    const JsonValue *v = field(object, key, JsonValue::Kind::number, where);
    if (!v) return;
    if (!v->isInteger)
      add(where, quoted(key) + " is not a whole number");
    else if (v->integer != want)
      add(where, quoted(key) + " is " + std::to_string(v->integer) + " where the factory's is " +
                     std::to_string(want));
  }

  // A flag a reader takes as false when it is left out.
  void flag(const JsonValue &object, const std::string &key, bool want, const std::string &where) {
    const JsonValue *v = field(object, key, JsonValue::Kind::boolean, where, false);
    const bool got = v ? v->boolean : false;
    // The second test tells a missing flag from one of the wrong kind. If the factory's flag is
    // true, a missing key counts as false and is reported; a key holding the text "yes" already
    // has its finding from field() and gets no second one.
    if ((v || object.member(key) == nullptr) && got != want)
      add(where, quoted(key) + " is " + (got ? "true" : "false") + " where the factory's is " +
                     (want ? "true" : "false"));
  }

  void factoryInfo(const JsonValue &root, const ModuleInfo &info) {
    const JsonValue *f = field(root, "Factory Info", JsonValue::Kind::object, "");
    if (!f) return;
    const std::string where = "Factory Info";
    knownKeys(*f, where, {"Vendor", "URL", "E-Mail", "Flags"});
    text(*f, "Vendor", info.vendor, where);
    text(*f, "URL", info.url, where);
    text(*f, "E-Mail", info.email, where);
    const JsonValue *flags = field(*f, "Flags", JsonValue::Kind::object, where);
    if (!flags) return;
    knownKeys(*flags, where + ".Flags",
              {"Unicode", "Classes Discardable", "Component Non Discardable"});
    flag(*flags, "Unicode", info.unicode, where + ".Flags");
    flag(*flags, "Classes Discardable", info.classesDiscardable, where + ".Flags");
    flag(*flags, "Component Non Discardable", info.componentNonDiscardable, where + ".Flags");
  }

  // Entries of classes this one replaces: {"New": cid, "Old": [cid, ...]}.
  void compatibility(const JsonValue &root) {
    // Only the shape is checked, as ModuleInfo has nothing to compare these entries with. The key
    // may be missing.
    const JsonValue *c = field(root, "Compatibility", JsonValue::Kind::array, "", false);
    if (!c) return;
    for (size_t i = 0; i < c->items.size(); ++i) {
      const std::string where = "Compatibility[" + std::to_string(i) + "]";
      const JsonValue &entry = c->items[i];
      if (entry.kind != JsonValue::Kind::object) {
        add(where, std::string("is ") + jsonKindName(entry.kind) + " where an object belongs");
        continue;
      }
      knownKeys(entry, where, {"New", "Old"});
      // The returned member is not needed: the call is made for the finding it adds when "New" is
      // missing or not a string.
      field(entry, "New", JsonValue::Kind::string, where);
      if (const JsonValue *old = field(entry, "Old", JsonValue::Kind::array, where))
        for (const JsonValue &id : old->items)
          if (id.kind != JsonValue::Kind::string) add(where, "an \"Old\" entry is not a string");
    }
  }

  void subCategories(const JsonValue &entry, const ModuleInfoClass &c, const std::string &where) {
    const JsonValue *v =
        field(entry, "Sub Categories", JsonValue::Kind::array, where, !c.subCategories.empty());
    std::vector<std::string> got;
    if (v)
      for (const JsonValue &item : v->items) {
        if (item.kind != JsonValue::Kind::string) {
          add(where, "a \"Sub Categories\" entry is not a string");
          // Stops at the first entry that is not a string, since comparing a partly filled list
          // would add a misleading second finding.
          return;
        }
        got.push_back(item.string);
      }
    // Skipped when the key is missing or of the wrong kind and the factory has sub categories,
    // because field() has reported that. Order counts: "Delay", "Fx" differs from "Fx", "Delay".
    if ((v || c.subCategories.empty()) && got != c.subCategories) {
      std::string want, have;
      for (const std::string &s : c.subCategories) appendItem(&want, quoted(s), ", ");
      for (const std::string &s : got) appendItem(&have, quoted(s), ", ");
      add(where, "\"Sub Categories\" are [" + have + "] where the factory's are [" + want + "]");
    }
  }

  // Pictures of the class's editor, which this module has none of; each
  // entry is {"Scale Factor": number, "Path": text}.
  void snapshots(const JsonValue &entry, const std::string &where) {
    // An empty list satisfies this. Entries are checked for shape alone, and the paths they name
    // are not opened.
    const JsonValue *v = field(entry, "Snapshots", JsonValue::Kind::array, where);
    if (!v) return;
    for (const JsonValue &s : v->items) {
      if (s.kind != JsonValue::Kind::object) {
        add(where, "a \"Snapshots\" entry is not an object");
        continue;
      }
      knownKeys(s, where + ".Snapshots", {"Scale Factor", "Path"});
      field(s, "Scale Factor", JsonValue::Kind::number, where + ".Snapshots");
      field(s, "Path", JsonValue::Kind::string, where + ".Snapshots");
    }
  }

  // The CID is not compared here, since classes() used it to pick `c`.
  void oneClass(const JsonValue &entry, const ModuleInfoClass &c, const std::string &where) {
    knownKeys(entry, where,
              {"CID", "Category", "Name", "Vendor", "Version", "SDKVersion", "Sub Categories",
               "Class Flags", "Cardinality", "Snapshots"});
    text(entry, "Category", c.category, where);
    text(entry, "Name", c.name, where);
    text(entry, "Vendor", c.vendor, where);
    text(entry, "Version", c.version, where);
    text(entry, "SDKVersion", c.sdkVersion, where);
    subCategories(entry, c, where);
    integer(entry, "Class Flags", c.classFlags, where);
    integer(entry, "Cardinality", c.cardinality, where);
    snapshots(entry, where);
  }

  // Every class of the factory once, matched by CID, and no other.
  void classes(const JsonValue &root, const ModuleInfo &info) {
    const JsonValue *list = field(root, "Classes", JsonValue::Kind::array, "");
    if (!list) return;
    // One mark per factory class, by its index in info.classes. With classes A and B and a file
    // listing A twice, the second A is reported as listed twice and B, never marked, as not
    // listed.
    std::vector<bool> listed(info.classes.size(), false);
    for (size_t i = 0; i < list->items.size(); ++i) {
      const JsonValue &entry = list->items[i];
      std::string where = "Classes[" + std::to_string(i) + "]";
      if (entry.kind != JsonValue::Kind::object) {
        add(where, std::string("is ") + jsonKindName(entry.kind) + " where an object belongs");
        continue;
      }
      const JsonValue *cid = field(entry, "CID", JsonValue::Kind::string, where);
      // An entry without a usable CID cannot be matched, so the class it was meant for also turns
      // up as not listed at the end.
      if (!cid) continue;
      // Finds the factory class with this CID; k equal to the size means none. The file's digits
      // are raised to upper case first, so lower-case ones match too.
      size_t k = 0;
      while (k < info.classes.size() && info.classes[k].cid != upperHex(cid->string)) ++k;
      if (k == info.classes.size()) {
        add(where, "CID " + cid->string + " is not a class of the factory");
        continue;
      }
      if (listed[k]) {
        add(where, "class " + info.classes[k].cid + " is listed twice");
        // Skipped before oneClass, so only the first entry for a class has its fields compared.
        continue;
      }
      listed[k] = true;
      oneClass(entry, info.classes[k], where + " (" + info.classes[k].category + ")");
    }
    for (size_t k = 0; k < info.classes.size(); ++k)
      if (!listed[k])
        add("Classes", "the factory's class " + info.classes[k].cid + " (" +
                           info.classes[k].category + ") is not listed");
  }
};

}  // namespace

std::vector<std::string> moduleInfoProblems(const std::string &text, const ModuleInfo &info) {
  JsonValue root;
  std::string why;
  // Text that does not parse gives this single finding, as there is no tree to compare.
  if (!json5Parse(text, &root, &why)) return {"not JSON5: " + why};
  Comparison c;
  if (root.kind != JsonValue::Kind::object) {
    c.add("", std::string("the document is ") + jsonKindName(root.kind) + ", not an object");
    return c.problems;
  }
  c.knownKeys(root, "", {"Name", "Version", "Factory Info", "Compatibility", "Classes"});
  c.text(root, "Name", info.name, "", "the bundle's");
  c.text(root, "Version", info.version, "", "the module's");
  c.factoryInfo(root, info);
  c.compatibility(root);
  c.classes(root, info);
  return c.problems;
}

void moduleInfoCommand(const Session &session, const std::string &out) {
  // The whole text is built before any output starts. With a file given, standard output gets only
  // its path.
  const std::string text = moduleInfoJson(moduleInfoOf(session));
  if (out.empty()) {
    std::fputs(text.c_str(), stdout);
    return;
  }
  writeWholeFile(out, text);
  std::printf("%s\n", out.c_str());
}

}  // namespace grit::tool
