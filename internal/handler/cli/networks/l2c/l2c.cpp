/*
 * Defines the `network l2c` command tree: create, delete and show leaves plus the update group,
 * all calling the networks client. Create turns the parsed flags into an l2c create request
 * through CreateRequest; delete and show come from the shared leaf templates. ShowL2CInfo renders
 * one fetched network, both for the show leaf and for callers outside this file. It prints its
 * lines in two batches around the datalink details.
 */
#include "internal/handler/cli/networks/l2c/l2c.h"

#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/networks/datalink/datalink.h"
#include "internal/handler/cli/networks/l2c/update/update.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::l2c {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

::l2c::CreateRequest CreateRequest(const Input& in) {
  // The vni flag defaults to 0, so this rejects a missing --vni as well as an explicit zero. It
  // runs before the ID check, so this error wins when both values are bad.
  if (in.Uint("vni") == 0) throw errors::New("vni must be non-zero");
  std::string id = utils::IdOrNew(in, "id", "invalid L2C network UUID: {}");
  ::l2c::CreateRequest r;
  r.set_datalink_uuid(in.Text("datalink-uuid"));
  r.set_vni(static_cast<uint32_t>(in.Uint("vni")));
  for (auto& v : utils::SplitCommas(in.Text("vteps"))) r.add_vteps(std::move(v));
  r.set_id(id);
  r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  // Each QoS UUID is checked first and then set only when given, so an unset policy leaves its
  // request field unset rather than empty.
  utils::OptionalUUID(in, "ingress_policy", "invalid Ingress QoS UUID: {}");
  if (!in.Text("ingress_policy").empty()) r.set_qos_ingress_uuid(in.Text("ingress_policy"));
  utils::OptionalUUID(in, "egress_policy", "invalid Egress QoS UUID: {}");
  if (!in.Text("egress_policy").empty()) r.set_qos_egress_uuid(in.Text("egress_policy"));
  return r;
}

}  // namespace

void ShowL2CInfo(std::ostream& out, const ::network::Network& net, bool brief) {
  const auto& n = net.l2c();
  std::vector<utils::Line> lines = blocks::Summary(n.summary());
  if (!brief) {
    utils::Append(lines, {{"MTU Size:", std::to_string(n.mtu())},
                          {"VNI: ", std::to_string(n.vni())},
                          blocks::BridgeLine(n.bridge())});
    // Interface rows appear only for an OvS bridge and only for interfaces on that bridge. A VxLAN
    // interface expands into tunnel lines built from the datalink and VNI instead of a single
    // interface line.
    if (blocks::IsOvS(n.bridge())) {
      for (const auto& iface : n.interface()) {
        if (!blocks::OnBridge(iface, n.bridge())) continue;
        if (iface.type() != ::common::VxLAN) {
          lines.push_back(blocks::InterfaceLine(iface));
          continue;
        }
        utils::Append(lines, blocks::Tunnels(iface, n.datalink(), n.vni()));
      }
    }
    // This heading goes out in the first batch so it sits directly above the datalink block, which
    // ShowDatalinkInfo writes straight to the stream.
    lines.push_back({"Datalink:"});
  }
  utils::PrintLines(out, lines);
  // The brief form stops after the summary and ends with a bare newline as separator.
  if (brief) {
    out << "\n";
    return;
  }
  datalink::ShowDatalinkInfo(out, n.datalink(), false, true);
  // The vector is reused for the second batch: QoS policies, VM interfaces and a closing blank
  // line.
  lines = blocks::QoSPolicy(n.qos_ingress_uuid(), n.qos_egress_uuid());
  utils::Append(lines, blocks::VmInterfaces(n.vm_interface()));
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  // The mtu flag defaults to 1446 and vni to 0, and CreateRequest rejects a vni of 0.
  auto create = utils::Declared(utils::Leaf<::l2c::CreateRequest, ::l2c::CreateResponse>{
      .use = "create",
      .short_help = "Create L2C network",
      .example = "  corvctl network l2c create --datalink-uuid 9c4fe0e5-66ba-40d3-bda2-01233d157a56 --vteps "
                 "172.16.3.3,172.16.3.4 --vni 10001",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "L2C network ID (optional)"},
              {"vni", "", FlagKind::kUint32, "0", "VNI for VXLAN (required)", true},
              {"datalink-uuid", "", FlagKind::kString, "", "UUID of existing Datalink", true},
              {"vteps", "", FlagKind::kString, "", "Node addresses for Datalink (comma-separated)"},
              {"ingress_policy", "i", FlagKind::kString, "", "Ingress QoS policy UUID"},
              {"egress_policy", "o", FlagKind::kString, "", "Egress QoS policy UUID"},
              {"mtu", "", FlagKind::kUint16, "1446", "MTU of network"},
          },
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::L2CCreate),
      .failure = utils::Fails("failed to create network: {}"),
      .connection = Connection::kOwn,
      .print = utils::SaysCreated<::l2c::CreateRequest, ::l2c::CreateResponse>("Created L2C network with UUID: "),
  });
  auto del = utils::Declared(utils::DeleteLeaf<::l2c::DeleteRequest, ::l2c::DeleteResponse>(
      "Delete L2C network", "  corvctl network l2c delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::L2CDelete), "failed to delete network: {}",
      "Network deleted", Connection::kOwn));
  auto show = utils::Declared(utils::ShowLeaf<::l2c::GetRequest, ::network::GetResponse>(
      "Show L2C network",
      "  corvctl network l2c show\n  corvctl network l2c show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::L2CGet), "failed to get networks: {}",
      "No networks found", ShowL2CInfo, Connection::kOwn));
  return utils::Group("l2c", "Manage L2C virtual networks", {create, del, show, update::NewCommand()});
}

}  // namespace corvane::handler::cli::networks::l2c
