// SPDX-License-Identifier: MIT
#include "grit-host/demo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "grit-host/audio_file.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/listening_page.h"
#include "grit-host/picture.h"
#include "grit-host/render.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace fs = std::filesystem;

static constexpr double kDemoRate = 48000.0;
static constexpr int32 kDemoBlock = 512;

// The settings, as a user would type them on the command line.
struct DemoSetting {
  const char *file;  // file name without extension
  const char *label;
  std::vector<std::string> sets;
  std::vector<std::string> ramps;
};

static const std::vector<DemoSetting> &demoSettings() {
  static const std::vector<DemoSetting> settings = {
      {"1-defaults", "the defaults (16 bits, 100 %)", {}, {}},
      {"2-8bit-25pct", "8 bits at 25 %", {"Bit depth=8", "Sample rate ratio=25"}, {}},
      {"3-4bit-5pct-gate",
       "4 bits at 5 % with a 0.05 gate",
       {"Bit depth=4", "Sample rate ratio=5", "Gate=0.05"},
       {}},
      {"4-bit-depth-ramp", "bit depth ramp from 16 to 2", {}, {"Bit depth=16:2"}},
  };
  return settings;
}

// --- the signal --------------------------------------------------------------------

std::vector<float> demoSignal(double rate) {
  const auto half = (size_t)(2.0 * rate);
  std::vector<float> x(2 * half);
  // Sweep: the phase of a sine whose frequency rises exponentially from f0 to f1.
  const double f0 = 40.0, f1 = 16000.0, length = 2.0, k = std::log(f1 / f0);
  for (size_t i = 0; i < half; ++i) {
    const double t = (double)i / rate;
    const double phase = 2.0 * M_PI * f0 * length / k * (std::exp(k * t / length) - 1.0);
    const double fade = std::min({1.0, t / 0.01, (length - t) / 0.01});
    x[i] = (float)(0.7 * fade * std::sin(phase));
  }
  // Chord: A3, C4, E4, A4, a short attack and a decay of 0.9 s.
  const double notes[] = {220.0, 261.63, 329.63, 440.0};
  for (size_t i = 0; i < half; ++i) {
    const double t = (double)i / rate;
    double sum = 0.0;
    for (const double f : notes) sum += std::sin(2.0 * M_PI * f * t);
    const double envelope = std::min(1.0, t / 0.005) * std::exp(-t / 0.9);
    x[half + i] = (float)(0.2 * envelope * sum);
  }
  return x;
}

// --- statistics ------------------------------------------------------------------------

SignalStats signalStats(const std::vector<float> &x) {
  SignalStats s{0.0, 0.0, 0, 0};
  double sum = 0.0;
  std::unordered_set<float> levels;
  std::map<size_t, size_t> distances;  // distance between two changes -> how often
  size_t lastChange = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    s.peak = std::max(s.peak, (double)std::fabs(x[i]));
    sum += (double)x[i] * (double)x[i];
    levels.insert(x[i] == 0.0f ? 0.0f : x[i]);  // -0 and +0 are one level
    if (i > 0 && x[i] != x[i - 1]) {
      if (lastChange > 0) distances[i - lastChange]++;
      lastChange = i;
    }
  }
  s.rms = x.empty() ? 0.0 : std::sqrt(sum / (double)x.size());
  s.levels = levels.size();
  size_t most = 0;
  for (const auto &[distance, count] : distances)
    if (count > most) {
      most = count;
      s.takeInterval = distance;
    }
  return s;
}

static std::string decibels(double v) {
  char text[32];
  if (v <= 0.0) return "-inf dBFS";
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(v));
  return text;
}

// Peak, RMS, levels and take interval, as the summary shows them.
static std::vector<std::string> statsFigures(const SignalStats &s) {
  return {decibels(s.peak), decibels(s.rms), std::to_string(s.levels),
          std::to_string(s.takeInterval) + (s.takeInterval == 1 ? " sample" : " samples")};
}

// --- rendering ---------------------------------------------------------------------------

static Automation demoAutomation(const Session &session, const DemoSetting &setting, int64 frames) {
  Automation automation;
  for (const std::string &set : setting.sets)
    automationAdd(&automation, courseFromSet(session, set));
  for (const std::string &ramp : setting.ramps)
    automationAdd(&automation, courseFromRamp(session, ramp, frames));
  return automation;
}

