/*
 * Implements the line helpers. ReadLines reads a whole file with plain open and read calls, then
 * splits it at line feeds. Trim, Fields and Join work on text in memory and share one set of six
 * white-space characters. ForbiddenInWord scans a word for the first byte that would change the
 * shape of a written line.
 */
#include "pkg/resolver/lines.h"

#include <fcntl.h>
#include <unistd.h>

#include "pkg/atomicfile/atomicfile.h"
#include "pkg/errors/error.h"

namespace corvane::resolver::detail {

namespace {
// Checked for each line before it is copied, so one oversized line fails the whole read.
constexpr size_t kMaxLine = 64 * 1024;
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is nullopt, while an existing empty file gives an empty list, so callers can
    // tell the two apart.
    if (errno == ENOENT) return std::nullopt;
    throw atomicfile::LastError("open", path);
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      // The error is built before close, so errno still holds the read failure.
      auto err = atomicfile::LastError("read", path);
      ::close(fd);
      throw err;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    // A last line without a line feed still counts, and a final line feed adds no empty line:
    // "a\nb\n" and "a\nb" both give {"a", "b"}, while "a\n\nb" gives {"a", "", "b"}.
    size_t end = nl == std::string::npos ? data.size() : nl;
    if (end - start > kMaxLine) throw errors::Errorf("reading {}: line longer than {} bytes", path, kMaxLine);
    std::string line = data.substr(start, end - start);
    // One trailing carriage return is dropped, so CRLF files read like LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && Space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !Space(s[j])) ++j;
    // Skips the empty piece produced when the text ends in white space.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Returns at the first offending byte, so a word holding both a tab and "#" reports whichever
// comes first.
std::optional<std::string> ForbiddenInWord(std::string_view word) {
  for (char c : word) {
    switch (c) {
      case '\n':
      case '\r': return "a line break";
      case '\0': return "a NUL byte";
      case ' ':
      case '\t':
      case '\v':
      case '\f': return "white space";
      case '#': return "\"#\"";
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace corvane::resolver::detail
