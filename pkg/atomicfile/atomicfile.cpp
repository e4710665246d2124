/*
 * Replaces files whole and serialises their writers. ReplaceFile drives a TempFile made beside the
 * target through write, fsync, chmod, close and a rename over the target, unlinking it if any step
 * fails. PathLock pairs a per-path in-process mutex with flock on a hidden lock file. Every
 * failing system call surfaces as a SysError that keeps errno.
 */
#include "pkg/atomicfile/atomicfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

namespace corvane::atomicfile {

SysError LastError(std::string_view op, std::string_view path) {
  // errno is copied first because the formatting that follows may change it.
  int err = errno;
  return SysError(err, fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

std::string Dir(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return ".";
  // "/etc/hosts" gives "/etc", "hosts" gives "." and "/hosts" gives "/".
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

TempFile::TempFile(const std::string& dir, std::string_view pattern) : dir_(dir) {
  std::string p(pattern);
  auto star = p.rfind('*');
  std::string tmpl = dir + (dir.empty() || dir.back() == '/' ? "" : "/");
  if (star == std::string::npos) {
    tmpl += p + "XXXXXX";
  } else {
    tmpl += p.substr(0, star) + "XXXXXX" + p.substr(star + 1);
  }
  // The number of pattern bytes after the star, kept as a fixed suffix: ".tmp-*" gives 0, while
  // "hosts.*.new" becomes "hosts.XXXXXX.new" with a suffix of 4.
  int suffix = star == std::string::npos ? 0 : int(p.size() - star - 1);
  std::string buf = tmpl;
  fd_ = ::mkostemps(buf.data(), suffix, O_CLOEXEC);
  if (fd_ < 0) throw LastError("open", tmpl);
  path_ = buf;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  // Also runs when a later step threw, which removes the half-written file; if the constructor
  // threw, there is no file to remove.
  if (!committed_) ::unlink(path_.c_str());
}

std::string TempFile::Name() const { return path_; }

void TempFile::Chmod(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) throw LastError("chmod", path_);
}

void TempFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw LastError("write", path_);
    }
    data.remove_prefix(size_t(n));
  }
}

void TempFile::Sync() {
  if (::fsync(fd_) != 0) throw LastError("sync", path_);
}

void TempFile::Close() {
  int fd = fd_;
  // fd_ is cleared first so the destructor never closes it a second time, even when close fails.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw LastError("close", path_);
}

void TempFile::Commit(const std::string& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) throw LastError("rename", path_ + " " + target);
  committed_ = true;
  // The rename is durable only once the directory entry is on disk.
  int dfd = ::open(dir_.empty() ? "." : dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures here are not reported, because the rename has already taken effect.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void ReplaceFile(const std::string& target, std::string_view data, mode_t mode, std::string_view pattern) {
  TempFile tmp(Dir(target), pattern);
  tmp.Write(data);
  tmp.Sync();
  // The mode is set before the rename, so the target never appears with the temporary file's mode.
  tmp.Chmod(mode);
  tmp.Close();
  tmp.Commit(target);
}

namespace {

// One mutex per path for the life of the process; the set of files that the
// engine edits is small and fixed, so the map never needs pruning.
std::mutex& PathMutex(const std::string& path) {
  static std::mutex map_mu;  // guards the map, not the files
  static std::map<std::string, std::unique_ptr<std::mutex>> map;
  std::lock_guard lock(map_mu);
  auto& slot = map[path];
  // Each mutex lives behind a unique_ptr and is never erased, so the returned reference stays
  // valid for the life of the process.
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

std::string LockPath(const std::string& path) {
  auto pos = path.rfind('/');
  if (pos == std::string::npos) return "." + path + ".lock";
  return path.substr(0, pos + 1) + "." + path.substr(pos + 1) + ".lock";
}

}  // namespace

// local_'s constructor takes the in-process mutex first; if open or flock then fails, local_'s
// destructor releases it.
PathLock::PathLock(const std::string& path) : local_(PathMutex(path)) {
  std::string lp = LockPath(path);
  fd_ = ::open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw LastError("open", lp);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    auto err = LastError("flock", lp);
    ::close(fd_);
    throw err;
  }
}

PathLock::~PathLock() {
  // Runs before local_ is destroyed, so the flock is dropped before the mutex.
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace corvane::atomicfile