static void writeWav(const std::string &path, const std::vector<float> &signal) {
  OutputFile out(path, 1, kDemoRate, SampleFormat::float32);
  out.write(signal.data(), (int64)signal.size());
  out.commit();
}

// The picture of one setting: the waveform 2.3 s in, where the chord has
// decayed enough for the steps to show, and the spectrum of the chord.
static void writePicture(const std::string &path, const std::string &title,
                         const std::vector<float> &input, const std::vector<float> &output) {
  PictureRequest r{title,
                   &input,
                   &output,
                   kDemoRate,
                   (size_t)(2.3 * kDemoRate),
                   (size_t)(0.01 * kDemoRate),
                   (size_t)(2.05 * kDemoRate),
                   8192};
  writeWholeFile(path, pictureSvg(r));
}

// "Lo-fi 22 kHz" -> "lo-fi-22-khz", for file names and anchors.
static std::string slug(const std::string &name) {
  std::string out;
  for (const char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (c >= 'A' && c <= 'Z')
      out += (char)(c - 'A' + 'a');
    else if (keep)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The factory presets in `folder`, by name; none when there is no such folder.
static std::vector<fs::path> presetFiles(const std::string &folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return files;
  for (const auto &entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec) && entry.path().extension() == ".vstpreset")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

static const std::vector<std::string> kStatsColumns = {"peak", "RMS", "levels", "take interval"};

// The name of a format, as the summary heads its column.
static std::string formatName(const Session &session) { return session.isLv2() ? "LV2" : "VST 3"; }

// Whether a render through the other format came out the same, in a few words.
static std::string comparison(const std::vector<float> &ours, const std::vector<float> &theirs) {
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (std::bit_cast<uint32_t>(ours[i]) != std::bit_cast<uint32_t>(theirs[i]) && differ++ == 0)
      first = i;
  if (differ == 0 && ours.size() == theirs.size()) return "identical";
  return "differs in " + counted((int64_t)differ, "sample", "samples") + " from " +
         formatDouble((double)first / kDemoRate) + " s";
}

void demoCommand(const Session &session, const std::string &folder,
                 const std::string &presetFolder, const Session *other) {
  makeFolderOrFail("--out " + shown(folder), folder);

  // Every render: a label, the setting or the preset, and a file name.
  struct Render {
    std::string label, file;
    const DemoSetting *setting;
    std::string presetName;  // the preset's label
    std::string presetFile;  // its .vstpreset, when there is one
  };
  const std::vector<float> input = demoSignal(kDemoRate);
  std::vector<Render> renders;
  for (const DemoSetting &setting : demoSettings())
    renders.push_back({setting.label, setting.file, &setting, "", ""});
  // The presets: the folder's .vstpreset files, or an LV2 plug-in's own.
  std::vector<std::pair<std::string, std::string>> presets;  // label, file
  for (const fs::path &file : presetFiles(presetFolder))
    presets.push_back({file.stem().string(), file.string()});
  if (session.isLv2()) {
    std::vector<std::pair<std::string, std::string>> own;
    for (const Lv2Preset &p : lv2Presets(session)) {
      std::string file;
      for (const auto &[label, path] : presets)
        if (label == p.label) file = path;
      own.push_back({p.label, file});
    }
    presets = own;
  }
  // Names that differ only in what the slug drops ("A b", "A-b") get a
  // number each after the first, so that no render overwrites another.
  std::set<std::string> files;
  for (const Render &r : renders) files.insert(r.file);
  for (const auto &[name, path] : presets) {
    const std::string base = "preset-" + (slug(name).empty() ? "unnamed" : slug(name));
    std::string unique = base;
    for (int n = 2; !files.insert(unique).second; ++n) unique = base + "-" + std::to_string(n);
    renders.push_back({"preset \"" + name + "\"", unique, nullptr, name, path});
  }

  // One render through a session: its own automation (a course belongs to
  // one session's parameters) and its own preset.
  const auto renderThrough = [&](const Session &s, const Render &r) {
    std::optional<LoadedPreset> preset;
    if (r.setting == nullptr) {
      if (!s.isLv2() && r.presetFile.empty())
        fail("no .vstpreset \"" + r.presetName + "\" in " + shown(presetFolder));
      preset = presetLoad(s, s.isLv2() ? r.presetName : r.presetFile);
    }
    const Automation automation =
        r.setting ? demoAutomation(s, *r.setting, (int64)input.size()) : Automation{};
    return renderMono(s, input, kDemoRate, kDemoBlock, automation, preset ? &*preset : nullptr);
  };

  writeWav((fs::path(folder) / "0-input.wav").string(), input);
  const SignalStats inputStats = signalStats(input);
  std::vector<std::string> heads{"setting", "peak", "RMS", "levels", "take interval"};
  std::vector<std::string> columns = kStatsColumns;
  const std::string otherColumn = other ? "through " + formatName(*other) : "";
  if (other) {
    heads.push_back(otherColumn);
    columns.push_back(otherColumn);
  }
  heads.push_back("files");
  std::vector<std::string> inputFigures = statsFigures(inputStats);
  if (other) inputFigures.push_back("");
  std::vector<std::vector<std::string>> rows{heads};
  {
    std::vector<std::string> row{"the test signal"};
    row.insert(row.end(), inputFigures.begin(), inputFigures.end());
    row.push_back("0-input.wav");
    rows.push_back(row);
  }
  ListeningPage page{"Tamberlyne bitcrusher example: a listening page",
                     "",
                     columns,
                     {"the test signal", "0-input.wav", "", inputFigures},
                     {},
                     ""};
  size_t identical = 0;
  for (const Render &r : renders) {
    const std::vector<float> output = renderThrough(session, r);
    const std::string base = (fs::path(folder) / r.file).string();
    writeWav(base + ".wav", output);
    writePicture(base + ".svg", r.label, input, output);
    std::vector<std::string> figures = statsFigures(signalStats(output));
    if (other) {
      std::string verdict;
      try {
        verdict = comparison(output, renderThrough(*other, r));
      } catch (const ToolError &e) {
        verdict = "not rendered: " + e.message;
      }
      identical += verdict == "identical";
      figures.push_back(verdict);
    }
    std::vector<std::string> row{r.label};
    row.insert(row.end(), figures.begin(), figures.end());
    row.push_back(r.file + ".wav, .svg");
    rows.push_back(row);
    page.entries.push_back({r.label, r.file + ".wav", r.file + ".svg", figures});
  }

  std::string introduction = formatDouble((double)input.size() / kDemoRate) +
                             " s of test signal at " + formatDouble(kDemoRate) +
                             " Hz (a sweep, then a decaying chord) through " + session.bundle +
                             " (" + formatName(session) + ")";
  std::string formats;
  if (other)
    formats = "Each render was made through " + other->bundle + " (" + formatName(*other) +
              ") too: " +
              (identical == renders.size()
                   ? std::string("all ") + std::to_string(renders.size()) +
                         " are identical to the bit"
                   : std::to_string(identical) + " of " + std::to_string(renders.size()) +
                         " are identical to the bit; the column " + otherColumn +
                         " says where the others differ") +
              ".";
  const char *const footnote =
      "levels: distinct sample values; take interval: the most common distance between\n"
      "two changes of the output, the sample-and-hold period.";
  page.introduction = introduction + ", at each setting below and with each factory preset." +
                      (formats.empty() ? "" : " " + formats);
  page.footnote = footnote;
  writeWholeFile((fs::path(folder) / "index.html").string(), listeningPageHtml(page));

  std::printf("demo: %s\n\n", introduction.c_str());
  std::fputs(formatTable(rows, 2).c_str(), stdout);
  std::printf("\n%s\n", footnote);
  if (!formats.empty()) std::printf("\n%s\n", formats.c_str());
  if (presets.empty())
    std::printf("\n(no factory presets in %s to render)\n",
                presetFolder.empty() ? "the build" : presetFolder.c_str());
  std::printf("\nthe files are in %s; open index.html there in a browser to listen\n",
              fs::absolute(folder).lexically_normal().string().c_str());
}

}  // namespace grit::tool
