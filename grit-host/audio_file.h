// SPDX-License-Identifier: MIT
// audio_file: reading and writing sound files through libsndfile. Output
// goes through a partial file (files.h): the target is checked, written
// beside and replaced only once the new file is complete.
#ifndef GRIT_HOST_AUDIO_FILE_H
#define GRIT_HOST_AUDIO_FILE_H

#include <sndfile.h>

#include <stdint.h>

#include <memory>
#include <string>

#include "grit-host/files.h"


namespace grit::tool {

// A sound file open for reading, samples as 32-bit floats in -1..1.
struct InputFile {
  explicit InputFile(const std::string &path);  // throws ToolError
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // Up to `frames` interleaved frames; fewer only at the end of the file.
  int64_t read(float *interleaved, int64_t frames);

  std::string path;
  SF_INFO info{};
  SNDFILE *file = nullptr;
  bool lengthKnown = true;  // false for a stream: info.frames means nothing then
};

enum class SampleFormat { float32, pcm16, pcm24 };

// "float", "pcm16", "pcm24".
SampleFormat sampleFormatNamed(const std::string &name);

// A sound file being written: the container from the file name's extension
// (.wav, .aiff or .aif, .flac), the samples in the given format.
struct OutputFile {
  // `input`, if given, is the file the output is made from, which it may not replace.
  OutputFile(const std::string &path, int channels, double sampleRate, SampleFormat format,
             const std::string &input = "");
  ~OutputFile();  // without commit(), the partial file goes
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void write(const float *interleaved, int64_t frames);
  // Closes the file and renames it over the target.
  void commit();

  std::string path;
  std::unique_ptr<PartialFile> partial;
  SNDFILE *file = nullptr;
};

}  // namespace grit::tool

#endif  // GRIT_HOST_AUDIO_FILE_H
