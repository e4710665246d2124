/*
 * Defines the network blackhole group and the printer of a blackhole network. The group has three
 * leaves declared as utils::Leaf tables, each naming its request builder, NetworksClient method,
 * failure format and printer. The printer builds blocks rows first and prints them in one call.
 */
#include "internal/handler/cli/networks/blackhole/blackhole.h"

#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/utils/leaf.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::blackhole {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::Input;

}  // namespace

void ShowBlackholeInfo(std::ostream& out, const ::network::Network& net, bool brief) {
  // The brief form keeps the summary: the bridge line carries !brief as its condition and the VM
  // interface rows are left out. A blank row closes each network.
  const auto& b = net.blackhole();
  std::vector<utils::Line> lines = blocks::Summary(b.summary());
  lines.push_back(blocks::BridgeLine(b.bridge(), !brief));
  if (!brief) utils::Append(lines, blocks::VmInterfaces(b.vm_interface()));
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  auto create = utils::Declared(utils::Leaf<::blackhole::CreateRequest, ::blackhole::CreateResponse>{
      .use = "create",
      .short_help = "Create blackhole network",
      .example = "corvctl network blackhole create",
      .request = [](const Input&) {
        ::blackhole::CreateRequest r;
        // Create sends the fixed blackhole id; delete and show send empty requests.
        r.set_id(kBlackholeID);
        return r;
      },
      .method = utils::Method(&NewNetworksClient, &NetworksClient::BlackholeCreate),
      .failure = utils::Fails("failed to create blackhole network: {}"),
      .connection = Connection::kOwn,
      .print = utils::Says<::blackhole::CreateRequest, ::blackhole::CreateResponse>(
          "Blackhole network successfully created"),
  });
  auto del = utils::Declared(utils::Leaf<::blackhole::DeleteRequest, ::blackhole::DeleteResponse>{
      .use = "delete",
      .short_help = "Delete blackhole network",
      .example = "corvctl network blackhole delete",
      .request = [](const Input&) { return ::blackhole::DeleteRequest(); },
      .method = utils::Method(&NewNetworksClient, &NetworksClient::BlackholeDelete),
      .failure = utils::Fails("failed to delete blackhole network: {}"),
      .connection = Connection::kOwn,
      .print = utils::Says<::blackhole::DeleteRequest, ::blackhole::DeleteResponse>(
          "Blackhole network successfully deleted"),
  });
  auto show = utils::Declared(utils::Leaf<::blackhole::GetRequest, ::network::GetResponse>{
      .use = "show",
      .short_help = "Show blackhole network",
      .example = "  corvctl network blackhole show",
      .request = [](const Input&) { return ::blackhole::GetRequest(); },
      .method = utils::Method(&NewNetworksClient, &NetworksClient::BlackholeGet),
      .failure = utils::Fails("failed to get networks: {}"),
      .connection = Connection::kOwn,
      .print = [](std::ostream& out, const Input&, const auto&, const ::network::GetResponse& resp) {
        // Show reuses ShowBlackholeInfo, so its rows match the blackhole entry of the network
        // listing.
        utils::PrintAll(out, resp, "no networks found", false, ShowBlackholeInfo);
      },
  });
  // The three leaves are returned under one "blackhole" group command.
  return utils::Group("blackhole", "Manage Blackhole network", {create, del, show});
}

}  // namespace corvane::handler::cli::networks::blackhole
