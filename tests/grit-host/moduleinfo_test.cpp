// SPDX-License-Identifier: MIT
// moduleinfo.json: the file the build puts in the bundle, and `check`
// reading files that do and do not agree with the factory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;

// Tests moduleinfo.json from both ends. The file in the built bundle and the output of the
// moduleinfo command must equal kExpected byte for byte; then check reads a copy of the bundle in
// which the file is replaced as each entry of kFileCases says. Most entries are small edits of
// kExpected, so changing that text also moves the line and column numbers some entries expect. The
// fixture copies the bundle and removes its file, the test body puts the case's file or other
// object in place, and the row named moduleinfo is compared.
const std::string kModuleInfoFile = "/Contents/Resources/moduleinfo.json";

// What the factory answers, in the file's own words.
const char kExpected[] = R"({
  "Name": "tb_demo_grit",
  "Version": "1.1.0.1",
  "Factory Info": {
    "Vendor": "Kestwick",
    "URL": "https://www.kestwick.com",
    "E-Mail": "info@kestwick.com",
    "Flags": {
      "Unicode": true,
      "Classes Discardable": false,
      "Component Non Discardable": false
    }
  },
  "Compatibility": [],
  "Classes": [
    {
      "CID": "2F4DDF20E28446B7807A61A2A9530316",
      "Category": "Audio Module Class",
      "Name": "Tamberlyne bitcrusher example",
      "Vendor": "Kestwick",
      "Version": "1.1.0.1",
      "SDKVersion": "VST 3.7.9",
      "Sub Categories": [
        "Fx",
        "Distortion"
      ],
      "Class Flags": 1,
      "Cardinality": 2147483647,
      "Snapshots": []
    },
    {
      "CID": "171DC1CFA853455796B6ABE2D539E9F9",
      "Category": "Component Controller Class",
      "Name": "Tamberlyne bitcrusher example Controller",
      "Vendor": "Kestwick",
      "Version": "1.1.0.1",
      "SDKVersion": "VST 3.7.9",
      "Class Flags": 0,
      "Cardinality": 2147483647,
      "Snapshots": []
    }
  ]
}
)";

