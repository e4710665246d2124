/*
 * Sends each log record to standard streams, connected UDP sockets and append-mode files, rotating
 * a file once it has reached the size limit. The constructor classifies and opens every name,
 * putting standard error in place of any output that fails to open. Write then serializes all
 * outputs under one mutex, checking each file with Rotate before appending. Rotation renames the
 * live file to N.00, lets ShiftOldFiles move every N.dd old file one number up, and reopens the
 * live name.
 */
#include "pkg/log/rotate_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::log {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes one or more digits at `i`.
bool Digits(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i > start;
}

// ^\d+\.\d+\.\d+\.\d+(:\d+)?$
bool MatchesRemote(std::string_view s) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    if (!Digits(s, i)) return false;
  }
  if (i == s.size()) return true;
  if (s[i] != ':') return false;
  ++i;
  return Digits(s, i) && i == s.size();
}

int OpenAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// A UDP socket connected to host:port, or -1.
int DialUDP(const std::string& address) {
  // The last colon splits host from port; names arrive through RemoteAddress, which always leaves
  // one.
  auto colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  // Ports longer than five digits are refused before stoul could overflow; "99999" passes the
  // length test but exceeds 65535, so the result is -1.
  if (port.size() > 5 || std::stoul(port) > 65535) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  // These flags mean no name lookup happens: only literal IPv4 addresses and numeric ports
  // resolve.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  if (fd >= 0) {
    // A receiver that is down must not hold up logging for long.
    timeval tv{.tv_sec = 2, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  return fd;
}

// Writes all of `data`; false with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
  // write may accept fewer bytes than asked, so the loop advances past what was written until
  // nothing remains.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string Absolute(const std::string& name, std::string* err) {
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      *err = fmt::format("getwd: {}", std::strerror(errno));
      return {};
    }
    path = std::string(cwd) + "/" + path;
  }
  // Clean "." and ".." and doubled slashes so that the old files' names are
  // built from one canonical form of the live name.
  std::vector<std::string> parts;
  size_t i = 0;
  // The <= bound also visits the component after the last slash; e.g. "/a/./b//../c" yields parts
  // a and c, and the result "/a/c".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

OutputKind ClassifyOutput(std::string_view name) {
  if (name == kStdout || name == kStderr) return OutputKind::kBuiltin;
  if (MatchesRemote(name)) return OutputKind::kRemote;
  return OutputKind::kFile;
}

std::string RemoteAddress(std::string_view name) {
  std::string addr(name);
  if (addr.find(':') == std::string::npos) addr += ":514";
  return addr;
}

// A max_number of 250 is stored as 100; max_size_ is kept as given.
RotateFile::RotateFile(const std::vector<std::string>& names, int64_t max_size, int max_number)
    : max_size_(max_size), max_number_(std::min(max_number, kMaxOldFiles)) {
  for (const auto& name : names) {
    switch (ClassifyOutput(name)) {
      case OutputKind::kBuiltin:
        // try_emplace keeps the first entry, so a stream named twice, or standard error added
        // again by a fallback, stays a single output.
        builtins_.try_emplace(name, name == kStdout ? STDOUT_FILENO : STDERR_FILENO);
        break;
      case OutputKind::kRemote: {
        int fd = DialUDP(RemoteAddress(name));
        if (fd >= 0) {
          connections_.push_back(fd);
        } else {
          AddStderr();
        }
        break;
      }
      case OutputKind::kFile: {
        int fd = OpenAppend(name);
        if (fd >= 0) {
          files_.push_back(File{fd, name});
        } else {
          AddStderr();
        }
        break;
      }
    }
  }
}

RotateFile::~RotateFile() { Close(); }

void RotateFile::AddStderr() { builtins_.try_emplace(std::string(kStderr), STDERR_FILENO); }

// Standard stream descriptors stay open; later Writes reach only the builtins.
void RotateFile::Close() {
  std::lock_guard lock(mu_);
  for (int fd : connections_) ::close(fd);
  connections_.clear();
  for (auto& f : files_) ::close(f.fd);
  files_.clear();
}

