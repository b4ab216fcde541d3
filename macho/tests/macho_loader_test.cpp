// SPDX-License-Identifier: MIT
// The Mach-O test loader on images made by the cross toolchain
// (macho/tests/fixtures): every kind of fixup it applies, the host functions
// it binds, the initialisers it runs, and what it refuses. The images of this
// machine's CPU run; those of the other CPU must be refused.

#include "macho/macho_loader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/module/support.h"

using namespace grit::macho;
namespace fs = std::filesystem;

namespace {

#if defined(__aarch64__)
const std::string kNative = "arm64", kForeign = "x86_64";
#else
const std::string kNative = "x86_64", kForeign = "arm64";
#endif

std::string fixture(const std::string &name) {
  return std::string(GRIT_MACHO_FIXTURES) + "/" + name;
}

std::vector<uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path &path, const std::vector<uint8_t> &bytes) {
  std::ofstream(path, std::ios::binary)
      .write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(std::vector<uint8_t> *b, size_t at, uint32_t v) { std::memcpy(b->data() + at, &v, 4); }

// The offset of the first load command `cmd` in a thin image, or 0.
size_t findCommand(const std::vector<uint8_t> &b, uint32_t cmd) {
  const uint32_t ncmds = get32(b, 16);
  size_t at = 32;
  for (uint32_t i = 0; i < ncmds; ++i) {
    if (get32(b, at) == cmd) return at;
    at += get32(b, at + 4);
  }
  return 0;
}

uint64_t get64(const std::vector<uint8_t> &b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// The offset of a segment's LC_SEGMENT_64 by name, or 0.
size_t findSegment(const std::vector<uint8_t> &b, const char *name) {
  const uint32_t ncmds = get32(b, 16);
  size_t at = 32;
  for (uint32_t i = 0; i < ncmds; ++i) {
    if (get32(b, at) == 0x19 && std::strncmp((const char *)b.data() + at + 8, name, 16) == 0)
      return at;
    at += get32(b, at + 4);
  }
  return 0;
}

// The file range of a segment by name: {fileoff, filesize}.
std::pair<uint64_t, uint64_t> segmentFileRange(const std::vector<uint8_t> &b, const char *name) {
  const size_t at = findSegment(b, name);
  return at ? std::pair{get64(b, at + 40), get64(b, at + 48)} : std::pair<uint64_t, uint64_t>{};
}

// A segment's address as an offset from the mach header (__TEXT's address).
uint64_t segmentOffset(const std::vector<uint8_t> &b, const char *name) {
  return get64(b, findSegment(b, name) + 24) - get64(b, findSegment(b, "__TEXT") + 24);
}

uint64_t readUleb(const std::vector<uint8_t> &b, size_t *at) {
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const uint8_t byte = b.at((*at)++);
    value |= (uint64_t)(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return value;
  }
}

// Where an export's flags and address are in the export trie (LC_DYLD_INFO's),
// and how many bytes the address takes.
struct TrieExport {
  size_t flags = 0, address = 0, addressBytes = 0;
};
TrieExport findExport(const std::vector<uint8_t> &b, const std::string &name) {
  const size_t info = findCommand(b, 0x80000022);
  const size_t trie = info ? get32(b, info + 40) : 0;
  size_t node = trie;
  std::string matched;
  while (info) {
    size_t at = node;
    const uint64_t terminal = readUleb(b, &at);
    if (terminal && matched == name) {
      TrieExport found;
      found.flags = at;
      readUleb(b, &at);
      found.address = at;
      readUleb(b, &at);
      found.addressBytes = at - found.address;
      return found;
    }
    at += terminal;
    const uint8_t children = b.at(at++);
    bool descended = false;
    for (uint8_t i = 0; i < children && !descended; ++i) {
      const std::string edge((const char *)b.data() + at);
      at += edge.size() + 1;
      const uint64_t child = readUleb(b, &at);
      if (name.compare(matched.size(), edge.size(), edge) == 0) {
        matched += edge;
        node = trie + child;
        descended = true;
      }
    }
    if (!descended) break;
  }
  return {};
}

// Writes `value` as a ULEB128 of exactly `width` bytes (padded with
// continuation bytes, which readers accept); false when it needs more.
bool putUleb(std::vector<uint8_t> *b, size_t at, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i, value >>= 7)
    (*b)[at + i] = (uint8_t)((value & 0x7f) | (i + 1 < width ? 0x80 : 0));
  return value == 0;
}

// The end of the first entry of a lazy-bind stream (after its DONE).
size_t firstLazyEntryEnd(const std::vector<uint8_t> &b, size_t from, size_t size) {
  size_t at = from;
  while (at < from + size) {
    const uint8_t op = b[at++] & 0xf0;
    if (op == 0x00) return at;
    if (op == 0x70 || op == 0x20) readUleb(b, &at);  // segment and offset; ordinal
    if (op == 0x40) at += std::strlen((const char *)b.data() + at) + 1;  // the name
  }
  return from + size;
}

// For images a test alters: the signature of a signed one no longer holds.
MachoOptions altered() {
  MachoOptions options;
  options.checkCodeSignature = false;
  return options;
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE((scratch = grit::test::makeScratchDir("macho")).empty()); }
  void TearDown() override {
    for (MachoImage *image : images) machoClose(image);
    grit::test::removeScratchDir(scratch);
  }
  // Opens a file and keeps it for TearDown; null with the reason in `why`.
  MachoImage *open(const std::string &file, const MachoOptions &options = {}) {
    MachoImage *image = machoOpen(file, &why, options);
    if (image) images.push_back(image);
    return image;
  }
  template <typename T>
  T get(MachoImage *image, const char *name) {
    void *address = machoSymbol(image, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<T>(address);
  }

  fs::path scratch;
  std::vector<MachoImage *> images;
  std::string why;
};

// --- every fixup kind, with opcodes and with chained fixups ----------------------------

struct Linking {
  const char *label;
  const char *prefix;  // fixture name before _<cpu>.dylib
  bool chained;
};

class Fixups : public Scratch, public ::testing::WithParamInterface<Linking> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    if (GetParam().chained && !GRIT_MACHO_CHAINED) GTEST_SKIP() << "no lld 22 for chained fixups";
    file = fixture(std::string(GetParam().prefix) + "_" + kNative + ".dylib");
    // The chained x86_64 image declares macOS 11, where chained fixups begin.
    options.systemVersion = GetParam().chained ? 0x000b0000 : 0;
  }
  std::string file;
  MachoOptions options;
};

