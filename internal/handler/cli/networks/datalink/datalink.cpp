/*
 * Builds the `network datalink` command group from four leaves: create, update, delete and show.
 * Create and update each have a request builder that turns the parsed flags into a protobuf
 * request and throws errors::Error on bad input, so the networks client is never called with it.
 * Each leaf pairs its builder with a client method, a failure text and a printer. ShowDatalinkInfo
 * collects utils::Line rows into one vector and prints them with a single PrintLines call, so rows
 * appear in the order they are pushed. The show leaf prints through ShowDatalinkInfo, and the
 * header exports it.
 */
#include "internal/handler/cli/networks/datalink/datalink.h"

#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::datalink {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

// Each item must be an address; the first that is not is named.
void CheckPeers(const std::vector<std::string>& peers) {
  // Stops at the first bad entry, so only that one is named even when several are bad. An empty
  // list passes.
  for (const auto& p : peers) {
    if (!utils::IsIP(p)) throw errors::New("invalid peer ip " + p);
  }
}

::datalinkNetwork::CreateRequest CreateRequest(const Input& in) {
  ::datalinkNetwork::CreateRequest r;
  // Checks are mixed in with setting fields, and any throw discards r. So the order only decides
  // which error the user sees first: a bad --peer with an empty --master-ip reports the peer.
  r.set_external_uuid(in.Text("external"));
  r.set_address(in.Text("address"));
  r.set_master_ip(in.Text("master-ip"));
  // Sent as given, with no range check here; when the flag is not typed its table default of 100
  // is used.
  r.set_uplink_priority(static_cast<uint32_t>(in.Uint("uplink-priority")));
  CheckPeers(in.List("peer"));
  for (const auto& p : in.List("peer")) r.add_peers(p);
  if (in.Text("master-ip").empty()) throw errors::New("master-ip is required");
  // A VRF of 0, the flag's default, leaves vrf_id unset rather than setting it.
  if (in.Uint("vrf") != 0) r.set_vrf_id(static_cast<uint32_t>(in.Uint("vrf")));
  if (in.Text("address").empty()) throw errors::New("address is required");
  r.set_id(utils::IdOrNew(in, "id", "invalid network UUID: {}"));
  r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  // The external UUID was copied into the request above without a check; this later check throws
  // if it does not parse, so a bad value never leaves the builder.
  utils::RequireUUID(in.Text("external"), "invalid external network UUID: {}");
  uint64_t vlan = in.Uint("vlan");
  // Both 0 and anything above 4095 are refused, so only 1–4095 pass. For example, --vlan 4096
  // fails with "invalid vlan 4096".
  if (vlan == 0 || vlan > 4095) throw errors::New(fmt::format("invalid vlan {}", vlan));
  r.set_vlan(static_cast<uint32_t>(vlan));
  // The parser's own error text is dropped, and the message names the address exactly as typed.
  try {
    utils::ParseCIDRAddress(r.address());
  } catch (const errors::Error&) {
    throw errors::New("invalid address " + r.address());
  }
  // This runs after the empty check above, so an empty --master-ip reports "required" rather than
  // "invalid master ip".
  if (!utils::IsIP(r.master_ip())) throw errors::New("invalid master ip " + r.master_ip());
  return r;
}

