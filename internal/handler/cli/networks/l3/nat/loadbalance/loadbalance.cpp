/*
 * Builds the `load-balance` NAT group for an L3 network, with create, delete and update leaves on
 * the NAT client. Small helpers read and check the shared flags: Network validates the UUID,
 * Upstream requires one virtual address and Downstream returns the downstream list. Create sends
 * one pair made of a virtual address and its downstreams. Update sends the same fields flat with a
 * replace switch, and delete takes a list of virtual addresses. Create and update echo their
 * request on success.
 */
#include "internal/handler/cli/networks/l3/nat/loadbalance/loadbalance.h"

#include "internal/handler/cli/utils/leaf.h"
#include "nat/loadbalance.pb.h"
#include "pkg/protobuf/client/nat_client.h"

namespace corvane::handler::cli::networks::l3::nat::loadbalance {
namespace {

using protobuf::client::NatClient;
using protobuf::client::NewNatClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

// Validates --network-uuid and returns it; every leaf sets it before its address fields.
std::string Network(const Input& in) {
  utils::RequireUUID(in.Text("network-uuid"), "invalid network UUID: {}");
  return in.Text("network-uuid");
}

// A single --upstream address (create, update).
const std::string& Upstream(const Input& in) {
  // This helper serves where --upstream is a single kIP flag. Delete declares --upstream as a list
  // and reads it itself.
  if (in.Text("upstream").empty()) throw errors::New("invalid Virtual Load Balance IP address");
  return in.Text("upstream");
}

// --downstream: a list the parser requires, so never unset once the parser
// has run; the test only guards.
const std::vector<std::string>& Downstream(const Input& in) {
  if (!in.Changed("downstream")) throw errors::New("invalid downstream IP address");
  return in.List("downstream");
}

std::string Example(const char* verb, const char* addresses) {
  return fmt::format(
      "  corvctl network l3 nat load-balance {} \\\n"
      "    --network-uuid 8e59b0bb-f9b7-43c5-8dba-9ab511898b78 \\\n"
      "    {}",
      verb, addresses);
}

// kNetwork is in the flags of all three leaves and kDownstream in create and update; both are
// marked required.
const utils::FlagRow kNetwork{"network-uuid", "", FlagKind::kString, "", "L3 network ID", true};
const utils::FlagRow kDownstream{"downstream", "", FlagKind::kIPs, "", "Downstream Load Balance IP address", true};

}  // namespace

command::CommandPtr NewCommand() {
  auto create = utils::Declared(utils::Leaf<::loadbalance::CreateRequest, ::loadbalance::CreateResponse>{
      .use = "create",
      .short_help = "Create Load Balance",
      .example = Example("create", "--upstream 100.64.0.100 --downstream 192.168.0.100 --downstream 192.168.0.101"),
      .flags = {{"id", "", FlagKind::kString, "", "Load Balance ID (optional)"},
                kNetwork,
                {"upstream", "", FlagKind::kIP, "", "Virtual Load Balance IP address", true},
                kDownstream},
      .request =
          [](const Input& in) {
            ::loadbalance::CreateRequest r;
            r.set_id(utils::IdOrNew(in, "id", "invalid Load Balance UUID: {}"));
            r.set_network_uuid(Network(in));
            // Each create sends one pair: the single virtual address with every --downstream
            // value, so two --downstream flags give two downstream addresses.
            auto* pair = r.mutable_load_balance()->add_pairs();
            pair->set_virtual_address(Upstream(in));
            for (const auto& d : Downstream(in)) pair->add_downstream_address(d);
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::LoadBalanceCreate),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
      .print =
          [](std::ostream& out, const Input&, const ::loadbalance::CreateRequest& r, const auto&) {
            // pairs(0) exists because the request lambda always adds one pair.
            const auto& p = r.load_balance().pairs(0);
            out << fmt::format("LoadBalance {} <-> [{}] successfully created for L3 network {}\n", p.virtual_address(),
                               fmt::join(p.downstream_address(), ", "), r.network_uuid());
          },
  });
  auto del = utils::Declared(utils::Leaf<::loadbalance::DeleteRequest, ::loadbalance::DeleteResponse>{
      .use = "delete",
      .short_help = "Delete Load Balance",
      .example = Example("delete", "--upstream 100.64.0.100 --upstream 100.64.0.101"),
      .flags = {kNetwork, {"upstream", "", FlagKind::kIPs, "", "Virtual Load Balance IP address", true}},
      .request =
          [](const Input& in) {
            ::loadbalance::DeleteRequest r;
            r.set_network_uuid(Network(in));
            // An unset flag and an empty list both stop before any request is sent, each with its
            // own message.
            if (!in.Changed("upstream")) throw errors::New("invalid Virtual Load Balance IP address");
            if (in.List("upstream").empty()) throw errors::New("nothing to delete");
            for (const auto& u : in.List("upstream")) r.add_virtual_address(u);
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::LoadBalanceDelete),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
  });
  auto update = utils::Declared(utils::Leaf<::loadbalance::UpdateRequest, ::loadbalance::UpdateResponse>{
      .use = "update",
      .short_help = "Update Load Balance",
      .example = Example("update", "--upstream 100.64.0.100 --downstream 192.168.0.100 --downstream 192.168.0.101"),
      .flags = {kNetwork,
                {"upstream", "", FlagKind::kIP, "", "Virtual Load Balance IP address", true},
                kDownstream,
                {"replace", "", FlagKind::kBool, "false", "Replace existing Load Balance Downstream address"}},
      .request =
          [](const Input& in) {
            ::loadbalance::UpdateRequest r;
            // Update fills flat fields rather than a pair; replace defaults to false.
            r.set_replace(in.Bool("replace"));
            r.set_network_uuid(Network(in));
            r.set_virtual_address(Upstream(in));
            for (const auto& d : Downstream(in)) r.add_downstream_address(d);
            return r;
          },
      .method = utils::Method(&NewNatClient, &NatClient::LoadBalanceUpdate),
      .failure = utils::Fails("request failed: {}"),
      .connection = Connection::kOwn,
      .print =
          [](std::ostream& out, const Input&, const ::loadbalance::UpdateRequest& r, const auto&) {
            // The replace flag picks the verb of the message: `applied` for replace and `added`
            // otherwise. The text is chosen at run time, which is why it goes through
            // fmt::runtime.
            out << fmt::format(fmt::runtime(r.replace() ? "LoadBalance {} <-> [{}] successfully applied on L3 network {}\n"
                                                        : "LoadBalance {} <-> [{}] successfully added in L3 network {}\n"),
                               r.virtual_address(), fmt::join(r.downstream_address(), ", "), r.network_uuid());
          },
  });
  // Delete has no print row, unlike create and update.
  return utils::Group("load-balance", "Manage Load Balance L3 virtual networks", {create, del, update});
}

}  // namespace corvane::handler::cli::networks::l3::nat::loadbalance