TEST_P(Fixups, pointersPointWhereTheLinkerMeant) {
  MachoImage *image = open(file, options);
  ASSERT_NE(image, nullptr) << why;
  const MachoFacts &facts = machoFacts(image);
  EXPECT_EQ(facts.chainedFixups, GetParam().chained);
  EXPECT_NE(facts.slide, 0) << "a dylib wants address 0, which is never free";
  EXPECT_EQ(facts.slide % 0x4000, 0);

  // Rebases: the image's own data and code, moved by the slide.
  int *counter = *get<int **>(image, "counterPointer");
  EXPECT_EQ(*counter, 5);
  EXPECT_STREQ(*get<const char **>(image, "greetingPlusSix"), "from the image");
  auto counterFunction = *get<int (**)(void)>(image, "counterFunction");
  EXPECT_EQ((void *)counterFunction, machoSymbol(image, "fixtureCounter"));
  EXPECT_EQ(counterFunction(), 5);

  // Binds: host functions and data, with the addend added.
  EXPECT_EQ(*get<void **>(image, "lengthPointer"), machoHostSymbol("_strlen"));
  EXPECT_EQ(*get<const char **>(image, "lengthPlusThree"),
            (const char *)machoHostSymbol("_strlen") + 3);
  EXPECT_EQ(*get<void **>(image, "guardPointer"), machoHostSymbol("___stack_chk_guard"));
  EXPECT_EQ(*get<void **>(image, "absentPointer"), nullptr) << "a missing weak import is 0";

  // A weak definition with one image: its own stands.
  EXPECT_EQ(*get<int **>(image, "weakPointer"), get<int *>(image, "weakValue"));
  EXPECT_EQ(**get<int **>(image, "weakPointer"), 7);

  EXPECT_GT(facts.rebases, 0);
  EXPECT_GT(facts.binds, 0);
  if (GetParam().chained) {
    EXPECT_EQ(facts.lazyBinds, 0);  // calls go through the GOT
    EXPECT_EQ(facts.weakBinds, 0);  // a bind to the weak-lookup ordinal instead
  } else {
    EXPECT_GT(facts.lazyBinds, 0);
    EXPECT_GT(facts.weakBinds, 0);
  }
  const std::vector<std::string> imports = {"___bzero",    "___stack_chk_guard", "_dladdr",
                                            "_gritAbsent", "_memset_pattern16",  "_strlen",
                                            "_vsnprintf"};
  for (const std::string &name : imports)
    EXPECT_NE(std::find(facts.imports.begin(), facts.imports.end(), name), facts.imports.end())
        << name;
  for (const std::string &name : facts.imports)
    EXPECT_TRUE(name == "_gritAbsent" || machoHostSymbol(name.c_str())) << name;
}

