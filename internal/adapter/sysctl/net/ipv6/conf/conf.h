// The "disable_ipv6" setting of net.ipv6.conf: IPv6 off (1) or on (0) for
// one interface.
#pragma once

#include <string>
#include <string_view>

#include "internal/adapter/sysctl/sysctl.h"

namespace corvane::adapter::sysctl::net::ipv6::conf {

// Holds any byte. validate later refuses anything above 1, so a value of 2 can be built but fails
// at set.
class disableIPv6ParameterValue final : public ParameterValue {
 public:
  explicit disableIPv6ParameterValue(uint8_t v) : value_(v) {}
  void isSysctlParameterValue() const override {}
  // The byte goes through to_string as a number: a value of 1 gives "1".
  std::string Bytes() const { return std::to_string(value_); }
  uint8_t Value() const { return value_; }

 private:
  uint8_t value_;
};

// Writes <root>/net/ipv6/conf/<interface>/disable_ipv6.
class disableIPv6Parameter final : public Parameter {
 public:
  // `root` stands for /proc/sys (tests point it elsewhere).
  explicit disableIPv6Parameter(std::string root = kProcSys) : root_(std::move(root)) {}
  void isSysctlParameter() const override {}
  void set(std::string_view interface_name, const ParameterValue* value) const override;
  // The file name written under the interface's directory.
  std::string String() const { return "disable_ipv6"; }
  const disableIPv6ParameterValue& validate(const ParameterValue* value) const;

 private:
  std::string root_;
};

// Shared static instances; the parameter writes under kProcSys.
const Parameter& DisableIPv6();
const ParameterValue& DisableIPv6On();

void Set(std::string_view interface_name, const Parameter& parameter, const ParameterValue* value);
// Lets a value object be passed without taking its address.
inline void Set(std::string_view interface_name, const Parameter& parameter, const ParameterValue& value) {
  Set(interface_name, parameter, &value);
}

}  // namespace corvane::adapter::sysctl::net::ipv6::conf
