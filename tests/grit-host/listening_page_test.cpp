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
  ASSERT_GE(svgs.size(), 1u + 4u + 8u)
      << "the picture at a glance, the four settings and the factory presets";
  std::set<std::string> shown;
  for (const auto &[src, size] : f.images) {
    SCOPED_TRACE(src);
    shown.insert(src);
    EXPECT_EQ(size, src == "readme-picture.svg" ? std::make_pair(720, 260)
                                                : std::make_pair(960, 680))
        << "the picture did not decode";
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

// What the page says of each render, read as text: the values of every
// section, a line on what to listen for, and no path of the build's.
class PageText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    const ToolRun run = runTool({"demo", "--out", folder->path("demo")});
    ASSERT_EQ(run.status, 0) << run.err;
    page = new std::string(readText(folder->path("demo/index.html")));
  }
  static void TearDownTestSuite() {
    delete page;
    delete folder;
  }

  // The text of the section with this id, up to the next section.
  static std::string section(const std::string &id) {
    const size_t at = page->find("<section id=\"" + id + "\">");
    if (at == std::string::npos) return "";
    return page->substr(at, page->find("</section>", at) - at);
  }

  static TempFolder *folder;
  static std::string *page;
};

TempFolder *PageText::folder = nullptr;
std::string *PageText::page = nullptr;

TEST_F(PageText, namesTheBundlesByNameAndNoBuildPath) {
  EXPECT_EQ(page->find(GRIT_BUILD_DIR), std::string::npos) << *page;
  EXPECT_EQ(page->find(folder->path("")), std::string::npos) << *page;
  EXPECT_NE(page->find("through tb_demo_grit.vst3 (VST 3)"), std::string::npos) << *page;
}

// Each section gives its values (the preset's, as typed in the table, not
// the controller's truncated texts) and a line on what to listen for.
TEST_F(PageText, everySectionGivesItsValuesAndWhatToListenFor) {
  const struct {
    const char *id;
    const char *values;
    const char *listen;  // a part of the line
  } cases[] = {
      {"render-1-defaults", "Sample rate ratio 100 %, Bit depth 16, Gate 0", "Nothing to hear"},
      {"render-2-8bit-25pct", "Sample rate ratio 25 %, Bit depth 8, Gate 0",
       "Held at 12 kHz: from 1.7 s the sweep passes 6 kHz and folds back"},
      {"render-4-bit-depth-ramp", "Sample rate ratio 100 %, Bit depth from 16 to 2, Gate 0",
       "The bits fall steadily"},
      {"render-preset-8-bit-console", "Sample rate ratio 35 %, Bit depth 8, Gate 0",
       "8 bits, 256 levels: the quantisation noise lies about 50 dB below full scale"},
      {"render-preset-gated-grit", "Sample rate ratio 25 %, Bit depth 6, Gate 0.1",
       "The gate at 0.1 (-20 dBFS) silences every sample quieter than that"},
      {"render-preset-destroyed", "Sample rate ratio 3 %, Bit depth 2, Gate 0.05",
       "Held at 1.44 kHz"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    const std::string text = section(c.id);
    ASSERT_FALSE(text.empty()) << *page;
    EXPECT_NE(text.find(std::string("<p class=\"values\">") + c.values + "</p>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.listen), std::string::npos) << text;
  }
  size_t sections = 0, listens = 0;
  for (size_t at = 0; (at = page->find("<section id=\"render-", at)) != std::string::npos; ++at)
    ++sections;
  for (size_t at = 0; (at = page->find("<b>Listen for:</b> ", at)) != std::string::npos; ++at)
    ++listens;
  EXPECT_EQ(listens, sections);
  EXPECT_EQ(sections, 4u + 8u);
}

// The pictures: a time axis with ticks and units under each waveform, and
// where output and input are one (the defaults) the caption says so, while
// a setting that changes the signal does not.
TEST_F(PageText, picturesHaveATimeAxisAndSayWhereOutputAndInputCoincide) {
  const struct {
    const char *file;
    bool coincide;
  } cases[] = {{"1-defaults.svg", true},
               {"preset-clean.svg", true},
               {"2-8bit-25pct.svg", false},
               {"preset-telephone.svg", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string svg = readText(folder->path(std::string("demo/") + c.file));
    for (const char *tick : {">0 ms<", ">5 ms<", ">10 ms<", ">time from 2.30 s into the signal<"})
      EXPECT_NE(svg.find(tick), std::string::npos) << tick;
    EXPECT_EQ(svg.find("here they coincide: the output lies on the input") != std::string::npos,
              c.coincide);
    EXPECT_NE(svg.find("input (orange dashes)"), std::string::npos);
  }
}

// The README's picture is the demo's, byte for byte: when the demo draws it
// otherwise, the copy in the tree must be made again.
TEST_F(PageText, theReadmePictureIsTheDemos) {
  EXPECT_EQ(readText(folder->path("demo/readme-picture.svg")), readText(GRIT_README_PICTURE))
      << "docs/readme-picture.svg is not what the demo draws now: copy demo-output/"
         "readme-picture.svg (tools/demo.sh makes it) to docs/";
}

}  // namespace
}  // namespace grit::hosttest
