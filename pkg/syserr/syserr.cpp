#include "pkg/syserr/syserr.h"

#include <cctype>
#include <cstring>

namespace corvane::syserr {

std::string Text(int code) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not be buf.
  std::string text = ::strerror_r(code, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Errno::Errno(int code) : errors::Error(Text(code)), code_(code) {}

}  // namespace corvane::syserr
