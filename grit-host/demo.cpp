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

#include <sys/stat.h>

#include "grit-host/audio_file.h"
#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/listening_page.h"
#include "grit-host/picture.h"
#include "grit-host/preset.h"
#include "grit-host/render.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace fs = std::filesystem;

// Renders a generated mono signal through a plug-in session, once per fixed setting and once per
// preset, and reports the results as WAV files, pictures, an HTML page and a printed table.
// demoCommand drives it all: it first lists the renders under unique file names, then renders,
// measures and writes them one by one. With a second session each render is repeated there and
// compared bit for bit; an error in that session becomes a table cell, while one in the first ends
// the command. The page and the printed summary come last because they need the count of identical
// renders.
static constexpr double kDemoRate = 48000.0;
// Both sessions render with this block length, so a difference between them does not come from how
// the signal was cut. The 192000 samples at 48 kHz make exactly 375 blocks.
static constexpr int32 kDemoBlock = 512;

// A setting, as a user would type its values on the command line; or, for
// a plug-in of other parameters, one parameter swept over its whole range.
struct DemoSetting {
  std::string file;  // file name without extension
  std::string label;
  std::vector<std::string> sets;   // "Title=value"
  std::vector<std::string> ramps;  // "Title=from:to"
  std::string sweep;               // a parameter's title, moved from 0 to 1 (normalised)
  std::string listen;              // what to listen for; empty: said from the values
};

// --- the signal --------------------------------------------------------------------

std::vector<float> demoSignal(double rate) {
  // Samples in each of the two parts: 96000 at 48 kHz, so the chord starts at index 96000 of
  // 192000.
  const auto half = (size_t)(2.0 * rate);
  std::vector<float> x(2 * half);
  // Sweep: the phase of a sine whose frequency rises exponentially from f0 to f1.
  const double f0 = 40.0, f1 = 16000.0, length = 2.0, k = std::log(f1 / f0);
  for (size_t i = 0; i < half; ++i) {
    const double t = (double)i / rate;
    // The integral of the rising frequency; sin(2 pi f(t) t) would sweep too fast. Its slope is f0
    // = 40 Hz at t = 0 and, as e^k = 400, reaches 16000 Hz at t = length.
    const double phase = 2.0 * M_PI * f0 * length / k * (std::exp(k * t / length) - 1.0);
    // Fades of 10 ms at both ends keep the sweep from starting or stopping with a click: the
    // factor is 0 at t = 0 and 0.5 at t = 0.005.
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
    // Four sines add up to 4 at most, so the factor 0.2 keeps the chord within 0.8 of full scale.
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
  // 0 means no change seen yet; a real change has an index of at least 1.
  size_t lastChange = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    s.peak = std::max(s.peak, (double)std::fabs(x[i]));
    sum += (double)x[i] * (double)x[i];
    levels.insert(x[i] == 0.0f ? 0.0f : x[i]);  // -0 and +0 are one level
    if (i > 0 && x[i] != x[i - 1]) {
      // The stretch before the first change is not counted, since it may be a hold cut short by
      // the start. For 1 1 2 2 2 3 3 3 4 the changes are at 2, 5 and 8, which gives the distance 3
      // twice.
      if (lastChange > 0) distances[i - lastChange]++;
      lastChange = i;
    }
  }
  s.rms = x.empty() ? 0.0 : std::sqrt(sum / (double)x.size());
  s.levels = levels.size();
  size_t most = 0;
  // The map runs from short to long and the test is strict, so the shortest distance wins a tie.
  // With fewer than two changes there is no distance and the interval stays 0.
  for (const auto &[distance, count] : distances)
    if (count > most) {
      most = count;
      s.takeInterval = distance;
    }
  return s;
}

static std::string decibels(double v) {
  char text[32];
  // Silence has no finite level: log10 of 0 is minus infinity. A peak of 0.7 gives "-3.1 dBFS".
  if (v <= 0.0) return "-inf dBFS";
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(v));
  return text;
}

