#include "internal/objects/networks/read_back.h"

#include <charconv>

#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/switches/switches.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;

std::optional<uint16_t> ParseMTU(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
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
  auto peer = itf::New<itf::Patch>(ctx, {itf::WithName(itf::PatchSwapName(name))});
  auto patch = itf::Get<itf::Patch>(
      ctx, {itf::WithName(name), itf::WithSwitch(sw), itf::WithNetwork(network), itf::WithPeer(peer)});
  if (!patch || !patch->Peer()) return nullptr;
  return patch;
}

}  // namespace corvane::objects::networks
