// SPDX-License-Identifier: MIT
#include "grit-host/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace fs = std::filesystem;

// --- reading --------------------------------------------------------------------------

// libsndfile's refusal in the tool's words; its own text for the rest.
static std::string soundFileReason(int error) {
  switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
      return "not a sound file that can be read (the format is not one libsndfile knows)";
    case SF_ERR_MALFORMED_FILE:
      return "a damaged sound file (its header does not agree with itself)";
    case SF_ERR_UNSUPPORTED_ENCODING:
      return "a sound file in an encoding that cannot be read";
    default:
      break;
  }
  // "SF_INFO struct incomplete" and the like: a header whose rate, channel
  // count or format libsndfile will not take.
  return std::string("not a sound file that can be read (its header names a sample rate, channel "
                     "count or format that cannot be used: ") +
         sf_error_number(error) + ")";
}

InputFile::InputFile(const std::string &p) : path(p) {
  const std::string what = "input " + shown(path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) fail(what + ": " + pathReason(errno));
  if (S_ISDIR(st.st_mode)) fail(what + ": is a folder, not a sound file");
  // A pipe is read as a stream; a device or a socket is not a sound file.
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) fail(what + ": not a sound file");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(what + ": cannot be read: " + pathReason(errno));
  file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) fail(what + ": " + soundFileReason(sf_error(nullptr)));
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    fail(what + ": " +
         (info.channels < 1 ? std::string("holds no audio channels")
                            : "a sample rate of " + std::to_string(info.samplerate) + " Hz"));
  }
  // A stream of unknown length (a pipe, or a header that says so) tells
  // its frame count only once it has been read to the end.
  lengthKnown = info.seekable != 0;
}

InputFile::~InputFile() { sf_close(file); }

int64_t InputFile::read(float *interleaved, int64_t frames) {
  return (int64_t)sf_readf_float(file, interleaved, (sf_count_t)frames);
}

// --- writing ----------------------------------------------------------------------------

SampleFormat sampleFormatNamed(const std::string &name) {
  if (name == "float") return SampleFormat::float32;
  if (name == "pcm16") return SampleFormat::pcm16;
  if (name == "pcm24") return SampleFormat::pcm24;
  fail("--format " + shown(name) + ": unknown sample format (use float, pcm16 or pcm24)");
}

static int containerFor(const std::string &path) {
  std::string extension = fs::path(path).extension().string();
  for (char &c : extension) c = (char)std::tolower((unsigned char)c);
  if (extension == ".wav") return SF_FORMAT_WAV;
  if (extension == ".aiff" || extension == ".aif") return SF_FORMAT_AIFF;
  if (extension == ".flac") return SF_FORMAT_FLAC;
  fail("output " + shown(path) + ": unsupported file type \"" + extension +
       "\" (the name must end in .wav, .aiff, .aif or .flac)");
}

static int subtypeFor(SampleFormat format) {
  switch (format) {
    case SampleFormat::pcm16:
      return SF_FORMAT_PCM_16;
    case SampleFormat::pcm24:
      return SF_FORMAT_PCM_24;
    case SampleFormat::float32:
      break;
  }
  return SF_FORMAT_FLOAT;
}

static const char *sampleFormatName(SampleFormat format) {
  switch (format) {
    case SampleFormat::pcm16:
      return "16-bit PCM";
    case SampleFormat::pcm24:
      return "24-bit PCM";
    case SampleFormat::float32:
      break;
  }
  return "32-bit float";
}

OutputFile::OutputFile(const std::string &p, int channels, double sampleRate, SampleFormat format,
                       const std::string &input)
    : path(p) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = (int)sampleRate;
  info.format = containerFor(path) | subtypeFor(format);
  // FLAC is lossless for whole numbers only; the default float samples are
  // what a user meets first, so the message says what to give instead.
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && format == SampleFormat::float32)
    fail("output " + shown(path) +
         ": FLAC holds 16- or 24-bit whole-number samples, not the default 32-bit float: give "
         "--format pcm16 or --format pcm24 (or write .wav or .aiff)");
  if (!sf_format_check(&info))
    fail("output " + shown(path) + ": unsupported format: this file type cannot hold " +
         counted((uint64_t)channels, "channel", "channels") + " of " + sampleFormatName(format) +
         " samples at " + std::to_string(info.samplerate) + " Hz");
  partial = std::make_unique<PartialFile>(outputTargetFor(path, input));
  // The descriptor stays the partial file's: it closes it on commit.
  file = sf_open_fd(partial->fd, SFM_WRITE, &info, SF_FALSE);
  if (!file)
    fail("output " + shown(path) + ": cannot be written: " + sf_error_number(sf_error(nullptr)));
  // Integer formats clip at full scale instead of wrapping round.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() {
  if (file) sf_close(file);
}

void OutputFile::write(const float *interleaved, int64_t frames) {
  errno = 0;
  if (sf_writef_float(file, interleaved, (sf_count_t)frames) != (sf_count_t)frames) {
    // libsndfile's own words for a system error lose which one it was.
    const int error = errno;
    fail("output " + shown(path) + ": cannot be written: " +
         (error == EFBIG || error == ENOSPC ? pathReason(error) : std::string(sf_strerror(file))));
  }
}

void OutputFile::commit() {
  const int closed = sf_close(file);
  file = nullptr;
  if (closed != 0)
    fail("output " + shown(path) + ": cannot be written: " + sf_error_number(closed));
  partial->commit();
}

}  // namespace grit::tool
