// SPDX-License-Identifier: MIT
// What the LV2 tests share: the LV2 plug-in this build made, opened the way
// the simplest host opens it (dlopen and lv2_descriptor), and the VST 3 module
// of the same build as the reference it must equal, restored from a 12-byte
// state holding the same plain values.
#ifndef GRIT_TESTS_LV2_SUPPORT_H
#define GRIT_TESTS_LV2_SUPPORT_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/parameters.h"
#include "tests/processor/processor_test_support.h"

namespace grit::lv2test {

using grit::processortest::Settings;
using grit::processortest::kDefaults;
using grit::processortest::sameSamples;
using grit::processortest::testSignal;
using grit::processortest::kNaN;
using grit::processortest::kInf;
using grit::test::bitsOf;

// The plug-in's port numbers, as its Turtle gives them.
inline constexpr uint32_t kPortIn = 0, kPortOut = 1, kPortFirstControl = 2;
inline constexpr uint32_t kPortCount = kPortFirstControl + (uint32_t)kParameterCount;

inline std::string lv2Binary() { return std::string(GRIT_LV2_BUNDLE_DIR) + "/tb_demo_grit.so"; }

// The binary, opened once per program.
inline const LV2_Descriptor *lv2Descriptor(uint32_t index = 0) {
  static void *library = dlopen(lv2Binary().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto entry = (LV2_Descriptor_Function)dlsym(library, "lv2_descriptor");
  return entry ? entry(index) : nullptr;
}

// One instance with its control values; the audio ports are connected per run.
class Lv2Instance {
 public:
  explicit Lv2Instance(Settings s = kDefaults, double rate = 48000.0) {
    descriptor_ = lv2Descriptor();
    if (!descriptor_) return;
    handle_ = descriptor_->instantiate(descriptor_, rate, GRIT_LV2_BUNDLE_DIR, nullptr);
    set(s);
    for (uint32_t i = 0; i < kParameterCount; ++i)
      descriptor_->connect_port(handle_, kPortFirstControl + i, &controls_[i]);
  }
  Lv2Instance(const Lv2Instance &) = delete;
  Lv2Instance &operator=(const Lv2Instance &) = delete;
  ~Lv2Instance() {
    if (handle_) descriptor_->cleanup(handle_);
  }

  bool ok() const { return handle_ != nullptr; }
  void set(Settings s) {
    controls_[parameterIndexSampleRateRatio] = s.ratioPercent;
    controls_[parameterIndexBitDepth] = s.bitDepth;
    controls_[parameterIndexGate] = s.gate;
  }
  void activate() { descriptor_->activate(handle_); }
  void deactivate() { descriptor_->deactivate(handle_); }
  void connect(uint32_t port, void *data) { descriptor_->connect_port(handle_, port, data); }
  void run(uint32_t n) { descriptor_->run(handle_, n); }

  // in through the plug-in in runs of `block` samples (the last one shorter).
  std::vector<float> process(const std::vector<float> &in, size_t block = 512) {
    std::vector<float> out(in.size(), 1234.5f);
    for (size_t at = 0; at < in.size(); at += block) {
      const size_t n = std::min(block, in.size() - at);
      connect(kPortIn, const_cast<float *>(in.data() + at));
      connect(kPortOut, out.data() + at);
      run((uint32_t)n);
    }
    return out;
  }

 private:
  const LV2_Descriptor *descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  float controls_[kParameterCount] = {};
};

// The VST 3 module of this build: a processor set up as a DAW sets it up, its
// state restored from the 12 bytes of `s`, then the signal in blocks.
class Vst3Reference : public grit::processortest::ProcessorFixture {
 protected:
  std::vector<float> vst3Render(Settings s, const std::vector<float> &in, size_t block = 512,
                                double rate = 48000.0) {
    setUpAgain(rate);
    EXPECT_EQ(grit::processortest::setState(component, s), kResultOk);
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += block) {
      const size_t n = std::min(block, in.size() - at);
      std::vector<float> part = processBlock(in.data() + at, n);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
};

}  // namespace grit::lv2test

#endif  // GRIT_TESTS_LV2_SUPPORT_H
