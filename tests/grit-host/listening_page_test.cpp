// SPDX-License-Identifier: MIT
// The demo's listening page in a real browser: headless Chromium, driven by
// browse_page.py, loads index.html from disk; every picture decodes, every
// audio element reports the duration of the file it plays, every link stays
// in the folder, and the page is not blank.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "support.h"

namespace grit::hosttest {
namespace {

namespace fs = std::filesystem;

// What the browser reported, line by line.
struct PageFacts {
  std::string title;
  int scripts = -1;
  std::vector<std::string> links;
  std::map<std::string, std::pair<int, int>> images;  // src -> natural size
  std::vector<std::pair<std::string, double>> audio;  // src, duration
  std::vector<int> audioErrors;
  int shotColours = 0;
  double shotShare = 0.0;
};

PageFacts parseFacts(const std::string &out) {
  PageFacts f;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "title") {
      f.title = line.substr(6);
    } else if (kind == "scripts") {
      words >> f.scripts;
    } else if (kind == "link") {
      f.links.push_back(line.substr(5));
    } else if (kind == "image") {
      std::string src;
      int w = 0, h = 0;
      words >> src >> w >> h;
      f.images[src] = {w, h};
    } else if (kind == "audio") {
      std::string src, duration;
      int error = -1;
      words >> src >> duration >> error;
      f.audio.emplace_back(src, std::strtod(duration.c_str(), nullptr));
      f.audioErrors.push_back(error);
    } else if (kind == "screenshot") {
      int w = 0, h = 0;
      words >> w >> h >> f.shotColours >> f.shotShare;
    }
  }
  return f;
}

TEST(ListeningPage, loadsInABrowserWithEveryPictureAndSound) {
  const std::string chromium = programOnPath({"chromium", "chromium-browser"});
  if (chromium.empty())
    GTEST_SKIP() << "chromium is not installed, so the listening page is not loaded in a browser "
                    "(tools/install-deps.sh browser installs it)";
  const std::string python = programOnPath({"python3"});
  if (python.empty()) GTEST_SKIP() << "python3 is not installed to drive the browser";

  TempFolder folder;
  const std::string demo = folder.path("demo");
  const ToolRun run = runTool({"demo", "--out", demo});
  ASSERT_EQ(run.status, 0) << run.err;
  const ToolRun browse = runProgram(
      python, {GRIT_BROWSE_PAGE, chromium, demo + "/index.html", folder.path("shot.png")});
  ASSERT_EQ(browse.status, 0) << browse.err << browse.out;
  const PageFacts f = parseFacts(browse.out);

  EXPECT_EQ(f.title, "Tamberlyne bitcrusher example: a listening page");
  EXPECT_EQ(f.scripts, 0) << "the page needs no script";
  // Relative links only: each resolves to a file in the folder.
  const std::string inFolder = "file://" + demo + "/";
  for (const std::string &link : f.links) {
    SCOPED_TRACE(link);
    ASSERT_EQ(link.rfind(inFolder, 0), 0u);
    const std::string file = link.substr(inFolder.size(), link.find('#') - inFolder.size());
    EXPECT_TRUE(fs::is_regular_file(demo + "/" + file));
  }

  std::set<std::string> svgs, wavs;
  for (const auto &entry : fs::directory_iterator(demo)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".svg") svgs.insert(name);
    if (entry.path().extension() == ".wav") wavs.insert(name);
  }
  ASSERT_GE(svgs.size(), 4u + 8u) << "the four settings and the factory presets";
  std::set<std::string> shown;
  for (const auto &[src, size] : f.images) {
    SCOPED_TRACE(src);
    shown.insert(src);
    EXPECT_EQ(size, std::make_pair(960, 680)) << "the picture did not decode";
  }
  EXPECT_EQ(shown, svgs);

  // Every file plays, for as long as it lasts; the input beside each render.
  std::set<std::string> played;
  size_t inputPlayers = 0;
  for (size_t i = 0; i < f.audio.size(); ++i) {
    const auto &[src, duration] = f.audio[i];
    SCOPED_TRACE(src);
    played.insert(src);
    inputPlayers += src == "0-input.wav";
    EXPECT_EQ(f.audioErrors[i], 0);
    const Sound sound = readSound(demo + "/" + src);
    EXPECT_NEAR(duration, (double)sound.frames() / sound.rate, 1e-6);
  }
  EXPECT_EQ(played, wavs);
  EXPECT_EQ(inputPlayers, wavs.size()) << "one input player on top and one beside each render";

  EXPECT_GT(f.shotColours, 16) << "the screenshot is blank";
  EXPECT_GT(f.shotShare, 0.02) << "the screenshot is nearly all one colour";
}

}  // namespace
}  // namespace grit::hosttest
