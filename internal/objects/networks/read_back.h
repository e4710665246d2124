// What the read-backs of the bridge-backed kinds share: the bridge named
// after the network, its MTU key, and the uplink patch of a network hung on
// an external network.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/networks/network.h"

namespace corvane::objects::switches {
class OvS;
}
namespace corvane::objects::interfaces {
class Patch;
}

namespace corvane::objects::networks {

// A decimal number from 0 to 65535, nothing else.
std::optional<uint16_t> ParseMTU(const std::string& text);

// The key of a bridge's external_ids, when present.
std::optional<std::string> BridgeKey(const switches::OvS& sw, const std::string& key);

// The bridge "ovs-%.6s" of `network`, read back and given to it as its
// switch; none when it cannot be read.
std::shared_ptr<switches::OvS> ReadNetworkBridge(const Ctx& ctx, const std::shared_ptr<Network>& network);

// The bridge's Port rows in the order of its row's port list, the row read
// again.
std::vector<adapter::ovs::ovsdb::Port> ListBridgePorts(const Ctx& ctx, const switches::OvS& sw);

// The read-back of a bridge-backed kind's own bridge: its "mtu" key, its
// QoS policies and its Port rows taken into the network, once its "type"
// key shows the network's kind. Throws the get failures ("ovs bridge not
// found", "ovs bridge not found for %s network %s").
std::vector<adapter::ovs::ovsdb::Port> TakeOwnBridge(const Ctx& ctx, Network& network, const switches::OvS& sw);

// A patch end read back with its peer (the "uplink-"/"downlink-" twin of
// its name), put into the bridge's and the network's interface tables;
// none when either end cannot be read.
std::shared_ptr<interfaces::Patch> ReadPatch(const Ctx& ctx, const std::string& name,
                                             const std::shared_ptr<switches::OvS>& sw,
                                             const std::shared_ptr<Network>& network);

}  // namespace corvane::objects::networks
