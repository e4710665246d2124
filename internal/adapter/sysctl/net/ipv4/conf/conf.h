// The "arp_announce" setting of net.ipv4.conf: how ARP requests pick their source address on
// one interface.
#pragma once

#include <string>
#include <string_view>

#include "internal/adapter/sysctl/sysctl.h"

namespace corvane::adapter::sysctl::net::ipv4::conf {

// Holds any byte. The range is only checked when a parameter validates it, so a value of 3 can be
// built but fails at set.
class arpAnnounceParameterValue final : public ParameterValue {
 public:
  explicit arpAnnounceParameterValue(uint8_t v) : value_(v) {}
  void isSysctlParameterValue() const override {}
  // uint8_t is widened to int by to_string, so a value of 2 gives "2" and not a control character.
  std::string Bytes() const { return std::to_string(value_); }
  uint8_t Value() const { return value_; }

 private:
  uint8_t value_;
};

// Writes <root>/net/ipv4/conf/<interface>/arp_announce.
class arpAnnounceParameter final : public Parameter {
 public:
  // `root` stands for /proc/sys (tests point it elsewhere).
  explicit arpAnnounceParameter(std::string root = kProcSys) : root_(std::move(root)) {}
  void isSysctlParameter() const override {}
  void set(std::string_view interface_name, const ParameterValue* value) const override;
  // The file name written under the interface's directory.
  std::string String() const { return "arp_announce"; }
  const arpAnnounceParameterValue& validate(const ParameterValue* value) const;

 private:
  std::string root_;
};

// Shared static instances; the parameter writes under kProcSys.
const Parameter& ArpAnnounce();
const ParameterValue& ArpAnnounceStrict();

void Set(std::string_view interface_name, const Parameter& parameter, const ParameterValue* value);
// Lets a value object be passed without taking its address.
inline void Set(std::string_view interface_name, const Parameter& parameter, const ParameterValue& value) {
  Set(interface_name, parameter, &value);
}

}  // namespace corvane::adapter::sysctl::net::ipv4::conf