TEST_P(Fixups, callsReachTheHostFunctions) {
  MachoImage *image = open(file, options);
  ASSERT_NE(image, nullptr) << why;
  EXPECT_EQ(get<size_t (*)(const char *)>(image, "fixtureLength")("abcd"), 4u);
  // dladdr answers for the image with the path it was opened by.
  EXPECT_STREQ(get<const char *(*)(void)>(image, "fixtureOwnFile")(), file.c_str());

  uint8_t block[37];
  std::memset(block, 0xee, sizeof block);
  get<void (*)(void *, size_t)>(image, "fixturePattern")(block, 35);
  for (size_t i = 0; i < 35; ++i) EXPECT_EQ(block[i], i % 16 + 1) << i;
  EXPECT_EQ(block[35], 0xee) << "memset_pattern16 wrote past its size";
  get<void (*)(void *, size_t)>(image, "fixtureZero")(block, 20);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[20], 5);

  // vsnprintf through the image's own va_list, which on arm64 is Apple's.
  char got[128], want[128];
  const int n = get<int (*)(char *, size_t, int, double, const char *, long, double, int)>(
      image, "fixtureFormat")(got, sizeof got, 41, 2.5, "text", -7L, 0.25, 'x');
  std::snprintf(want, sizeof want, "%d %.2f %s %ld %.1f %c %d %d %d %d %.3f", 41, 2.5, "text", -7L,
                0.25, 'x', 42, 43, 44, 45, 5.0);
  EXPECT_STREQ(got, want);
  EXPECT_EQ(n, (int)std::strlen(want));
  EXPECT_EQ(get<int (*)(char *, size_t, int, double, const char *, long, double, int)>(
                image, "fixtureFormat")(nullptr, 0, 1, 1.0, "", 1L, 1.0, 'y'),
            (int)std::strlen("1 1.00  1 1.0 y 2 3 4 5 2.000"))
      << "a null buffer of size 0 measures";
}

// Two copies, one through a link, each at its own slide; dladdr tells them
// apart, and closing one leaves the other working.
TEST_P(Fixups, twoCopiesMapAtTheirOwnSlides) {
  const fs::path link = scratch / "copy.dylib";
  fs::create_symlink(file, link);
  MachoImage *first = open(file, options);
  MachoImage *second = open(link.string(), options);
  ASSERT_NE(first, nullptr) << why;
  ASSERT_NE(second, nullptr) << why;
  EXPECT_NE(machoFacts(first).slide, machoFacts(second).slide);
  int *firstCounter = *get<int **>(first, "counterPointer");
  int *secondCounter = *get<int **>(second, "counterPointer");
  EXPECT_NE(firstCounter, secondCounter);
  *firstCounter = 9;
  EXPECT_EQ(get<int (*)(void)>(first, "fixtureCounter")(), 9);
  EXPECT_EQ(get<int (*)(void)>(second, "fixtureCounter")(), 5);
  EXPECT_STREQ(get<const char *(*)(void)>(second, "fixtureOwnFile")(), link.c_str());

  auto own = get<const char *(*)(void)>(second, "fixtureOwnFile");
  machoClose(first);
  images.erase(images.begin());
  EXPECT_STREQ(own(), link.c_str());
}

INSTANTIATE_TEST_SUITE_P(Linkings, Fixups,
                         ::testing::Values(Linking{"opcodes", "fixups", false},
                                           Linking{"chained", "fixups_chained", true}),
                         [](const auto &test) { return std::string(test.param.label); });

// --- initialisers and terminators ---------------------------------------------------

