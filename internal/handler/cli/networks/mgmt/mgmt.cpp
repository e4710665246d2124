/*
 * Builds `network mgmt` with create, delete, show and update leaves, and prints one management
 * network both for its own show and for the network listing. CreateRequest and UpdateRequest read
 * the parsed flags, check MAC, address and gateway text through Checked and Gateway, and fill the
 * request; a throw leaves no request to send. Each leaf sends its request through a NetworksClient
 * that utils::Method makes with NewNetworksClient. ShowMgmtInfo gathers label/value lines, a short
 * set when brief, and prints them together.
 */
#include "internal/handler/cli/networks/mgmt/mgmt.h"

#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include <google/protobuf/empty.pb.h>

#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::mgmt {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

// `text` read by `parse`; a failure becomes "<message>: <reason>".
template <typename Parse>
std::string Checked(const std::string& text, const char* message, Parse parse) {
  // Only errors::Error is caught and thrown again with the message in front, e.g. "invalid MAC
  // address format: <reason>"; any other exception passes through unchanged.
  try {
    return parse(text);
  } catch (const errors::Error& e) {
    throw errors::Errorf("{}: {}", message, e);
  }
}

std::string Gateway(const std::string& text) {
  // An empty result means the text is not an IP address; the value returned comes from the parsed
  // result, not straight from the text.
  auto ip = command::ParseIP(text);
  if (!ip) throw errors::New("invalid gateway: " + text);
  return *ip;
}

::mgmt::CreateRequest CreateRequest(const Input& in) {
  ::mgmt::CreateRequest r;
  // Without --id a fresh UUID is made here, which is why print can report the new network's ID
  // from the request.
  std::string id = in.Changed("id") ? utils::CanonicalID(in) : utils::NewUUID();
  // --virtualization defaults to true, so only an explicit false reaches this refusal; the request
  // then always carries true.
  if (!in.Bool("virtualization")) throw errors::New("virtualization is disabled");
  std::string external;
  if (in.Changed("external")) external = utils::CanonicalID(in, "external");
  uint32_t vlanid = 0;
  if (in.Changed("vlanid")) {
    vlanid = static_cast<uint32_t>(in.Uint("vlanid"));
    // Allowed range is 0 to 4095: --vlanid 4095 passes and 4096 is refused; the value stays 0 when
    // the flag is not given.
    if (vlanid > 4095) throw errors::New(fmt::format("invalid Vlan ID {}", vlanid));
  }
  std::string mac;
  if (in.Changed("mac")) mac = Checked(in.Text("mac"), "invalid MAC address format", utils::ParseHardwareAddr);
  bool dhcp = in.Bool("dhcp");
  ::mgmt::Static st;
  // With --dhcp the address, gateway and metric flags are not read, so any given alongside are
  // dropped; the groups make --dhcp exclusive with --address only, not with --gateway or --metric.
  if (!dhcp) {
    if (in.Changed("address")) {
      st.set_address(Checked(in.Text("address"), "invalid IP address format", utils::ParseCIDRAddress));
    }
    if (in.Changed("gateway")) st.set_gateway(Gateway(in.Text("gateway")));
    if (in.Changed("metric")) st.set_metric(static_cast<uint32_t>(in.Uint("metric")));
  }
  r.set_id(id);
  r.set_virtualization(true);
  // An absent --external reads as the nil UUID; the parser refuses the run
  // before anything is sent.
  r.set_external_uuid(external.empty() ? uuid::UUID().String() : external);
  r.set_vlan_id(vlanid);
  if (in.Changed("mac")) r.set_mac(mac);
  // Exactly one of the DHCP flag and the static block goes into the request; with no static flags
  // the block is still set, empty.
  if (dhcp) {
    r.set_dhcp(true);
  } else {
    *r.mutable_static_() = st;
  }
  // The --mtu flag's default of 1500 is not sent: an MTU that was not typed goes out as 0.
  r.set_mtu(in.Changed("mtu") ? static_cast<uint32_t>(in.Uint("mtu")) : 0);
  return r;
}

