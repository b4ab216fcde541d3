// SPDX-License-Identifier: MIT
#include "grit-host/picture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "grit-host/text.h"

namespace grit::tool {

// --- spectrum -----------------------------------------------------------------------

// In-place radix-2 FFT: bit-reversed order first, then butterflies of
// doubling span. data.size() is a power of two.
static void fft(std::vector<std::complex<double>> *data) {
  std::vector<std::complex<double>> &a = *data;
  const size_t n = a.size();
  // j runs through the bit-reversed counterpart of i by adding one from the top bit down: set bits
  // are cleared until a clear one is found and set. For n = 8, j goes 4, 2, 6, 1, 5, 3, 7.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Swapping only when i < j handles each pair once; without the test the second visit would
    // undo the first. For n = 8 this swaps 1 with 4 and 3 with 6.
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins pairs of finished transforms of span / 2 points into one of span points. The
  // negative angle makes it the forward transform, and no scaling is applied.
  for (size_t span = 2; span <= n; span <<= 1) {
    const double angle = -2.0 * M_PI / (double)span;
    const std::complex<double> turn(std::cos(angle), std::sin(angle));
    for (size_t first = 0; first < n; first += span) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < span / 2; ++k) {
        // Both values are copied out before either slot is overwritten, which is what allows
        // working in place.
        const std::complex<double> even = a[first + k];
        const std::complex<double> odd = a[first + k + span / 2] * w;
        a[first + k] = even + odd;
        a[first + k + span / 2] = even - odd;
        w *= turn;
      }
    }
  }
}

// Bin k of the result stands for k * sampleRate / size Hz. The size must be a power of two, as fft
// needs. Only the lower half is returned, since the upper half mirrors it for a real signal.
std::vector<double> magnitudeSpectrum(const std::vector<float> &signal, size_t start, size_t size) {
  std::vector<std::complex<double>> data(size);
  for (size_t i = 0; i < size; ++i) {
    // Divided by size, not size - 1, which gives the periodic form of the window: 0 at the first
    // sample and 1 at size / 2.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)size);
    // Samples past the signal's end count as silence, so the stretch may run over it.
    const double x = start + i < signal.size() ? (double)signal[start + i] : 0.0;
    data[i] = x * hann;
  }
  fft(&data);
  // A full-scale sine under a Hann window peaks at size / 4.
  std::vector<double> db(size / 2);
  // The small term keeps the logarithm finite: a silent bin comes out at -240 dB. A full-scale
  // sine centred on a bin comes out at 0 dB, for a size of 4096 by a magnitude of 1024 divided by
  // 1024.
  for (size_t k = 0; k < size / 2; ++k)
    db[k] = 20.0 * std::log10(std::abs(data[k]) / ((double)size / 4.0) + 1e-12);
  return db;
}

// --- drawing -------------------------------------------------------------------------

namespace {

// A panel's place in the picture and the ranges its axes show.
struct Panel {
  // In SVG pixels, measured from the picture's top left corner.
  double left, top, width, height;
  double xMin, xMax, yMin, yMax;
  bool logX;

  // Values outside the range land on the panel's edge. On a logarithmic axis v and xMin must be
  // positive: with 20 to 20000, the value 2000 falls at log 100 / log 1000, two thirds across.
  double x(double v) const {
    const double t = logX ? std::log(v / xMin) / std::log(xMax / xMin) : (v - xMin) / (xMax - xMin);
    return left + std::clamp(t, 0.0, 1.0) * width;
  }
  // SVG's y grows downward, so the fraction is taken off the bottom edge and yMax ends up at the
  // top.
  double y(double v) const {
    return top + height - std::clamp((v - yMin) / (yMax - yMin), 0.0, 1.0) * height;
  }
};

}  // namespace

static std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

static std::string seconds(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", v);
  return text;
}

// Only the text is escaped, so a title may hold characters such as & or <. The anchor goes in as
// it is and has to be a valid attribute value.
static std::string svgText(double x, double y, const std::string &text, const char *anchor,
                           int size) {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" +
         std::to_string(size) + "\" text-anchor=\"" + anchor + "\">" + xmlEscaped(text) + "</text>\n";
}

static std::string svgLine(double x1, double y1, double x2, double y2, const char *colour) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\" stroke=\"" + colour + "\" stroke-width=\"1\"/>\n";
}

static std::string svgPath(const std::string &points, const char *colour, double width) {
  return "<path d=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
         number(width) + "\"/>\n";
}

static std::string svgDashedPath(const std::string &points, const char *colour, double width) {
  return "<path d=\"" + points + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
         number(width) + "\" stroke-dasharray=\"4 3\"/>\n";
}

// The caption sits 8 pixels above the panel, where the caller must leave room. The frame is
// filled, so it has to come before anything drawn inside it.
static std::string panelFrame(const Panel &p, const std::string &caption) {
  std::string out = "<rect x=\"" + number(p.left) + "\" y=\"" + number(p.top) + "\" width=\"" +
                    number(p.width) + "\" height=\"" + number(p.height) +
                    "\" fill=\"#fbfbfb\" stroke=\"#999\"/>\n";
  return out + svgText(p.left, p.top - 8, caption, "start", 13);
}

