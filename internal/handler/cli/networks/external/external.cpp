/*
 * Builds the `network external` group: create, change-uplink, delete and show. Create and
 * change-uplink share the bond flag rows (BondFlags) and the bond builder (Bond), which are
 * parameterised by BondTexts because the bond ID flag is "bond-id" on create and "id" on
 * change-uplink. Both commands also share kUplinkGroups, which puts device-name and bond-devices
 * in both its one_required and its exclusive sets. The request builders throw errors::Error on bad
 * input before any call is made. ShowExternalInfo collects rows for the show leaf and prints them
 * in one call.
 */
#include "internal/handler/cli/networks/external/external.h"

#include <google/protobuf/empty.pb.h>

#include "internal/handler/cli/networks/blocks/blocks.h"
#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/values.h"
#include "interfaces/bond.pb.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::external {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::FlagRow;
using utils::Input;

// The two commands differ in the bond ID flag and in one message's wording.
struct BondTexts {
  // Name of the flag read for the bond's UUID.
  const char* id_flag;
  // Text of the error thrown when a typed balance-slb rebalance interval is under 1000 ms.
  const char* interval_message;
};

// An untyped flag yields a fresh UUID rather than an error. A typed value is parsed and re-emitted
// through String(), and a parse failure is reported as message followed by the parser's error.
std::string UUIDOrNew(const Input& in, const char* flag, const char* message) {
  if (!in.Changed(flag)) return utils::NewUUID();
  try {
    return utils::ParseUUID(in.Text(flag)).String();
  } catch (const errors::Error& e) {
    throw errors::Errorf("{}: {}", message, e);
  }
}

void DeviceName(const Input& in) {
  // Only an explicitly typed empty value, such as --device-name "", is refused; an untyped flag
  // passes.
  if (in.Changed("device-name") && in.Text("device-name").empty()) throw errors::New("device-name cannot be empty");
}

// The bond of an uplink, checked in order; the flags of modes other than the
// chosen one are not looked at.
::bond::CreateRequest Bond(const Input& in, const BondTexts& t) {
  ::bond::CreateRequest b;
  // The bond gets a fresh UUID when its ID flag is not typed.
  b.set_id(UUIDOrNew(in, t.id_flag, "invalid bond UUID format"));
  // The MAC is set only when typed, using the value ParseHardwareAddr returns; a parse failure is
  // prefixed with "invalid MAC format".
  if (in.Changed("bond-mac")) {
    try {
      b.set_mac(utils::ParseHardwareAddr(in.Text("bond-mac")));
    } catch (const errors::Error& e) {
      throw errors::Errorf("invalid MAC format: {}", e);
    }
  }
  // Only emptiness is checked here, so a single device is accepted.
  if (in.List("bond-devices").empty()) throw errors::New("at least 1 devices required for bond");
  for (const auto& d : in.List("bond-devices")) b.add_devices(d);
  auto* config = b.mutable_config();
  const std::string& mode = in.Text("bond-mode");
  // The mode is copied before it is checked. An unknown mode throws in the final branch, so no
  // request carrying it is ever returned.
  config->set_mode(mode);
  if (mode == "balance-slb") {
    // For balance-slb the interval is always sent, 10000 when not typed. Only a typed value below
    // 1000 is refused: 500 fails, 1000 passes.
    int64_t interval = in.Int("bond-rebalance-interval");
    if (in.Changed("bond-rebalance-interval") && interval < 1000) throw errors::New(t.interval_message);
    config->set_rebalance_interval(static_cast<int32_t>(interval));
  } else if (mode == "balance-tcp") {
    auto* lacp = config->mutable_lacp_params();
    const std::string& interval = in.Text("lacp-interval");
    // The interval is checked only when typed. When untyped, the flag default "slow" is sent.
    if (in.Changed("lacp-interval") && interval != "fast" && interval != "slow") {
      throw errors::New("LACP interval must be either 'fast' or 'slow'");
    }
    lacp->set_lacp_interval(interval);
    // lacp_active and lacp_fallback_ab are left unset unless their flags were typed.
    if (in.Changed("lacp-active")) lacp->set_lacp_active(in.Bool("lacp-active"));
    if (in.Changed("lacp-fallback-ab")) lacp->set_lacp_fallback_ab(in.Bool("lacp-fallback-ab"));
  } else if (mode != "active-backup") {
    throw errors::New("invalid bond mode, must be one of: balance-slb, balance-tcp, active-backup");
  }
  return b;
}