class Initializers : public Fixups {};

TEST_P(Initializers, runOnceAtOpenAndTerminatorsAtClose) {
  const std::string path =
      fixture(std::string(GetParam().chained ? "initializers_chained_" : "initializers_") +
              kNative + ".dylib");
  MachoImage *image = machoOpen(path, &why, options);
  ASSERT_NE(image, nullptr) << why;
  EXPECT_EQ(*get<int *>(image, "initialized"), 42);
  EXPECT_EQ(machoFacts(image).initializers, 1);
  EXPECT_EQ(machoFacts(image).terminators, 1);
  int terminated = 0;
  *get<int **>(image, "terminatedFlag") = &terminated;
  machoClose(image);
  EXPECT_EQ(terminated, 1);
}

INSTANTIATE_TEST_SUITE_P(Linkings, Initializers,
                         ::testing::Values(Linking{"opcodes", "initializers", false},
                                           Linking{"chained", "initializers_chained", true}),
                         [](const auto &test) { return std::string(test.param.label); });

// --- universal files ---------------------------------------------------------------------

TEST_F(Scratch, universalFileRunsTheSliceOfThisCpu) {
  MachoImage *image = open(fixture("universal_both.dylib"));
  ASSERT_NE(image, nullptr) << why;
  EXPECT_GT(machoFacts(image).sliceOffset, 0u);
  EXPECT_EQ(machoFacts(image).cpuType, kNative == "arm64" ? 0x0100000cu : 0x01000007u);
  EXPECT_EQ(get<size_t (*)(const char *)>(image, "fixtureLength")("abc"), 3u);

  EXPECT_EQ(open(fixture("universal_" + kForeign + ".dylib")), nullptr);
  EXPECT_NE(why.find("has no " + kNative + " slice (it has " + kForeign + ")"), std::string::npos)
      << why;
}

// --- refusals -------------------------------------------------------------------------------

TEST_F(Scratch, refusesWhatItCannotRunNamingWhy) {
  const fs::path text = scratch / "text";
  std::ofstream(text) << "not a Mach-O file at all";
  struct Row {
    std::string file;
    std::string reason;  // part of the message
  };
  std::vector<Row> rows = {
      {(scratch / "missing").string(), "cannot open the file"},
      {text.string(), "not a Mach-O file"},
      {fixture("fixups_" + kForeign + ".dylib"), "built for " + kForeign},
      {fixture("bundle_" + kNative + ".so"), "file type 8, not a dylib"},
      {fixture("object_" + kNative + ".o"), "file type 1, not a dylib"},
      {fixture("thread_local_" + kNative + ".dylib"), "thread-local variables"},
      {fixture("missing_import_" + kNative + ".dylib"),
       "imports _getpid, which the loader's libSystem does not provide"},
      {fixture("other_library_" + kNative + ".dylib"), "links against /usr/lib/libc++.1.dylib"},
      {fixture("fixups_newer_" + kNative + ".dylib"),
       kNative == "arm64" ? "needs macOS 12.0, the loader plays 11.0"
                          : "needs macOS 10.15, the loader plays 10.13"},
  };
  if (kNative == "arm64")
    rows.push_back(
        {fixture("fixups_unsigned_arm64.dylib"), "arm64 image without a code signature"});
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(open(row.file), nullptr);
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
  }
  // The system it plays can be raised; an x86_64 image without a signature is fine.
  MachoOptions newer;
  newer.systemVersion = 0x000c0000;
  EXPECT_NE(open(fixture("fixups_newer_" + kNative + ".dylib"), newer), nullptr) << why;
  if (kNative == "x86_64") {
    EXPECT_NE(open(fixture("fixups_unsigned_x86_64.dylib")), nullptr) << why;
  }
}

TEST_F(Scratch, unknownLoadCommandsStopItOnlyWhenDyldMustUnderstandThem) {
  std::vector<uint8_t> bytes = readBytes(fixture("fixups_" + kNative + ".dylib"));
  const size_t uuid = findCommand(bytes, 0x1b);
  ASSERT_NE(uuid, 0u);
  put32(&bytes, uuid, 0x77);
  writeBytes(scratch / "optional.dylib", bytes);
  EXPECT_NE(open((scratch / "optional.dylib").string(), altered()), nullptr) << why;
  put32(&bytes, uuid, 0x80000077);
  writeBytes(scratch / "required.dylib", bytes);
  EXPECT_EQ(open((scratch / "required.dylib").string(), altered()), nullptr);
  EXPECT_NE(why.find("unknown load command 0x80000077"), std::string::npos) << why;
}

