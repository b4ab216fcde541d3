// SPDX-License-Identifier: MIT
#include "grit-host/preset_file.h"

#include <cstdio>
#include <cstring>

#include "grit-host/error.h"
#include "grit-host/files.h"
#include "grit-host/text.h"

namespace grit::tool {

static constexpr ChunkId kListChunk = {'L', 'i', 's', 't'};
// Four characters with no terminating zero, so it is compared and copied by length and never as a
// C string.
static const char kMagic[4] = {'V', 'S', 'T', '3'};
static constexpr int32_t kFormatVersion = 1;
// The header is 48 bytes: magic at 0, version at 4, class id at 8 (32 characters), and the chunk
// list's offset at 40 (8 bytes).
static constexpr size_t kClassIdOffset = 8, kListOffsetOffset = 40;
// Far more than any preset holds; a larger file is refused before it is read.
static constexpr uint64_t kLargestPreset = 64u << 20;

// Gives the first chunk with this id, or null. The pointer leads into the chunks vector, so adding
// a chunk can invalidate it.
const PresetChunk *PresetFile::chunk(const ChunkId &id) const {
  for (const PresetChunk &c : chunks)
    if (c.id == id) return &c;
  return nullptr;
}

std::string chunkIdText(const ChunkId &id) {
  std::string text = "'";
  for (const char c : id) {
    // Quote and backslash are escaped as well, so the text cannot be misread. Where char is
    // signed, bytes from 0x80 up are negative and fail the first test; the cast through unsigned
    // char then prints them as two digits, such as \xFF.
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
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (size == 0) return;
  const size_t at = out->size();
  out->resize(at + size);
  std::memcpy(out->data() + at, data, size);
}

static void putLittle(std::vector<uint8_t> *out, uint64_t value, int bytes) {
  // Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00.
  for (int i = 0; i < bytes; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

std::vector<uint8_t> presetFileBytes(const PresetFile &preset) {
  std::vector<uint8_t> out;
  putBytes(&out, kMagic, 4);
  putLittle(&out, (uint32_t)kFormatVersion, 4);
  std::string id = preset.classId;
  // Pads or cuts the id to 32 characters, since any other length would shift the list's offset
  // field and all that follows.
  id.resize(32, '0');
  putBytes(&out, id.data(), 32);
  const size_t listAtField = out.size();
  putLittle(&out, 0, 8);  // the list's offset, filled in below

  std::vector<uint64_t> offsets;
  for (const PresetChunk &c : preset.chunks) {
    // Positions come from the output as it grows; a chunk's own offset and size members are
    // ignored, so a preset built in memory need not fill them.
    offsets.push_back(out.size());
    putBytes(&out, c.bytes.data(), c.bytes.size());
  }
  // The list follows the data. With a single 8-byte chunk the data is bytes 48 to 55, the list
  // starts at 56, its one entry at 64, and the file ends at 84.
  const uint64_t listAt = out.size();
  putBytes(&out, kListChunk.data(), 4);
  putLittle(&out, (uint32_t)preset.chunks.size(), 4);
  for (size_t i = 0; i < preset.chunks.size(); ++i) {
    putBytes(&out, preset.chunks[i].id.data(), 4);
    putLittle(&out, offsets[i], 8);
    putLittle(&out, preset.chunks[i].bytes.size(), 8);
  }
  // The offset is known only now, so it is written over the eight zero bytes reserved in the
  // header.
  for (int i = 0; i < 8; ++i) out[listAtField + (size_t)i] = (uint8_t)(listAt >> (8 * i));
  return out;
}

// --- reading ------------------------------------------------------------------------

// Little-endian integers at an offset the caller has checked.
static uint64_t little(const std::vector<uint8_t> &b, size_t at, int bytes) {
  uint64_t v = 0;
  // Goes from the highest byte down, shifting the earlier ones up, the reverse of putLittle.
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
  const std::string what = "preset " + shown(path) + ": ";
  const uint64_t size = b.size();
  // This comes first because the reads of magic, version, class id and list offset below rely on
  // 48 bytes being there.
  if (size < kPresetHeaderSize)
    fail(what + "too short for a VST 3 preset (" + counted(size, "byte", "bytes") +
         "; the header alone has 48)");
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
  // Read as signed, so an offset of 2^63 or more turns negative and fails the first test. The
  // second leaves room for the list's id and count; size - 8 cannot wrap, as size is at least 48.
  if (listAt < (int64_t)kPresetHeaderSize || (uint64_t)listAt > size - 8)
    fail(what + "the chunk list's offset " + std::to_string(listAt) + " lies outside the file (" +
         counted(size, "byte", "bytes") + ")");
  const auto list = (size_t)listAt;
  if (idAt(b, list) != kListChunk)
    fail(what + "no chunk list at offset " + std::to_string(listAt) + " (found " +
         chunkIdText(idAt(b, list)) + ")");
  const auto count = (int32_t)little(b, list + 4, 4);
  const uint64_t entriesRoom = size - list - 8;
  // Dividing the room avoids multiplying a count taken from the file. In an 84-byte file with its
  // list at 56 the room is 20 bytes, one entry, so a count of 2 is refused. Every entry read in
  // the loop below is thus inside the file.
  if (count < 0 || (uint64_t)count > entriesRoom / kPresetListEntrySize)
    fail(what + "the chunk list counts " + counted(count, "chunk", "chunks") +
         ", more than the file holds");

  // Chunks may not overlap in a file this reader takes, so together they
  // hold no more than the file does; a list that names one chunk over and
  // over is refused here.
  uint64_t named = 0;
  for (int32_t i = 0; i < count; ++i) {
    const size_t entry = list + 8 + (size_t)i * kPresetListEntrySize;
    const ChunkId id = idAt(b, entry);
    const auto offset = (int64_t)little(b, entry + 4, 8);
    const auto length = (int64_t)little(b, entry + 12, 8);
    // The order matters: offset is known to be at most size before it is subtracted, so the
    // difference cannot wrap. An empty chunk at the very end of the file passes.
    if (offset < (int64_t)kPresetHeaderSize || length < 0 || (uint64_t)offset > size ||
        (uint64_t)length > size - (uint64_t)offset)
      fail(what + "chunk " + chunkIdText(id) + " (offset " + std::to_string(offset) + ", size " +
           std::to_string(length) + ") does not lie within the file's data, bytes 48 to " +
           std::to_string(size));
    // Before each addition both values are at most size, so the sum cannot overflow before the
    // test stops it.
    named += (uint64_t)length;
    if (named > size)
      fail(what + "the chunk list names " + counted(named, "byte", "bytes") +
           " of chunks by its entry " + std::to_string(i + 1) + ", more than the file's " +
           std::to_string(size));
    const bool read = id == kComponentChunk || id == kControllerChunk;
    // Tested before this chunk is added, so it finds only earlier ones. Ids this reader does not
    // use may repeat.
    if (read && preset.chunk(id)) fail(what + "two " + chunkIdText(id) + " chunks");
    PresetChunk chunk{id, {}, (uint64_t)offset, (uint64_t)length};
    // Only 'Comp' and 'Cont' have their bytes copied; any other chunk keeps its id, offset and
    // size with empty bytes.
    if (read) chunk.bytes.assign(b.data() + offset, b.data() + offset + length);
    preset.chunks.push_back(std::move(chunk));
  }
  // LoadedPreset::component() relies on this. The chunk must exist but may be empty.
  if (!preset.chunk(kComponentChunk)) fail(what + "no 'Comp' chunk (the processor's state)");
  return preset;
}

PresetFile presetFileRead(const std::string &path) {
  // The size limit is passed to the read itself; the path goes on to the parser only for its
  // messages.
  const std::string text = readRegularFileOrFail("preset", path, kLargestPreset);
  return presetFileParse(std::vector<uint8_t>(text.begin(), text.end()), path);
}

}  // namespace grit::tool