::datalinkNetwork::UpdateRequest UpdateRequest(const Input& in) {
  ::datalinkNetwork::UpdateRequest r;
  r.set_network_uuid(utils::CanonicalID(in));
  // Fields are set only when their flag was typed, so untouched values stay out of the request. A
  // typed 0 is refused rather than read as "unset".
  if (in.Changed("mtu")) {
    if (in.Uint("mtu") == 0) throw errors::New("invalid MTU: 0");
    r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  }
  if (in.Changed("uplink-priority")) {
    uint64_t p = in.Uint("uplink-priority");
    // Priority must be 1–255. For example, --uplink-priority 300 fails with "invalid uplink
    // priority: 300", and 0 fails as well.
    if (p == 0 || p > 255) throw errors::New(fmt::format("invalid uplink priority: {}", p));
    r.set_uplink_priority(static_cast<uint32_t>(p));
  }
  bool replace = in.Bool("replace-peers");
  if (in.Changed("peer")) CheckPeers(in.List("peer"));
  // At least one change is needed. --replace-peers given as true counts on its own and sends
  // update_peers with replace set and no peers; --replace-peers=false alone does not count.
  if (!in.Changed("mtu") && !in.Changed("uplink-priority") && !in.Changed("peer") && !replace) {
    throw errors::New("no update parameters provided");
  }
  const std::vector<std::string> none;
  // The peer list is read only when --peer was typed; otherwise the local empty vector is used.
  const auto& peers = in.Changed("peer") ? in.List("peer") : none;
  // update_peers is created only when there are peers or replace is true. When neither holds, the
  // request has no update_peers at all.
  if (!peers.empty() || replace) {
    auto* up = r.mutable_update_peers();
    up->set_replace(replace);
    for (const auto& p : peers) up->add_peers(p);
  }
  return r;
}

}  // namespace

void ShowDatalinkInfo(std::ostream& out, const ::datalinkNetwork::DatalinkNet& n, bool brief, bool nested) {
  // p is the indent for the summary and the first detail rows; nested mode shifts them two blanks.
  // Rows added later carry their own fixed indents.
  const int p = nested ? 2 : 0;
  std::vector<utils::Line> lines = blocks::Summary(n.summary(), p);
  if (!brief) {
    utils::Append(lines, {{"External network UUID: ", n.external_uuid(), true, p},
                          {"MTU Size:", std::to_string(n.mtu()), true, p},
                          {"VRF ID:", std::to_string(n.vrf_id()), true, p}});
  }
  // Router, bridge, interface, switchport, QoS and VRRP rows appear only in full mode when not
  // nested.
  if (!brief && !nested) {
    lines.push_back({"Router UUID:", WrapEmptyString(n.router_uuid())});
    lines.push_back(blocks::BridgeLine(n.bridge()));
    // Interfaces are listed only for an OvS bridge, and only those that OnBridge places on this
    // network's bridge.
    if (blocks::IsOvS(n.bridge())) {
      for (const auto& iface : n.interface()) {
        if (!blocks::OnBridge(iface, n.bridge())) continue;
        // The port named after its bridge is the network's own interface.
        if (iface.name() == iface.bridge().name()) {
          lines.push_back({"SVI interface: ", iface.name(), true, 2});
        } else {
          lines.push_back(blocks::InterfaceLine(iface));
        }
        // An INTERNAL port's extra detail rows follow directly after its own row.
        if (iface.type() == ::common::INTERNAL) utils::Append(lines, blocks::InternalDetails(iface));
      }
    }
    utils::Append(lines, blocks::Switchport(n.vlan()));
    // The "VRRP configuration:" row has no value and heads the four rows below it, which sit at
    // indent 4. State is turned into text with the generated enum Name function.
    utils::Append(lines,
                  {{"QoS Egress Policy:", WrapEmptyString(n.qos_egress_uuid())},
                   {"VRRP configuration:"},
                   {"Master address: ", n.master_address(), true, 4},
                   {"Peers: ", utils::ListText(n.peers()), true, 4},
                   {"State: ",
                    utils::EnumText(n.vrrp_state(),
                                    [](auto s) -> const std::string& {
                                      return ::datalinkNetwork::DatalinkNet_VrrpState_Name(s);
                                    }),
                    true, 4},
                   {"Priority: ", std::to_string(n.uplink_priority()), true, 4}});
  }
  // The closing blank row separates top-level networks. Nested output omits it so the enclosing
  // block keeps control of its spacing.
  if (!nested) lines.push_back({""});
  utils::PrintLines(out, lines);
}