// Compares whole texts, so key order, indentation and the final newline count too. The file and
// the command are held to the same text and therefore to each other.
TEST(ModuleInfo, theBuildWritesWhatTheFactoryAnswers) {
  EXPECT_EQ(readText(GRIT_BUNDLE_DIR + kModuleInfoFile), kExpected);
  const ToolRun run = runTool({"moduleinfo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kExpected);
}

// The same document in the freedoms of JSON5: comments, unquoted and
// single-quoted keys, trailing commas, a hexadecimal number, an escape.
const char kJson5Spelling[] = R"(// written by hand
{
  Name: 'tb_demo_grit', Version: "1.1.0.1",
  'Factory Info': {
    Vendor: "Kest\u0077ick", URL: 'https://www.kestwick.com', "E-Mail": "info@kestwick.com",
    Flags: { Unicode: true, },  /* the other two flags are false when left out */
  },
  Classes: [
    { CID: "2f4ddf20e28446b7807a61a2a9530316", Category: "Audio Module Class",
      Name: "Tamberlyne bitcrusher example", Vendor: "Kestwick", Version: "1.1.0.1",
      SDKVersion: "VST 3.7.9", "Sub Categories": ["Fx", "Distortion",],
      "Class Flags": 0x1, Cardinality: 0x7FFFFFFF, Snapshots: [], },
    { CID: "171DC1CFA853455796B6ABE2D539E9F9", Category: "Component Controller Class",
      Name: "Tamberlyne bitcrusher example Controller", Vendor: "Kestwick",
      Version: "1.1.0.1", SDKVersion: "VST 3.7.9", "Class Flags": 0,
      Cardinality: 2147483647, Snapshots: [] },
  ],
}
)";

// The expected file with the first `from` replaced by `to`.
std::string edited(const std::string &from, const std::string &to) {
  std::string text = kExpected;
  const size_t at = text.find(from);
  // A missing text is recorded as a failure, and the unedited file is returned so that the test
  // can go on to its end.
  if (at == std::string::npos)
    ADD_FAILURE() << "no " << from;
  else
    text.replace(at, from.size(), to);
  return text;
}

// Cuts from the comma between the two classes up to the line break before the bracket that closes
// "Classes". That bracket is the first one indented by exactly two spaces; the one that ends "Sub
// Categories" is indented by six. What remains is a well-formed document with one class.
std::string withoutController() {
  std::string text = kExpected;
  const size_t start = text.find(",\n    {\n      \"CID\": \"171D");
  const size_t end = text.find("\n  ]");
  return text.erase(start, end - start);
}

// One row of the table: what stands in the file's place and what check must say of it. With
// neither text nor place set, the bundle simply has no file, which is a SKIP and not a FAIL.
struct FileCase {
  const char *name;
  std::function<std::string()> text;  // null: no file at all
  const char *status;
  const char *details;  // a part of the row's details
  // Puts something other than a file in the file's place, given the bundle.
  void (*place)(const std::string &bundle) = nullptr;
};

// 100 001 values of two bytes each, which would take the reader some 60
// times the file's size.
std::string closelyPacked() {
  // The size is part of the expected message: one bracket, 100000 times "0," and then "0]" make 1
  // + 200000 + 2 = 200003 bytes. The array would also be refused for not being an object, but the
  // limit on values is reached first.
  std::string text = "[";
  for (int i = 0; i < 100000; ++i) text += "0,";
  return text + "0]";
}

// 160 000 keys in one object, each the same: a reader that compares every
// key with every earlier one would take minutes.
std::string oneKeyOverAndOver() {
  // Each entry is 24 bytes, so the text is 3840002 bytes long, well below the limit of 16777216,
  // and the file is read in full. The comma after the last entry is allowed in JSON5, which leaves
  // the repeated key as the only fault.
  std::string text = "{";
  for (int i = 0; i < 160000; ++i) text += "\"Name\": \"tb_demo_grit\",\n";
  return text + "}";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FileCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

const FileCase kFileCases[] = {
    {"asBuilt", [] { return std::string(kExpected); }, "PASS",
     "agrees with the factory (2 classes, every field)"},
    {"json5Spelling", [] { return std::string(kJson5Spelling); }, "PASS",
     "agrees with the factory"},
    {"absent", nullptr, "SKIP", "the bundle has no Contents/Resources/moduleinfo.json"},
    {"staleVersion", [] { return edited("\"1.1.0.1\"", "\"1.1.0.0\""); }, "FAIL",
     "\"Version\" is \"1.1.0.0\" where the module's is \"1.1.0.1\""},
    {"otherBundleName", [] { return edited("tb_demo_grit", "tb_demo"); }, "FAIL",
     "\"Name\" is \"tb_demo\" where the bundle's is \"tb_demo_grit\""},
    {"otherVendor", [] { return edited("\"Kestwick\"", "\"Kestwik\""); }, "FAIL",
     "Factory Info: \"Vendor\" is \"Kestwik\" where the factory's is \"Kestwick\""},
    {"flagFlipped", [] { return edited("\"Unicode\": true", "\"Unicode\": false"); }, "FAIL",
     "Factory Info.Flags: \"Unicode\" is false where the factory's is true"},
    {"unknownKey", [] { return edited("\"Compatibility\"", "\"Extra\": 1,\n  \"Compatibility\""); },
     "FAIL", "unknown key \"Extra\""},
    {"keyTwice", [] { return edited("\"Version\"", "\"Name\": \"tb_demo_grit\",\n  \"Version\""); },
     "FAIL", "key \"Name\" given twice"},
    {"classMissing", withoutController, "FAIL",
     "Classes: the factory's class 171DC1CFA853455796B6ABE2D539E9F9 (Component Controller "
     "Class) is not listed"},
    {"classOfAnother", [] { return edited("171DC1CFA853", "171DC1CFA854"); }, "FAIL",
     "Classes[1]: CID 171DC1CFA854455796B6ABE2D539E9F9 is not a class of the factory"},
    {"classFlags", [] { return edited("\"Class Flags\": 1", "\"Class Flags\": 0"); }, "FAIL",
     "Classes[0] (Audio Module Class): \"Class Flags\" is 0 where the factory's is 1"},
    {"subCategories", [] { return edited(",\n        \"Distortion\"", ""); }, "FAIL",
     "\"Sub Categories\" are [\"Fx\"] where the factory's are [\"Fx\", \"Distortion\"]"},
    {"wrongKind", [] { return edited("2147483647", "\"many\""); }, "FAIL",
     "\"Cardinality\" is a string where a number belongs"},
    {"cutInAString",
     [] {
       const std::string text = kExpected;
       return text.substr(0, text.find("bitcrusher"));
     },
     "FAIL", "not JSON5: line 19, column 15: a string that does not end"},
    {"cutAfterAMember", [] { return std::string(kExpected).substr(0, 300); }, "FAIL",
     "not JSON5: line 1, column 1: an object that does not end"},
    {"missingComma", [] { return edited("\"1.1.0.1\",", "\"1.1.0.1\""); }, "FAIL",
     "not JSON5: line 4, column 3: expected , or }"},
    {"commentNotEnded", [] { return "/* " + std::string(kExpected); }, "FAIL",
     "not JSON5: line 1, column 1: a comment that does not end"},
    {"nestedTooDeeply", [] { return std::string(100000, '['); }, "FAIL",
     "nested deeper than 64 levels"},
    {"notAnObject", [] { return std::string("[]"); }, "FAIL",
     "the document is an array, not an object"},
    {"mostNegativeInteger",
     [] { return edited("\"Class Flags\": 1", "\"Class Flags\": -0x8000000000000000"); }, "FAIL",
     "\"Class Flags\" is -9223372036854775808 where the factory's is 1"},
    // Values of two bytes each would take the reader 60 times the file's size.
    {"valuesCloselyPacked", closelyPacked, "FAIL",
     "more values than this reader takes from a document of 200003 bytes"},
    {"oneKeyOverAndOver", oneKeyOverAndOver, "FAIL",
     "key \"Name\" given twice; key \"Name\" given twice"},
    // What stands in the file's place is not a file: the bundle is broken,
    // not without one.
    {"aFolder", nullptr, "FAIL", "moduleinfo.json: is a folder, not a file",
     [](const std::string &b) { fs::create_directory(b + kModuleInfoFile); }},
    {"aPipe", nullptr, "FAIL", "moduleinfo.json: is a pipe, not a file",
     [](const std::string &b) { mkfifo((b + kModuleInfoFile).c_str(), 0644); }},
    {"aDanglingLink", nullptr, "FAIL", "a symbolic link that leads nowhere (no such file)",
     [](const std::string &b) { fs::create_symlink("nowhere.json", b + kModuleInfoFile); }},
    {"aLinkLoop", nullptr, "FAIL", "a symbolic link that leads nowhere (a loop of symbolic links)",
     [](const std::string &b) { fs::create_symlink("moduleinfo.json", b + kModuleInfoFile); }},
    {"aLinkToADevice", nullptr, "FAIL", "moduleinfo.json: is a device, not a file",
     [](const std::string &b) { fs::create_symlink("/dev/zero", b + kModuleInfoFile); }},
    // A file of no stated size that never ends within the limit.
    {"aLinkToPagemap", nullptr, "FAIL", "moduleinfo.json: more than the 16777216 bytes",
     [](const std::string &b) { fs::create_symlink("/proc/self/pagemap", b + kModuleInfoFile); }},
    {"resourcesAFile", nullptr, "FAIL", "Contents/Resources is not a folder",
     [](const std::string &b) {
       // The folder has to go first, because a file cannot take its name while it exists. The path
       // to moduleinfo.json then runs through something that is not a folder.
       fs::remove_all(b + "/Contents/Resources");
       writeText(b + "/Contents/Resources", "not a folder\n");
     }},
};

// Runs once for each entry of kFileCases, each time with a new copy, so the built bundle is never
// changed and no case sees what another has put in place.
class ModuleInfoCheck : public ::testing::TestWithParam<FileCase> {
 protected:
  // A copy of the built bundle whose moduleinfo.json the case writes.
  ModuleInfoCheck() {
    fs::copy(GRIT_BUNDLE_DIR, bundle, fs::copy_options::recursive);
    // Gives every case the same start. The place functions need the name to be free, since a link,
    // pipe or folder cannot be created over an existing file.
    fs::remove(bundle + kModuleInfoFile);
  }

  // Must be declared before bundle, whose initializer calls it: members are initialized in the
  // order of their declaration.
  TempFolder folder;
  const std::string bundle = folder.path("tb_demo_grit.vst3");
};

TEST_P(ModuleInfoCheck, reportsTheFileAsItIs) {
  const FileCase &c = GetParam();
  // A std::function made from nullptr tests as false, so these cases write nothing here.
  if (c.text) writeText(bundle + kModuleInfoFile, c.text());
  if (c.place) c.place(bundle);
  const ToolRun run = runTool({"--bundle", bundle, "check"});
  std::string row;
  std::istringstream lines(run.out);
  // The two spaces on either side pick out the name column; a mention of moduleinfo.json elsewhere
  // in the output does not match.
  for (std::string line; std::getline(lines, line);)
    if (line.find("  moduleinfo  ") != std::string::npos) row = line;
  ASSERT_FALSE(row.empty()) << run.out;
  // Two spaces, a status of four letters and two spaces make the 8 characters compared, as in "
  // PASS  ".
  EXPECT_EQ(row.substr(0, 8), std::string("  ") + c.status + "  ") << row;
  EXPECT_NE(row.find(c.details), std::string::npos) << row;
  // SKIP counts as success here. A status of 0 also needs the other checks on the copied bundle
  // not to fail, so a copy that broke something else would show.
  EXPECT_EQ(run.status, std::string(c.status) == "FAIL" ? 1 : 0) << run.out;
}

// The outer param is GoogleTest's record of the parameter and the inner one the FileCase itself.
// Its name becomes part of the test's name, so names in the table must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(GritHost, ModuleInfoCheck, ::testing::ValuesIn(kFileCases),
                         [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace grit::hosttest
