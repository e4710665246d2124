// System errors as errors::Error values.
//
// A failed system call (an ioctl, a sysfs write, a stat) becomes an Errno: its
// text is the system's text for the number ("no such device"), and the number
// stays readable (errors::As<syserr::Errno>(err)->Code()) wherever the error is
// wrapped. Used by the NIC hardware access packages (pkg/ethtool, pkg/pci/...).
#pragma once

#include <string>

#include "pkg/errors/error.h"

namespace corvane::syserr {

class Errno : public errors::Error {
 public:
  // Frameless: these errors are causes; the error that wraps one carries
  // the trace.
  explicit Errno(int code);
  int Code() const noexcept { return code_; }
  CORVANE_ERROR_CLONEABLE(Errno)

 private:
  int code_;
};

// The system's text for an error number, lower-cased first letter as the
// kernel's callers print it ("no such device").
std::string Text(int code);

}  // namespace corvane::syserr
