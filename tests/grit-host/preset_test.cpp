// SPDX-License-Identifier: MIT
// grit-host presets: the file format against a preset written out byte for
// byte, the round trip through save and load against the module driven
// directly, and every refusal of the reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "support.h"

namespace grit::hosttest {
namespace {

using host::ParamPoint;
using Bytes = std::vector<uint8_t>;

// A preset of the processor at ratio 100, bit depth 6 and gate 0.5, written
// out by hand from the format's description.
const Bytes kHandWritten = {
    'V',  'S',  'T',  '3',                       // magic
    0x01, 0x00, 0x00, 0x00,                      // format version 1
    '2',  'F',  '4',  'D',  'D', 'F', '2', '0',  // the processor's class id ...
    'E',  '2',  '8',  '4',  '4', '6', 'B', '7',  //
    '8',  '0',  '7',  'A',  '6', '1', 'A', '2',  //
    'A',  '9',  '5',  '3',  '0', '3', '1', '6',  // ... in 32 hexadecimal digits
    0x3C, 0,    0,    0,    0,   0,   0,   0,    // the chunk list at 60
    0x00, 0x00, 0xC8, 0x42,                      // 'Comp' at 48: 100.0f
    0x00, 0x00, 0xC0, 0x40,                      //               6.0f
    0x00, 0x00, 0x00, 0x3F,                      //               0.5f
    'L',  'i',  's',  't',                       // the list
    0x01, 0x00, 0x00, 0x00,                      // one chunk
    'C',  'o',  'm',  'p',                       // 'Comp'
    0x30, 0,    0,    0,    0,   0,   0,   0,    // at 48
    0x0C, 0,    0,    0,    0,   0,   0,   0,    // 12 bytes
};
// The same values as typed on the command line.
const std::vector<std::string> kHandWrittenSets = {"--set", "Bit depth=6", "--set", "Gate=0.5"};

// Where the fields of kHandWritten sit.
constexpr size_t kVersionAt = 4, kClassIdAt = 8, kListOffsetAt = 40, kCompAt = 48, kListAt = 60;
// An entry is a 4-byte id at 68, an 8-byte offset at 72 and an 8-byte size at 80, so the one entry
// ends the 88-byte file.
constexpr size_t kCountAt = kListAt + 4, kEntryOffsetAt = kListAt + 12, kEntrySizeAt = kListAt + 20;

// Overwrites bytes in place, lowest first: the value 2 in 4 bytes becomes 02 00 00 00. The vector
// does not grow, so at + bytes must not exceed its size, and bytes is at most 8, the width of
// value.
void putLittle(Bytes *b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) (*b)[at + (size_t)i] = (uint8_t)(value >> (8 * i));
}

// The string is built from a pair of iterators and carries its own length, so the zero bytes that
// fill much of a preset do not cut it short.
void writeBytes(const std::string &path, const Bytes &bytes) {
  writeText(path, std::string(bytes.begin(), bytes.end()));
}

// Converting char to uint8_t wraps modulo 256, so a byte such as 0xC8 comes back as 0xC8 even
// where char is signed.
Bytes readBytes(const std::string &path) {
  const std::string text = readText(path);
  return Bytes(text.begin(), text.end());
}

// The 'Comp' chunk of a file this writer made: one chunk, right after the header.
Bytes componentChunk(const Bytes &file) {
  // 48 bytes of header, 12 of state and 28 of list make 88. A shorter file gives an empty result,
  // which differs from a 12-byte state, instead of iterators that cross.
  if (file.size() < 48 + 12 + 28) return {};
  // The 28 bytes cut from the end are the tag, the count and a single 20-byte entry. With a second
  // entry the list would take 48 bytes and part of it would be returned as state.
  return Bytes(file.begin() + 48, file.end() - 28);
}

// GoogleTest builds a new fixture object for each test, so the folder and its in.wav are fresh
// every time, while the directly driven module is shared by the whole suite.
class Presets : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so its tests share one instance and one loaded
  // module.
  static void SetUpTestSuite() { direct = new DirectHost; }
  static void TearDownTestSuite() {
    delete direct;
    // Back to null, so that the deleted host is not left reachable between repeated runs of the
    // suite.
    direct = nullptr;
  }

  Presets() {
    writeSound(folder.path("in.wav"),
               soundFromChannels({testSignal(5000, 3), testSignal(5000, 4)}, 48000));
  }