// Whether two signals drawn in a panel would lie on one another: no sample
// apart by as much as a quarter of a pixel.
static bool coincide(const std::vector<float> &a, const std::vector<float> &b, size_t start,
                     size_t length, double unitsPerPixel) {
  // Both signals must reach start + length, as the samples are read by plain indexing.
  for (size_t i = start; i < start + length; ++i)
    if (std::fabs((double)a[i] - (double)b[i]) >= 0.25 * unitsPerPixel) return false;
  return true;
}

static std::string milliseconds(double v) {
  char text[32];
  // %g drops trailing zeros, so ticks read "1 ms" and "0.5 ms".
  std::snprintf(text, sizeof text, "%g ms", v);
  return text;
}

// The time axis under a waveform panel: a tick and its time every `tickMs`
// milliseconds from the window's start, and what the times count from.
static std::string timeAxis(const Panel &p, double sampleRate, size_t windowStart, double tickMs) {
  std::string out;
  // xMax is the number of samples shown, since the waveform panel starts at 0: 480 samples at
  // 48000 Hz make 10 ms, and ticks of 1 ms run from 0 to 10.
  const double lengthMs = 1000.0 * p.xMax / sampleRate;
  // The small allowance keeps the last tick when rounding puts the length just below it.
  for (double t = 0.0; t <= lengthMs + 1e-9; t += tickMs) {
    const double x = p.x(t * sampleRate / 1000.0);
    out += svgLine(x, p.top + p.height, x, p.top + p.height + 5, "#999");
    out += svgText(x, p.top + p.height + 18, milliseconds(t), "middle", 11);
  }
  out += svgText(p.left + p.width / 2.0, p.top + p.height + 34,
                 "time from " + seconds((double)windowStart / sampleRate) + " into the signal",
                 "middle", 11);
  return out;
}

// The output as a staircase, since each sample holds until the next one;
// the input over it as a dashed line through its samples, so that where the
// two are one (at the defaults) both stay in sight and the caption says so.
static std::string waveformPanel(const PictureRequest &r, const Panel &frame) {
  Panel p = frame;
  // A floor for the scale: silence would otherwise give an empty range, and y() would divide by
  // zero. Very quiet signals also stay small instead of being blown up to full height.
  double peak = 0.05;
  // The window has to lie inside both signals. Both are measured, so they share one scale and can
  // be compared by eye.
  for (size_t i = 0; i < r.windowLength; ++i) {
    peak = std::max(peak, (double)std::fabs((*r.input)[r.windowStart + i]));
    peak = std::max(peak, (double)std::fabs((*r.output)[r.windowStart + i]));
  }
  p.xMin = 0.0;
  p.xMax = (double)r.windowLength;
  p.yMin = -1.1 * peak;
  p.yMax = 1.1 * peak;
  const double ms = 1000.0 * (double)r.windowLength / r.sampleRate;
  // The last argument is the amplitude one pixel covers. With a peak of 1 and a height of 250 it
  // is 2.2 / 250 = 0.0088, so samples less than 0.0022 apart count as the same.
  const bool same = coincide(*r.input, *r.output, r.windowStart, r.windowLength,
                             (p.yMax - p.yMin) / p.height);
  std::string out = panelFrame(
      p, "waveform, " + number(ms) + " ms from " + seconds((double)r.windowStart / r.sampleRate) +
             ": output (blue), input (orange dashes)" +
             (same ? "; here they coincide: the output lies on the input" : ""));
  out += svgLine(p.left, p.y(0.0), p.left + p.width, p.y(0.0), "#ccc");
  std::string in, held;
  for (size_t i = 0; i < r.windowLength; ++i) {
    const double x = p.x((double)i), next = p.x((double)(i + 1));
    in += i ? " L" : "M";
    in += number(x) + " " + number(p.y((*r.input)[r.windowStart + i]));
    const double y = p.y((*r.output)[r.windowStart + i]);
    held += i ? " L" : "M";
    // A level line from this sample's place to the next one's. The next round's " L" starts at
    // that same x with a new height and so draws the upright part of the step.
    held += number(x) + " " + number(y) + " L" + number(next) + " " + number(y);
  }
  out += svgPath(held, "#1f5fbf", 1.6) + svgDashedPath(in, "#e07b00", 1.3);
  out += svgText(p.left - 6, p.y(peak) + 4, number(peak), "end", 11);
  out += svgText(p.left - 6, p.y(-peak) + 4, number(-peak), "end", 11);
  // Keeps the ticks readable: a 10 ms window gets one per millisecond, a 4 ms window one per half
  // millisecond.
  return out + timeAxis(p, r.sampleRate, r.windowStart, ms > 5.0 ? 1.0 : 0.5);
}

