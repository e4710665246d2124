/*
 * Reads a bridge-backed network's bridge back from the switch database. ReadNetworkBridge looks
 * the bridge up by the network's bridge name. TakeOwnBridge then copies the bridge's "mtu"
 * external ID and its QoS into the network, checks its "type" key and returns the Port rows that
 * ListBridgePorts fetches through a bridge row carrying only the name. ReadPatch reads one patch
 * end together with its renamed peer. TakeOwnBridge reports failures through failGet, while
 * ReadPatch returns null.
 */
#include "internal/objects/networks/read_back.h"

#include <charconv>

#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/switches/switches.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

std::optional<uint16_t> ParseMTU(const std::string& text) {
  // More than five characters is refused, so "01500" gives 1500 but "001500" fails.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes no sign or space for an unsigned value, and the whole text must be consumed,
  // so "+5", " 5" and "15x" fail; "65536" passes the length check but not the bound.
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::optional<std::string> BridgeKey(const switches::OvS& sw, const std::string& key) {
  const auto ids = sw.GetExternalIDs();
  auto it = ids.find(key);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<switches::OvS> ReadNetworkBridge(const Ctx& ctx, const std::shared_ptr<Network>& network) {
  return switches::Get<switches::OvS>(
      ctx, {switches::WithName(BridgeName(network->NetworkID())), switches::WithNetwork(network)});
}

std::vector<ovs::ovsdb::Port> ListBridgePorts(const Ctx& ctx, const switches::OvS& sw) {
  ovs::Bridge row;
  row.SetName(sw.GetName());
  return ovs::ListPorts(ctx, row);
}

std::shared_ptr<interfaces::Patch> ReadPatch(const Ctx& ctx, const std::string& name,
                                             const std::shared_ptr<switches::OvS>& sw,
                                             const std::shared_ptr<Network>& network) {
  namespace itf = interfaces;
  // The peer is built first under the swapped name, so that Get can bind it to the patch it reads.
  auto peer = itf::New<itf::Patch>(ctx, {itf::WithName(itf::PatchSwapName(name))});
  auto patch = itf::Get<itf::Patch>(
      ctx, {itf::WithName(name), itf::WithSwitch(sw), itf::WithNetwork(network), itf::WithPeer(peer)});
  // A patch found without its peer counts as unreadable.
  if (!patch || !patch->Peer()) return nullptr;
  return patch;
}

std::vector<adapter::ovs::ovsdb::Port> TakeOwnBridge(const Ctx& ctx, Network& network, const switches::OvS& sw) {
  std::optional<uint16_t> mtu;
  if (auto text = BridgeKey(sw, "mtu")) mtu = ParseMTU(*text);
  // A missing or unparsable "mtu" key gives the plain "ovs bridge not found".
  if (!mtu) failGet(errors::New("ovs bridge not found"));
  WithMTU(*mtu)(network);
  WithQoSIngress(sw.QoSIngress())(network);
  WithQoSEgress(sw.QoSEgress())(network);
  const auto not_ours = [&] {
    return errors::Errorf("ovs bridge not found for {} network {}", network.Type(), network.Attrs().Name);
  };
  // An absent optional never equals a string, so a bridge with no "type" key fails here too.
  if (BridgeKey(sw, "type") != network.Type()) failGet(not_ours());
  try {
    return ListBridgePorts(ctx, sw);
  } catch (const errors::Error&) {
    failGet(not_ours());
  }
}

}  // namespace corvane::objects::networks
