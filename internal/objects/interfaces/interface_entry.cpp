/*
 * Implements Entry's shared helpers. They build fresh attributes, disable IPv6 through sysctl, and
 * convert admin and operational states to and from words. They also give the logger and add or
 * remove the kind's own port under the handle's guard. The collision check refuses a may-exist
 * create that would take another ID's port.
 */
#include <net/if.h>

#include "internal/adapter/sysctl/net/ipv6/conf/conf.h"
#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/interface_utils.h"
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
  // Only "AdminUp" or "up" give kAdminUp; any other word, including empty, gives kAdminDown.
  attrs_.AdminLinkState = (state == "AdminUp" || state == "up") ? kAdminUp : kAdminDown;
}

void Entry::SetOperState(std::string_view state) {
  // The index is the stored state: "down" gives 2 and "up" gives 6. An unknown word stays 0, since
  // the loop starts at 1.
  static constexpr std::string_view kWords[] = {"", "not-present", "down", "lower-layer-down", "testing", "dormant", "up"};
  attrs_.LinkOperState = 0;
  for (uint8_t i = 1; i < std::size(kWords); ++i) {
    if (state == kWords[i]) attrs_.LinkOperState = i;
  }
}

// Only the admin state sets IFF_UP; the operational state plays no part.
unsigned Entry::Flags() const { return attrs_.AdminLinkState != kAdminDown ? IFF_UP : 0; }

log::Logger Entry::logger() const {
  return log::Default().With({{"interface_type", Type()}, {"interface_name", attrs_.Name}});
}

}  // namespace corvane::objects::interfaces

namespace corvane::objects::interfaces {

void Entry::addOwnPort(const Ctx& ctx, bool may_exist, std::string_view message,
                       const std::function<PortRows()>& rows) {
  guard(ctx, [&] {
    logger().Info(message);
    // Without a bridge the message is still logged but no rows are built and nothing is written.
    if (auto* br = bridge()) {
      auto r = rows();
      // A failing AddPort is raised as a create error, so the guard runs the kind's rollback.
      Step(Op::kCreate, [&] { br->AddPort(ctx, self(), AddPortOption{may_exist}, r.port, r.ifaces); });
    }
  });
}

void Entry::delOwnPort(const Ctx& ctx, bool force, std::string_view message, const std::function<PortRows()>& rows) {
  guard(ctx, [&] {
    logger().Info(message);
    auto* br = bridge();
    if (br == nullptr) return;
    auto r = rows();
    try {
      br->DelPort(ctx, self(), r.port, r.ifaces);
    } catch (const errors::Error& e) {
      // With force a refused removal is ignored; without it, it becomes the delete error.
      if (!force) Fail(Op::kDelete, e);
    }
  });
}

void Entry::refuseNameOfAnother(std::string_view type, const uuid::UUID& found) const {
  // A collision needs both: the name is the one derived from this ID for the type, and the found
  // port has another ID. A custom name never collides here. The error is thrown plain, not raised,
  // so HandleError lets it pass without rollback.
  if (attrs_.Name == nameForType(type, attrs_.ID) && found != attrs_.ID) {
    throw errors::Errorf("create inteface: {}: port {} belongs to {}", ErrNameCollision(), attrs_.Name,
                         found.String());
  }
}

}  // namespace corvane::objects::interfaces