::mgmt::UpdateRequest UpdateRequest(const Input& in) {
  ::mgmt::UpdateRequest r;
  std::string id = utils::CanonicalID(in);
  // Zero is refused only when typed; an absent --mtu leaves the field unset further down.
  if (in.Changed("mtu") && in.Uint("mtu") == 0) throw errors::New("invalid MTU: 0");
  bool dhcp = in.Bool("dhcp");
  ::mgmt::Static st;
  if (!dhcp) {
    if (in.Changed("address")) {
      // The address and gateway are only checked here; the text as typed, not the parsed value,
      // goes into the request.
      Checked(in.Text("address"), "invalid address", utils::ParseCIDRAddress);
      st.set_address(in.Text("address"));
    }
    if (in.Changed("gateway")) {
      Gateway(in.Text("gateway"));
      st.set_gateway(in.Text("gateway"));
    }
    if (in.Changed("metric")) st.set_metric(static_cast<uint32_t>(in.Uint("metric")));
  }
  // The MAC is handled the same way: a parse failure stops the update, otherwise the typed text is
  // sent.
  if (in.Changed("mac")) Checked(in.Text("mac"), "invalid MAC", utils::ParseHardwareAddr);
  r.set_network_uuid(id);
  if (in.Changed("mtu")) r.set_mtu(static_cast<uint32_t>(in.Uint("mtu")));
  // Without --dhcp the request always carries a static block, so `update --id X --mtu 1400` also
  // sends an empty one.
  if (dhcp) {
    r.set_dhcp(true);
  } else {
    *r.mutable_static_() = st;
  }
  // This flag is named --vlan here but --vlanid in create.
  if (in.Changed("vlan")) r.set_vlan_id(static_cast<uint32_t>(in.Uint("vlan")));
  if (in.Changed("mac")) r.set_mac(in.Text("mac"));
  return r;
}

}  // namespace

