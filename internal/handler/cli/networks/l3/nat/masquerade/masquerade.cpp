/*
 * Builds the `masquerade` NAT group for an L3 network, with create and delete leaves on the NAT
 * client. Create validates an optional ID and the network UUID, then sends an address pool given
 * by a start and an optional end. Delete sends only the network UUID. Both leaves print a
 * confirmation built from the request they sent.
 */
#include "internal/handler/cli/networks/l3/nat/masquerade/masquerade.h"

#include "internal/handler/cli/utils/leaf.h"
#include "nat/masquerade.pb.h"
#include "pkg/protobuf/client/nat_client.h"

namespace corvane::handler::cli::networks::l3::nat::masquerade {
namespace {

using protobuf::client::NatClient;
using protobuf::client::NewNatClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

// Required and shared by both leaves; it is the only flag of delete.
const utils::FlagRow kNetwork{"network-uuid", "", FlagKind::kString, "", "L3 network ID", true};

}  // namespace

command::CommandPtr NewCommand() {
  auto create = utils::Declared(utils::Leaf<::masquerade::CreateRequest, ::masquerade::CreateResponse>{
      .use = "create",
      .short_help = "Create NAT Masquerade",
      .example = "  corvctl network l3 nat masquerade create \\\n"
                 "    --network-uuid 8e59b0bb-f9b7-43c5-8dba-9ab511898b78 \\\n"
                 "    --pool-start 100.64.0.1 --pool-end 100.64.0.10",
      .flags = {{"id", "", FlagKind::kString, "", "Masquerade NAT ID (optional)"},
                kNetwork,
                {"pool-start", "", FlagKind::kIP, "", "NAT pool start IP address", true},
                {"pool-end", "", FlagKind::kIP, "", "NAT pool end IP address"}},
      .request =
          [](const Input& in) {
            ::masquerade::CreateRequest r;
            // Checks run in the order ID, network, pool start, so the first bad value is the one
            // reported.
            r.set_id(utils::IdOrNew(in, "id", "invalid masquerade UUID: {}"));
            utils::RequireUUID(in.Text("network-uuid"), "invalid network UUID: {}");
            r.set_network_uuid(in.Text("network-uuid"));
            // Only the start is required; an empty end is filled in below.
            if (in.Text("pool-start").empty()) throw errors::New("invalid NAT pool start IP address");
            auto* m = r.mutable_masquerade();
            m->set_address_range_start(in.Text("pool-start"));
            m->set_address_range_end(in.Text("pool-end").empty() ? in.Text("pool-start") : in.Text("pool-end"));
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::MasqueradeCreate),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
      .print =
          [](std::ostream& out, const Input&, const ::masquerade::CreateRequest& r, const auto&) {
            // Prints the range as sent, so a one-address pool shows its start twice.
            out << fmt::format("NAT Masquerade with range {} - {} successfully created for L3 network {}\n",
                               r.masquerade().address_range_start(), r.masquerade().address_range_end(),
                               r.network_uuid());
          },
  });
  auto del = utils::Declared(utils::Leaf<::masquerade::DeleteRequest, ::masquerade::DeleteResponse>{
      .use = "delete",
      .short_help = "Delete NAT Masquerade",
      .example = "  corvctl network l3 nat masquerade delete \\\n"
                 "    --network-uuid 8e59b0bb-f9b7-43c5-8dba-9ab511898b78",
      .flags = {kNetwork},
      .request =
          [](const Input& in) {
            ::masquerade::DeleteRequest r;
            // Delete carries nothing but the validated network UUID.
            utils::RequireUUID(in.Text("network-uuid"), "invalid network UUID: {}");
            r.set_network_uuid(in.Text("network-uuid"));
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::MasqueradeDelete),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
      .print =
          [](std::ostream& out, const Input&, const ::masquerade::DeleteRequest& r, const auto&) {
            // The message names only the network, since the request has no pool fields.
            out << fmt::format("NAT Masquerade successfully deleted for L3 network {}\n", r.network_uuid());
          },
  });
  return utils::Group("masquerade", "Manage Masquerade NAT L3 virtual networks", {create, del});
}

}  // namespace corvane::handler::cli::networks::l3::nat::masquerade