// Without an export trie the symbol table's externals give the same addresses.
TEST_F(Scratch, exportsComeFromTheSymbolTableWithoutATrie) {
  std::vector<uint8_t> bytes = readBytes(fixture("fixups_unsigned_" + kNative + ".dylib"));
  const size_t info = findCommand(bytes, 0x80000022);
  ASSERT_NE(info, 0u);
  put32(&bytes, info + 44, 0);  // export_size
  writeBytes(scratch / "no-trie.dylib", bytes);
  MachoImage *trie = open(fixture("fixups_unsigned_" + kNative + ".dylib"), altered());
  MachoImage *table = open((scratch / "no-trie.dylib").string(), altered());
  ASSERT_NE(trie, nullptr) << why;
  ASSERT_NE(table, nullptr) << why;
  EXPECT_FALSE(machoFacts(trie).exportsFromSymbolTable);
  EXPECT_TRUE(machoFacts(table).exportsFromSymbolTable);
  EXPECT_EQ(machoFacts(table).exports, machoFacts(trie).exports);
  for (const std::string &name : machoFacts(trie).exports) {
    const char *c = name.c_str() + 1;  // the C name
    EXPECT_EQ((uintptr_t)machoSymbol(table, c) - machoFacts(table).header,
              (uintptr_t)machoSymbol(trie, c) - machoFacts(trie).header)
        << name;
  }
  EXPECT_EQ(get<size_t (*)(const char *)>(table, "fixtureLength")("abcde"), 5u);
}

// The page hashes of the ad-hoc signature are checked as the kernel checks
// them: a byte changed after signing, in code or in data, is refused with
// the page named.
TEST_F(Scratch, staleCodeSignatureIsRefusedNamingThePage) {
  const std::string signedFile = fixture("fixups_signed_" + kNative + ".dylib");
  MachoImage *image = open(signedFile);
  ASSERT_NE(image, nullptr) << why;
  const int32_t pages = machoFacts(image).signedPages;
  EXPECT_GT(pages, 1);

  const std::vector<uint8_t> original = readBytes(signedFile);
  const auto data = segmentFileRange(original, "__DATA");
  ASSERT_GT(data.second, 0u);
  struct Row {
    const char *label;
    uint64_t offset;
  };
  const Row rows[] = {{"a byte of the load commands", 40}, {"a byte of __DATA", data.first + 8}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<uint8_t> bytes = original;
    bytes[row.offset] ^= 0x01;
    writeBytes(scratch / "stale.dylib", bytes);
    EXPECT_EQ(open((scratch / "stale.dylib").string()), nullptr);
    const std::string page = "page " + std::to_string(row.offset / 4096) + " ";
    EXPECT_NE(why.find("code signature: " + page), std::string::npos) << why;
  }
}

// A file cut short anywhere is refused cleanly.
TEST_F(Scratch, everyTruncationIsRefused) {
  const std::vector<uint8_t> whole = readBytes(fixture("fixups_" + kNative + ".dylib"));
  ASSERT_GT(whole.size(), 4096u);
  const fs::path cut = scratch / "cut.dylib";
  for (size_t size = 0; size < whole.size(); size += size < 512 ? 1 : 61) {
    writeBytes(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + (long)size));
    MachoImage *image = open(cut.string());
    EXPECT_EQ(image, nullptr) << "loaded when cut to " << size << " bytes";
    EXPECT_FALSE(why.empty());
  }
}

