/*
 * Builds the `network fdb` group with flush and show. Both take exactly one network UUID argument,
 * which Network validates. Show can narrow the query with one filter, by MAC, VLAN or port, and
 * printFDB renders the returned entries as a table.
 */
#include "internal/handler/cli/networks/fdb/fdb.h"

#include "internal/handler/cli/utils/leaf.h"
#include "internal/handler/cli/utils/table.h"
#include "internal/handler/cli/utils/values.h"
#include "networks/network.pb.h"
#include "pkg/protobuf/client/networks_client.h"

namespace corvane::handler::cli::networks::fdb {
namespace {

using protobuf::client::NetworksClient;
using protobuf::client::NewNetworksClient;
using utils::Connection;
using utils::FlagKind;
using utils::Input;

// Upper bound for the VLAN filter. The range is 0–4095, so 0 is accepted here.
constexpr uint64_t kMaxVlan = 4095;

// The argument must be a UUID; it is sent and printed as typed.
const std::string& Network(const Input& in) {
  // ParseUUID is used only to validate; its result is discarded.
  try {
    utils::ParseUUID(in.arg0());
  } catch (const errors::Error& e) {
    throw errors::Errorf("invalid network UUID: {}", e);
  }
  return in.arg0();
}

::network::GetFDBRequest ShowRequest(const Input& in) {
  ::network::GetFDBRequest r;
  r.set_network_uuid(Network(in));
  // At most one filter is set, checked in the order MAC, VLAN, port, and the flag group also makes
  // them exclusive. Whether a branch runs depends on Changed, not on the value, so a typed --vlan
  // 0 filters on VLAN 0.
  if (in.Changed("mac")) {
    try {
      utils::ParseHardwareAddr(in.Text("mac"));
    } catch (const errors::Error& e) {
      throw errors::Errorf("invalid MAC address: {}", e);
    }
    // The MAC is sent as typed, not in the parsed form.
    r.mutable_filter()->set_mac(in.Text("mac"));
  } else if (in.Changed("vlan")) {
    uint64_t vlan = in.Uint("vlan");
    // For example, --vlan 5000 fails with "invalid VLAN ID: 5000 (must be 0 to 4095)".
    if (vlan > kMaxVlan) throw errors::New(fmt::format("invalid VLAN ID: {} (must be 0 to {})", vlan, kMaxVlan));
    r.mutable_filter()->set_vlan(static_cast<uint32_t>(vlan));
  } else if (in.Changed("port")) {
    r.mutable_filter()->set_port(in.Text("port"));
  }
  return r;
}

}  // namespace

// Static entries show "Infinite" in the Age column instead of their age; other entries show the
// age as a decimal number.
void printFDB(std::ostream& out, const google::protobuf::RepeatedPtrField<::network::GetFDBResponse_entry>& entries) {
  utils::Table table;
  table.SetHeader({"Network UUID", "Port Name", "Port Number", "Vlan", "MAC Address", "Age", "Static"});
  for (const auto& e : entries) {
    table.Append({e.network_uuid(), e.port_name(), std::to_string(e.port_number()), std::to_string(e.vlan()), e.mac(),
                  e.static_() ? "Infinite" : std::to_string(e.age()), utils::Bool(e.static_())});
  }
  table.Render(out);
}

command::CommandPtr NewCommand() {
  auto flush = utils::Declared(utils::Leaf<::network::FlushFDBRequest, ::network::FlushFDBResponse>{
      .use = "flush [id]",
      .short_help = "Flush network FDB table",
      .args = command::ExactArgs(1),
      .request =
          [](const Input& in) {
            ::network::FlushFDBRequest r;
            r.set_network_uuid(Network(in));
            return r;
          },
      .method = utils::Method(&NewNetworksClient, &NetworksClient::FlushFDB),
      .failure = utils::Fails("failed to flush FDB: {}"),
      .connection = Connection::kOwn,
      .print = [](std::ostream& out, const Input& in, const auto&, const auto&) {
        // Echoes the argument exactly as typed.
        out << "FDB table flushed for network " << in.arg0() << ".\n";
      },
  });
  auto show = utils::Declared(utils::Leaf<::network::GetFDBRequest, ::network::GetFDBResponse>{
      .use = "show [id]",
      .short_help = "Show network FDB table",
      .args = command::ExactArgs(1),
      .flags =
          {
              {"mac", "m", FlagKind::kString, "", "Hardware MAC address"},
              {"vlan", "v", FlagKind::kUint16, "0", "VLAN ID"},
              {"port", "p", FlagKind::kString, "", "Port name"},
          },
      .groups = {.exclusive = {{"mac", "vlan", "port"}}},
      .request = ShowRequest,
      .method = utils::Method(&NewNetworksClient, &NetworksClient::GetFDB),
      .failure = utils::Fails("failed to get FDB: {}"),
      .connection = Connection::kOwn,
      .print = [](std::ostream& out, const Input&, const auto&, const ::network::GetFDBResponse& resp) {
        printFDB(out, resp.fdb_entry());
      },
  });
  return utils::Group("fdb", "Manage FDB table", {flush, show});
}

}  // namespace corvane::handler::cli::networks::fdb