// Peak, RMS, levels and take interval, as the summary shows them.
static std::vector<std::string> statsFigures(const SignalStats &s) {
  // The order has to match kStatsColumns and the heads in demoCommand, because cells and columns
  // are paired by position alone.
  return {decibels(s.peak), decibels(s.rms), std::to_string(s.levels),
          std::to_string(s.takeInterval) + (s.takeInterval == 1 ? " sample" : " samples")};
}

// "Lo-fi 22 kHz" -> "lo-fi-22-khz", for file names and anchors.
static std::string slug(const std::string &name) {
  std::string out;
  for (const char c : name) {
    // Any other byte, including those of non-ASCII letters and "/", becomes a dash, and a run of
    // them only one; at the start it is dropped. Dashes in the name itself are kept, so "A - b"
    // gives "a--b".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (c >= 'A' && c <= 'Z')
      out += (char)(c - 'A' + 'a');
    else if (keep)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Empty for a name with no letter, digit or dash to keep; the caller has to supply a name then.
  return out;
}

// --- the settings ------------------------------------------------------------------

// The settings file (presets/demo-settings.txt): "file | label | values...",
// '#' starts a comment. None when there is no such file.
static std::vector<DemoSetting> demoSettingsRead(const std::string &path) {
  std::vector<DemoSetting> settings;
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return settings;
  // A few lines; a larger file is not read.
  const std::string text = readRegularFileOrFail("demo settings", path, 1u << 20);
  size_t at = 0;
  for (int number = 1; at < text.size(); ++number) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line = trim(line.substr(0, line.find('#')));
    at = end + 1;
    if (line.empty()) continue;
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t bar = line.find('|', from);
      fields.push_back(trim(line.substr(from, bar - from)));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    const std::string where = shown(path) + ":" + std::to_string(number);
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
      fail(where + ": write each line as \"file | label | Title=value | ...\"");
    DemoSetting setting{fields[0], fields[1], {}, {}, "", ""};
    for (size_t i = 2; i < fields.size(); ++i) {
      // "listen: ..." says what to listen for, where the values alone say too little.
      if (fields[i].rfind("listen:", 0) == 0) {
        setting.listen = trim(fields[i].substr(7));
        continue;
      }
      const bool ramp = fields[i].find(':') != std::string::npos;
      if (!fields[i].empty()) (ramp ? setting.ramps : setting.sets).push_back(fields[i]);
    }
    settings.push_back(setting);
  }
  return settings;
}

// Whether the session has every parameter the settings name.
static bool demoSettingsFit(const Session &session, const std::vector<DemoSetting> &settings) {
  for (const DemoSetting &setting : settings)
    for (const auto *values : {&setting.sets, &setting.ramps})
      for (const std::string &value : *values) {
        const std::string title = trim(value.substr(0, value.find('=')));
        bool found = false;
        for (const Parameter &p : session.parameters)
          found = found || equalsIgnoringCase(title, p.title) ||
                  equalsIgnoringCase(title, p.shortTitle);
        if (!found) return false;
      }
  return true;
}

// The settings for a plug-in the file does not fit: the defaults, then each
// parameter a host may set (the first 8 of them: a render takes a moment)
// swept from one end of its range to the other.
static std::vector<DemoSetting> demoSettingsFrom(const Session &session) {
  const size_t kSweeps = 8;
  std::vector<DemoSetting> settings{{"1-defaults", "the defaults", {}, {}, "", ""}};
  for (const Parameter &p : session.parameters) {
    if (!p.settable || settings.size() > kSweeps) continue;
    const std::string n = std::to_string(settings.size() + 1);
    const std::string name = slug(p.title).empty() ? "parameter" : slug(p.title);
    settings.push_back({n + "-" + name + "-sweep",
                        p.title + " from " + sessionValueText(session, p, 0.0) + " to " +
                            sessionValueText(session, p, 1.0),
                        {},
                        {},
                        p.title,
                        ""});
  }
  return settings;
}

// --- what a render holds and what to listen for ------------------------------------

