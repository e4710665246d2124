#include <net/if.h>

#include "internal/adapter/sysctl/net/ipv6/conf/conf.h"
#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/objects.h"

namespace corvane::objects::interfaces {

InterfaceAttrs newInterfaceAttrs() {
  InterfaceAttrs a;
  a.ID = uuid::UUID::New();
  a.Address = IPv4ZeroNet();
  return a;
}

void Entry::DisableIPv6() {
  netlink::CheckName(attrs_.Name);
  namespace conf = adapter::sysctl::net::ipv6::conf;
  conf::Set(attrs_.Name, conf::DisableIPv6(), conf::DisableIPv6On());
}

InterfaceAdminState Entry::AdminState() const {
  InterfaceAdminState s{attrs_.AdminLinkState, ""};
  if (attrs_.AdminLinkState == kAdminDown) s.Name = "AdminDown";
  if (attrs_.AdminLinkState == kAdminUp) s.Name = "AdminUp";
  return s;
}

void Entry::SetAdminState(std::string_view state) {
  attrs_.AdminLinkState = (state == "AdminUp" || state == "up") ? kAdminUp : kAdminDown;
}

void Entry::SetOperState(std::string_view state) {
  static constexpr std::string_view kWords[] = {"", "not-present", "down", "lower-layer-down", "testing", "dormant", "up"};
  attrs_.LinkOperState = 0;
  for (uint8_t i = 1; i < std::size(kWords); ++i) {
    if (state == kWords[i]) attrs_.LinkOperState = i;
  }
}

unsigned Entry::Flags() const { return attrs_.AdminLinkState != kAdminDown ? IFF_UP : 0; }

log::Logger Entry::logger() const {
  return log::Default().With({{"interface_type", Type()}, {"interface_name", attrs_.Name}});
}

}  // namespace corvane::objects::interfaces
