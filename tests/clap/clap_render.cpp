// SPDX-License-Identifier: MIT
// grit-clap-render: a mono 32-bit float WAV file through a CLAP plug-in file,
// through the test host of clap_test_host.h, for the release checks: they
// render through the installed plug-in and compare with grit-host's render
// through the installed VST 3 module.
//
//   grit-clap-render PLUGIN.clap IN.wav OUT.wav RATIO BITS GATE
//
// The three plain values (percent, bits, amplitude) reach the plug-in as its
// saved state, the 12 bytes a VST 3 state of the same values holds; the file
// goes through in blocks of 512 frames at its own sample rate. IN.wav must be
// mono 32-bit IEEE float (format 3), at most 2^26 frames. OUT.wav is written
// in the same format, and never over IN.wav. Any fault: one line on standard
// error and status 2 (1 when the plug-in refuses a step).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/clap/clap_test_host.h"

namespace {

using namespace grit::claptest;

constexpr uint32_t kMaxFrames = 1u << 26;
constexpr size_t kBlock = 512;

struct Wav {
  uint32_t rate = 0;
  std::vector<float> samples;
};

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Reads the fmt and data chunks of a RIFF WAVE file; false with the reason.
bool wavRead(const char *path, Wav *wav, std::string *why) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    *why = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  uint8_t head[12];
  bool fmtSeen = false, ok = false;
  if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4)) {
    *why = std::string(path) + ": not a RIFF WAVE file";
  } else {
    for (;;) {
      uint8_t chunk[8];
      if (std::fread(chunk, 1, 8, f) != 8) {
        *why = std::string(path) + (fmtSeen ? ": no data chunk" : ": no fmt chunk");
        break;
      }
      const uint32_t size = le32(chunk + 4);
      if (!std::memcmp(chunk, "fmt ", 4)) {
        uint8_t fmt[16];
        if (size < 16 || std::fread(fmt, 1, 16, f) != 16) {
          *why = std::string(path) + ": a short fmt chunk";
          break;
        }
        if (le16(fmt) != 3 || le16(fmt + 2) != 1 || le16(fmt + 14) != 32) {
          *why = std::string(path) + ": not mono 32-bit float";
          break;
        }
        wav->rate = le32(fmt + 4);
        fmtSeen = true;
        if (std::fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR)) break;
      } else if (!std::memcmp(chunk, "data", 4)) {
        if (!fmtSeen) {
          *why = std::string(path) + ": the data chunk comes before the fmt chunk";
          break;
        }
        if (size % 4 || size / 4 > kMaxFrames) {
          *why = std::string(path) + ": the data chunk is not a whole number of frames, or over 2^26";
          break;
        }
        wav->samples.resize(size / 4);
        if (std::fread(wav->samples.data(), 4, size / 4, f) != size / 4) {
          *why = std::string(path) + ": the data chunk is cut short";
          break;
        }
        ok = true;
        break;
      } else if (std::fseek(f, (long)size + (size & 1), SEEK_CUR)) {
        *why = std::string(path) + ": a chunk runs past the end";
        break;
      }
    }
  }
  std::fclose(f);
  return ok;
}

bool wavWrite(const char *path, const Wav &wav) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const uint32_t data = (uint32_t)wav.samples.size() * 4;
  auto put32 = [&](uint32_t v) {
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    std::fwrite(b, 1, 4, f);
  };
  auto put16 = [&](uint16_t v) {
    const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    std::fwrite(b, 1, 2, f);
  };
  std::fwrite("RIFF", 1, 4, f);
  put32(4 + 8 + 16 + 8 + data);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(16);
  put16(3);
  put16(1);
  put32(wav.rate);
  put32(wav.rate * 4);
  put16(4);
  put16(32);
  std::fwrite("data", 1, 4, f);
  put32(data);
  std::fwrite(wav.samples.data(), 4, wav.samples.size(), f);
  return std::fclose(f) == 0;
}

int fail(const std::string &why, int status = 2) {
  std::fprintf(stderr, "grit-clap-render: %s\n", why.c_str());
  return status;
}

bool number(const char *text, float *value) {
  char *end = nullptr;
  *value = std::strtof(text, &end);
  return end != text && *end == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7)
    return fail("usage: grit-clap-render PLUGIN.clap IN.wav OUT.wav RATIO BITS GATE");
  float values[3];
  for (int i = 0; i < 3; ++i)
    if (!number(argv[4 + i], &values[i])) return fail(std::string("not a number: ") + argv[4 + i]);
  if (!std::strcmp(argv[2], argv[3])) return fail("OUT.wav would replace IN.wav");

  Wav wav;
  std::string why;
  if (!wavRead(argv[2], &wav, &why)) return fail(why);

  ClapModule module;
  if (!clapModuleOpen(&module, argv[1])) return fail(argv[1] + std::string(": ") + module.error);
  int status = 0;
  {
    ClapInstance plugin(module);
    std::vector<uint8_t> state(12);
    std::memcpy(state.data(), values, 12);
    if (!plugin.ok()) {
      status = fail("the plug-in could not be made, or lacks an extension", 1);
    } else if (!plugin.load(state)) {
      status = fail("the plug-in refused the state", 1);
    } else if (!plugin.activate((double)wav.rate, 1, kBlock)) {
      status = fail("the plug-in refused to activate at " + std::to_string(wav.rate) + " Hz", 1);
    } else {
      Wav out{wav.rate, plugin.render(wav.samples, kBlock)};
      if (!wavWrite(argv[3], out)) status = fail(std::string(argv[3]) + ": could not be written");
    }
  }
  clapModuleClose(&module);
  return status;
}
