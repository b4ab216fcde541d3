#include "grit-host/audio_file.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "grit-host/error.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace fs = std::filesystem;

// --- partial files ------------------------------------------------------------------
//
// One file is written at a time. Its hidden name sits in a fixed buffer that
// the signal handler can unlink without allocating.

static char pendingPartial[4096];

static void removePartialOnSignal(int signal) {
  if (pendingPartial[0]) unlink(pendingPartial);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

static void partialBegin(const std::string &path) {
  std::snprintf(pendingPartial, sizeof pendingPartial, "%s", path.c_str());
  ::signal(SIGINT, removePartialOnSignal);
  ::signal(SIGTERM, removePartialOnSignal);
  ::signal(SIGHUP, removePartialOnSignal);
}

static void partialEnd() { pendingPartial[0] = 0; }

static std::string partialPathFor(const std::string &path) {
  const fs::path target(path);
  std::string hidden = ".";
  hidden += target.filename().string();
  hidden += ".partial-" + std::to_string(getpid());
  return (target.parent_path() / hidden).string();
}

// The partial file becomes the target.
static void partialCommit(const std::string &partial, const std::string &path) {
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    fs::remove(partial, ec);
    partialEnd();
    fail("output " + path + ": cannot be written: " + ec.message());
  }
  partialEnd();
}

static void partialDiscard(const std::string &partial) {
  std::error_code ec;
  fs::remove(partial, ec);
  partialEnd();
}

// --- reading --------------------------------------------------------------------------

InputFile::InputFile(const std::string &p) : path(p) {
  std::error_code ec;
  if (!fs::exists(path, ec)) fail("input " + path + ": no such file");
  if (fs::is_directory(path, ec)) fail("input " + path + ": is a folder, not a sound file");
  file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    // libsndfile says "System error" for a file it could not open at all.
    std::FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) fail("input " + path + ": cannot be read: " + std::strerror(errno));
    std::fclose(probe);
    fail("input " + path + ": not a sound file that can be read (" + sf_strerror(nullptr) + ")");
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    fail("input " + path + ": holds no audio channels");
  }
}

InputFile::~InputFile() { sf_close(file); }

int64 InputFile::read(float *interleaved, int64 frames) {
  return (int64)sf_readf_float(file, interleaved, (sf_count_t)frames);
}

// --- writing ----------------------------------------------------------------------------

SampleFormat sampleFormatNamed(const std::string &name) {
  if (name == "float") return SampleFormat::float32;
  if (name == "pcm16") return SampleFormat::pcm16;
  if (name == "pcm24") return SampleFormat::pcm24;
  fail("--format " + name + ": unknown sample format (use float, pcm16 or pcm24)");
}

static int containerFor(const std::string &path) {
  std::string extension = fs::path(path).extension().string();
  for (char &c : extension) c = (char)std::tolower((unsigned char)c);
  if (extension == ".wav") return SF_FORMAT_WAV;
  if (extension == ".aiff" || extension == ".aif") return SF_FORMAT_AIFF;
  if (extension == ".flac") return SF_FORMAT_FLAC;
  fail("output " + path + ": unsupported file type \"" + extension +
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

static void checkOutputFolder(const std::string &path) {
  const fs::path folder = fs::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec))
    fail("output " + path + ": the folder " + folder.string() + " does not exist");
  if (fs::is_directory(path, ec)) fail("output " + path + ": is a folder");
}

OutputFile::OutputFile(const std::string &p, int channels, double sampleRate, SampleFormat format)
    : path(p), partialPath(partialPathFor(p)) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = (int)sampleRate;
  info.format = containerFor(path) | subtypeFor(format);
  if (!sf_format_check(&info))
    fail("output " + path + ": unsupported format: this file type cannot hold " +
         std::to_string(channels) + (channels == 1 ? " channel" : " channels") + " of " +
         sampleFormatName(format) + " samples");
  checkOutputFolder(path);
  partialBegin(partialPath);
  file = sf_open(partialPath.c_str(), SFM_WRITE, &info);
  if (!file) {
    const std::string why = sf_strerror(nullptr);
    partialDiscard(partialPath);
    fail("output " + path + ": cannot be written: " + why);
  }
  // Integer formats clip at full scale instead of wrapping round.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile() {
  if (!file) return;
  sf_close(file);
  partialDiscard(partialPath);
}

void OutputFile::write(const float *interleaved, int64 frames) {
  if (sf_writef_float(file, interleaved, (sf_count_t)frames) != (sf_count_t)frames)
    fail("output " + path + ": cannot be written: " + sf_strerror(file));
}

void OutputFile::commit() {
  const int closed = sf_close(file);
  file = nullptr;
  if (closed != 0) {
    partialDiscard(partialPath);
    fail("output " + path + ": cannot be written: " + sf_error_number(closed));
  }
  partialCommit(partialPath, path);
}

void writeTextFile(const std::string &path, const std::string &contents) {
  checkOutputFolder(path);
  const std::string partial = partialPathFor(path);
  partialBegin(partial);
  std::FILE *f = std::fopen(partial.c_str(), "wb");
  bool written = f && std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
  if (f) written = std::fclose(f) == 0 && written;
  if (!written) {
    const std::string why = std::strerror(errno);
    partialDiscard(partial);
    fail("output " + path + ": cannot be written: " + why);
  }
  partialCommit(partial, path);
}

}  // namespace grit::tool
