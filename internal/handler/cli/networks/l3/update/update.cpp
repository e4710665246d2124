/*
 * Builds `network l3 update`, a group of five leaves. The MTU, VNI and VTEP leaves come from the
 * shared blocks builders, filled with L3 texts. The BGP and DHCP Relay leaves come from the local
 * Switch template, which turns a SwitchTexts record and a NetworksClient member pointer into one
 * leaf. In that leaf the request, the failure text and the success line all follow the request's
 * enable field. Each leaf builds its request from the parsed flags and sends it through a client
 * that utils::Method makes with NewNetworksClient.
 */
#include "internal/handler/cli/networks/l3/update/update.h"

#include "internal/handler/cli/networks/blocks/update.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/l3.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::l3::update {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::FlagKind;
using utils::Input;

// The texts of one switch; {} in a failure takes the UUID, then the call's
// error.
struct SwitchTexts {
  const char* use;
  const char* short_help;
  const char* example;
  const char* enable_help;
  const char* disable_help;
  // The two failure texts take the UUID in their first {} and keep a second {} for the error; the
  // two success texts take only the UUID.
  const char* enable_failure;
  const char* disable_failure;
  const char* enabled;
  const char* disabled;
};

// --enable wins when both are given: the same test picks the request, the
// failure text and the success line.
template <typename Req, typename Resp>
command::CommandPtr Switch(const SwitchTexts& t,
                           grpc::Status (NetworksClient::*method)(grpc::ClientContext*, const Req&, Resp*)) {
  // The lambdas capture t by value, so the temporary SwitchTexts at each call site may end once
  // Switch returns; its strings are literals.
  return utils::Object(utils::Leaf<Req, Resp>{
      .use = t.use,
      .short_help = t.short_help,
      .example = t.example,
      .flags =
          {
              {"id", "", FlagKind::kString, "", "L3 Network ID (required)", true},
              {"enable", "", FlagKind::kBool, "false", t.enable_help},
              {"disable", "", FlagKind::kBool, "false", t.disable_help},
          },
      .groups = {.one_required = {{"enable", "disable"}}},
      .refuse_args = true,
      .request =
          [](const Input& in) {
            Req r;
            std::string id = utils::CanonicalID(in);
            // Before the parser's group rule, which a lone --enable=false
            // would pass.
            if (!in.Bool("enable") && !in.Bool("disable")) {
              throw errors::New("at least one of --enable, --disable must be set");
            }
            r.set_id(id);
            // With only --disable, enable is false; with both flags, enable is true, because the
            // test reads --enable alone.
            r.set_enable(in.Bool("enable"));
            return r;
          },
      .method = utils::Method(&NewNetworksClient, method),
      .failure =
          [t](const Input&, const Req& r) {
            // Passing "{}" as the second argument writes the placeholder back. For ID abc the BGP
            // enable text becomes "failed to enable BGP for L3 network abc: {}", leaving one slot
            // for the call's error.
            return fmt::format(fmt::runtime(r.enable() ? t.enable_failure : t.disable_failure), r.id(), "{}");
          },
      .print =
          [t](std::ostream& out, const Input&, const Req& r, const Resp&) {
            out << fmt::format(fmt::runtime(r.enable() ? t.enabled : t.disabled), r.id()) << "\n";
          },
  });
}

}  // namespace

command::CommandPtr NewCommand() {
  // The success texts number their slots: in the MTU line {0} is the new MTU and {1} the network,
  // while the VTEP line uses {1} alone.
  return utils::Group(
      "update", "Update L3 network",
      {
          blocks::UpdateMTU({"Change MTU of an L3 network", "  corvctl network l3 update mtu --id <uuid> --mtu 9000",
                             "L3 Network ID (required)", "MTU for the L3 network (required)",
                             "failed to change MTU for L3 network: {}",
                             "Successfully changed MTU to {0} in L3 network {1}"}),
          blocks::UpdateVNI({"Change VNI of an L3 network", "  corvctl network l3 update vni --id <uuid> --vni 5000",
                             "L3 Network ID (required)", "VNI for the L3 network (required)",
                             "failed to change VNI for L3 network: {}",
                             "Successfully changed VNI to {0} in L3 network {1}"}),
          blocks::UpdateVTEPs({"Update VTEPs to an L3 network",
                               "  corvctl network l3 update vteps --id <uuid> --add 10.0.0.1,10.0.0.2 --remove "
                               "20.0.0.1,20.0.0.2",
                               "L3 Network ID (required)", "", "failed to change VTEPs for L3 network: {}",
                               "Successfully change VTEPs in L3 network {1}"}),
          Switch<::l3::UpdateBGPRequest, ::l3::UpdateBGPResponse>(
              {"bgp", "Enable/Disable BGP for L3 network", "  corvctl network l3 update bgp --id <uuid> --enable",
               "enable BGP", "disable BGP", "failed to enable BGP for L3 network {}: {}",
               "failed to disable BGP for L3 network {}: {}", "BGP successfully enabled for L3 network {}",
               "BGP successfully disabled for L3 network {}"},
              &NetworksClient::L3UpdateBGP),
          Switch<::l3::UpdateDhcpRelayRequest, ::l3::UpdateDhcpRelayResponse>(
              {"dhcp-relay", "Enable/Disable DHCP Relay for L3 network",
               "  corvctl network l3 update dhcp-relay --id <uuid> --enable", "enable DHCP Relay",
               "disable DHCP Relay", "failed to enable DHCP Relay for L3 network {}: {}",
               "failed to disable DHCP Relay for L3 network {}: {}",
               "DHCP Relay successfully enabled for L3 network {}",
               "DHCP Relay successfully disabled for L3 network {}"},
              &NetworksClient::L3UpdateDhcpRelay),
      });
}

}  // namespace corvane::handler::cli::networks::l3::update
