#include "grit-host/preset_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "grit-host/error.h"

namespace grit::tool {

namespace fs = std::filesystem;

static constexpr ChunkId kListChunk = {'L', 'i', 's', 't'};
static const char kMagic[4] = {'V', 'S', 'T', '3'};
static constexpr int32_t kFormatVersion = 1;
static constexpr size_t kClassIdOffset = 8, kListOffsetOffset = 40;
// Far more than any preset holds; a larger file is refused before it is read.
static constexpr uintmax_t kLargestPreset = 64u << 20;

const PresetChunk *PresetFile::chunk(const ChunkId &id) const {
  for (const PresetChunk &c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

std::string chunkIdText(const ChunkId &id) {
  std::string text = "'";
  for (const char c : id) {
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
      text += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned)(unsigned char)c);
      text += escaped;
    }
  }
  return text + "'";
}

// --- writing ------------------------------------------------------------------------

static void putBytes(std::vector<uint8_t> *out, const void *data, size_t size) {
  if (size == 0) return;
  const size_t at = out->size();
  out->resize(at + size);
  std::memcpy(out->data() + at, data, size);
}

static void putLittle(std::vector<uint8_t> *out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

std::vector<uint8_t> presetFileBytes(const PresetFile &preset) {
  std::vector<uint8_t> out;
  putBytes(&out, kMagic, 4);
  putLittle(&out, (uint32_t)kFormatVersion, 4);
  std::string id = preset.classId;
  id.resize(32, '0');
  putBytes(&out, id.data(), 32);
  const size_t listAtField = out.size();
  putLittle(&out, 0, 8);  // the list's offset, filled in below

  std::vector<uint64_t> offsets;
  for (const PresetChunk &c : preset.chunks) {
    offsets.push_back(out.size());
    putBytes(&out, c.bytes.data(), c.bytes.size());
  }
  const uint64_t listAt = out.size();
  putBytes(&out, kListChunk.data(), 4);
  putLittle(&out, (uint32_t)preset.chunks.size(), 4);
  for (size_t i = 0; i < preset.chunks.size(); ++i) {
    putBytes(&out, preset.chunks[i].id.data(), 4);
    putLittle(&out, offsets[i], 8);
    putLittle(&out, preset.chunks[i].bytes.size(), 8);
  }
  for (int i = 0; i < 8; ++i) out[listAtField + (size_t)i] = (uint8_t)(listAt >> (8 * i));
  return out;
}

// --- reading ------------------------------------------------------------------------

// Little-endian integers at an offset the caller has checked.
static uint64_t little(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + (size_t)i];
  return v;
}

static ChunkId idAt(const std::vector<uint8_t> &b, size_t at) {
  return {(char)b[at], (char)b[at + 1], (char)b[at + 2], (char)b[at + 3]};
}

static bool isHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

PresetFile presetFileParse(const std::vector<uint8_t> &b, const std::string &path) {
  const std::string what = "preset " + path + ": ";
  const uint64_t size = b.size();
  if (size < kPresetHeaderSize)
    fail(what + "too short for a VST 3 preset (" + std::to_string(size) +
         " bytes; the header alone has 48)");
  if (std::memcmp(b.data(), kMagic, 4) != 0)
    fail(what + "not a VST 3 preset (it starts with " + chunkIdText(idAt(b, 0)) +
         ", a preset with 'VST3')");
  const auto version = (int32_t)little(b, 4, 4);
  if (version != kFormatVersion)
    fail(what + "format version " + std::to_string(version) + ", where this reader knows 1");

  PresetFile preset;
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t c = b[kClassIdOffset + i];
    if (!isHexDigit(c)) fail(what + "the class id is not 32 hexadecimal digits");
    preset.classId += (char)c;
  }

  // Offsets and sizes are compared by subtraction from the size, so that no
  // sum of two values read from the file can overflow.
  const auto listAt = (int64_t)little(b, kListOffsetOffset, 8);
  if (listAt < (int64_t)kPresetHeaderSize || (uint64_t)listAt > size - 8)
    fail(what + "the chunk list's offset " + std::to_string(listAt) + " lies outside the file (" +
         std::to_string(size) + " bytes)");
  const auto list = (size_t)listAt;
  if (idAt(b, list) != kListChunk)
    fail(what + "no chunk list at offset " + std::to_string(listAt) + " (found " +
         chunkIdText(idAt(b, list)) + ")");
  const auto count = (int32_t)little(b, list + 4, 4);
  const uint64_t entriesRoom = size - list - 8;
  if (count < 0 || (uint64_t)count > entriesRoom / kPresetListEntrySize)
    fail(what + "the chunk list counts " + std::to_string(count) +
         " chunks, more than the file holds");

  for (int32_t i = 0; i < count; ++i) {
    const size_t entry = list + 8 + (size_t)i * kPresetListEntrySize;
    const ChunkId id = idAt(b, entry);
    const auto offset = (int64_t)little(b, entry + 4, 8);
    const auto length = (int64_t)little(b, entry + 12, 8);
    if (offset < (int64_t)kPresetHeaderSize || length < 0 || (uint64_t)offset > size ||
        (uint64_t)length > size - (uint64_t)offset)
      fail(what + "chunk " + chunkIdText(id) + " (offset " + std::to_string(offset) + ", size " +
           std::to_string(length) + ") does not lie within the file's data, bytes 48 to " +
           std::to_string(size));
    if ((id == kComponentChunk || id == kControllerChunk) && preset.chunk(id))
      fail(what + "two " + chunkIdText(id) + " chunks");
    const auto *start = b.data() + offset;
    preset.chunks.push_back({id, std::vector<uint8_t>(start, start + length)});
  }
  if (!preset.chunk(kComponentChunk)) fail(what + "no 'Comp' chunk (the processor's state)");
  return preset;
}

PresetFile presetFileRead(const std::string &path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) fail("preset " + path + ": no such file");
  if (fs::is_directory(path, ec)) fail("preset " + path + ": is a folder, not a preset");
  // A pipe or a device could block the read or never end.
  if (!fs::is_regular_file(path, ec)) fail("preset " + path + ": not a regular file");
  const uintmax_t size = fs::file_size(path, ec);
  if (!ec && size > kLargestPreset)
    fail("preset " + path + ": " + std::to_string(size) + " bytes, too large for a preset");
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) fail("preset " + path + ": cannot be read: " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= kLargestPreset)
    bytes.insert(bytes.end(), buffer, buffer + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) fail("preset " + path + ": cannot be read");
  if (bytes.size() > kLargestPreset) fail("preset " + path + ": too large for a preset");
  return presetFileParse(bytes, path);
}

}  // namespace grit::tool
