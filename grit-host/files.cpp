// SPDX-License-Identifier: MIT
#include "grit-host/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "grit-host/error.h"
#include "grit-host/text.h"

namespace grit::tool {

namespace fs = std::filesystem;

std::string pathReason(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case ENOTDIR:
      return "a part of the path is a file, not a folder";
    case ELOOP:
      return "a loop of symbolic links";
    case EACCES:
      return "permission denied (a folder on the way may not be searched, or the file may not be "
             "read)";
    case ENAMETOOLONG:
      return "the name is too long for the file system";
    case EFBIG:
      return "it would grow past the file-size limit (ulimit -f) or what the file system holds";
    case EROFS:
      return "the file system is read-only";
    case ENOSPC:
      return "no space left on the device";
    default:
      break;
  }
  return std::strerror(error);
}

// --- reading --------------------------------------------------------------------------

static const char *kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unusual kind of file";
}

bool readRegularFile(const std::string &path, uint64_t limit, std::string *bytes,
                     std::string *why) {
  // Opened before it is looked at, so that what is checked is what is read;
  // O_NONBLOCK keeps a pipe from stopping the open until a writer comes.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = pathReason(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = std::string("is ") + kindOf(st.st_mode) + ", not a file";
    close(fd);
    return false;
  }
  if ((uint64_t)st.st_size > limit) {
    *why = counted((uint64_t)st.st_size, "byte", "bytes") + ", more than the " +
           counted(limit, "byte", "bytes") + " this file may hold";
    close(fd);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::string("cannot be read: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    // A file that grows while it is read (or reports no size, as /proc does)
    // stops at the limit all the same.
    if (bytes->size() + (size_t)n > limit) {
      *why = "more than the " + counted(limit, "byte", "bytes") + " this file may hold";
      close(fd);
      return false;
    }
    bytes->append(buffer, (size_t)n);
  }
  close(fd);
  return true;
}

std::string readRegularFileOrFail(const std::string &what, const std::string &path,
                                  uint64_t limit) {
  std::string bytes, why;
  if (!readRegularFile(path, limit, &bytes, &why)) fail(what + " " + shown(path) + ": " + why);
  return bytes;
}

// --- the output target -------------------------------------------------------------------

static std::string folderOf(const std::string &path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The write permission the mode bits give this user; root's override is
// not counted, so that root too is stopped by a write-protected file.
static bool writableByMode(const struct stat &st) {
  if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (st.st_gid == getegid()) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

static void checkFolder(const std::string &what, const std::string &folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) fail(what + ": the folder " + shown(folder) + " does not exist");
    fail(what + ": the folder " + shown(folder) + ": " + pathReason(errno));
  }
  if (!S_ISDIR(st.st_mode)) fail(what + ": " + shown(folder) + " is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    fail(what + ": the folder " + shown(folder) + " may not be written to (" +
         std::strerror(errno) + ")");
}

OutputTarget outputTargetFor(const std::string &path, const std::string &input) {
  const std::string what = "output " + shown(path);
  OutputTarget target{path, path, false, 0};
  if (path.empty()) fail("output: an empty file name");
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT) fail(what + ": " + pathReason(errno));
    checkFolder(what, folderOf(path));
    return target;
  }
  if (S_ISLNK(link.st_mode)) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
      fail(what + ": a symbolic link that leads nowhere (" + pathReason(errno) +
           "); the tool writes through a link only to a file that exists");
    target.finalPath = resolved;
    std::free(resolved);
  }
  struct stat st {};
  if (stat(target.finalPath.c_str(), &st) != 0) fail(what + ": " + pathReason(errno));
  if (!S_ISREG(st.st_mode))
    fail(what + ": " + kindOf(st.st_mode) + ", not a file that can be replaced");
  if (!input.empty()) {
    struct stat in {};
    if (stat(input.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino)
      fail(what + ": is the input file; write the output under another name");
  }
  if (!writableByMode(st))
    fail(what + ": the file is write-protected; make it writable or remove it first");
  if (st.st_nlink > 1)
    fail(what + ": the file has " + counted((uint64_t)st.st_nlink - 1, "other name", "other names") +
         " (hard links), which replacing it would part from it; remove it first");
  checkFolder(what, folderOf(target.finalPath));
  target.replaces = true;
  target.mode = st.st_mode & 07777;
  return target;
}

// --- partial files ---------------------------------------------------------------------
//
// One file is written at a time. Its hidden name sits in a fixed buffer that
// the signal handler can unlink without allocating.

static char pendingPartial[PATH_MAX + 1];
// The process that made it: a child forked meanwhile (a module run apart)
// inherits the handler, and its ending is not the file's.
static pid_t pendingOwner;

// Every signal whose default action ends the process, and what each was set
// to before. Those the process was started with ignored stay ignored, as a
// shell's nohup asks. SIGKILL cannot be caught (the README says what it
// leaves); SIGXFSZ is ignored instead, so that a write past the file-size
// limit fails with EFBIG and the tool says so in its one line.
static struct sigaction previousActions[NSIG];