// Shared bond flag rows. Only the ID flag name and the devices help text differ between the two
// commands, and the mode defaults to active-backup.
std::vector<FlagRow> BondFlags(const char* id_flag, const char* devices_help) {
  return {
      {id_flag, "", FlagKind::kString, "", "Bond ID"},
      {"bond-mac", "", FlagKind::kString, "", "Bond MAC address"},
      {"bond-devices", "b", FlagKind::kStrings, "", devices_help},
      {"bond-mode", "m", FlagKind::kString, "active-backup", "Bond mode (balance-slb, balance-tcp, active-backup)"},
      {"lacp-active", "", FlagKind::kBool, "false", "Enable active LACP mode (for balance-tcp)"},
      {"lacp-fallback-ab", "", FlagKind::kBool, "false", "Fallback to active-backup if LACP fails (for balance-tcp)"},
      {"lacp-interval", "", FlagKind::kString, "slow", "LACP interval (fast/slow) (for balance-tcp)"},
      {"bond-rebalance-interval", "", FlagKind::kInt32, "10000", "Rebalance interval in ms (min 1000, for balance-slb)"},
  };
}

const utils::FlagGroups kUplinkGroups{.one_required = {{"device-name", "bond-devices"}},
                                      .exclusive = {{"device-name", "bond-devices"}}};

::external::CreateRequest CreateRequest(const Input& in) {
  ::external::CreateRequest r;
  // The steps run in order: network ID, device-name check, bond, then QoS UUIDs. The first failure
  // is the one reported.
  std::string id = UUIDOrNew(in, "id", "invalid UUID format");
  DeviceName(in);
  if (in.Changed("bond-devices")) *r.mutable_bond() = Bond(in, {"bond-id", "rebalance interval can not be less than 1000 ms"});
  std::string egress, ingress;
  // QoS UUIDs are parsed only when typed, so the fresh-UUID path of UUIDOrNew is never taken for
  // them. Untyped ones are sent as empty strings.
  if (in.Changed("qos-egress-uuid")) egress = UUIDOrNew(in, "qos-egress-uuid", "invalid QoS egress UUID format");
  if (in.Changed("qos-ingress-uuid")) ingress = UUIDOrNew(in, "qos-ingress-uuid", "invalid QoS ingress UUID format");
  r.set_id(id);
  // The device is set only when bond-devices is absent, so a bond request never also carries a
  // device name.
  if (in.Changed("device-name") && !in.Changed("bond-devices")) r.set_device(in.Text("device-name"));
  r.set_force(in.Bool("force"));
  r.set_qos_egress_uuid(egress);
  r.set_qos_ingress_uuid(ingress);
  // dpdk is set only when the flag was typed and true.
  if (in.Changed("enable-dpdk") && in.Bool("enable-dpdk")) r.set_dpdk(true);
  return r;
}

::external::ChangeUplink ChangeUplinkRequest(const Input& in) {
  ::external::ChangeUplink r;
  // The network ID is parsed and canonicalised, and a parse failure reads "invalid UUID format:
  // ..." with the parser's error.
  r.set_id(UUIDOrNew(in, "external-id", "invalid UUID format"));
  DeviceName(in);
  // The bond's UUID comes from --id, because --external-id names the network here.
  if (in.Changed("bond-devices")) {
    *r.mutable_bond() = Bond(in, {"id", "rebalance interval cannot be less than 1000 ms"});
  } else {
    // Without bond-devices, device-name is sent as typed.
    r.set_device(in.Text("device-name"));
  }
  return r;
}

}  // namespace

