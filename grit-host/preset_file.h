// SPDX-License-Identifier: MIT
// preset_file: the VST 3 preset file (.vstpreset), read and written without
// the module. All integers are little-endian.
//
//   offset  size  field
//        0     4  'VST3'
//        4     4  format version, 1
//        8    32  the processor's class id, 32 ASCII hexadecimal digits
//       40     8  offset of the chunk list
//       48        the chunks' data, one after the other
//     list     4  'List'
//   list+4     4  number of chunks
//   list+8    20  per chunk: id (4 bytes), offset (8), size (8)
//
// The chunks a host reads: 'Comp', the processor's state (getState), and
// 'Cont', the controller's own state, which this writer leaves out when the
// controller has none. Chunks of other ids ('Info' metadata, 'Prog') are
// listed by the reader with their place only: their bytes are not copied.
#ifndef GRIT_HOST_PRESET_FILE_H
#define GRIT_HOST_PRESET_FILE_H

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace grit::tool {

using ChunkId = std::array<char, 4>;
inline constexpr ChunkId kComponentChunk = {'C', 'o', 'm', 'p'};
inline constexpr ChunkId kControllerChunk = {'C', 'o', 'n', 't'};

struct PresetChunk {
  ChunkId id;
  std::vector<uint8_t> bytes;  // read for 'Comp' and 'Cont' only; written for every chunk
  uint64_t offset = 0;         // where the reader found it
  uint64_t size = 0;           // its size in the file
};

struct PresetFile {
  std::string classId;  // as written: 32 hexadecimal digits
  std::vector<PresetChunk> chunks;

  // The chunk with this id, or null.
  const PresetChunk *chunk(const ChunkId &id) const;
};

inline constexpr size_t kPresetHeaderSize = 48;
inline constexpr size_t kPresetListEntrySize = 20;

// The file's bytes: header, chunks in the order given, the list.
std::vector<uint8_t> presetFileBytes(const PresetFile &preset);

// The file's contents, checked: the magic, the version, a class id of 32
// hexadecimal digits, a chunk list and every chunk inside the file, chunks
// that name no more bytes in all than the file holds, at most one chunk of
// each id the host reads, and a 'Comp' chunk. `path` names the
// file in the message of the ToolError that a refusal throws. No byte outside
// `bytes` is read.
PresetFile presetFileParse(const std::vector<uint8_t> &bytes, const std::string &path);

// presetFileParse of a file on disk.
PresetFile presetFileRead(const std::string &path);

// 'Comp' as it is written in messages, any byte that is not printable as \xNN.
std::string chunkIdText(const ChunkId &id);

}  // namespace grit::tool

#endif  // GRIT_HOST_PRESET_FILE_H
