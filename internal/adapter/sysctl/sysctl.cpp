/*
 * Validates per-interface names and writes one setting file. WriteSetting refuses a bad name
 * before building any path, then opens, truncates and writes the text in one call. It reports an
 * open failure, a write failure or a short write as errors.
 */
#include "internal/adapter/sysctl/sysctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace corvane::adapter::sysctl {

const errors::Error& ErrInvalidInterfaceName() {
  static const errors::Error e("invalid interface name");
  return e;
}

bool ValidInterfaceName(std::string_view name) {
  // 15 is the longest accepted name: 16 bytes fail here, 15 pass.
  if (name.empty() || name.size() > 15) return false;
  if (name == "." || name == ".." || name == "all" || name == "default") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The range '\t' to '\r' covers tab, newline, vertical tab, form feed and carriage return.
    // '\0' is refused so c_str cannot cut the name short.
    return c == '/' || c == ':' || c == '\0' || c == ' ' || (c >= '\t' && c <= '\r');
  });
}

void WriteSetting(const std::string& root, std::string_view dir, std::string_view interface_name,
                  std::string_view setting, std::string_view text) {
  if (!ValidInterfaceName(interface_name)) {
    // The name is formatted with {:?}, so control bytes show escaped in the message.
    throw errors::Wrapf(ErrInvalidInterfaceName(), "{:?}", interface_name);
  }
  std::string path = fmt::format("{}/{}/{}/{}", root, dir, interface_name, setting);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw errors::New(fmt::format("open {}: {}", path, std::strerror(errno)));
  ssize_t n = ::write(fd, text.data(), text.size());
  // errno is saved before close, which could overwrite it.
  int err = errno;
  ::close(fd);
  if (n < 0) throw errors::New(fmt::format("write {}: {}", path, std::strerror(err)));
  // A partial write is an error too: the kernel file must get the whole text in one write.
  if (static_cast<size_t>(n) != text.size()) throw errors::New(fmt::format("write {}: short write", path));
}

}  // namespace corvane::adapter::sysctl
