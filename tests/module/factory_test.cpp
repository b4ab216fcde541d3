// SPDX-License-Identifier: MIT
// The factory of the built module, as a host reads it: the factory
// information and the class descriptions (all three forms) byte for byte, refusals that
// leave the host's records alone, and the factory's own FUnknown.
//
// The host's records are filled with a pattern first: the module writes each
// 8-bit text as its characters and one zero and must leave the rest of the
// array as the host passed it, while the UTF-16 names and versions are
// copied as whole 64-unit arrays.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "grit_product.h"
#include "tests/module/ids.h"
#include "tests/module/support.h"
#include "host/host.h"
#include "tests/support/bundle.h"

using namespace grit::host;
using grit::test::kControllerCid;
using grit::test::kProcessorCid;
using grit::test::OtherOrder;
using grit::test::sameBytes;

namespace {

constexpr unsigned char kPattern = 0xA5;

template <typename Record>
Record patterned() {
  Record r;
  std::memset(&r, kPattern, sizeof r);
  return r;
}

// What the module must leave in a patterned 8-bit field.
template <size_t N>
void text8(char (&field)[N], const char *text) {
  std::memcpy(field, text, std::strlen(text) + 1);
}
// A UTF-16 text filling the whole array: the text, then zeros.
template <size_t N>
void wholeText16(TChar (&field)[N], const char16_t *text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; text[i]; ++i) field[i] = text[i];
}

// A zero-terminated text of one character or more, the bytes after the
// zero untouched.
template <size_t N>
::testing::AssertionResult someText8(const char (&field)[N]) {
  const void *zero = std::memchr(field, 0, N);
  if (!zero) return ::testing::AssertionFailure() << "no terminating zero";
  const size_t length = (size_t)((const char *)zero - field);
  if (length == 0) return ::testing::AssertionFailure() << "empty text";
  for (size_t i = length + 1; i < N; ++i)
    if ((unsigned char)field[i] != kPattern)
      return ::testing::AssertionFailure() << "byte " << i << " after the text was written";
  return ::testing::AssertionSuccess();
}

// What the two classes say about themselves, in all three descriptions.
struct ClassExpectation {
  const char *label;
  int32 index;
  const char *cid;
  const char *category;
  const char *name;
  const char16_t *nameW;
  uint32 classFlags;
  const char *subCategories;
};

const ClassExpectation kClasses[] = {
    {"audio processor", 0, kProcessorCid, "Audio Module Class", "Tamberlyne bitcrusher example",
     u"Tamberlyne bitcrusher example", kDistributable, "Fx|Distortion"},
    {"edit controller", 1, kControllerCid, "Component Controller Class",
     "Tamberlyne bitcrusher example Controller", u"Tamberlyne bitcrusher example Controller", 0,
     ""},
};

class Factory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(moduleOpen(&module, grit::test::bundleDir())) << module.error;
    f = module.factory;
  }
  void TearDown() override { moduleClose(&module); }

  Module module;
  PluginFactory *f = nullptr;
};

TEST_F(Factory, factoryInfoWritesEachTextAndLeavesTheRestOfTheArrays) {
  PFactoryInfo got = patterned<PFactoryInfo>();
  ASSERT_EQ(f->lpVtbl->getFactoryInfo(f, &got), kResultOk);

  // The web and mail addresses are the maker's own; only their form is fixed.
  EXPECT_TRUE(someText8(got.url));
  EXPECT_TRUE(someText8(got.email));
  EXPECT_NE(std::memchr(got.email, '@', std::strlen(got.email)), nullptr) << got.email;

  PFactoryInfo want = patterned<PFactoryInfo>();
  text8(want.vendor, "Kestwick");
  std::memcpy(want.url, got.url, sizeof want.url);
  std::memcpy(want.email, got.email, sizeof want.email);
  want.flags = kUnicode;
  EXPECT_TRUE(sameBytes(&got, &want, sizeof want));
}

TEST_F(Factory, countsTwoClasses) { EXPECT_EQ(f->lpVtbl->countClasses(f), 2); }

TEST_F(Factory, classInfoByteForByte) {
  for (const ClassExpectation &c : kClasses) {
    SCOPED_TRACE(c.label);
    PClassInfo got = patterned<PClassInfo>();
    ASSERT_EQ(f->lpVtbl->getClassInfo(f, c.index, &got), kResultOk);
    PClassInfo want = patterned<PClassInfo>();
    std::memcpy(want.cid, c.cid, sizeof(TUID));
    want.cardinality = kManyInstances;
    text8(want.category, c.category);
    text8(want.name, c.name);
    EXPECT_TRUE(sameBytes(&got, &want, sizeof want));
  }
}

