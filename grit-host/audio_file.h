// audio_file: reading and writing sound files through libsndfile, and never
// leaving a half-written file behind.
//
// Output goes to a hidden file beside the target (".name.partial-PID") and is
// renamed over the target only once it is complete, so the target either
// keeps what it held before or holds the whole new file. An interrupt while
// writing removes the hidden file.
#ifndef GRIT_HOST_AUDIO_FILE_H
#define GRIT_HOST_AUDIO_FILE_H

#include <sndfile.h>

#include <string>

#include "vst3/vst3_abi.h"

namespace grit::tool {

// A sound file open for reading, samples as 32-bit floats in -1..1.
struct InputFile {
  explicit InputFile(const std::string &path);  // throws ToolError
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // Up to `frames` interleaved frames; fewer only at the end of the file.
  int64 read(float *interleaved, int64 frames);

  std::string path;
  SF_INFO info{};
  SNDFILE *file = nullptr;
};

enum class SampleFormat { float32, pcm16, pcm24 };

// "float", "pcm16", "pcm24".
SampleFormat sampleFormatNamed(const std::string &name);

// A sound file being written: the container from the file name's extension
// (.wav, .aiff or .aif, .flac), the samples in the given format.
struct OutputFile {
  OutputFile(const std::string &path, int channels, double sampleRate, SampleFormat format);
  ~OutputFile();  // without commit(), the partial file goes
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  void write(const float *interleaved, int64 frames);
  // Closes the file and renames it over the target.
  void commit();

  std::string path;
  std::string partialPath;
  SNDFILE *file = nullptr;
};

// A whole text file (an SVG picture), written beside and renamed the same way.
void writeTextFile(const std::string &path, const std::string &contents);

}  // namespace grit::tool

#endif  // GRIT_HOST_AUDIO_FILE_H
