/*
 * Builds the `floating` NAT group for an L3 network, with create and delete leaves on the NAT
 * client. Both leaves share one flag list and Pair, which validates the network UUID, writes it
 * into the request and returns a floating message holding exactly one external/internal pair.
 * Create adds an optional ID flag in front and prints the pair it sent.
 */
#include "internal/handler/cli/networks/l3/nat/floating/floating.h"

#include "internal/handler/cli/utils/leaf.h"
#include "nat/floating.pb.h"
#include "pkg/protobuf/client/nat_client.h"

namespace corvane::handler::cli::networks::l3::nat::floating {
namespace {

using protobuf::client::NatClient;
using protobuf::client::NewNatClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

// The network step and the two address checks of both leaves.
::floating::Floating Pair(const Input& in, std::string* network) {
  // The network is checked before the addresses, so a bad UUID is reported first. The string
  // reaches the request only through the out pointer.
  utils::RequireUUID(in.Text("network-uuid"), "invalid network UUID: {}");
  *network = in.Text("network-uuid");
  // These empty checks give each address its own error.
  if (in.Text("external").empty()) throw errors::New("invalid external IP address");
  if (in.Text("internal").empty()) throw errors::New("invalid internal IP address");
  ::floating::Floating f;
  auto* pair = f.add_pairs();
  pair->set_external_address(in.Text("external"));
  pair->set_internal_address(in.Text("internal"));
  return f;
}

// The `{}` slot is filled with the verb at run time, which is why both uses wrap it in
// fmt::runtime.
const char* kExample =
    "  corvctl network l3 nat floating {} \\\n"
    "    --network-uuid 8e59b0bb-f9b7-43c5-8dba-9ab511898b78 \\\n"
    "    --external 100.64.0.100 --internal 192.168.0.100";

}  // namespace

command::CommandPtr NewCommand() {
  std::vector<utils::FlagRow> addresses = {
      {"network-uuid", "", FlagKind::kString, "", "L3 network ID", true},
      {"external", "", FlagKind::kIP, "", "External IP address", true},
      {"internal", "", FlagKind::kIP, "", "Internal IP address", true},
  };
  std::vector<utils::FlagRow> with_id = addresses;
  // Create's flags are the shared list with the optional ID put first; delete uses the list
  // without it.
  with_id.insert(with_id.begin(), {"id", "", FlagKind::kString, "", "Floating NAT ID (optional)"});
  auto create = utils::Declared(utils::Leaf<::floating::CreateRequest, ::floating::CreateResponse>{
      .use = "create",
      .short_help = "Create NAT Floating",
      .example = fmt::format(fmt::runtime(kExample), "create"),
      .flags = with_id,
      .request =
          [](const Input& in) {
            ::floating::CreateRequest r;
            // The ID is set before Pair runs, so an invalid ID is reported ahead of a bad network
            // UUID.
            r.set_id(utils::IdOrNew(in, "id", "invalid floating NAT UUID: {}"));
            *r.mutable_floating() = Pair(in, r.mutable_network_uuid());
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::FloatingCreate),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
      .print =
          [](std::ostream& out, const Input&, const ::floating::CreateRequest& r, const auto&) {
            // pairs(0) exists because Pair always adds exactly one pair.
            const auto& p = r.floating().pairs(0);
            out << fmt::format("Floating NAT {} <-> {} successfully created for L3 network {}\n", p.external_address(),
                               p.internal_address(), r.network_uuid());
          },
  });
  auto del = utils::Declared(utils::Leaf<::floating::DeleteRequest, ::floating::DeleteResponse>{
      .use = "delete",
      .short_help = "Delete NAT Floating",
      .example = fmt::format(fmt::runtime(kExample), "delete"),
      .flags = addresses,
      .request =
          [](const Input& in) {
            ::floating::DeleteRequest r;
            *r.mutable_floating() = Pair(in, r.mutable_network_uuid());
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::FloatingDelete),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
  });
  return utils::Group("floating", "Manage Floating NAT L3 virtual networks", {create, del});
}

}  // namespace corvane::handler::cli::networks::l3::nat::floating
