/*
 * Defines the `network l3` command tree: create, delete and show leaves on the networks client,
 * plus the nat and update groups. CreateRequest turns the parsed flags into an l3 create request;
 * delete and show reuse the shared leaf templates. ShowL3Info prints one fetched network for the
 * show leaf and other callers. It prints a summary, then NAT, bridge and datalink details, then
 * QoS, VM interfaces, DHCP relay and BGP state, flushing lines before and after the datalink block
 * so that block lands in place.
 */
#include "internal/handler/cli/networks/l3/l3.h"

#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/networks/datalink/datalink.h"
#include "internal/handler/cli/networks/l3/nat/nat.h"
#include "internal/handler/cli/networks/l3/update/update.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::l3 {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;
using utils::Line;

::l3::CreateRequest CreateRequest(const Input& in) {
  // A missing --vni reads as the default 0 and is rejected here, before the ID is checked.
  if (in.Uint("vni") == 0) throw errors::New("vni must be non-zero");
  std::string id = utils::IdOrNew(in, "id", "invalid L3 network UUID: {}");
  ::l3::CreateRequest r;
  for (auto& v : utils::SplitCommas(in.Text("vteps"))) r.add_vteps(std::move(v));
  r.set_datalink_uuid(in.Text("datalink-uuid"));
  r.set_internal_address(in.Text("internal-address"));
  r.set_vni(static_cast<uint32_t>(in.Uint("vni")));
  r.set_id(id);
  r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  // Both QoS UUIDs are validated before either is set. Unlike the L2C create, the fields are set
  // even when empty, so an unset policy is sent as an empty string.
  utils::OptionalUUID(in, "ingress_policy", "invalid Ingress QoS UUID: {}");
  utils::OptionalUUID(in, "egress_policy", "invalid Egress QoS UUID: {}");
  r.set_qos_ingress_uuid(in.Text("ingress_policy"));
  r.set_qos_egress_uuid(in.Text("egress_policy"));
  // Both booleans default to false, so each is on only when its flag is given.
  r.set_dhcp_relay(in.Bool("enable-dhcp-relay"));
  r.set_enable_bgp(in.Bool("enable-bgp"));
  return r;
}

// The lines under the OvS bridge; the first row that fits an entry decides.
void BridgeInterfaces(const ::l3::L3Net& n, std::vector<Line>& lines) {
  for (const auto& iface : n.interface()) {
    // The BVI test comes first and does not check bridge membership, so any interface whose name
    // starts with the BVI prefix is shown with its internal details. Other interfaces that are off
    // the bridge are skipped.
    if (iface.name().starts_with(blocks::kBviPrefix)) {
      lines.push_back({"BVI interface: ", iface.name(), true, 2});
      utils::Append(lines, blocks::InternalDetails(iface, false));
    } else if (blocks::OnBridge(iface, n.bridge()) && iface.type() == ::common::VxLAN) {
      utils::Append(lines, blocks::Tunnels(iface, n.datalink(), n.vni()));
    } else if (blocks::OnBridge(iface, n.bridge())) {
      lines.push_back(blocks::InterfaceLine(iface));
    }
  }
}

}  // namespace

