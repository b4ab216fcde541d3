// SPDX-License-Identifier: MIT
// Where grit-host's output lands: through a symbolic link into the file it
// points to, with the replaced file's permissions, under a name as long as
// the folder allows; and input from a stream of unknown length.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;

class Outputs : public ::testing::Test {
 protected:
  Outputs() { writeSound(folder.path("in.wav"), soundFromChannels({testSignal(1000, 5)}, 48000)); }

  ToolRun render(const std::string &out, const std::vector<std::string> &options = {}) {
    std::vector<std::string> args{"render", folder.path("in.wav"), out, "--set", "Bit depth=4"};
    args.insert(args.end(), options.begin(), options.end());
    return runTool(args);
  }

  TempFolder folder;
};

TEST_F(Outputs, aLinkIsWrittenThroughAndTheReplacedFileKeepsItsPermissions) {
  fs::create_directory(folder.path("project"));
  writeText(folder.path("project/take.wav"), "an earlier take\n");
  chmod(folder.path("project/take.wav").c_str(), 0640);
  fs::create_symlink("project/take.wav", folder.path("take.wav"));

  const ToolRun run = render(folder.path("take.wav"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(folder.path("take.wav")));
  EXPECT_EQ(fs::read_symlink(folder.path("take.wav")), "project/take.wav");
  EXPECT_EQ(readSound(folder.path("project/take.wav")).frames(), 1000u);
  struct stat st {};
  ASSERT_EQ(stat(folder.path("project/take.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No partial file left beside either name.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "project", "take.wav"}));
  EXPECT_EQ(fs::directory_iterator(folder.path("project"))->path().filename(), "take.wav");
}

// The partial file's name is kept short enough for any name that fits.
TEST_F(Outputs, aNameAsLongAsTheFolderAllows) {
  const std::string name = std::string(251, 'x') + ".wav";
  const ToolRun run = render(folder.path(name));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readSound(folder.path(name)).frames(), 1000u);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", name}));

  const ToolRun tooLong = render(folder.path(std::string(252, 'x') + ".wav"));
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_NE(tooLong.err.find("the name is too long for the file system"), std::string::npos)
      << tooLong.err;
}

TEST_F(Outputs, aFolderThatMayNotBeWrittenToIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  fs::create_directory(folder.path("locked"));
  writeText(folder.path("locked/out.wav"), "an earlier result\n");
  chmod(folder.path("locked").c_str(), 0555);
  const ToolRun run = render(folder.path("locked/out.wav"));
  chmod(folder.path("locked").c_str(), 0755);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("the folder " + folder.path("locked") + " may not be written to"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(readText(folder.path("locked/out.wav")), "an earlier result\n");
}

// What an encoder writes into a pipe: a header whose sizes say 0xFFFFFFFF,
// since it cannot know the length when it starts.
std::string streamedWave(const std::vector<float> &samples) {
  std::string h = "RIFF";
  const auto le = [&h](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h += (char)(v >> (8 * i));
  };
  le(0xFFFFFFFF, 4);
  h += "WAVEfmt ";
  le(16, 4), le(3, 2), le(1, 2), le(48000, 4), le(48000 * 4, 4), le(4, 2), le(32, 2);
  h += "data";
  le(0xFFFFFFFF, 4);
  h.append(reinterpret_cast<const char *>(samples.data()), samples.size() * sizeof(float));
  return h;
}

TEST_F(Outputs, aStreamOfUnknownLengthReportsTheFramesItHad) {
  // The tool may close the pipe before the writer is done with it.
  signal(SIGPIPE, SIG_IGN);
  const std::string pipe = folder.path("stream.wav");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const std::vector<float> samples = testSignal(1000, 6);
  const auto feed = [&] { std::ofstream(pipe, std::ios::binary) << streamedWave(samples); };

  std::thread writer(feed);
  const ToolRun run =
      runTool({"render", pipe, folder.path("out.wav"), "--set", "Bit depth=4"});
  writer.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1 channel at 48000 Hz, 1000 frames in blocks of 512"), std::string::npos)
      << run.out;
  EXPECT_EQ(readSound(folder.path("out.wav")).frames(), 1000u);

  // A ramp needs the last frame before the first block: refused, and the
  // writer finds the pipe closed.
  std::thread refused([&] {
    std::ofstream out(pipe, std::ios::binary);
    out << streamedWave(samples);
  });
  const ToolRun ramp =
      runTool({"render", pipe, folder.path("ramp.wav"), "--ramp", "Bit depth=16:2"});
  refused.join();
  EXPECT_EQ(ramp.status, 2);
  EXPECT_NE(ramp.err.find("is a stream of unknown length, and a ramp runs from the first frame "
                          "to the last"),
            std::string::npos)
      << ramp.err;
  EXPECT_FALSE(fs::exists(folder.path("ramp.wav")));
}

}  // namespace
}  // namespace grit::hosttest