void ShowExternalInfo(std::ostream& out, const ::network::Network& net, bool brief) {
  const auto& n = net.external();
  // The summary is always printed. The details below are added only when not brief, and the
  // closing blank row is added in both modes.
  std::vector<utils::Line> lines = blocks::Summary(n.summary());
  if (!brief) {
    utils::Append(lines, {{"MTU Size:", std::to_string(n.mtu())},
                          {"Min MTU Size:", std::to_string(n.min_mtu())},
                          blocks::BridgeLine(n.bridge())});
    // For bond interfaces the callback adds a "Devices:" row at indent 4 listing the members;
    // other interface types add nothing.
    blocks::InterfacesOnBridge(n, lines, [](const ::common::Interface& iface) {
      if (iface.type() != ::common::BOND) return std::vector<utils::Line>{};
      return std::vector<utils::Line>{{"Devices:", utils::ListText(iface.members()), true, 4}};
    });
    // The VLAN usage block appears only when the message is present. The "Datalinks:" row and the
    // "Used by network:" heading are visible only when their lists are non-empty, and each network
    // under that heading gets its own row of VLANs.
    if (n.has_vlan_vnet_rel()) {
      const auto& rel = n.vlan_vnet_rel();
      lines.push_back({"Vlans usage:"});
      lines.push_back({"Datalinks:", utils::ListText(rel.datalinks()), !rel.datalinks().empty(), 2});
      lines.push_back({"Used by network:", std::nullopt, !rel.rel().empty(), 2});
      for (const auto& r : rel.rel()) lines.push_back({r.network_uuid() + ":", utils::ListText(r.vlans()), true, 4});
    }
    utils::Append(lines, blocks::QoSPolicy(n.qos_ingress_uuid(), n.qos_egress_uuid()));
  }
  lines.push_back({""});
  utils::PrintLines(out, lines);
}

