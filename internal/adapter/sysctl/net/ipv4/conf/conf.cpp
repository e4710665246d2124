/*
 * Checks and writes arp_announce. validate takes only this package's value kind holding 0 to 2,
 * and set writes its decimal text through WriteSetting under net/ipv4/conf. The accessors return
 * one static parameter rooted at kProcSys and the strict value 2.
 */
#include "internal/adapter/sysctl/net/ipv4/conf/conf.h"

namespace corvane::adapter::sysctl::net::ipv4::conf {

const arpAnnounceParameterValue& arpAnnounceParameter::validate(const ParameterValue* value) const {
  // A null pointer or another package's value gives nullptr here, so both are refused with the
  // same message.
  auto* v = dynamic_cast<const arpAnnounceParameterValue*>(value);
  if (v == nullptr || v->Value() > 2) throw errors::New("invalid arp announce value");
  return *v;
}

void arpAnnounceParameter::set(std::string_view interface_name, const ParameterValue* value) const {
  const auto& v = validate(value);
  WriteSetting(root_, "net/ipv4/conf", interface_name, String(), v.Bytes());
}

const Parameter& ArpAnnounce() {
  static const arpAnnounceParameter p;
  return p;
}

const ParameterValue& ArpAnnounceStrict() {
  static const arpAnnounceParameterValue v(2);
  return v;
}

void Set(std::string_view interface_name, const Parameter& parameter, const ParameterValue* value) {
  parameter.set(interface_name, value);
}

}  // namespace corvane::adapter::sysctl::net::ipv4::conf
