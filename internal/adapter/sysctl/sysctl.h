// Per-interface kernel settings under /proc/sys: what the two setting
// packages (net/ipv6/conf "disable_ipv6", net/ipv4/conf "arp_announce")
// share. A setting writes one file, /proc/sys/<dir>/<interface>/<name>.
//
// Callers are the interface objects (IPv6 off on a link) and the network
// objects (strict ARP announcements on a switch or bridge interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace corvane::adapter::sysctl {

// The value of a setting; each setting package has its own kind and refuses
// the other's.
class ParameterValue {
 public:
  virtual ~ParameterValue() = default;
  virtual void isSysctlParameterValue() const = 0;
};

class Parameter {
 public:
  virtual ~Parameter() = default;
  virtual void isSysctlParameter() const = 0;
  virtual void set(std::string_view interface_name, const ParameterValue* value) const = 0;
};

inline constexpr const char* kProcSys = "/proc/sys";

// An interface name as the kernel accepts one: 1 to 15 bytes, no '/', ':' or
// white space, not "." or "..". "all" and "default" name every interface at
// once, so they are refused too: a per-interface change must stay one.
bool ValidInterfaceName(std::string_view name);
const errors::Error& ErrInvalidInterfaceName();

// Writes `text` to <root>/<dir>/<interface>/<setting> as one whole-file write
// (created 0644 when missing, truncated). Throws for an invalid name (before
// anything is written) or the file system's error.
void WriteSetting(const std::string& root, std::string_view dir, std::string_view interface_name,
                  std::string_view setting, std::string_view text);

}  // namespace corvane::adapter::sysctl
