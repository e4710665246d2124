// Whole-file replacement through a temporary file, and writer serialisation
// per path.
//
// The hosts and resolver files, the DHCP server's files and the definition
// files of transient domains are replaced, never rewritten in place: a
// temporary file in the same directory is written, forced to disk and
// renamed over the target, so a reader (or a crash) sees the old file or the
// new one, never a part. Each step reports its own failure so that callers
// can keep their fixed error texts.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace corvane::atomicfile {

// An error of the system call that failed: its text is strerror's, and the
// errno value is kept so that callers can tell ENOENT from the rest.
class SysError : public errors::Error {
 public:
  SysError(int err, std::string text) : errors::Error(std::move(text)), errno_(err) {}
  int Errno() const { return errno_; }
  CORVANE_ERROR_CLONEABLE(SysError)

 private:
  int errno_;
};

// SysError of the current errno ("<op> <path>: <strerror>").
SysError LastError(std::string_view op, std::string_view path);

// A temporary file made by mkstemp in `dir` from `pattern` (its last "*" is
// the random part). Closed and removed when destroyed unless Commit moved it
// into place.
class TempFile {
 public:
  // Throws SysError.
  TempFile(const std::string& dir, std::string_view pattern);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& Path() const { return path_; }
  std::string Name() const;
  int Fd() const { return fd_; }

  void Chmod(mode_t mode);            // throws SysError
  void Write(std::string_view data);  // every byte, or throws SysError
  void Sync();                        // fsync, throws SysError
  void Close();                       // throws SysError
  // Renames over `target` and fsyncs the directory; the file is then no
  // longer removed by the destructor. Throws SysError.
  void Commit(const std::string& target);

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// TempFile + Write + Sync + Chmod(mode) + Commit: replaces `target` whole.
void ReplaceFile(const std::string& target, std::string_view data, mode_t mode,
                 std::string_view pattern = ".tmp-*");

// The directory part of a path ("." for a bare name).
std::string Dir(const std::string& path);

// Serialises the writers of one file: an in-process mutex per path (threads
// of this process) and flock on a lock file beside it (other processes that
// follow the same rule). The lock file is "<dir>/.<name>.lock", never the
// file itself, because the file is replaced by rename while held.
class PathLock {
 public:
  explicit PathLock(const std::string& path);  // throws SysError
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::unique_lock<std::mutex> local_;
  int fd_ = -1;
};

}  // namespace corvane::atomicfile
