// SPDX-License-Identifier: MIT
// grit-host render: the bits it writes are the module's, one processor per
// channel, whatever the block size; automation lands on block boundaries.

#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace grit::hosttest {
namespace {

using host::ParamPoint;

class Render : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { direct = new DirectHost; }
  static void TearDownTestSuite() {
    delete direct;
    direct = nullptr;
  }

  // A stereo file whose channels differ, written as floats so that the
  // tool and the direct run start from the same bits.
  Sound stereoInput(size_t frames) {
    Sound s = soundFromChannels({testSignal(frames, 1), testSignal(frames, 2)}, 44100);
    writeSound(folder.path("in.wav"), s);
    return s;
  }

  // What the module makes of one channel with the three --set values below,
  // all queued at the start of one block over the whole channel.
  std::vector<float> crushedDirectly(const std::vector<float> &x) {
    const std::vector<ParamPoint> settings{
        {kBitDepthId, 0, direct->normalized(kBitDepthId, u"6")},
        {kSampleRateRatioId, 0, direct->normalized(kSampleRateRatioId, u"25")},
        {kGateId, 0, direct->normalized(kGateId, u"0.05")}};
    return direct->process(x, 44100.0, (int32)x.size(), {settings});
  }

  ToolRun renderCrushed(const std::string &out, const std::string &blockSize) {
    return runTool({"render", folder.path("in.wav"), folder.path(out), "--set", "Bit depth=6",
                    "--set", "SR ratio=25", "--set", "Gate=0.05", "--block-size", blockSize});
  }

  static DirectHost *direct;
  TempFolder folder;
};

DirectHost *Render::direct = nullptr;

TEST_F(Render, everyChannelMatchesItsOwnProcessorDrivenDirectly) {
  const Sound in = stereoInput(3000);
  const ToolRun run = renderCrushed("out.wav", "100");
  ASSERT_EQ(run.status, 0) << run.err;
  const Sound out = readSound(folder.path("out.wav"));
  ASSERT_EQ(out.channels, 2);
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    const std::vector<float> want = crushedDirectly(in.channel(c));
    EXPECT_TRUE(sameBits(out.channel(c), want));
    // The settings act: the result is not the input.
    EXPECT_FALSE(sameBits(want, in.channel(c)));
  }
}

TEST_F(Render, theBlockSizeDoesNotChangeTheBits) {
  stereoInput(3000);
  ASSERT_EQ(renderCrushed("one-block.wav", "3000").status, 0);
  const Sound reference = readSound(folder.path("one-block.wav"));
  for (const char *blockSize : {"1", "7", "512", "2999", "65536"}) {
    SCOPED_TRACE(std::string("blocks of ") + blockSize);
    const ToolRun run = renderCrushed("cut.wav", blockSize);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameBits(readSound(folder.path("cut.wav")).samples, reference.samples));
  }
}

TEST_F(Render, theSampleFormatAndContainerFollowTheRequest) {
  stereoInput(500);
  const struct {
    const char *out;
    const char *format;
    int want;
  } cases[] = {
      {"f.wav", "float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"p16.wav", "pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"p24.wav", "pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
      {"p16.aiff", "pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"p24.flac", "pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.out);
    const ToolRun run =
        runTool({"render", folder.path("in.wav"), folder.path(c.out), "--format", c.format});
    ASSERT_EQ(run.status, 0) << run.err;
    const Sound out = readSound(folder.path(c.out));
    EXPECT_EQ(out.format, c.want);
    EXPECT_EQ(out.frames(), 500u);
  }
}

// A mono file at 1000 Hz, so that seconds in an automation file are easy
// frames, in blocks of 64.
class RenderAutomation : public Render {
 protected:
  static constexpr int32 kBlock = 64;
  static constexpr size_t kFrames = 1000;

  RenderAutomation() : input(testSignal(kFrames, 3)) {
    writeSound(folder.path("in.wav"), soundFromChannels({input}, 1000));
  }

  // The module with the bit depth of each block given directly, as plain bits.
  std::vector<float> directWithBitDepths(const std::vector<int> &bits) {
    std::vector<std::vector<ParamPoint>> perBlock;
    for (const int b : bits) perBlock.push_back({{kBitDepthId, 0, (b - 1) / 15.0}});
    return direct->process(input, 1000.0, kBlock, perBlock);
  }

  std::vector<float> rendered(const std::vector<std::string> &options) {
    std::vector<std::string> args{"render", folder.path("in.wav"), folder.path("out.wav"),
                                  "--block-size", std::to_string(kBlock)};
    args.insert(args.end(), options.begin(), options.end());
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return readSound(folder.path("out.wav")).samples;
  }

  static constexpr size_t kBlocks = (kFrames + kBlock - 1) / kBlock;
  std::vector<float> input;
};

// The ramp from 16 to 2 bits runs in the host's normalised range over frames
// 0 to 999; each block runs at the value its first frame has, rounded by the
// module to whole bits.
TEST_F(RenderAutomation, aRampStepsAtEveryBlockBoundary) {
  std::vector<int> bits;
  for (size_t k = 0; k < kBlocks; ++k) {
    const double normalized = 1.0 + (1.0 / 15.0 - 1.0) * ((double)(k * kBlock) / 999.0);
    bits.push_back((int)std::floor(15.0 * normalized + 1.0 + 0.5));
  }
  // Frames 0, 64, 512 and 960 begin blocks 0, 1, 8 and 15.
  EXPECT_EQ(bits[0], 16);
  EXPECT_EQ(bits[1], 15);
  EXPECT_EQ(bits[8], 9);
  EXPECT_EQ(bits[15], 3);
  EXPECT_TRUE(sameBits(rendered({"--ramp", "Bit depth=16:2"}), directWithBitDepths(bits)));
}

// A jump from 16 to 4 bits in an automation file acts from the first block
// that begins at or after it.
TEST_F(RenderAutomation, aJumpLandsOnTheNextBlockBoundary) {
  const struct {
    const char *at;
    size_t firstBlockAtFourBits;
  } cases[] = {
      {"0.192", 3},  // frame 192 begins block 3
      {"0.193", 4},  // inside block 3
      {"0.255", 4},  // the last frame of block 3
      {"0.256", 4},  // frame 256 begins block 4
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("jump at ") + c.at + " s");
    writeText(folder.path("jump.txt"), std::string("# a jump\nBit depth: 0 16\nBit depth: ") +
                                           c.at + " 16\nBit depth: " + c.at + " 4\n");
    std::vector<int> bits(kBlocks, 16);
    for (size_t k = c.firstBlockAtFourBits; k < kBlocks; ++k) bits[k] = 4;
    EXPECT_TRUE(
        sameBits(rendered({"--automation", folder.path("jump.txt")}), directWithBitDepths(bits)));
  }
}

}  // namespace
}  // namespace grit::hosttest