// A plain value as the page shows it: at most four significant digits, so
// that 35 stays 35 where the controller's text truncates it to 34.99.
static std::string plainText(double plain, const std::string &units) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", plain);
  return std::string(text) + (units.empty() ? "" : " " + units);
}

static double plainOf(const Session &session, const Parameter &p, double normalized) {
  return session.format->plainFromNormalized(session, p, normalized);
}

// The plain value of every parameter, in the session's order.
using DemoValues = std::vector<double>;

// The values a setting starts from: the defaults, then its --set values; a
// ramp's parameter shows as "from to" in `ramped`.
static DemoValues settingValues(const Session &session, const DemoSetting &setting,
                                std::vector<std::string> *ramped) {
  DemoValues values;
  for (const Parameter &p : session.parameters)
    values.push_back(plainOf(session, p, p.defaultNormalized));
  ramped->assign(values.size(), "");
  const auto indexOf = [&](const Parameter *p) { return (size_t)(p - session.parameters.data()); };
  for (const std::string &set : setting.sets) {
    const Course c = courseFromSet(session, set);
    values[indexOf(c.parameter)] = plainOf(session, *c.parameter, c.points.front().normalized);
  }
  for (const std::string &ramp : setting.ramps) {
    const Course c = courseFromRamp(session, ramp, 2);
    const size_t i = indexOf(c.parameter);
    values[i] = plainOf(session, *c.parameter, c.points.front().normalized);
    (*ramped)[i] = "from " + plainText(values[i], c.parameter->units) + " to " +
                   plainText(plainOf(session, *c.parameter, c.points.back().normalized),
                             c.parameter->units);
  }
  return values;
}

// A preset's values as the plug-in holds them once it has loaded the
// preset; none when its format cannot say.
static DemoValues presetValues(const Session &session, const LoadedPreset &preset) {
  if (!session.format->presetPlainValues) return {};
  return session.format->presetPlainValues(session, preset);
}

// "Sample rate ratio 35 %, Bit depth 8, Gate 0".
static std::string valuesText(const Session &session, const DemoValues &values,
                              const std::vector<std::string> &ramped) {
  std::string text;
  for (size_t i = 0; i < session.parameters.size() && i < values.size(); ++i) {
    const Parameter &p = session.parameters[i];
    const std::string value =
        i < ramped.size() && !ramped[i].empty() ? ramped[i] : plainText(values[i], p.units);
    appendItem(&text, p.title + " " + value, ", ");
  }
  return text;
}