// Create, show and delete each pass a connection mode (kOwn, kOwn, kShared); update passes none.
command::CommandPtr NewCommand() {
  auto create = utils::Declared(utils::Leaf<::datalinkNetwork::CreateRequest, ::datalinkNetwork::CreateResponse>{
      .use = "create",
      .short_help = "Create Datalink network",
      .example = "  corvctl network datalink create -e 9c4fe0e5-66ba-40d3-bda2-01233d157a56 -v 100 --vrf 1000 --address "
                 "192.168.0.2/24 --master-ip 192.168.0.1 --uplink-priority 100 --peer 192.168.0.3 --peer 192.168.0.4",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "Datalink network ID (optional)"},
              {"external", "e", FlagKind::kString, "", "External network UUID (required)", true},
              {"vlan", "v", FlagKind::kUint16, "0", "VLAN ID (required).", true},
              {"mtu", "", FlagKind::kUint16, "1500", "MTU of network"},
              {"vrf", "", FlagKind::kUint32, "0", "VRF ID"},
              {"address", "a", FlagKind::kString, "", "Address for Datalink (required, CIDR format)", true},
              {"master-ip", "m", FlagKind::kString, "", "IP address of master Datalink (required)", true},
              {"uplink-priority", "p", FlagKind::kUint32, "100", "Uplink priority for Datalink (default: 100)"},
              {"peer", "", FlagKind::kStrings, "", "VRRP unicast peer IP (repeatable)"},
          },
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::DatalinkCreate),
      .failure = utils::Fails("failed to create network: {}"),
      .connection = Connection::kOwn,
      .print = utils::SaysCreated<::datalinkNetwork::CreateRequest, ::datalinkNetwork::CreateResponse>(
          "Created Datalink network with UUID: "),
  });
  auto update = utils::Object(utils::Leaf<::datalinkNetwork::UpdateRequest, ::datalinkNetwork::UpdateResponse>{
      .use = "update",
      .short_help = "Update an existing Datalink network",
      .example = "  corvctl network datalink update --id <uuid> --uplink-priority 150 --peer 172.16.3.100 --peer "
                 "172.16.3.200\n  corvctl network datalink update --id <uuid> --mtu 1400",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "Datalink network ID (required)", true},
              {"mtu", "", FlagKind::kUint32, "0", "MTU of datalink network"},
              {"uplink-priority", "", FlagKind::kUint32, "0", "VRRP uplink priority (1-255)"},
              {"replace-peers", "", FlagKind::kBool, "false", "replace VRRP unicast peers"},
              {"peer", "", FlagKind::kStrings, "", "VRRP unicast peer IP (repeatable)"},
          },
      .request = UpdateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::DatalinkUpdate),
      .failure = utils::Fails("failed to update datalink network: {}"),
      .print = [](std::ostream& out, const Input&, const ::datalinkNetwork::UpdateRequest& r, const auto&) {
        // Prints the UUID from the request, that is the canonical form that was sent, not anything
        // taken from the response.
        out << "Successfully updated datalink network " << r.network_uuid() << "\n";
      },
  });
  auto del = utils::Declared(utils::DeleteLeaf<::datalinkNetwork::DeleteRequest, ::datalinkNetwork::DeleteResponse>(
      "Delete Datalink network", "  corvctl network datalink delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::DatalinkDelete), "failed to delete network: {}",
      "Network deleted", Connection::kShared));
  auto show = utils::Declared(utils::ShowLeaf<::datalinkNetwork::GetRequest, ::network::GetResponse>(
      "Show Datalink network",
      "  corvctl network datalink show\n  corvctl network datalink show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::DatalinkGet), "failed to get networks: {}",
      "No networks found",
      [](std::ostream& out, const ::network::Network& n, bool brief) { ShowDatalinkInfo(out, n.datalink(), brief, false); },
      Connection::kOwn));
  // Subcommands are registered in the order create, delete, show, update.
  return utils::Group("datalink", "Manage Datalink networks", {create, del, show, update});
}

}  // namespace corvane::handler::cli::networks::datalink
