/*
 * Checks and writes disable_ipv6. validate takes only this package's value kind holding 0 or 1,
 * and set writes its decimal text through WriteSetting under net/ipv6/conf. The accessors return
 * one static parameter rooted at kProcSys and the value 1.
 */
#include "internal/adapter/sysctl/net/ipv6/conf/conf.h"

namespace corvane::adapter::sysctl::net::ipv6::conf {

const disableIPv6ParameterValue& disableIPv6Parameter::validate(const ParameterValue* value) const {
  // A null pointer or another package's value gives nullptr here, so both are refused with the
  // same message.
  auto* v = dynamic_cast<const disableIPv6ParameterValue*>(value);
  if (v == nullptr || v->Value() > 1) throw errors::New("invalid value for enable|disable ipv6");
  return *v;
}

void disableIPv6Parameter::set(std::string_view interface_name, const ParameterValue* value) const {
  const auto& v = validate(value);
  WriteSetting(root_, "net/ipv6/conf", interface_name, String(), v.Bytes());
}

const Parameter& DisableIPv6() {
  static const disableIPv6Parameter p;
  return p;
}

const ParameterValue& DisableIPv6On() {
  static const disableIPv6ParameterValue v(1);
  return v;
}

void Set(std::string_view interface_name, const Parameter& parameter, const ParameterValue* value) {
  parameter.set(interface_name, value);
}

}  // namespace corvane::adapter::sysctl::net::ipv6::conf