// One point per pixel column: the loudest bin that falls in it.
static std::string spectrumPath(const std::vector<double> &db, const Panel &p, double binHz) {
  std::string path;
  const int columns = (int)p.width;
  for (int c = 0; c < columns; ++c) {
    // Column edges are spaced by equal ratios, matching the logarithmic axis that Panel::x uses,
    // so the path lines up with the grid.
    const double f0 = p.xMin * std::pow(p.xMax / p.xMin, (double)c / columns);
    const double f1 = p.xMin * std::pow(p.xMax / p.xMin, (double)(c + 1) / columns);
    // Rounding outward gives a column narrower than a bin the bin it lies in. With 48000 Hz and
    // 4096 points a bin is about 11.7 Hz wide, so the column at 20 Hz takes bin 1, and
    // neighbouring columns there share it.
    auto k0 = (size_t)std::floor(f0 / binHz), k1 = (size_t)std::ceil(f1 / binHz);
    k1 = std::min(std::max(k1, k0 + 1), db.size());
    if (k0 >= db.size()) break;
    // Lower than the -240 dB that magnitudeSpectrum gives for silence, so the first bin replaces
    // it.
    double loudest = -1000.0;
    for (size_t k = k0; k < k1; ++k) loudest = std::max(loudest, db[k]);
    path += c ? " L" : "M";
    path += number(p.left + c) + " " + number(p.y(loudest));
  }
  return path;
}

static std::string spectrumPanel(const PictureRequest &r, const Panel &frame) {
  Panel p = frame;
  // A logarithmic axis cannot start at 0.
  p.xMin = 20.0;
  p.xMax = r.sampleRate / 2.0;
  p.yMin = -140.0;
  p.yMax = 0.0;
  p.logX = true;
  const double binHz = r.sampleRate / (double)r.spectrumLength;
  std::string out =
      panelFrame(p, "magnitude spectrum from " + seconds((double)r.spectrumStart / r.sampleRate) +
                        " (" + std::to_string(r.spectrumLength) +
                        "-point FFT, Hann): output (blue), input (orange dashes)");
  // The label "100 Hz" is fixed text for the one value under 1000; another frequency below that
  // would need a label of its own.
  for (double f : {100.0, 1000.0, 10000.0}) {
    out += svgLine(p.x(f), p.top, p.x(f), p.top + p.height, "#ddd");
    out +=
        svgText(p.x(f), p.top + p.height + 14,
                f >= 1000.0 ? std::to_string((int)(f / 1000.0)) + " kHz" : "100 Hz", "middle", 11);
  }
  // Lines from -120 to -20 dB; 0 and -140 are the panel's own edges.
  for (double d = -120.0; d < 0.0; d += 20.0) {
    out += svgLine(p.left, p.y(d), p.left + p.width, p.y(d), "#eee");
    out += svgText(p.left - 6, p.y(d) + 4, number(d) + " dB", "end", 11);
  }
  // The output first, the input dashed over it: where they are one, both show.
  out += svgPath(
      spectrumPath(magnitudeSpectrum(*r.output, r.spectrumStart, r.spectrumLength), p, binHz),
      "#1f5fbf", 1.2);
  out += svgDashedPath(
      spectrumPath(magnitudeSpectrum(*r.input, r.spectrumStart, r.spectrumLength), p, binHz),
      "#e07b00", 1.0);
  return out;
}

std::string pictureSvg(const PictureRequest &r) {
  const double width = kPictureWidth, height = kPictureHeight;
  const std::string w = std::to_string(kPictureWidth), h = std::to_string(kPictureHeight);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\">\n";
  out +=
      "<rect width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"white\"/>\n";
  out += svgText(width / 2.0, 28.0, r.title, "middle", 17);
  // The four axis values and the flag are placeholders that each panel function sets on its own
  // copy. This panel ends at 320 and its time axis text reaches down to 354, clear of the next
  // caption at 382.
  out += waveformPanel(r, {80.0, 70.0, 850.0, 250.0, 0, 1, 0, 1, false});
  out += spectrumPanel(r, {80.0, 390.0, 850.0, 250.0, 0, 1, 0, 1, false});
  return out + "</svg>\n";
}

std::string pictureWaveformSvg(const PictureRequest &r) {
  const double width = kSmallPictureWidth, height = kSmallPictureHeight;
  const std::string w = std::to_string(kSmallPictureWidth), h = std::to_string(kSmallPictureHeight);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"sans-serif\">\n";
  out +=
      "<rect width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"white\"/>\n";
  out += svgText(width / 2.0, 22.0, r.title, "middle", 15);
  // Leaves 20 pixels at the right and 52 below the panel, enough for the time axis, whose last
  // line of text sits 34 pixels under it.
  out += waveformPanel(r, {60.0, 58.0, width - 80.0, height - 110.0, 0, 1, 0, 1, false});
  return out + "</svg>\n";
}

}  // namespace grit::tool
