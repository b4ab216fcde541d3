// SPDX-License-Identifier: MIT
// picture: an SVG that shows what a setting does to the demo signal. The top
// panel holds a few milliseconds of input and output on a time axis, where
// the sample-and-hold staircase and the quantisation steps show; the bottom
// panel holds the magnitude spectra of both, where the aliasing and the
// quantisation noise show. The input is drawn dashed over the output, so
// that where the two are one both stay in sight.
#ifndef GRIT_HOST_PICTURE_H
#define GRIT_HOST_PICTURE_H

#include <stddef.h>

#include <string>
#include <vector>

namespace grit::tool {

// Magnitude in dB (a full-scale sine reads 0 dB) of `size` samples from
// `start` under a Hann window; size is a power of two. Bin k is k * rate / size Hz.
std::vector<double> magnitudeSpectrum(const std::vector<float> &signal, size_t start, size_t size);

struct PictureRequest {
  std::string title;
  const std::vector<float> *input;
  const std::vector<float> *output;
  double sampleRate;
  size_t windowStart, windowLength;      // the waveform panel
  size_t spectrumStart, spectrumLength;  // the spectrum panel
};

// The picture's size in CSS pixels.
inline constexpr int kPictureWidth = 960, kPictureHeight = 680;

std::string pictureSvg(const PictureRequest &request);

// The waveform panel alone, smaller: the picture at the top of the README.
inline constexpr int kSmallPictureWidth = 720, kSmallPictureHeight = 260;
std::string pictureWaveformSvg(const PictureRequest &request);

}  // namespace grit::tool

#endif  // GRIT_HOST_PICTURE_H
