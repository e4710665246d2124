/*
 * Decides whether a pid read from a pid file still belongs to a running copy of this program, and
 * writes the caller's own pid. SameProgram compares the exe links of both processes under /proc.
 * It falls back to their comm names only when either link cannot be read.
 */
#include "pkg/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "pkg/errors/error.h"

namespace corvane::process {

namespace {
std::string Link(const std::string& path) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  // A link that cannot be read, such as one of another user's process, gives "", and SameProgram
  // then falls back to comm.
  if (n <= 0) return "";
  std::string s(buf, size_t(n));
  // An upgraded binary shows its old path with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    s.resize(s.size() - kDeleted.size());
  }
  return s;
}

std::string Comm(const std::string& dir) {
  std::ifstream in(dir + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}
}  // namespace

bool CheckPid(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0;
}

bool SameProgram(int pid) {
  std::string dir = "/proc/" + std::to_string(pid);
  std::string theirs = Link(dir + "/exe"), ours = Link("/proc/self/exe");
  if (!theirs.empty() && !ours.empty()) return theirs == ours;
  std::string comm = Comm(dir);
  // An empty comm never counts as a match, even when ours is empty too.
  return !comm.empty() && comm == Comm("/proc/self");
}

void WritePid(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw errors::Errorf("open {}: {}", path, std::strerror(errno));
  std::string text = std::to_string(::getpid());
  ssize_t n = ::write(fd, text.data(), text.size());
  // errno is kept before close, which may change it.
  int e = errno;
  ::close(fd);
  if (n != ssize_t(text.size())) throw errors::Errorf("write {}: {}", path, n < 0 ? std::strerror(e) : "short write");
}

}  // namespace corvane::process