// What a setting of this plug-in does to the demo signal, worked out from
// its three values; empty when the session has other parameters.
static std::string listenFor(const Session &session, const DemoValues &values, double rate) {
  double ratio = -1.0, bits = -1.0, gate = -1.0;
  for (size_t i = 0; i < session.parameters.size() && i < values.size(); ++i) {
    const std::string &title = session.parameters[i].title;
    if (title == "Sample rate ratio") ratio = values[i];
    if (title == "Bit depth") bits = values[i];
    if (title == "Gate") gate = values[i];
  }
  if (ratio < 0.0 || bits < 0.0 || gate < 0.0) return "";
  char text[512];
  std::string line;
  if (ratio < 99.995) {
    // The held rate; what lies above half of it folds back. The sweep rises
    // from 40 Hz to 16 kHz over 2 s, exponentially.
    const double held = rate * ratio / 100.0, fold = held / 2.0;
    if (fold < 16000.0) {
      const double at = 2.0 * std::log(fold / 40.0) / std::log(16000.0 / 40.0);
      std::snprintf(text, sizeof text,
                    "Held at %.4g kHz: from %.1f s the sweep passes %.3g kHz and folds back, "
                    "a second tone falling as it rises%s. ",
                    held / 1000.0, std::max(at, 0.0), fold / 1000.0,
                    held < 18000.0 ? "; the chord gains high tones that are no part of it (its "
                                     "notes mirrored about the held rate)"
                                   : "");
    } else {
      std::snprintf(text, sizeof text,
                    "Held at %.4g kHz: above the sweep's top, so only a faint dulling and "
                    "images above %.3g kHz. ",
                    held / 1000.0, fold / 1000.0);
    }
    line += text;
  }
  if (bits < 15.5 || (ratio >= 99.995 && gate <= 0.0)) {
    std::snprintf(text, sizeof text,
                  "%.0f bits, %.0f levels: the quantisation noise lies about %.0f dB below full "
                  "scale%s. ",
                  bits, std::pow(2.0, bits), 6.02 * bits + 1.76,
                  bits >= 12.0 ? ", too far down to hear against the chord"
                  : bits >= 7.0 ? ", a hiss under the chord's decay"
                                : ", a rough buzz that follows the chord");
    line += text;
  }
  if (gate > 0.0) {
    std::snprintf(text, sizeof text,
                  "The gate at %.3g (%.0f dBFS) silences every sample quieter than that: the "
                  "chord's tail stops short, and near each zero crossing the wave is cut flat.",
                  gate, 20.0 * std::log10(gate));
    line += text;
  }
  if (ratio >= 99.995 && bits >= 15.5 && gate <= 0.0)
    line = "Nothing to hear: at 16 bits and 100 % the output is the input on a 16-bit grid (the "
           "noise about 98 dB below full scale); the picture shows the two on one line.";
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// --- rendering ---------------------------------------------------------------------------

static Automation demoAutomation(const Session &session, const DemoSetting &setting, int64 frames) {
  Automation automation;
  for (const std::string &set : setting.sets)
    automationAdd(&automation, courseFromSet(session, set));
  for (const std::string &ramp : setting.ramps)
    automationAdd(&automation, courseFromRamp(session, ramp, frames));
  if (!setting.sweep.empty())
    automationAdd(&automation, {&sessionFindParameter(session, setting.sweep, "demo"),
                                "demo",
                                {{0, 0.0}, {frames > 1 ? frames - 1 : 1, 1.0}}});
  return automation;
}

static void writeWav(const std::string &path, const std::vector<float> &signal) {
  // 32-bit float takes the samples as they are, with no rounding to an integer format on top of
  // the effect's own steps.
  OutputFile out(path, 1, kDemoRate, SampleFormat::float32);
  out.write(signal.data(), (int64)signal.size());
  out.commit();
}

// The picture of one setting: the waveform 2.3 s in, where the chord has
// decayed enough for the steps to show, and the spectrum of the chord.
static void writePicture(const std::string &path, const std::string &title,
                         const std::vector<float> &input, const std::vector<float> &output) {
  // Positions and lengths are in samples: the waveform covers 480 of them, 10 ms, and the spectrum
  // starts about 2400 after the chord does, clear of the sweep. The request holds the addresses of
  // both signals, which must live until pictureSvg returns.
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

// The picture at the top of the README: the waveform of one setting,
// small. The README's copy (docs/readme-picture.svg) is held equal to it by
// the tests.
static constexpr const char *kGlanceSetting = "3-4bit-5pct-gate";
static constexpr const char *kGlancePicture = "readme-picture.svg";

static void writeGlance(const std::string &path, const std::string &title,
                        const std::vector<float> &input, const std::vector<float> &output) {
  PictureRequest r{"what it does: " + title,
                   &input,
                   &output,
                   kDemoRate,
                   (size_t)(2.3 * kDemoRate),
                   (size_t)(0.01 * kDemoRate),
                   0,
                   0};
  writeWholeFile(path, pictureWaveformSvg(r));
}

// A bundle by its folder's name: the page and the summary are read far from
// the build folder, whose path means nothing there.
static std::string bundleName(const Session &session) {
  fs::path path = fs::path(session.bundle).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();  // "x.vst3/"
  return path.filename().string();
}

static const std::vector<std::string> kStatsColumns = {"peak", "RMS", "levels", "take interval"};

// Whether a render through the other format came out the same, in a few words.
static std::string comparison(const std::vector<float> &ours, const std::vector<float> &theirs) {
  size_t differ = 0, first = 0;
  // Compares bits, not values, so -0 and +0 count as different. differ++ runs only on a mismatch
  // and is 0 just once, which records the first index: 24000 is reported as 0.5 s.
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    if (std::bit_cast<uint32_t>(ours[i]) != std::bit_cast<uint32_t>(theirs[i]) && differ++ == 0)
      first = i;
  if (differ == 0 && ours.size() == theirs.size()) return "identical";
  return "differs in " + counted((int64_t)differ, "sample", "samples") + " from " +
         formatDouble((double)first / kDemoRate) + " s";
}

// --- the command ---------------------------------------------------------------------------

// Every render: a label, the setting or the preset, and a file name.
struct DemoRender {
  std::string label, file;
  const DemoSetting *setting;
  std::string presetName;  // the preset's label
};

// What the demo was asked for, and what every render shares.
struct Demo {
  const Session &session;
  std::vector<const Session *> others;
  std::string folder, presetFolder;
  std::vector<float> input;
  std::vector<DemoSetting> settings;
  std::vector<std::string> presets;  // the factory presets' labels
  std::vector<DemoRender> renders;
};

static void demoFolderMake(const std::string &folder) {
  makeFolderOrFail("--out " + shown(folder), folder);
}

// The settings of the file when they fit the plug-in, else its own.
static std::vector<DemoSetting> demoSettings(const Session &session, const std::string &file) {
  std::vector<DemoSetting> settings = demoSettingsRead(file);
  if (settings.empty() || !demoSettingsFit(session, settings)) settings = demoSettingsFrom(session);
  return settings;
}

// The settings, then the presets. Names that differ only in what the slug
// drops ("A b", "A-b") get a number each after the first, so that no render
// overwrites another.
static std::vector<DemoRender> demoRenders(const Demo &d) {
  std::vector<DemoRender> renders;
  for (const DemoSetting &setting : d.settings)
    renders.push_back({setting.label, setting.file, &setting, ""});
  std::set<std::string> files;
  for (const DemoRender &r : renders) files.insert(r.file);
  for (const std::string &name : d.presets) {
    const std::string base = "preset-" + (slug(name).empty() ? "unnamed" : slug(name));
    std::string unique = base;
    for (int n = 2; !files.insert(unique).second; ++n) unique = base + "-" + std::to_string(n);
    renders.push_back({"preset \"" + name + "\"", unique, nullptr, name});
  }
  return renders;
}

// A preset of the demo's own session as values set from the first frame,
// for another session whose format has no presets (CLAP): the values the
// preset holds, by parameter title, as a host would set them.
static Automation presetAsValues(const Demo &d, const Session &s, const DemoRender &r) {
  if (!d.session.format->presetPlainValues)
    fail("no presets are read for " + std::string(s.format->name));
  const std::vector<double> plain = d.session.format->presetPlainValues(
      d.session, d.session.format->presetNamed(d.session, d.presetFolder, r.presetName));
  Automation automation;
  for (size_t i = 0; i < plain.size() && i < d.session.parameters.size(); ++i) {
    const Parameter &ours = d.session.parameters[i];
    const Parameter &theirs = sessionFindParameter(s, ours.title, "preset \"" + r.presetName + "\"");
    automationAdd(&automation, {&theirs, "preset", {{0, parameterNormalizedFromPlain(ours, plain[i])}}});
  }
  return automation;
}

// One render through a session: its own automation (a course belongs to
// one session's parameters) and its own preset, or the preset's values.
static std::vector<float> demoRenderThrough(const Demo &d, const Session &s, const DemoRender &r) {
  std::optional<LoadedPreset> preset;
  Automation automation;
  if (r.setting) {
    automation = demoAutomation(s, *r.setting, (int64)d.input.size());
  } else if (s.format->presetNamed) {
    preset = s.format->presetNamed(s, d.presetFolder, r.presetName);
  } else {
    automation = presetAsValues(d, s, r);
  }
  return renderMono(s, d.input, kDemoRate, kDemoBlock, automation, preset ? &*preset : nullptr);
}

// What the page says of a render: its values and what to listen for.
static void demoDescribe(const Demo &d, const DemoRender &r, std::string *values,
                         std::string *listen) {
  DemoValues v;
  std::vector<std::string> ramped;
  if (r.setting) {
    v = settingValues(d.session, *r.setting, &ramped);
  } else {
    v = presetValues(d.session, d.session.format->presetNamed(d.session, d.presetFolder, r.presetName));
  }
  *values = valuesText(d.session, v, ramped);
  *listen = r.setting && !r.setting->listen.empty() ? r.setting->listen
                                                    : listenFor(d.session, v, kDemoRate);
}

// The summary's column for the render through another format.
static std::string demoOtherColumn(const Session &other) {
  return "through " + std::string(other.format->name);
}

// The render's files and its figures: peak, RMS, levels, take interval and,
// for each other format, whether that one gave the same bits.
static std::vector<std::string> demoRenderOne(const Demo &d, const DemoRender &r, bool *identical) {
  const std::vector<float> output = demoRenderThrough(d, d.session, r);
  const std::string base = (fs::path(d.folder) / r.file).string();
  writeWav(base + ".wav", output);
  writePicture(base + ".svg", r.label, d.input, output);
  if (r.setting && r.setting->file == kGlanceSetting)
    writeGlance((fs::path(d.folder) / kGlancePicture).string(), r.label, d.input, output);
  std::vector<std::string> figures = statsFigures(signalStats(output));
  *identical = !d.others.empty();
  for (const Session *other : d.others) {
    std::string verdict;
    try {
      verdict = comparison(output, demoRenderThrough(d, *other, r));
    } catch (const ToolError &e) {
      verdict = "not rendered: " + e.message;
    }
    *identical = *identical && verdict == "identical";
    figures.push_back(verdict);
  }
  return figures;
}

static std::string demoIntroduction(const Demo &d) {
  return formatDouble((double)d.input.size() / kDemoRate) + " s of test signal at " +
         formatDouble(kDemoRate) + " Hz (a sweep, then a decaying chord) through " +
         bundleName(d.session) + " (" + d.session.format->name + ")";
}

// What the comparison with the other formats found, in a sentence.
// `movingOnly`: every render that differs is one whose values move.
static std::string demoFormatsNote(const Demo &d, size_t identical, bool movingOnly) {
  if (d.others.empty()) return "";
  const size_t n = d.renders.size();
  std::string through, columns;
  for (size_t i = 0; i < d.others.size(); ++i) {
    const char *separator = i + 1 == d.others.size() && i > 0 ? " and " : ", ";
    appendItem(&through, bundleName(*d.others[i]) + " (" + d.others[i]->format->name + ")", separator);
    appendItem(&columns, demoOtherColumn(*d.others[i]), separator);
  }
  const bool one = d.others.size() == 1;
  // A format whose plug-in takes each queued point at its frame sounds
  // unlike one that takes a block's values at its start where values move.
  std::string why;
  std::vector<const Session *> all{&d.session};
  all.insert(all.end(), d.others.begin(), d.others.end());
  for (const Session *s : all)
    if (s->format->changesLand && why.empty() && identical != n && movingOnly)
      why = std::string(" Where a value moves, a ") + s->format->name +
            " plug-in takes each queued point " + s->format->changesLand +
            ", and the others take a block's values at its start, so those renders differ near "
            "block ends.";
  return "Each render was made through " + through + " too: " +
         (identical == n ? std::string("all ") + std::to_string(n) + " are identical to the bit"
                         : std::to_string(identical) + " of " + std::to_string(n) +
                               " are identical to the bit" + (one ? "" : " in every format") +
                               "; the column" + (one ? " " : "s ") + columns +
                               (one ? " says" : " say") + " where the others differ") +
         "." + why;
}

static const char *const kFootnote =
    "levels: distinct sample values; take interval: the most common distance between\n"
    "two changes of the output, the sample-and-hold period.";

// The summary on standard output.
static void demoPrint(const Demo &d, const std::string &introduction,
                      const std::vector<std::vector<std::string>> &rows,
                      const std::string &formats) {
  std::printf("demo: %s\n\n", introduction.c_str());
  std::fputs(formatTable(rows, 2).c_str(), stdout);
  std::printf("\n%s\n", kFootnote);
  if (!formats.empty()) std::printf("\n%s\n", formats.c_str());
  if (d.presets.empty())
    std::printf("\n(no factory presets in %s to render)\n",
                d.presetFolder.empty() ? "the build" : d.presetFolder.c_str());
  std::printf("\nthe files are in %s; open index.html there in a browser to listen\n",
              fs::absolute(d.folder).lexically_normal().string().c_str());
}

// The summary's heads and the listening page's columns: the figures, with
// the other format's verdict when there is one.
static std::vector<std::string> demoColumns(const Demo &d) {
  std::vector<std::string> columns = kStatsColumns;
  for (const Session *other : d.others) columns.push_back(demoOtherColumn(*other));
  return columns;
}

// A row of the summary: the label, the figures, the files.
static std::vector<std::string> demoRow(const std::string &label,
                                        const std::vector<std::string> &figures,
                                        const std::string &files) {
  std::vector<std::string> row{label};
  row.insert(row.end(), figures.begin(), figures.end());
  row.push_back(files);
  return row;
}

void demoCommand(const Session &session, const std::string &folder,
                 const std::string &presetFolder, const std::string &settingsFile,
                 const std::vector<const Session *> &others) {
  demoFolderMake(folder);
  Demo d{session, others, folder, presetFolder, demoSignal(kDemoRate), {}, {}, {}};
  d.settings = demoSettings(session, settingsFile);
  if (session.format->presetLabels) d.presets = session.format->presetLabels(session, presetFolder);
  d.renders = demoRenders(d);

  writeWav((fs::path(folder) / "0-input.wav").string(), d.input);
  std::vector<std::string> inputFigures = statsFigures(signalStats(d.input));
  inputFigures.resize(inputFigures.size() + others.size());
  std::vector<std::vector<std::string>> rows{demoRow("setting", demoColumns(d), "files"),
                                             demoRow("the test signal", inputFigures, "0-input.wav")};
  ListeningPage page{session.description.name + ": a listening page",
                     "",
                     "",
                     demoColumns(d),
                     {"the test signal", "0-input.wav", "", inputFigures, "", ""},
                     {},
                     kFootnote};
  size_t identical = 0;
  bool movingOnly = true;
  for (const DemoRender &r : d.renders) {
    bool same = false;
    const std::vector<std::string> figures = demoRenderOne(d, r, &same);
    identical += same;
    const bool moves = r.setting && (!r.setting->ramps.empty() || !r.setting->sweep.empty());
    movingOnly = movingOnly && (same || moves);
    rows.push_back(demoRow(r.label, figures, r.file + ".wav, .svg"));
    if (r.setting && r.setting->file == kGlanceSetting) page.glance = kGlancePicture;
    std::string values, listen;
    demoDescribe(d, r, &values, &listen);
    page.entries.push_back({r.label, r.file + ".wav", r.file + ".svg", figures, values, listen});
  }

  const std::string introduction = demoIntroduction(d);
  const std::string formats = demoFormatsNote(d, identical, movingOnly);
  page.introduction = introduction + ", at each setting below and with each factory preset." +
                      (formats.empty() ? "" : " " + formats);
  // The web build's page, when tools/demo.sh put it beside this one.
  std::error_code noPlayground;
  page.playground = fs::is_regular_file(fs::path(folder) / "playground" / "index.html", noPlayground);
  writeWholeFile((fs::path(folder) / "index.html").string(), listeningPageHtml(page));
  demoPrint(d, introduction, rows, formats);
}

}  // namespace grit::tool
