// SPDX-License-Identifier: MIT
// The edit controller as a host holds it: the built bundle loaded once per
// test suite, and for every test a controller created through the factory and
// initialised with a counting host context. Helpers keep the calls short and
// show texts and doubles exactly when a comparison fails.
#ifndef GRIT_TESTS_CONTROLLER_FIXTURE_H
#define GRIT_TESTS_CONTROLLER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "tests/support/bundle.h"
#include "tests/support/exact.h"
#include "tests/support/parameter_ids.h"
#include "vst3/parameters.h"

namespace grit::test {

// A parameter's title, for messages.
inline std::string parameterName(ParamID id) {
  uint32_t row;
  if (!parameterIndexFromId(id, &row)) return "unknown id";
  return parameterRows[row].title;
}

// A UTF-16 text as ASCII for messages and comparisons; any other unit shows
// as its number in braces, so a stray unit cannot hide.
inline std::string ascii(const TChar *units, size_t maxUnits = 128) {
  std::string out;
  for (size_t i = 0; i < maxUnits && units[i]; ++i) {
    const unsigned u = units[i];
    if (u >= 0x20 && u < 0x7F) {
      out += (char)u;
    } else {
      out += '{';
      out += std::to_string(u);
      out += '}';
    }
  }
  return out;
}

// A text to hand to the module: zero-terminated, mutable (the standard's
// getParamValueByString takes a non-const pointer).
inline std::u16string utf16(const char *text) {
  std::u16string out;
  for (; *text; ++text) out += (char16_t)(unsigned char)*text;
  return out;
}

class ControllerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host::moduleOpen(&module, grit::test::bundleDir()); }
  static void TearDownTestSuite() { host::moduleClose(&module); }

  void SetUp() override {
    ASSERT_NE(module.factory, nullptr) << module.error;
    ec = host::controllerCreate(module);
    ASSERT_NE(ec, nullptr);
    ASSERT_EQ(ec->lpVtbl->initialize(ec, &context.unknown), kResultOk);
  }

  void TearDown() override {
    if (!ec) return;
    ec->lpVtbl->terminate(ec);
    host::release(ec);
    // The controller keeps the context without ever calling it.
    EXPECT_EQ(context.calls, 0);
  }

  // The text the controller shows for a normalised value.
  std::string text(ParamID id, double normalized) {
    String128 out{};
    EXPECT_EQ(ec->lpVtbl->getParamStringByValue(ec, id, normalized, out), kResultOk);
    return ascii(out);
  }

  // The normalised value the controller reads from a typed text.
  double fromText(ParamID id, const char *typed) {
    std::u16string units = utf16(typed);
    double normalized = -12345.0;
    EXPECT_EQ(ec->lpVtbl->getParamValueByString(ec, id, units.data(), &normalized), kResultOk);
    return normalized;
  }

  // The number a text stands for, as the module reads it: "Gate" maps plain
  // to normalised by the identity, so its reading is the number itself.
  double numberOf(const TChar *units) {
    double number = -12345.0;
    EXPECT_EQ(ec->lpVtbl->getParamValueByString(ec, kGateId, const_cast<TChar *>(units), &number),
              kResultOk);
    return number;
  }

  double normalized(ParamID id) { return ec->lpVtbl->getParamNormalized(ec, id); }
  tresult setNormalized(ParamID id, double value) {
    return ec->lpVtbl->setParamNormalized(ec, id, value);
  }

  // The exported parser; only the Linux and macOS builds list it.
  static TCharToDProc exportedTCharToD() {
    return (TCharToDProc)host::moduleSymbol(module, "TCharToD");
  }

  static inline host::Module module;
  host::HostContext context;
  host::EditController *ec = nullptr;
};

}  // namespace grit::test

#endif  // GRIT_TESTS_CONTROLLER_FIXTURE_H
