/*
 * POSIX helpers for sysfs: path resolution, splitting, sorted directory listing, reading a first
 * line, whole writes and interface-name checks. Failures come back as nullopt or an errno value,
 * never as an exception.
 */
#include "pkg/pci/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace corvane::pci::sysfs {

std::optional<std::string> Resolve(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, so it is released through
  // std::free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// A leading "/" gives an empty first part and a trailing "/" an empty last: "/a/b" gives "", "a",
// "b".
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = path.find('/', start);
    out.emplace_back(path.substr(start, pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> List(const std::string& dir) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // readdir order is unspecified; sorting gives callers a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  auto b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  auto e = text.find_last_not_of(kSpace);
  return std::string(text.substr(b, e - b + 1));
}

std::optional<std::string> ReadLine(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  // An empty file gives "", not nullopt; only a stream error gives nothing.
  if (!std::getline(in, line)) {
    if (in.bad()) return std::nullopt;
    return std::string();
  }
  return TrimSpace(line);
}

int WriteFile(const std::string& path, std::string_view text) {
  // Without O_CREAT, a missing attribute fails with ENOENT. The loop below retries on EINTR and
  // keeps writing after a partial write.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // A close error is reported only when every write succeeded.
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

bool IsInterfaceName(std::string_view name) {
  // 15 characters is the kernel's limit (IFNAMSIZ 16 with the NUL). c <= ' ' covers space and
  // control characters, and 0x7f is DEL.
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](unsigned char c) {
    return c == '/' || c <= ' ' || c == 0x7f;
  });
}

}  // namespace corvane::pci::sysfs