TEST_F(Factory, classInfo2ByteForByte) {
  for (const ClassExpectation &c : kClasses) {
    SCOPED_TRACE(c.label);
    PClassInfo2 got = patterned<PClassInfo2>();
    ASSERT_EQ(f->lpVtbl->getClassInfo2(f, c.index, &got), kResultOk);
    PClassInfo2 want = patterned<PClassInfo2>();
    std::memcpy(want.cid, c.cid, sizeof(TUID));
    want.cardinality = kManyInstances;
    text8(want.category, c.category);
    text8(want.name, c.name);
    want.classFlags = c.classFlags;
    text8(want.subCategories, c.subCategories);
    text8(want.vendor, "");
    text8(want.version, GRIT_VERSION);
    // The 8-bit SDK text is not the UTF-16 one.
    text8(want.sdkVersion, "VST VST 3.7.9 | Varek");
    EXPECT_TRUE(sameBytes(&got, &want, sizeof want));
  }
}

TEST_F(Factory, classInfoUnicodeByteForByte) {
  for (const ClassExpectation &c : kClasses) {
    SCOPED_TRACE(c.label);
    PClassInfoW got = patterned<PClassInfoW>();
    ASSERT_EQ(f->lpVtbl->getClassInfoUnicode(f, c.index, &got), kResultOk);
    PClassInfoW want = patterned<PClassInfoW>();
    std::memcpy(want.cid, c.cid, sizeof(TUID));
    want.cardinality = kManyInstances;
    text8(want.category, c.category);
    wholeText16(want.name, c.nameW);
    want.classFlags = c.classFlags;
    text8(want.subCategories, c.subCategories);
    want.vendor[0] = 0;  // one zero unit; the rest is the host's
    wholeText16(want.version, u"" GRIT_VERSION);
    wholeText16(want.sdkVersion, u"VST 3.7.9");
    EXPECT_TRUE(sameBytes(&got, &want, sizeof want));
  }
}

TEST_F(Factory, classDescriptionsRefuseOtherIndicesAndWriteNothing) {
  for (int32 index : {2, -1, 3, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(index);
    PClassInfo info = patterned<PClassInfo>();
    PClassInfo2 info2 = patterned<PClassInfo2>();
    PClassInfoW infoW = patterned<PClassInfoW>();
    EXPECT_EQ(f->lpVtbl->getClassInfo(f, index, &info), kInvalidArgument);
    EXPECT_EQ(f->lpVtbl->getClassInfo2(f, index, &info2), kInvalidArgument);
    EXPECT_EQ(f->lpVtbl->getClassInfoUnicode(f, index, &infoW), kInvalidArgument);
    const PClassInfo untouched = patterned<PClassInfo>();
    const PClassInfo2 untouched2 = patterned<PClassInfo2>();
    const PClassInfoW untouchedW = patterned<PClassInfoW>();
    EXPECT_TRUE(sameBytes(&info, &untouched, sizeof info));
    EXPECT_TRUE(sameBytes(&info2, &untouched2, sizeof info2));
    EXPECT_TRUE(sameBytes(&infoW, &untouchedW, sizeof infoW));
  }
}

TEST_F(Factory, setHostContextIsNotImplementedAndKeepsNothing) {
  HostContext context;
  EXPECT_EQ(f->lpVtbl->setHostContext(f, nullptr), kNotImplemented);
  EXPECT_EQ(f->lpVtbl->setHostContext(f, &context.unknown), kNotImplemented);
  EXPECT_EQ(context.calls, 0);
}

// The factory is static: its counts never move, and a query takes none.
TEST_F(Factory, answersItsOwnInterfacesWithoutCounting) {
  struct Row {
    const char *label;
    const char *iid;
    bool answered;
  };
  const OtherOrder factory3Elsewhere(Steinberg_IPluginFactory3_iid);
  const Row rows[] = {
      {"FUnknown", Steinberg_FUnknown_iid, true},
      {"IPluginFactory", Steinberg_IPluginFactory_iid, true},
      {"IPluginFactory2", Steinberg_IPluginFactory2_iid, true},
      {"IPluginFactory3", Steinberg_IPluginFactory3_iid, true},
      {"IPluginBase", Steinberg_IPluginBase_iid, false},
      {"IComponent", Steinberg_Vst_IComponent_iid, false},
      {"IEditController", Steinberg_Vst_IEditController_iid, false},
      {"IPluginFactory3 in the other byte order", factory3Elsewhere.id, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    int sentinel;
    void *obj = &sentinel;
    const tresult result = queryInterface(f, row.iid, &obj);
    EXPECT_EQ(result, row.answered ? kResultOk : kNoInterface);
    EXPECT_EQ(obj, row.answered ? (void *)f : nullptr);
    EXPECT_EQ(addRef(f), 1u);
    EXPECT_EQ(release(f), 1u);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(release(f), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(addRef(f), 1u);
}

TEST_F(Factory, getPluginFactoryHandsOutTheSameFactoryEveryTime) {
  auto getFactory = (GetFactoryProc)moduleSymbol(module, "GetPluginFactory");
  ASSERT_NE(getFactory, nullptr);
  FUnknown *first = getFactory();
  EXPECT_EQ(getFactory(), first);
  EXPECT_EQ((void *)first, (void *)f);
}

}  // namespace
