/*
 * Builds `network storage` with create, delete and show leaves plus the update group, and prints
 * one storage network for its own show and for the network listing. CreateRequest fills the create
 * request from the flags; a thrown error leaves no request to send. ShowStorageInfo collects
 * label/value lines, only the summary when brief, and prints them at once.
 */
#include "internal/handler/cli/networks/storage/storage.h"

#include "internal/common/utils/cli_values.h"
#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/networks/storage/update/update.h"
#include "internal/handler/cli/utils/leaf.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::storage {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

::storage::CreateRequest CreateRequest(const Input& in) {
  ::storage::CreateRequest r;
  // The external UUID goes in as typed and is checked below; since a throw discards r, that order
  // does not matter.
  r.set_external_uuid(in.Text("external"));
  r.set_id(utils::IdOrNew(in, "id", "invalid storage network UUID: {}"));
  // The MTU is read whether typed or not, so the flag's default of 1500 is sent when absent,
  // unlike mgmt create.
  r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  utils::RequireUUID(in.Text("external"), "invalid external network UUID: {}");
  // Each value the parser returns from the --vlan text becomes one vlans entry, in order.
  for (uint32_t v : common::utils::ParseStringToUint32(in.Text("vlan"))) r.add_vlans(v);
  return r;
}

}  // namespace

void ShowStorageInfo(std::ostream& out, const ::network::Network& net, bool brief) {
  const auto& n = net.storage();
  std::vector<utils::Line> lines = blocks::Summary(n.summary());
  // Brief output is the summary alone, followed by the empty separator line.
  if (!brief) {
    utils::Append(lines, {{"External network UUID: ", n.external_uuid()},
                          {"MTU Size:", std::to_string(n.mtu())},
                          {"VRF ID:", std::to_string(n.vrf_id())},
                          blocks::BridgeLine(n.bridge())});
    // INTERNAL interfaces get the shared internal details; others get no lines of their own.
    blocks::InterfacesOnBridge(n, lines, [](const ::common::Interface& iface) {
      return iface.type() == ::common::INTERNAL ? blocks::InternalDetails(iface) : std::vector<utils::Line>{};
    });
    // VLANs print as a switchport block from the shared helper rather than as one line per VLAN.
    utils::Append(lines, blocks::Switchport(n.vlan()));
    lines.push_back({"QoS Egress Policy:", WrapEmptyString(n.qos_egress_uuid())});
  }
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  // create has no flag groups; --external and --vlan are marked required in their flag entries.
  auto create = utils::Declared(utils::Leaf<::storage::CreateRequest, ::storage::CreateResponse>{
      .use = "create",
      .short_help = "Create Storage network",
      .example = "  corvctl network storage create -e 9c4fe0e5-66ba-40d3-bda2-01233d157a56 -v 0,100-105,200",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "Storage network ID (optional)"},
              {"external", "e", FlagKind::kString, "", "External network UUID (required)", true},
              {"vlan", "v", FlagKind::kString, "", "VLAN ID list (required). VID 0 means untagged traffic.", true},
              {"mtu", "", FlagKind::kUint16, "1500", "MTU of network"},
          },
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::StorageCreate),
      .failure = utils::Fails("failed to create network: {}"),
      .connection = Connection::kOwn,
      .print = utils::SaysCreated<::storage::CreateRequest, ::storage::CreateResponse>(
          "Created Storage network with UUID: "),
  });
  auto del = utils::Declared(utils::DeleteLeaf<::storage::DeleteRequest, ::storage::DeleteResponse>(
      "Delete Storage network", "  corvctl network storage delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::StorageDelete), "failed to delete network: {}",
      "Network deleted", Connection::kShared));
  auto show = utils::Declared(utils::ShowLeaf<::storage::GetRequest, ::network::GetResponse>(
      "Show Storage network",
      "  corvctl network storage show\n  corvctl network storage show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::StorageGet), "failed to get networks: {}",
      "No networks found", ShowStorageInfo, Connection::kOwn));
  // The update group comes from storage/update and holds the MTU and VLAN leaves.
  return utils::Group("storage", "Manage Storage networks", {create, del, show, update::NewCommand()});
}

}  // namespace corvane::handler::cli::networks::storage