// Damage to the load commands and to __LINKEDIT (fixup streams, export trie,
// symbol table, code signature) never crashes the loader: each damaged image
// loads or is refused with a reason. The fixture has no initialisers, so
// nothing of the image runs.
TEST_F(Scratch, damagedImagesLoadOrAreRefused) {
  const std::vector<uint8_t> whole = readBytes(fixture("fixups_unsigned_" + kNative + ".dylib"));
  const uint32_t sizeofcmds = get32(whole, 20);
  const auto linkedit = segmentFileRange(whole, "__LINKEDIT");
  ASSERT_GT(linkedit.second, 0u);
  const fs::path damaged = scratch / "damaged.dylib";
  int32_t refused = 0, loaded = 0;
  MachoOptions options = altered();
  auto tryBytes = [&](const std::vector<uint8_t> &bytes) {
    writeBytes(damaged, bytes);
    MachoImage *image = machoOpen(damaged.string(), &why, options);
    if (!image) {
      refused++;
      EXPECT_FALSE(why.empty());
      return;
    }
    loaded++;
    machoClose(image);
  };
  // Every 32-bit field of the load commands set to 0 and to all ones.
  for (size_t at = 32; at + 4 <= 32 + sizeofcmds; at += 4)
    for (uint32_t value : {0u, 0xffffffffu}) {
      std::vector<uint8_t> bytes = whole;
      put32(&bytes, at, value);
      tryBytes(bytes);
    }
  // Every byte of __LINKEDIT flipped; now and then random bytes besides.
  std::mt19937 random(12);
  for (uint64_t at = linkedit.first; at < linkedit.first + linkedit.second; ++at) {
    std::vector<uint8_t> bytes = whole;
    bytes[at] ^= 0xff;
    tryBytes(bytes);
    if (at % 8) continue;
    bytes[at] = (uint8_t)random();
    bytes[linkedit.first + random() % linkedit.second] = (uint8_t)random();
    tryBytes(bytes);
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);

  // Every byte of a signature flipped, checked this time.
  const std::vector<uint8_t> signedWhole =
      readBytes(fixture("fixups_signed_" + kNative + ".dylib"));
  const size_t command = findCommand(signedWhole, 0x1d);
  ASSERT_NE(command, 0u);
  const uint32_t from = get32(signedWhole, command + 8), size = get32(signedWhole, command + 12);
  options = MachoOptions{};
  refused = 0;
  for (uint64_t at = from; at < from + size; ++at) {
    std::vector<uint8_t> bytes = signedWhole;
    bytes[at] ^= 0xff;
    tryBytes(bytes);
  }
  EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// --- what a host will call, and the lazy pointers -------------------------------------------

// A host calls the entry points it names and every lazy pointer's target, so
// the loader checks them before any of the image runs: an export that is a
// number, or that lies in data, in the header, in __LINKEDIT or in a text
// segment mapped without execute, and a lazy pointer that no fixup binds,
// refuse the image with the place named.
TEST_F(Scratch, entryPointsMustLieInCode) {
  const std::string file = fixture("entry_points_" + kNative + ".dylib");
  MachoOptions options = altered();
  options.entryPoints = {"fixtureEntry", "absentEntry"};  // an absent one is the caller's to report
  MachoImage *image = open(file, options);
  ASSERT_NE(image, nullptr) << why;
  EXPECT_EQ(get<int (*)()>(image, "fixtureEntry")(), 42);
  EXPECT_EQ(get<int *>(image, "fixtureDataEntry")[2], 3) << "data may be exported, and read";

  const std::vector<uint8_t> original = readBytes(file);
  const TrieExport entry = findExport(original, "_fixtureEntry");
  ASSERT_NE(entry.address, 0u);
  const size_t text = findSegment(original, "__TEXT");
  ASSERT_NE(text, 0u);
  struct Row {
    const char *label;
    uint64_t address;   // where the export is made to point, or
    uint8_t flags;      // its flags, or
    uint32_t textProt;  // __TEXT's initial protection, where not ~0
    const char *reason;
  };
  const uint64_t own = [&] {
    size_t at = entry.address;
    return readUleb(original, &at);
  }();
  const Row rows[] = {
      {"an absolute export", own, 0x02, ~0u, "is absolute (EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE)"},
      {"the mach header", 0, 0, ~0u, "points into the mach header and load commands"},
      {"the load commands", 40, 0, ~0u, "points into the mach header and load commands"},
      {"__DATA", segmentOffset(original, "__DATA"), 0, ~0u, "points into __DATA, mapped without"},
      {"__LINKEDIT", segmentOffset(original, "__LINKEDIT") + 8, 0, ~0u,
       "points into __LINKEDIT, mapped without"},
      {"past the image", segmentOffset(original, "__LINKEDIT") + 0x100000, 0, ~0u,
       "lies outside the image"},
      {"text with its protection cleared", own, 0, 0, "points into __TEXT, mapped without"},
      {"text that may be read only", own, 0, 1, "points into __TEXT, mapped without"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<uint8_t> bytes = original;
    ASSERT_TRUE(putUleb(&bytes, entry.address, entry.addressBytes, row.address));
    bytes[entry.flags] = row.flags;
    if (row.textProt != ~0u) put32(&bytes, text + 60, row.textProt);
    writeBytes(scratch / "entry.dylib", bytes);
    EXPECT_EQ(open((scratch / "entry.dylib").string(), options), nullptr);
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
  }

  // Made so by the linker: data under a name the host calls, an absolute
  // symbol whatever the host calls.
  options.entryPoints = {"fixtureDataEntry"};
  EXPECT_EQ(open(file, options), nullptr);
  EXPECT_NE(why.find("export _fixtureDataEntry points into __DATA"), std::string::npos) << why;
  EXPECT_EQ(open(fixture("absolute_export_" + kNative + ".dylib")), nullptr);
  EXPECT_NE(why.find("export _fixtureAbsolute is absolute"), std::string::npos) << why;
}

TEST_F(Scratch, everyLazyPointerMustBeBound) {
  const std::vector<uint8_t> original = readBytes(fixture("fixups_" + kNative + ".dylib"));
  const size_t info = findCommand(original, 0x80000022);
  ASSERT_NE(info, 0u);
  const uint32_t lazyOff = get32(original, info + 32), lazySize = get32(original, info + 36);
  const size_t firstEnd = firstLazyEntryEnd(original, lazyOff, lazySize);
  ASSERT_LT(firstEnd, (size_t)lazyOff + lazySize) << "the fixture makes several lazy calls";
  struct Row {
    const char *label;
    uint32_t size;
    const char *reason;
  };
  const Row rows[] = {
      {"no lazy binds", 0, "lazy pointer 0 of "},
      {"the first entry only", (uint32_t)(firstEnd - lazyOff), "lazy pointer 1 of "},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<uint8_t> bytes = original;
    put32(&bytes, info + 36, row.size);
    writeBytes(scratch / "lazy.dylib", bytes);
    EXPECT_EQ(open((scratch / "lazy.dylib").string(), altered()), nullptr);
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    EXPECT_NE(why.find(" in __la_symbol_ptr is bound by no fixup"), std::string::npos) << why;
  }
}

// grit-macho verify-signature: a line per slice from the loader's own check,
// and a failing status for a bad signature or an arm64 slice without one.
TEST_F(Scratch, toolVerifiesEverySlicesSignature) {
#if !defined(GRIT_MACHO_TOOL)
  GTEST_SKIP() << "grit-macho runs natively only";
#else
  std::vector<uint8_t> stale = readBytes(fixture("fixups_signed_arm64.dylib"));
  const auto data = segmentFileRange(stale, "__DATA");
  ASSERT_GT(data.second, 0u);
  stale[data.first + 8] ^= 0x01;
  writeBytes(scratch / "stale.dylib", stale);
  std::ofstream(scratch / "text") << "not a Mach-O file";
  struct Row {
    std::string file;
    int status;
    std::string output;  // part of what it prints
  };
  const Row rows[] = {
      {fixture("universal_both.dylib"), 0,
       "x86_64: unsigned; no code signature, which x86_64 does not require\n"
       "arm64: signed; ad hoc, linker-signed; fixups_arm64.dylib; "},
      {fixture("fixups_signed_x86_64.dylib"), 0, "x86_64: signed; ad hoc, linker-signed;"},
      {fixture("fixups_unsigned_arm64.dylib"), 1,
       "arm64: missing; no code signature, which arm64 requires"},
      {(scratch / "stale.dylib").string(), 1,
       "arm64: bad; code signature: page " + std::to_string((data.first + 8) / 4096) + " "},
      {(scratch / "text").string(), 2, ""},
      {(scratch / "missing").string(), 2, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    FILE *pipe = popen(
        (std::string(GRIT_MACHO_TOOL) + " verify-signature '" + row.file + "' 2>/dev/null").c_str(),
        "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_NE(output.find(row.output), std::string::npos) << output;
  }
#endif
}

}  // namespace
