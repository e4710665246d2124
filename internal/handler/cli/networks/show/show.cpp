/*
 * Builds `network show`, which lists networks of every kind through one shared ShowLeaf. The
 * printer passed in asks PrinterOf for the function matching the network's set member and calls
 * it. Networks whose kind has no printer are passed over without output.
 */
#include "internal/handler/cli/networks/show/show.h"

#include "internal/handler/cli/networks/blackhole/blackhole.h"
#include "internal/handler/cli/networks/datalink/datalink.h"
#include "internal/handler/cli/networks/external/external.h"
#include "internal/handler/cli/networks/l2/l2.h"
#include "internal/handler/cli/networks/l2c/l2c.h"
#include "internal/handler/cli/networks/l3/l3.h"
#include "internal/handler/cli/networks/mgmt/mgmt.h"
#include "internal/handler/cli/networks/storage/storage.h"
#include "internal/handler/cli/utils/leaf.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::show {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using Printer = void (*)(std::ostream&, const ::network::Network&, bool);

// The printer of each kind, by the member the network holds.
Printer PrinterOf(::network::Network::TypeCase kind) {
  // Each branch returns a function that takes the whole Network; ShowMgmtInfo and ShowStorageInfo,
  // for instance, pull their own member out of it.
  switch (kind) {
    case ::network::Network::kL2:
      return l2::ShowL2Info;
    case ::network::Network::kL2C:
      return l2c::ShowL2CInfo;
    case ::network::Network::kL3:
      return l3::ShowL3Info;
    case ::network::Network::kExternal:
      return external::ShowExternalInfo;
    case ::network::Network::kMgmt:
      return mgmt::ShowMgmtInfo;
    case ::network::Network::kBlackhole:
      return blackhole::ShowBlackholeInfo;
    case ::network::Network::kStorage:
      return storage::ShowStorageInfo;
    case ::network::Network::kDatalink:
      // A lambda with no capture converts to a plain function pointer, so it can serve as a
      // Printer. It adapts the datalink printer, which takes the datalink member and one more
      // flag, passed here as false.
      return [](std::ostream& out, const ::network::Network& n, bool brief) {
        datalink::ShowDatalinkInfo(out, n.datalink(), brief, false);
      };
    case ::network::Network::TYPE_NOT_SET:
      break;
  }
  // TYPE_NOT_SET, and any case the switch does not name, fall through to null.
  return nullptr;
}

}  // namespace

command::CommandPtr NewCommand() {
  auto leaf = utils::ShowLeaf<::network::GetRequest, ::network::GetResponse>(
      "Show networks", "  corvctl network show\n  corvctl network show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::GetNetworks), "", "No networks found",
      [](std::ostream& out, const ::network::Network& n, bool brief) {
        if (Printer print = PrinterOf(n.type_case())) print(out, n, brief);
      },
      utils::Connection::kOwn);
  // The engine's status text alone, with nothing of this command in front.
  leaf.failure = nullptr;
  return utils::Declared(std::move(leaf));
}

}  // namespace corvane::handler::cli::networks::show