command::CommandPtr NewCommand() {
  std::vector<FlagRow> create_flags = {
      {"id", "", FlagKind::kString, "", "External network ID (optional)"},
      {"device-name", "d", FlagKind::kString, "", "Device name"},
      {"force", "", FlagKind::kBool, "false", "Force creation if interface is already in use"},
      {"qos-egress-uuid", "", FlagKind::kString, "", "QoS egress policy UUID"},
      {"qos-ingress-uuid", "", FlagKind::kString, "", "QoS ingress policy UUID"},
      {"enable-dpdk", "", FlagKind::kBool, "false", "Enable DPDK support", false, true},
  };
  // Bond rows are appended after the create-specific rows, with "bond-id" as the bond UUID flag.
  for (auto& f : BondFlags("bond-id", "List of devices to bond (min 1)")) create_flags.push_back(std::move(f));
  auto create = utils::Object(utils::Leaf<::external::CreateRequest, ::external::CreateResponse>{
      .use = "create",
      .short_help = "Create a new external network",
      .long_help = "Creates a new external network configuration.\n"
                   "External networks provide connectivity to physical networks outside the virtual environment.\n"
                   "Required to specify uplink interface: --device-name or --bond-devices.",
      .example = "  corvctl network external create --bond-devices eth1,eth2 --bond-mode balance-slb "
                 "--bond-rebalance-interval 5000\n"
                 "  corvctl network external create --bond-devices eth1,eth2 --bond-mode balance-tcp --lacp-active "
                 "--lacp-interval fast\n"
                 "  corvctl network external create --device-name eth0 --force\n"
                 "  corvctl network external create --device-name eno2 --qos-egress-uuid <uuid> --qos-ingress-uuid "
                 "<uuid>",
      .args = command::MaximumNArgs(0),
      .flags = create_flags,
      .groups = kUplinkGroups,
      .refuse_args = true,
      .request = CreateRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::ExternalCreate),
      .failure = utils::Fails("failed to create external network: {}"),
      .print = [](std::ostream& out, const Input&, const ::external::CreateRequest& r, const auto&) {
        // Prints the UUID placed in the request, so even without --id the user sees the UUID that
        // was generated and sent.
        out << "Created external network with UUID: " << r.id() << "\n";
      },
  });
  std::vector<FlagRow> change_flags = {
      {"external-id", "", FlagKind::kString, "", "External network ID", true},
      {"device-name", "d", FlagKind::kString, "", "Device name"},
  };
  // change-uplink uses "id" for the bond UUID, because "external-id" already names the network.
  for (auto& f : BondFlags("id", "List of devices to bond (min 2)")) change_flags.push_back(std::move(f));
  auto change = utils::Object(utils::Leaf<::external::ChangeUplink, google::protobuf::Empty>{
      .use = "change-uplink",
      .short_help = "Change uplink interface of an external network",
      .long_help = "Changes the uplink interface of an existing external network.\n"
                   "The old uplink interface will be removed and replaced with the new one.",
      .example = "  corvctl network external change-uplink --external-id 4332a36b-25db-4125-b3ce-c51a19110aa0 "
                 "--device-name eth0\n"
                 "  corvctl network external change-uplink --external-id 4332a36b-25db-4125-b3ce-c51a19110aa0 "
                 "--bond-devices eth1,eth2 --bond-mode balance-slb --bond-rebalance-interval 5000\n"
                 "  corvctl network external change-uplink --external-id 4332a36b-25db-4125-b3ce-c51a19110aa0 "
                 "--bond-devices eth1,eth2 --bond-mode balance-tcp --lacp-active --lacp-interval fast",
      .args = command::MaximumNArgs(0),
      .flags = change_flags,
      .groups = kUplinkGroups,
      .refuse_args = true,
      .request = ChangeUplinkRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::ExternalChangeUplink),
      .failure = utils::Fails("failed to change external network uplink: {}"),
      .print = utils::Says<::external::ChangeUplink, google::protobuf::Empty>(
          "Successfully changed external network uplink"),
  });
  auto del = utils::Declared(utils::Leaf<::external::DeleteRequest, ::external::DeleteResponse>{
      .use = "delete <id>",
      .short_help = "Delete External network",
      .example = "  corvctl network external delete 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      .args = command::ExactArgs(1),
      .flags = {{"force", "", FlagKind::kBool, "false", "Forced delete external network"}},
      .request =
          [](const Input& in) {
            ::external::DeleteRequest r;
            // The argument is sent as typed, with no UUID check; force defaults to false.
            r.set_network_uuid(in.arg0());
            r.set_force(in.Bool("force"));
            return r;
          },
      .method = utils::Method(&NewNetworksClient, &NetworksClient::ExternalDelete),
      .failure = utils::Fails("failed to delete external network: {}"),
      .connection = Connection::kOwn,
      .print = [](std::ostream& out, const Input& in, const auto&, const auto&) {
        out << "Deleted external network " << in.arg0() << "\n";
      },
  });
  // ShowExternalInfo is passed directly because its signature matches what the show leaf prints
  // with.
  auto show = utils::Declared(utils::ShowLeaf<::external::GetRequest, ::network::GetResponse>(
      "Show external networks",
      "  corvctl network external show\n  corvctl network external show 9c4fe0e5-66ba-40d3-bda2-01233d157a56",
      utils::Method(&NewNetworksClient, &NetworksClient::ExternalGet), "failed to get networks: {}",
      "no networks found", ShowExternalInfo, Connection::kOwn));
  // Subcommands are registered in the order change-uplink, create, delete, show.
  return utils::Group("external", "Manage External networks", {change, create, del, show});
}

}  // namespace corvane::handler::cli::networks::external
