/*
 * Builds the `network l2` group: create, delete and show, plus the update subgroup built in
 * l2/update. Create turns the VLAN list text into numbers and checks the optional QoS UUIDs.
 * ShowL2Info prints a summary, followed in full mode by the bridge, interface, switchport, QoS and
 * VM interface rows.
 */
#include "internal/handler/cli/networks/l2/l2.h"

#include "internal/common/utils/cli_values.h"
#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/networks/l2/update/update.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::l2 {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

::l2::CreateRequest CreateRequest(const Input& in) {
  ::l2::CreateRequest r;
  // The ID is settled first, so an invalid --id fails before any other check.
  std::string id = utils::IdOrNew(in, "id", "invalid L2 network UUID: {}");
  // The external UUID is sent as typed; nothing in this builder checks it.
  r.set_external_uuid(in.Text("external"));
  r.set_id(id);
  r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  // --vlan is a text flag that ParseStringToUint32 turns into numbers. Each number is appended in
  // the order returned, with no range check in this builder.
  for (uint32_t v : common::utils::ParseStringToUint32(in.Text("vlan"))) r.add_vlans(v);
  // The return values are not used. Once both UUIDs are checked, the fields below take the flag
  // text exactly as typed.
  utils::OptionalUUID(in, "ingress_policy", "invalid Ingress QoS UUID: {}");
  utils::OptionalUUID(in, "egress_policy", "invalid Egress QoS UUID: {}");
  r.set_qos_ingress_uuid(in.Text("ingress_policy"));
  r.set_qos_egress_uuid(in.Text("egress_policy"));
  return r;
}

}  // namespace

void ShowL2Info(std::ostream& out, const ::network::Network& net, bool brief) {
  const auto& n = net.l2();
  std::vector<utils::Line> lines = blocks::Summary(n.summary());
  if (!brief) {
    utils::Append(lines, {{"External network UUID: ", n.external_uuid()},
                          {"MTU Size:", std::to_string(n.mtu())},
                          blocks::BridgeLine(n.bridge())});
    // The Nothing callback adds no extra rows under each interface.
    blocks::InterfacesOnBridge(n, lines, blocks::Nothing);
    utils::Append(lines, blocks::Switchport(n.vlan()));
    utils::Append(lines, blocks::QoSPolicy(n.qos_ingress_uuid(), n.qos_egress_uuid()));
    utils::Append(lines, blocks::VmInterfaces(n.vm_interface()));
  }
  // The blank row is added in brief mode as well as full mode.
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  auto create = utils::Declared(utils::Leaf<::l2::CreateRequest, ::l2::CreateResponse>{
      .use = "create",
      .short_help = "Create L2 network",
      .example = "  corvctl network l2 create -e 9c4fe0e5-66ba-40d3-bda2-01233d157a56 -v 100",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "L2 network ID (optional)"},
              {"external", "e", FlagKind::kString, "", "External network UUID (required)", true},
              {"vlan", "v", FlagKind::kString, "", "VLAN ID list (required). VID 0 means untagged traffic.", true},
              {"ingress_policy", "i", FlagKind::kString, "", "Ingress QoS policy UUID"},
              {"egress_policy", "o", FlagKind::kString, "", "Egress QoS policy UUID"},
              {"mtu", "", FlagKind::kUint16, "1500", "MTU of network"},
          },
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::L2Create),
      .failure = utils::Fails("failed to create network: {}"),
      .connection = Connection::kOwn,
      .print = utils::SaysCreated<::l2::CreateRequest, ::l2::CreateResponse>("Created L2 network with UUID: "),
  });
  auto del = utils::Declared(utils::DeleteLeaf<::l2::DeleteRequest, ::l2::DeleteResponse>(
      "Delete L2 network", "  corvctl network l2 delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::L2Delete), "failed to delete network: {}", "Network deleted",
      Connection::kOwn));
  auto show = utils::Declared(utils::ShowLeaf<::l2::GetRequest, ::network::GetResponse>(
      "Show L2 network",
      "  corvctl network l2 show\n  corvctl network l2 show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::L2Get), "failed to get networks: {}", "No networks found",
      ShowL2Info, Connection::kOwn));
  // Subcommands are registered in the order create, delete, show, update.
  return utils::Group("l2", "Manage L2 virtual networks", {create, del, show, update::NewCommand()});
}

}  // namespace corvane::handler::cli::networks::l2