  // Here out is a bare name inside the folder, not a path. The options come last, after the block
  // size. 5000 frames are no multiple of 256: 19 blocks take 4864 and 136 remain.
  ToolRun render(const std::string &out, std::vector<std::string> options) {
    std::vector<std::string> args{"render", folder.path("in.wav"), folder.path(out), "--block-size",
                                  "256"};
    args.insert(args.end(), options.begin(), options.end());
    return runTool(args);
  }

  // Static because SetUpTestSuite runs before a fixture object exists.
  static DirectHost *direct;
  TempFolder folder;
};

DirectHost *Presets::direct = nullptr;

// kHandWrittenSets leaves the ratio out, so the 100.0f in the expected bytes has to come from the
// parameter's default. Comparing whole files also pins the class id, the offsets and the total
// length.
TEST_F(Presets, theWriterWritesTheHandWrittenFileByteForByte) {
  std::vector<std::string> args{"preset", "save", folder.path("six bits.vstpreset")};
  args.insert(args.end(), kHandWrittenSets.begin(), kHandWrittenSets.end());
  const ToolRun run = runTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readBytes(folder.path("six bits.vstpreset")), kHandWritten);
  // The label is the file name without folder and extension; the space in it must survive.
  EXPECT_NE(run.out.find("\"six bits\""), std::string::npos) << run.out;
}

// The reader is tested on bytes the writer had no part in, so a mistake the two share cannot hide
// here. The two renders differ only in where the values come from.
TEST_F(Presets, theHandWrittenFileLoadsAsItsValuesSetDo) {
  writeBytes(folder.path("hand.vstpreset"), kHandWritten);
  const ToolRun loaded = render("preset.wav", {"--preset", folder.path("hand.vstpreset")});
  const ToolRun set = render("set.wav", kHandWrittenSets);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  ASSERT_EQ(set.status, 0) << set.err;
  const Sound a = readSound(folder.path("preset.wav")), b = readSound(folder.path("set.wav"));
  // Two mono files could match each other as well, so the channel count is pinned to that of the
  // input first.
  ASSERT_EQ(a.channels, 2);
  EXPECT_TRUE(sameBits(a.samples, b.samples));

  const ToolRun show = runTool({"preset", "show", folder.path("hand.vstpreset")});
  ASSERT_EQ(show.status, 0) << show.err;
  // The state row shows the bytes in file order: 100.0f is 0x42C80000 and so appears as 00 00 C8
  // 42. The label again comes from the file name, hand.vstpreset.
  for (const char *row :
       {"label   hand", "chunks  'Comp' 12 bytes", "state   00 00 C8 42  00 00 C0 40  00 00 00 3F",
        "Sample rate ratio  100.00 %", "Bit depth          6.00", "Gate               0.50"})
    EXPECT_NE(show.out.find(row), std::string::npos) << row << "\n" << show.out;
}