// Outputs go in fixed order (standard streams, UDP sockets, files), each tried even after an
// earlier failure. Holding mu_ for the whole call keeps records whole and keeps a rotation from
// racing another record.
size_t RotateFile::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  std::optional<std::string> first_err;
  auto fail = [&](const std::string& what) {
    if (!first_err) first_err = what;
  };
  for (const auto& [name, fd] : builtins_) {
    if (!WriteAll(fd, record)) fail(fmt::format("write {}: {}", name, std::strerror(errno)));
  }
  for (int fd : connections_) {
    // One datagram per record: a short send cannot be continued.
    if (::send(fd, record.data(), record.size(), MSG_NOSIGNAL) < 0) {
      fail(fmt::format("write udp: {}", std::strerror(errno)));
    }
  }
  bool lost_any = false;
  for (auto& f : files_) {
    std::string err;
    // Rotation is checked before writing, so a file may pass the limit by one record; a kKeepOld
    // result still appends to the current descriptor.
    RotateResult r = Rotate(f, &err);
    if (r == RotateResult::kLost) {
      lost_any = true;
      fail(err);
      continue;
    }
    if (!WriteAll(f.fd, record)) fail(fmt::format("write {}: {}", f.name, std::strerror(errno)));
  }
  if (lost_any) {
    // Files whose reopen failed hold fd -1 and are dropped; standard error takes their place, at
    // most once.
    std::erase_if(files_, [](const File& f) { return f.fd < 0; });
    AddStderr();
  }
  // Only the first failure is thrown, after every output was tried; the return value is the record
  // length.
  if (first_err) throw errors::Error(*first_err);
  return record.size();
}

RotateFile::RotateResult RotateFile::Rotate(File& f, std::string* err) {
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    *err = fmt::format("stat {}: {}", f.name, std::strerror(errno));
    return RotateResult::kKeepOld;
  }
  // With a limit of 1,000,000, a file of 999,999 bytes is appended to, and the next record finds
  // 1,000,005 bytes and rotates.
  if (st.st_size < max_size_) return RotateResult::kOk;
  std::string live = Absolute(f.name, err);
  if (live.empty()) return RotateResult::kKeepOld;
  // The live file first becomes N.00 so ShiftOldFiles can move it to N.01 along with the older
  // files.
  std::string closed = live + ".00";
  if (::rename(live.c_str(), closed.c_str()) != 0) {
    *err = fmt::format("rename {} {}: {}", live, closed, std::strerror(errno));
    return RotateResult::kKeepOld;
  }
  ::close(f.fd);
  f.fd = -1;
  ShiftOldFiles(live);
  f.name = live;
  f.fd = OpenAppend(live);
  if (f.fd < 0) {
    *err = fmt::format("open {}: {}", live, std::strerror(errno));
    return RotateResult::kLost;
  }
  return RotateResult::kOk;
}

void RotateFile::ShiftOldFiles(const std::string& live) const {
  auto slash = live.rfind('/');
  std::string dir = live.substr(0, slash == 0 ? 1 : slash);
  std::string base = live.substr(slash + 1);
  std::vector<std::string> listed;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view n(e->d_name);
      // Only base.dd with exactly two digits matches, so N.00 through N.99 can be listed and N.100
      // never is.
      if (n.size() == base.size() + 3 && n.substr(0, base.size()) == base && n[base.size()] == '.' &&
          IsDigit(n[base.size() + 1]) && IsDigit(n[base.size() + 2])) {
        listed.emplace_back(n);
      }
    }
    ::closedir(d);
  }
  std::sort(listed.begin(), listed.end());
  // Only the newest max_number_ files move; with 7 kept and N.00 to N.07 present, N.00..N.06
  // become N.01..N.07 and the former N.07 is overwritten. A negative limit moves nothing.
  size_t count = std::min(listed.size(), static_cast<size_t>(std::max(max_number_, 0)));
  // Two passes, so that no file is overwritten before it has moved up.
  for (size_t i = 0; i < count; ++i) {
    std::string from = dir + "/" + listed[i];
    // Each goes to a .tmp name first; with gaps such as N.00, N.01, N.04 present, they become
    // N.01, N.02, N.03.
    std::string to = fmt::format("{}.{:02d}.tmp", live, i + 1);
    ::rename(from.c_str(), to.c_str());
  }
  for (size_t i = 0; i < count; ++i) {
    std::string from = fmt::format("{}.{:02d}.tmp", live, i + 1);
    std::string to = from.substr(0, from.size() - 4);
    ::rename(from.c_str(), to.c_str());
  }
}

std::vector<std::string> RotateFile::Builtins() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, fd] : builtins_) out.push_back(name);
  return out;
}

size_t RotateFile::Connections() const {
  std::lock_guard lock(mu_);
  return connections_.size();
}

std::vector<std::string> RotateFile::Files() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& f : files_) out.push_back(f.name);
  return out;
}

}  // namespace corvane::log
