// The blackhole network: a bridge whose pipeline drops everything; virtual
// machine interfaces parked on it reach nothing. All its work on the system
// is its bridge object's.
#include <charconv>

#include "internal/objects/networks/network.h"
#include "internal/objects/networks/network_message.h"
#include "internal/objects/switches/switches.h"
#include "networks/blackhole.pb.h"

namespace corvane::objects::networks {

namespace {

// A decimal number from 0 to 65535, nothing else.
std::optional<uint16_t> parseMTU(const std::string& text) {
  // Rejecting more than five characters keeps uint32 from overflowing. "65536" then fails the
  // range check.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  // The whole text must be consumed, so "1500x" is rejected. A leading sign or space also fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

}  // namespace

void Blackhole::Create(const Ctx& ctx, bool recovery) {
  handled(ctx, [&] {
    logger().Info("Creating network");
    // A missing switch and a switch failure both surface as create errors.
    if (!attrs_.Switch) failCreate(errors::New("network has no bridge"));
    try {
      attrs_.Switch->Create(ctx, recovery);
    } catch (const errors::Error& e) {
      failCreate(e);
    }
  });
}

void Blackhole::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting network");
    // The name is generated first so the error messages below carry it.
    GenName();
    auto self = std::static_pointer_cast<Network>(shared_from_this());
    auto sw = switches::Get<switches::OvS>(ctx, {switches::WithName(BridgeName(attrs_.ID)), switches::WithNetwork(self)});
    if (!sw) failGet(errors::Errorf("ovs bridge not found for network {}", attrs_.Name));
    const auto ids = sw->GetExternalIDs();
    auto mtu = ids.find("mtu");
    std::optional<uint16_t> value;
    // A missing or unparsable mtu key is reported as a missing bridge.
    if (mtu != ids.end()) value = parseMTU(mtu->second);
    if (!value) failGet(errors::New("ovs bridge not found"));
    ApplyMTU(*value);
    auto type = ids.find("type");
    // The bridge's type key must equal this network's type, so a bridge of another kind is not
    // adopted.
    if (type == ids.end() || type->second != Type()) {
      failGet(errors::Errorf("ovs bridge not found for {} network {}", Type(), attrs_.Name));
    }
    // The VM list is optional; a failed or absent lister adds nothing.
    if (auto vms = ListVMInterfaces(ctx, attrs_.ID)) AddVMInterface(*vms);
  });
}

void Blackhole::Delete(const Ctx& ctx, bool force) {
  handled(ctx, [&] {
    logger().Info("Deleting network");
    // Under force, a missing switch or a switch failure is ignored.
    if (!attrs_.Switch) {
      if (!force) failDelete(errors::New("network has no bridge"));
      return;
    }
    try {
      attrs_.Switch->Delete(ctx, force);
    } catch (const errors::Error& e) {
      if (!force) failDelete(e);
    }
  });
}

// The bridge part is added only when a switch is held.
ProtoMessage Blackhole::Proto(const Ctx& ctx) const {
  auto m = std::make_shared<::blackhole::BlackholeNet>();
  SetSummary(*m, attrs_, ::common::Blackhole);
  if (attrs_.Switch) SetBridgeMessage(*m, *attrs_.Switch);
  AddVMInterfaceMessages(ctx, *m, attrs_);
  return m;
}

}  // namespace corvane::objects::networks