// Values off the grid of exact floats, through the text parser and the
// exponential mapping: the saved state is the module's own, and loading it
// renders what setting the values does.
TEST_F(Presets, aRoundTripKeepsTheStateBytesAndTheRenderedBits) {
  const ToolRun save = runTool({"preset", "save", folder.path("p.vstpreset"), "--set",
                                "SR ratio=25", "--set", "Bit depth=5", "--set", "Gate=0.05"});
  ASSERT_EQ(save.status, 0) << save.err;
  // The expected state comes from the module driven without the tool. The same three texts go
  // through normalized, so the parser and the mapping are the module's own on this side too.
  const Bytes expected =
      direct->stateAfter({{kSampleRateRatioId, 0, direct->normalized(kSampleRateRatioId, u"25")},
                          {kBitDepthId, 0, direct->normalized(kBitDepthId, u"5")},
                          {kGateId, 0, direct->normalized(kGateId, u"0.05")}});
  // Three 4-byte floats. This also keeps an empty state from matching the empty result
  // componentChunk gives for a file that is too short.
  ASSERT_EQ(expected.size(), 12u);
  EXPECT_EQ(componentChunk(readBytes(folder.path("p.vstpreset"))), expected);

  const ToolRun loaded = render("preset.wav", {"--preset", folder.path("p.vstpreset")});
  const ToolRun set =
      render("set.wav", {"--set", "SR ratio=25", "--set", "Bit depth=5", "--set", "Gate=0.05"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  ASSERT_EQ(set.status, 0) << set.err;
  const Sound a = readSound(folder.path("preset.wav")), b = readSound(folder.path("set.wav"));
  EXPECT_TRUE(sameBits(a.samples, b.samples));
  // A setting on top of a preset acts as it does on its own.
  const ToolRun over =
      render("over.wav", {"--preset", folder.path("p.vstpreset"), "--set", "Bit depth=16"});
  // The reference repeats the preset's ratio and gate and takes the new bit depth. If the preset
  // were applied after --set, over.wav would be rendered at 5 bits instead of 16 and differ.
  const ToolRun alone =
      render("alone.wav", {"--set", "SR ratio=25", "--set", "Bit depth=16", "--set", "Gate=0.05"});
  ASSERT_EQ(over.status, 0) << over.err;
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(sameBits(readSound(folder.path("over.wav")).samples,
                       readSound(folder.path("alone.wav")).samples));
}

// --- the factory presets ----------------------------------------------------------------

struct FactoryPreset {
  // Also the stem of the preset's file name in GRIT_PRESET_DIR.
  std::string name;
  // Flags sit at even indices and values at odd ones, so the list can be handed to render as it
  // is.
  std::vector<std::string> sets;  // "--set", "Title=value", ...
};

// Strips spaces and tabs at both ends and keeps those inside: for "  a b " a is 2 and b is 4,
// which gives "a b".
std::string trimmed(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  // A blank string has no first character to find; it returns before the subtraction, where both
  // positions would be npos.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The rows of the table the build makes the presets from.
std::vector<FactoryPreset> factoryPresets() {
  std::vector<FactoryPreset> presets;
  std::istringstream lines(readText(GRIT_PRESET_TABLE));
  for (std::string line; std::getline(lines, line);) {
    // The test for emptiness comes first, since a blank line has no first character to compare
    // with '#'.
    if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
    std::istringstream fields(line);
    FactoryPreset p;
    // The text before the first '|' is the name, and each later field becomes a --set pair. A row
    // "Warm | Bit depth=12 | Gate=0" gives the name "Warm" and four strings.
    std::getline(fields, p.name, '|');
    p.name = trimmed(p.name);
    for (std::string field; std::getline(fields, field, '|');)
      p.sets.insert(p.sets.end(), {"--set", trimmed(field)});
    presets.push_back(p);
  }
  return presets;
}

TEST_F(Presets, everyFactoryPresetLoadsAsItsRowOfTheTableSets) {
  const std::vector<FactoryPreset> presets = factoryPresets();
  // With an empty table the loop below would pass without checking anything.
  ASSERT_GE(presets.size(), 8u);
  size_t files = 0;
  // Each comparison adds 0 or 1, and files with another extension are not counted. An equal count,
  // together with the load of every row by name below, rules out a preset without a row.
  for (const auto &entry : std::filesystem::directory_iterator(GRIT_PRESET_DIR))
    files += entry.path().extension() == ".vstpreset";
  EXPECT_EQ(files, presets.size()) << "the folder holds the table's presets and no other";
  for (const FactoryPreset &p : presets) {
    SCOPED_TRACE(p.name);
    const ToolRun loaded = render(
        "preset.wav", {"--preset", std::string(GRIT_PRESET_DIR) + "/" + p.name + ".vstpreset"});
    const ToolRun set = render("set.wav", p.sets);
    // Both renders write to the same two names on every turn. Stopping at a failed run keeps the
    // previous preset's output from being compared in its place.
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(sameBits(readSound(folder.path("preset.wav")).samples,
                         readSound(folder.path("set.wav")).samples));
  }
}

// The musicians' table of the factory presets in README.md: one row per row
// of the table the build makes them from, in its order, with its name and
// its three values ("| Warm 12-bit | 55 % | 12 | 0 | ...").
TEST(PresetTable, theReadmeListsEveryFactoryPresetWithItsValues) {
  const std::string readme = readText(GRIT_README);
  // Searched for as one string, both lines byte for byte, so a change to the columns or their
  // titles in the README has to be made here too.
  const std::string head = "| preset | SR ratio | Bit depth | Gate | what it does |\n|---|---|---|---|---|\n";
  const size_t at = readme.find(head);
  ASSERT_NE(at, std::string::npos) << "README.md has no table headed " << head;
  std::vector<std::string> rows;
  std::istringstream lines(readme.substr(at + head.size()));
  // The rfind from position 0 is a test for a prefix. The table ends at the first line that does
  // not start with "| ", such as the blank line after it.
  for (std::string line; std::getline(lines, line) && line.rfind("| ", 0) == 0;) rows.push_back(line);

  const std::vector<FactoryPreset> presets = factoryPresets();
  // Has to stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(rows.size(), presets.size()) << "a row for each preset, and no other";
  for (size_t i = 0; i < presets.size(); ++i) {
    const FactoryPreset &p = presets[i];
    SCOPED_TRACE(p.name);
    // The values as the table types them: "Sample rate ratio=55" gives 55.
    std::map<std::string, std::string> typed;
    // Starts at 1 and steps by 2 to visit the values and pass over the "--set" flags.
    for (size_t k = 1; k < p.sets.size(); k += 2) {
      const size_t equals = p.sets[k].find('=');
      typed[p.sets[k].substr(0, equals)] = p.sets[k].substr(equals + 1);
    }
    // Three different titles. The lookups below insert an empty text for a title that is absent,
    // so a misspelt one shows up as a mismatch with the README's row.
    ASSERT_EQ(typed.size(), 3u);
    // The values are compared as typed text, not as numbers: 55 in the table and 55.0 in the
    // README would not match.
    const std::string want = "| " + p.name + " | " + typed["Sample rate ratio"] + " % | " +
                             typed["Bit depth"] + " | " + typed["Gate"] + " | ";
    EXPECT_EQ(rows[i].rfind(want, 0), 0u) << rows[i] << "\nwants to start with\n" << want;
    // The 10 characters leave room for the closing " |", so a row with an empty description fails.
    EXPECT_GT(rows[i].size(), want.size() + 10) << "a line on what it does";
  }
}

// cmake --install --prefix /usr, into a scratch root, puts them in the system
// folder the standard names after the factory's vendor and the processor's class name.
TEST_F(Presets, installPutsTheFactoryPresetsInTheFolderNamedByTheFactory) {
  // A second folder, apart from the fixture's. DESTDIR is put in front of the absolute prefix, so
  // the files land in root/usr/share and the real /usr is not touched.
  TempFolder root;
  const ToolRun install =
      runProgram(GRIT_CMAKE, {"--install", GRIT_BUILD_DIR, "--prefix", "/usr"},
                 {"DESTDIR=" + root.root.string()});
  ASSERT_EQ(install.status, 0) << install.err;

  // The factory is a C interface: its functions are reached through lpVtbl and take the object
  // itself as first argument.
  auto *factory = direct->module.factory;
  PFactoryInfo info{};
  factory->lpVtbl->getFactoryInfo(factory, &info);
  std::string className;
  for (int32 i = 0; i < factory->lpVtbl->countClasses(factory); ++i) {
    PClassInfo c{};
    factory->lpVtbl->getClassInfo(factory, i, &c);
    // Only the processor is listed under this category; classes of other categories, such as a
    // controller, must not give the folder its name.
    if (std::string(c.category) == "Audio Module Class") className = c.name;
  }
  const std::string installed =
      root.root.string() + "/usr/share/vst3/presets/" + info.vendor + "/" + className;
  // The last 39 characters are exactly this text. The path is built from what the factory reports,
  // so without the literal a changed vendor or class name would go unnoticed.
  EXPECT_EQ(installed.substr(installed.size() - 39), "/Kestwick/Tamberlyne bitcrusher example");
  for (const FactoryPreset &p : factoryPresets()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(readBytes(installed + "/" + p.name + ".vstpreset"),
              readBytes(std::string(GRIT_PRESET_DIR) + "/" + p.name + ".vstpreset"));
  }
}

// --- refusals -----------------------------------------------------------------------------

struct Refusal {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they work from
  // the constants above.
  Bytes (*make)();
  const char *message;  // a part of the one line on standard error
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

// Changes one field of a copy of the valid preset, so the refusal can be traced to that field
// alone.
Bytes with(size_t at, uint64_t value, int bytes) {
  Bytes b = kHandWritten;
  putLittle(&b, at, value, bytes);
  return b;
}

// Values are written low byte first, so 0x32545356 spells 'VST2'. The list offset 84 is inside the
// 88 bytes but leaves 4, too few for the tag and the count. ~0ull sets all 64 bits, which the
// messages show as -1 because offsets and sizes are read as signed.
const Refusal kRefusals[] = {
    {"empty", [] { return Bytes{}; }, "too short for a VST 3 preset (0 bytes"},
    {"headerCut", [] { return Bytes(kHandWritten.begin(), kHandWritten.begin() + 47); },
     "too short for a VST 3 preset (47 bytes"},
    {"wrongMagic", [] { return with(0, 0x32545356, 4); },
     "not a VST 3 preset (it starts with 'VST2'"},
    {"otherVersion", [] { return with(kVersionAt, 2, 4); }, "format version 2"},
    {"classIdNotHex", [] { return with(kClassIdAt + 31, 'G', 1); },
     "the class id is not 32 hexadecimal digits"},
    {"otherPlugin",
     [] {
       Bytes b = kHandWritten;
       const char other[] = "171DC1CFA853455796B6ABE2D539E9F9";  // the controller class
       // Copies 32 characters and leaves out the literal's closing zero, which would otherwise
       // land on the list offset at 40.
       std::copy(other, other + 32, b.begin() + kClassIdAt);
       return b;
     },
     "made for another plug-in (class id 171DC1CFA853455796B6ABE2D539E9F9"},
    {"listPastTheEnd", [] { return with(kListOffsetAt, 84, 8); },
     "the chunk list's offset 84 lies outside the file (88 bytes)"},
    {"listOffsetNegative", [] { return with(kListOffsetAt, ~0ull, 8); },
     "the chunk list's offset -1 lies outside the file"},
    {"listInTheHeader", [] { return with(kListOffsetAt, 8, 8); },
     "the chunk list's offset 8 lies outside the file"},
    {"noListThere", [] { return with(kListOffsetAt, kCompAt, 8); },
     "no chunk list at offset 48 (found '\\x00\\x00\\xC8B')"},
    {"countPastTheEnd", [] { return with(kCountAt, 2, 4); },
     "the chunk list counts 2 chunks, more than the file holds"},
    {"countNegative", [] { return with(kCountAt, 0xFFFFFFFF, 4); },
     "the chunk list counts -1 chunks"},
    {"chunkPastTheEnd", [] { return with(kEntryOffsetAt, 80, 8); },
     "chunk 'Comp' (offset 80, size 12) does not lie within the file's data, bytes 48 to 88"},
    {"chunkInTheHeader", [] { return with(kEntryOffsetAt, 0, 8); },
     "chunk 'Comp' (offset 0, size 12) does not lie within"},
    {"chunkSizeHuge", [] { return with(kEntrySizeAt, 0x7FFFFFFFFFFFFFFFull, 8); },
     "chunk 'Comp' (offset 48, size 9223372036854775807) does not lie within"},
    {"chunkSizeNegative", [] { return with(kEntrySizeAt, ~0ull, 8); },
     "chunk 'Comp' (offset 48, size -1) does not lie within"},
    {"noCompChunk", [] { return with(kListAt + 8, 0x6F666E49, 4); },  // 'Info'
     "no 'Comp' chunk (the processor's state)"},
    {"twoCompChunks",
     [] {
       Bytes b = kHandWritten;
       b.insert(b.end(), b.end() - 20, b.end());
       putLittle(&b, kCountAt, 2, 4);
       return b;
     },
     "two 'Comp' chunks"},
    {"oneByte", [] { return Bytes{'V'}; }, "too short for a VST 3 preset (1 byte;"},
    {"oneChunkNamedOverAndOver",
     [] {
       // A 4000-byte 'Info' chunk after the state, named by 200 entries: the
       // reader would copy 800 kB out of an 8 kB file (a larger such file, a
       // hundred gigabytes).
       Bytes b = kHandWritten;
       // Cuts the old list off, leaving the header and the state, 60 bytes.
       b.resize(kListAt);
       b.resize(kListAt + 4000, 'i');
       // 60 + 4000 = 4060, where the list now starts; the header's offset has to follow it.
       const uint64_t list = b.size();
       putLittle(&b, kListOffsetAt, list, 8);
       // Puts the old 28-byte list back behind the new chunk. Its entry for 'Comp' still holds,
       // since the state has not moved from 48.
       for (size_t i = kListAt; i < kHandWritten.size(); ++i) b.push_back(kHandWritten[i]);
       // Offset 60 and size 0x0FA0, which is 4000, in the 20-byte layout of a list entry.
       const uint8_t entry[20] = {'I', 'n', 'f', 'o', kListAt, 0, 0, 0, 0, 0, 0, 0,
                                  0xA0, 0x0F, 0, 0, 0, 0, 0, 0};
       for (int i = 0; i < 200; ++i)
         for (const uint8_t byte : entry) b.push_back(byte);
       // The 'Comp' entry and the 200 added ones. The file has 4088 + 200 * 20 = 8088 bytes; the
       // named sizes add up to 12, 4012, 8012 and 12012, so the fourth entry is the first to pass
       // that.
       putLittle(&b, list + 4, 201, 4);
       return b;
     },
     "the chunk list names 12012 bytes of chunks by its entry 4, more than the file's 8088"},
    {"stateTheModuleRefuses", [] { return with(kEntrySizeAt, 8, 8); },
     "the module refuses its 'Comp' chunk (8 bytes): setState answered kResultFalse"},
};

// The input sound is valid, which leaves the preset as the reason for a refusal. out.wav starts as
// a line of text, so that a render that touched it would show.
class PresetRefusals : public ::testing::TestWithParam<Refusal> {
 protected:
  PresetRefusals() {
    writeSound(folder.path("in.wav"), soundFromChannels({testSignal(300, 1)}, 48000));
    writeText(folder.path("out.wav"), "an earlier result\n");
  }

  // One line on standard error with the message, status 2, no output, and
  // no file in the folder made or changed.
  void expectRefused(const std::vector<std::string> &args, const std::string &message) {
    // Taken on each call, after the test has written its bad preset, so that file counts as
    // already there.
    const std::vector<std::string> before = folder.entries();
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(folder.entries(), before);
    // The list of names would stay the same if out.wav were overwritten, so its content is checked
    // as well.
    EXPECT_EQ(readText(folder.path("out.wav")), "an earlier result\n");
  }

  TempFolder folder;
};

// Both commands must refuse with the same text. For the state the module refuses, this means that
// show has to offer the chunk to the module too, not just print its bytes.
TEST_P(PresetRefusals, renderAndShowRefuseWithOneLine) {
  const Refusal &r = GetParam();
  const std::string file = folder.path("bad.vstpreset");
  writeBytes(file, r.make());
  // The message must carry the file's full path in front of the reason.
  const std::string message = std::string("preset ") + file + ": " + r.message;
  {
    SCOPED_TRACE("render --preset");
    expectRefused({"render", folder.path("in.wav"), folder.path("out.wav"), "--preset", file},
                  message);
  }
  {
    SCOPED_TRACE("preset show");
    expectRefused({"preset", "show", file}, message);
  }
}

// Names each case after its Refusal, as in renderAndShowRefuseWithOneLine/headerCut, where the
// default would be an index. The outer param is GoogleTest's record of the case and the inner one
// the Refusal.
INSTANTIATE_TEST_SUITE_P(GritHost, PresetRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &param) { return std::string(param.param.name); });

TEST_F(Presets, saveRefusesWhatItCannotWriteAndLeavesNoFile) {
  writeText(folder.path("kept.vstpreset"), "an earlier preset\n");
  // Built inside the test and not as a constant table, because the paths depend on the test's own
  // folder.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"preset", "save", folder.path("p.fxp")},
       "preset save " + folder.path("p.fxp") + ": a preset's file name ends in .vstpreset"},
      {{"preset", "save", folder.path("kept.vstpreset"), "--set", "Volume=3"},
       "--set \"Volume=3\": unknown parameter \"Volume\""},
      {{"preset", "save", folder.path("kept.vstpreset"), "--set", "Gate=2"},
       "2 is outside the range of Gate"},
      {{"preset", "save", folder.path("none/p.vstpreset")}, "does not exist"},
      {{"preset", "load", folder.path("kept.vstpreset")}, "expected save FILE or show FILE"},
      {{"preset", "show", folder.path("missing.vstpreset")}, "no such file"},
      {{"preset", "show", folder.root.string()}, "is a folder, not a file"},
      {{"render", folder.path("in.wav"), folder.path("o.wav"), "--preset", folder.path("a"),
        "--preset", folder.path("b")},
       "one --preset at most"},
  };
  const std::vector<std::string> before = folder.entries();
  for (const auto &c : cases) {
    // Reads the second and third argument, so a case needs at least three.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_EQ(folder.entries(), before);
  // Two of the cases name this existing file as the target and fail on their settings, so the
  // settings must be checked before the target is replaced.
  EXPECT_EQ(readText(folder.path("kept.vstpreset")), "an earlier preset\n");
}

}  // namespace
}  // namespace grit::hosttest