static void removePartialOnSignal(int signal, siginfo_t *info, void *) {
  if (pendingPartial[0] && getpid() == pendingOwner) unlink(pendingPartial);
  pendingPartial[0] = 0;
  sigaction(signal, &previousActions[signal], nullptr);
  // A fault the processor raised (a SIGSEGV in the module) happens again on
  // return, now for the handler before this one (the default, or a
  // sanitizer's report); a signal that was sent is sent again.
  const bool fault = info && info->si_code > 0 &&
                     (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL ||
                      signal == SIGFPE || signal == SIGTRAP || signal == SIGSYS);
  if (!fault) raise(signal);
}

static void removePartialOnEverySignal() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  static const int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS};
  struct sigaction handler {};
  handler.sa_sigaction = removePartialOnSignal;
  handler.sa_flags = SA_SIGINFO;
  sigfillset(&handler.sa_mask);
  const auto install = [&](int signal) {
    if (sigaction(signal, nullptr, &previousActions[signal]) != 0) return;
    if (previousActions[signal].sa_handler == SIG_IGN) return;
    sigaction(signal, &handler, nullptr);
  };
  for (const int signal : kEnding) install(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
  ::signal(SIGXFSZ, SIG_IGN);
}

// ".NAME.partial-RANDOM", NAME cut so that the whole stays within the 255
// bytes a file name may have wherever the target's own name fits.
static std::string partialNameFor(const std::string &finalPath) {
  std::string name = fs::path(finalPath).filename().string();
  const size_t kKept = 200;
  if (name.size() > kKept) {
    size_t cut = kKept;
    while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80) --cut;  // a whole character
    name.resize(cut);
  }
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random)
    fail("output: no random numbers for a partial file's name: " + std::string(std::strerror(errno)));
  char hex[17];
  for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
  return "." + name + ".partial-" + hex;
}

PartialFile::PartialFile(const OutputTarget &t) : target(t) {
  const std::string what = "output " + shown(target.path);
  const std::string folder = folderOf(target.finalPath);
  // The handlers first, and no signal between the file's creation and the
  // record of its name, so that no moment leaves a file the handler misses.
  removePartialOnEverySignal();
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  struct Unblock {
    const sigset_t *mask;
    ~Unblock() { sigprocmask(SIG_SETMASK, mask, nullptr); }
  } unblock{&before};
  // A name that is taken already is somebody else's file: another name.
  for (int attempt = 0; fd < 0; ++attempt) {
    partialPath = (fs::path(folder) / partialNameFor(target.finalPath)).string();
    fd = open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EEXIST && attempt < 8) continue;
    if (errno == EACCES || errno == EPERM || errno == EROFS)
      fail(what + ": the folder " + shown(folder) + " may not be written to (" +
           std::strerror(errno) + ")");
    fail(what + ": cannot be written: " + pathReason(errno));
  }
  // A name that does not fit is not cut: a cut one could name another file.
  if (partialPath.size() < sizeof pendingPartial) {
    std::memcpy(pendingPartial, partialPath.c_str(), partialPath.size() + 1);
    pendingOwner = getpid();
  }
}

PartialFile::~PartialFile() {
  if (partialPath.empty()) return;
  if (fd >= 0) close(fd);
  unlink(partialPath.c_str());
  pendingPartial[0] = 0;
}

void PartialFile::write(const void *data, size_t size) {
  const auto *bytes = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      fail("output " + shown(target.path) + ": cannot be written: " +
           (n < 0 ? pathReason(errno) : std::string("nothing was written")));
    bytes += n;
    size -= (size_t)n;
  }
}

void PartialFile::commit() {
  const std::string what = "output " + shown(target.path) + ": cannot be written: ";
  // Only the owner may set the bits; a file of someone else's that this
  // user may write gets the bits a new file gets.
  if (target.replaces) (void)fchmod(fd, target.mode);
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) fail(what + std::strerror(errno));
  if (rename(partialPath.c_str(), target.finalPath.c_str()) != 0) fail(what + std::strerror(errno));
  partialPath.clear();
  pendingPartial[0] = 0;
}

void makeFolderOrFail(const std::string &what, const std::string &folder) {
  std::error_code made, looked;
  fs::create_directories(folder, made);
  if (fs::is_directory(folder, looked)) return;
  // The error of the step that failed, not of a look afterwards (which finds
  // nothing there whatever the reason).
  std::string why = made ? pathReason(made.value()) : "it is not a folder";
  if (made.value() == EEXIST || made.value() == ENOTDIR)
    why = "a file of that name (or of a folder on the way) is in the way";
  fail(what + ": cannot make the folder: " + why);
}

void writeWholeFile(const std::string &path, const std::string &contents) {
  PartialFile partial(outputTargetFor(path));
  partial.write(contents.data(), contents.size());
  partial.commit();
}

}  // namespace grit::tool
