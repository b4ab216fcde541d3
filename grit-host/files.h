// SPDX-License-Identifier: MIT
// files: how grit-host reads the files it is pointed at and writes the ones
// it is asked for.
//
// Reading: a regular file only (a folder, a pipe or a device is refused by
// name), no more than a limit the caller sets, and a read error is an error.
//
// Writing: the target is checked first (see outputTargetFor), then a hidden
// partial file is created beside the file that will be replaced, with
// O_CREAT | O_EXCL | O_NOFOLLOW under a random name, so that nobody can have
// planted a link at it; the caller writes through its descriptor, and commit
// renames it over the target. The target thus either keeps what it held
// before or holds the whole new file; an interrupt while writing removes the
// partial file.
//
//   OutputTarget target = outputTargetFor("out.wav", "in.wav");
//   PartialFile partial(target);
//   write(partial.fd, ...);
//   partial.commit();
#ifndef GRIT_HOST_FILES_H
#define GRIT_HOST_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace grit::tool {

// Why a path could not be opened or looked at, from the errno of the call,
// in words for a user ("no such file", "a loop of symbolic links", ...).
std::string pathReason(int error);

// The whole of a regular file of at most `limit` bytes into `bytes`; on
// failure false and, in `why`, the reason without the path.
bool readRegularFile(const std::string &path, uint64_t limit, std::string *bytes,
                     std::string *why);

// readRegularFile that throws a ToolError "<what> <path>: <reason>".
std::string readRegularFileOrFail(const std::string &what, const std::string &path,
                                  uint64_t limit);

// Where an output lands, once checked. The rules:
//   - a folder, a pipe or a device as the target is refused;
//   - the input (the same file, also through links) is refused;
//   - a write-protected target is refused (the user makes it writable first);
//   - a target with other hard links is refused: replacing it would leave
//     the other names with the old contents;
//   - a symbolic link is written through: the file it points to is replaced
//     and the link stays (one that leads nowhere is refused);
//   - a file that is replaced keeps its permission bits, where this user
//     owns it and may set them.
struct OutputTarget {
  std::string path;       // as the user gave it, for messages
  std::string finalPath;  // the file the rename replaces: the path, or where its link leads
  bool replaces = false;  // a file is there now
  mode_t mode = 0;        // its permission bits, when it is replaced
};

// `input` (if not empty) is the file the output is made from.
OutputTarget outputTargetFor(const std::string &path, const std::string &input = "");

// The hidden partial file beside the target, open for writing.
struct PartialFile {
  explicit PartialFile(const OutputTarget &target);  // throws ToolError
  ~PartialFile();                                    // without commit(), the file goes
  PartialFile(const PartialFile &) = delete;
  PartialFile &operator=(const PartialFile &) = delete;

  // All of `size` bytes, or a ToolError.
  void write(const void *data, size_t size);
  // Closes the descriptor (if still open) and renames the file over the target.
  void commit();

  OutputTarget target;
  std::string partialPath;
  int fd = -1;
};

// The folder and those on the way to it made where missing; a ToolError
// "<what>: cannot make the folder: <the true reason>" when it cannot be.
void makeFolderOrFail(const std::string &what, const std::string &folder);

// A whole file (a preset, an SVG, a page), written beside its target and
// renamed into place.
void writeWholeFile(const std::string &path, const std::string &contents);

}  // namespace grit::tool

#endif  // GRIT_HOST_FILES_H