void ShowMgmtInfo(std::ostream& out, const ::network::Network& net, bool brief) {
  const auto& n = net.mgmt();
  // Summary lines come first in both modes; brief output adds only the virtualization line after
  // them.
  std::vector<utils::Line> lines = blocks::Summary(n.summary(), 0, false);
  lines.push_back({"OvS-based virtual network:", utils::Bool(n.virtualization())});
  if (!brief) {
    utils::Append(lines, {{"External network UUID:", n.external_uuid()},
                          {"MTU Size:", std::to_string(n.mtu())},
                          blocks::BridgeLine(n.bridge())});
    // Only INTERNAL interfaces get an Address line; the callback returns no lines for the rest.
    blocks::InterfacesOnBridge(n, lines, [](const ::common::Interface& iface) {
      if (iface.type() != ::common::INTERNAL) return std::vector<utils::Line>{};
      return std::vector<utils::Line>{{"Address:", iface.address().address(), true, 4}};
    });
    for (const auto& v : n.vlan()) lines.push_back({"Vlan:", std::to_string(v.vlan_id())});
    utils::Append(lines, {{"IP address obtained via DHCP:", utils::Bool(n.is_dhcp())},
                          {"Gateway:", n.gateway()},
                          {"Metric:", std::to_string(n.metric()), true, 2},
                          {"Nameservers:", utils::ListText(n.nameservers())},
                          {"QoS Egress Policy:", WrapEmptyString(n.qos_egress_uuid())}});
  }
  // The empty line ends each network's block, keeping networks apart when several print.
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  // create refuses any positional argument through both MaximumNArgs(0) and refuse_args; the
  // groups require exactly one of --dhcp and --address.
  auto create = utils::Object(utils::Leaf<::mgmt::CreateRequest, ::mgmt::CreateResponse>{
      .use = "create",
      .short_help = "Create a management network",
      .long_help = "Create a management network",
      .example = "  corvctl network mgmt create -e <external-id> -x -a 10.100.200.100/24 -g 10.100.200.1 -m 100 -v 123\n"
                 "  corvctl network mgmt create -e <external-id> -x --dhcp -v 123",
      .args = command::MaximumNArgs(0),
      .flags =
          {
              {"id", "", FlagKind::kString, "", "ID of the network"},
              {"virtualization", "x", FlagKind::kBool, "true", "enable virtualization", true},
              {"external", "e", FlagKind::kString, "", "External network ID", true},
              {"vlanid", "v", FlagKind::kUint32, "0", "Vlan ID"},
              {"mac", "", FlagKind::kString, "", "MAC address of the network"},
              {"dhcp", "", FlagKind::kBool, "false", "Enable DHCP"},
              {"address", "a", FlagKind::kString, "", "IP address"},
              {"gateway", "g", FlagKind::kString, "", "Default gateway address"},
              {"metric", "m", FlagKind::kUint32, "0", "Metric for default route"},
              {"mtu", "", FlagKind::kUint16, "1500", "MTU of network"},
          },
      .groups = {.one_required = {{"dhcp", "address"}}, .exclusive = {{"dhcp", "address"}}},
      .refuse_args = true,
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::MgmtCreate),
      .failure = utils::Fails("failed to create network: {}"),
      .print = [](std::ostream& out, const Input&, const ::mgmt::CreateRequest& r, const auto&) {
        // The ID comes from the request, where CreateRequest put either the canonical --id or the
        // new UUID.
        out << "Created network with UUID " << r.id() << "\n";
      },
  });
  // update has no flag groups: only --id is required, and every other field is sent only when
  // given, except the static block.
  auto update = utils::Object(utils::Leaf<::mgmt::UpdateRequest, ::mgmt::UpdateResponse>{
      .use = "update",
      .short_help = "Update an existing MGMT network",
      .example = "  corvctl network mgmt update --id <uuid> --vlan 100 --address 192.168.10.1/24 --mac "
                 "00:11:22:33:44:55 --gateway 192.168.10.254 --metric 1000\n"
                 "  corvctl network mgmt update --id <uuid> --mtu 1400",
      .flags =
          {
              {"id", "", FlagKind::kString, "", "MGMT Network ID (required)", true},
              {"mtu", "", FlagKind::kUint32, "0", "MTU of MGMT network"},
              {"vlan", "", FlagKind::kUint32, "0", "VLAN ID"},
              {"dhcp", "", FlagKind::kBool, "false", "Enable DHCP (if flag has set static settings will be deleted)"},
              {"address", "", FlagKind::kString, "", "Static IP address in CIDR notation"},
              {"mac", "", FlagKind::kString, "", "MAC address for MGMT interface"},
              {"gateway", "", FlagKind::kString, "", "Default gateway"},
              {"metric", "", FlagKind::kUint32, "0", "Metric for default route"},
          },
      .refuse_args = true,
      .request = UpdateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::MgmtUpdate),
      .failure = utils::Fails("failed to update MGMT network: {}"),
      .print = [](std::ostream& out, const Input&, const ::mgmt::UpdateRequest& r, const auto&) {
        out << "Successfully updated MGMT network " << r.network_uuid() << "\n";
      },
  });
  auto del = utils::Declared(utils::DeleteLeaf<::mgmt::DeleteRequest, google::protobuf::Empty>(
      "Delete Mgmt network", "  corvctl network mgmt delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::MgmtDelete), "failed to delete network: {}",
      "Network deleted", Connection::kShared));
  // Unlike the other kinds, no argument asks for all=false and every answer
  // prints in full.
  auto show = utils::Declared(utils::Leaf<::mgmt::GetRequest, ::network::GetResponse>{
      .use = "show",
      .short_help = "Show mgmt network",
      .example = "  corvctl network mgmt show",
      .request =
          [](const Input& in) {
            ::mgmt::GetRequest r;
            if (in.all()) {
              r.set_all(false);
            } else {
              r.set_network_uuid(in.arg0());
            }
            return r;
          },
      .method = utils::Method(&NewNetworksClient, &NetworksClient::MgmtGet),
      .failure = utils::Fails("failed to get networks: {}"),
      .print = [](std::ostream& out, const Input&, const auto&, const ::network::GetResponse& resp) {
        utils::PrintAll(out, resp, "No networks found", false, ShowMgmtInfo);
      },
  });
  return utils::Group("mgmt", "Manage MGMT networks", {create, del, show, update});
}

}  // namespace corvane::handler::cli::networks::mgmt