void ShowL3Info(std::ostream& out, const ::network::Network& net, bool brief) {
  const auto& n = net.l3();
  std::vector<Line> lines = blocks::Summary(n.summary());
  // The brief form is only the summary and a blank line.
  if (brief) {
    lines.push_back({""});
    utils::PrintLines(out, lines);
    return;
  }
  utils::Append(lines, {{"MTU Size:", std::to_string(n.mtu())},
                        {"VNI: ", std::to_string(n.vni())},
                        {"Internal IP Address: ", n.internal_address()}});
  if (n.has_masquerade()) {
    lines.push_back({fmt::format("Nat Pool: {} - {}", n.masquerade().address_range_start(),
                                 n.masquerade().address_range_end())});
  }
  if (n.floating().pairs_size() > 0) {
    lines.push_back({"Floating Address:"});
    for (const auto& p : n.floating().pairs()) {
      lines.push_back({fmt::format("{} <-> {}", p.external_address(), p.internal_address()), std::nullopt, true, 2});
    }
  }
  if (n.load_balance().pairs_size() > 0) {
    lines.push_back({"Load Balance:"});
    for (const auto& p : n.load_balance().pairs()) {
      lines.push_back({fmt::format("{} <-> [{}]", p.virtual_address(), fmt::join(p.downstream_address(), ", ")),
                       std::nullopt, true, 2});
    }
  }
  lines.push_back(blocks::BridgeLine(n.bridge()));
  if (blocks::IsOvS(n.bridge())) BridgeInterfaces(n, lines);
  // The first batch ends with this heading and is flushed before ShowDatalinkInfo writes to the
  // stream, so the heading sits above the datalink block.
  lines.push_back({"Datalink:"});
  utils::PrintLines(out, lines);
  datalink::ShowDatalinkInfo(out, n.datalink(), false, true);
  lines = blocks::QoSPolicy(n.qos_ingress_uuid(), n.qos_egress_uuid());
  utils::Append(lines, blocks::VmInterfaces(n.vm_interface()));
  // When relay is active, the line names the BVI that BviName derives from the network UUID.
  lines.push_back({n.dhcp_relay() ? "DHCP Relay: active on " + blocks::BviName(n.summary().network_uuid())
                                  : std::string("DHCP Relay: inactive")});
  lines.push_back({n.enable_bgp() ? "BGP Advertisement: enabled" : "BGP Advertisement: disabled"});
  for (const auto& prefix : n.bgp_prefix()) {
    // Prefixes are listed whether or not BGP is on. enable_bgp goes in the third field, where the
    // other indented rows pass true.
    lines.push_back({fmt::format("Prefix: {}; Nexthop: Local", prefix), std::nullopt, n.enable_bgp(), 2});
  }
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  auto create = utils::Declared(utils::Leaf<::l3::CreateRequest, ::l3::CreateResponse>{
      .use = "create",
      .short_help = "Create L3 network",
      .example = "  corvctl network l3 create \\\n"
                 "    --datalink-uuid 8e59b0bb-f9b7-43c5-8dba-9ab511898b78 \\\n"
                 "    --internal-address 192.168.0.1/24 \\\n"
                 "    --vni 10001 --enable-dhcp-relay --enable-bgp",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "L3 network ID (optional)"},
              {"vni", "", FlagKind::kUint32, "0", "VNI for VXLAN (required)", true},
              {"vteps", "", FlagKind::kString, "", "Remote VTEP addresses for Datalink (comma-separated)"},
              {"internal-address", "", FlagKind::kString, "", "Internal network address (required)", true},
              {"datalink-uuid", "", FlagKind::kString, "", "UUID of existing Datalink", true},
              {"ingress_policy", "i", FlagKind::kString, "", "Ingress QoS policy UUID"},
              {"egress_policy", "o", FlagKind::kString, "", "Egress QoS policy UUID"},
              {"enable-dhcp-relay", "", FlagKind::kBool, "false", "Enable DHCP relay"},
              {"enable-bgp", "", FlagKind::kBool, "false", "Enable BGP"},
              {"mtu", "", FlagKind::kUint16, "1446", "MTU of network"},
          },
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::L3Create),
      .failure = utils::Fails("failed to create L3 network: {}"),
      .connection = Connection::kOwn,
      .print = utils::SaysCreated<::l3::CreateRequest, ::l3::CreateResponse>("Created L3 network with UUID: "),
  });
  auto del = utils::Declared(utils::DeleteLeaf<::l3::DeleteRequest, ::l3::DeleteResponse>(
      "Delete L3 network", "  corvctl network l3 delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::L3Delete), "failed to delete network: {}", "Network deleted",
      Connection::kOwn));
  auto show = utils::Declared(utils::ShowLeaf<::l3::GetRequest, ::network::GetResponse>(
      "Show L3 network", "  corvctl network l3 show\n  corvctl network l3 show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::L3Get), "failed to get networks: {}", "No networks found",
      ShowL3Info, Connection::kOwn));
  // Unlike L2C, this group also carries the nat subtree.
  return utils::Group("l3", "Manage L3 virtual networks", {create, del, show, nat::NewCommand(), update::NewCommand()});
}

}  // namespace corvane::handler::cli::networks::l3
