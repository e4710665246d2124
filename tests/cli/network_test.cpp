// The `network` tree of corvctl against the fake engine: one case table per
// leaf family (argv, scripted reply, request sent, standard output, error),
// the printers' golden outputs, the tree's reference pages and a listing
// above gRPC's default 4 MiB message size.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "networks/network.pb.h"
#include "tests/cli/case_table.h"
#include "tests/cli/fake_engine.h"

namespace corvane::tests::cli {
namespace {

namespace fs = std::filesystem;
using grpc::StatusCode;

// The tree name, passed to RunCase and used by ReferencePages as the golden directory key and as
// the subdirectory of generated pages.
const std::string kTree = "network";
// The canonical lower-case form of the id; expected requests use it wherever the client is seen to
// normalise an id.
const std::string kID = "9c4fe0e5-66ba-40d3-bda2-01233d157a56";
// kID in upper case; cases use it to show which commands normalise an id to kID and which send it
// as typed.
const std::string kUpperID = "9C4FE0E5-66BA-40D3-BDA2-01233D157A56";
// kID wrapped in braces; the storage and mgmt create cases show one leaf sending it as typed and
// another sending kID.
const std::string kBracedID = "{9c4fe0e5-66ba-40d3-bda2-01233d157a56}";
// A second valid id, used for QoS and external fields and as the datalink fixture's own network
// id.
const std::string kOtherID = "4332a36b-25db-4125-b3ce-c51a19110aa0";
// The client's error text for the status that refused cases script, NOT_FOUND with message "no
// such network"; each leaf's expected error puts its own prefix before it.
const std::string kRefused = "rpc error: code = NotFound desc = no such network";

// Wraps a value in double quotes, as string fields appear in protobuf text format.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

// One engine per test, so scripts and recorded calls of one TEST_F never reach another.
class NetworkTree : public testing::Test {
 protected:
  // Each Case lists a name, argv, a method path, the scripted reply text, a status code and
  // message, the expected request text, standard output and error. They run in table order against
  // this fixture's engine.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) RunCase(engine_, c, kTree);
  }
  // Constructed per test, so each test gets its own port; the destructor shuts the server down
  // when the test ends.
  FakeEngine engine_;
};

// ---- printer fixtures (small, one trap each) ----

// A VM interface in a named domain, one without a domain and one whose domain
// has no name.
const std::string kVMs =
    "vm_interface { summary { name: \"vnet0\" interface_uuid: \"i-1\" } domain { name: \"web\" } }"
    "vm_interface { summary { name: \"vnet1\" interface_uuid: \"i-2\" } }"
    "vm_interface { summary { name: \"vnet2\" interface_uuid: \"i-3\" } domain { id: \"d\" } }";

// Text format accepts repeated fields placed side by side, so fixtures join with + into one reply.
// The first blackhole has a name, an OvS bridge and the three kVMs interfaces; the second has dpdk
// set and no name.
const std::string kBlackholes =
    "network { blackhole { summary { network_uuid: \"ffffffff-ffff-ffff-ffff-ffffffffffff\" name: \"bh\" type: "
    "Blackhole } bridge { name: \"br-bh\" type: OvS } " +
    kVMs + " } }" +
    // Absent bridge: "Unknown Bridge: " and nothing after it.
    "network { blackhole { summary { network_uuid: \"b2\" type: Blackhole dpdk: true } } }";

// The body of one l2 network, without its network { l2 { } } wrapper, so the cases wrap it
// themselves. The patch interfaces sit on the network's bridge, on another bridge, and on a
// same-named bridge with no type. One interface gives its type as the number 6, and the VLANs come
// out of order, 200 then 10.
const std::string kL2Net =
    "summary { network_uuid: \"" + kID + "\" name: \"vlans\" type: L2 } external_uuid: \"" + kOtherID +
    "\" mtu: 9000 bridge { name: \"br-ext\" type: OvS }"
    " interface { name: \"patch-l2\" type: PATCH bridge { name: \"br-ext\" type: OvS } }"
    " interface { name: \"other\" type: PATCH bridge { name: \"br-x\" type: OvS } }"
    " interface { name: \"same-name-other-type\" type: PATCH bridge { name: \"br-ext\" } }"
    " interface { name: \"odd\" type: 6 bridge { name: \"br-ext\" type: OvS } }"
    " vlan { vlan_id: 200 } vlan { vlan_id: 10 } qos_ingress_uuid: \"q-in\" " +
    kVMs;
// VLANs [0] (access), [0 0] and none (trunk), and a bridge that is not OvS.
const std::string kL2Variants =
    "network { l2 { summary { network_uuid: \"a\" type: L2 } bridge { name: \"b\" type: OvS } vlan { vlan_id: 0 } } }"
    "network { l2 { summary { network_uuid: \"b\" type: L2 } bridge { name: \"b\" type: OvS } vlan { vlan_id: 0 } "
    "vlan { vlan_id: 0 } } }"
    "network { l2 { summary { network_uuid: \"c\" type: L2 } bridge { name: \"b\" } "
    "interface { name: \"p\" type: PATCH bridge { name: \"b\" } } } }";

// Interfaces spliced into kStorage: one with id, address, MAC and a trunk VLAN set of 10 and 20,
// and one with none of these.
const std::string kInternal =
    " interface { id: \"port-1\" name: \"int0\" type: INTERNAL bridge { name: \"br-st\" type: OvS } "
    "address { address: \"10.0.0.5/24\" } hwaddr: \"aa:bb:cc:dd:ee:ff\" vlan { mode: TRUNK VIDs: 10 VIDs: 20 } }"
    " interface { name: \"int1\" type: INTERNAL bridge { name: \"br-st\" type: OvS } }";
// A storage network with vrf_id 7 and VLANs given 300 then 100, the order the storage goldens
// print from.
const std::string kStorage = "network { storage { summary { network_uuid: \"" + kID +
                             "\" name: \"st\" type: Storage } external_uuid: \"e\" vrf_id: 7 mtu: 1500 bridge { name: "
                             "\"br-st\" type: OvS }" +
                             kInternal + " vlan { vlan_id: 300 } vlan { vlan_id: 100 } } }";

// Used by the mgmt show case and the listing. It has virtualization on, is_dhcp false, a metric,
// two nameservers, VLANs 200 then 100, an internal interface with an address and an uplink.
const std::string kMgmt = "network { mgmt { summary { network_uuid: \"" + kID +
                          "\" name: \"not printed\" type: Mgmt } external_uuid: \"e\" virtualization: true mtu: 1500 "
                          "bridge { name: \"br-m\" type: OvS }"
                          " interface { name: \"mgmt0\" type: INTERNAL bridge { name: \"br-m\" type: OvS } address { "
                          "address: \"10.1.1.2/24\" } }"
                          " interface { name: \"up\" type: UPLINK bridge { name: \"br-m\" type: OvS } }"
                          " vlan { vlan_id: 200 } vlan { vlan_id: 100 } is_dhcp: false metric: 100"
                          " nameservers: \"192.0.2.53\" nameservers: \"192.0.2.54\" } }";

// A datalink body without its wrapper, so the same text serves nested as the datalink field of l2c
// and l3 and at top level in the datalink and listing cases. Its internal interface shares the
// bridge's name, and its VLANs are listed 30, 10, 20.
const std::string kDatalink =
    "summary { network_uuid: \"" + kOtherID +
    "\" name: \"dl\" type: Datalink } external_uuid: \"e\" vrf_id: 1000 mtu: 1500 bridge { name: \"br-dl\" type: "
    "OvS }"
    " interface { id: \"svi-id\" name: \"br-dl\" type: INTERNAL bridge { name: \"br-dl\" type: OvS } address { "
    "address: \"10.1.0.5/24\" } hwaddr: \"02:00:00:00:00:01\" vlan { mode: ACCESS VIDs: 100 } }"
    " interface { name: \"patch-dl\" type: PATCH bridge { name: \"br-dl\" type: OvS } }"
    " vlan { vlan_id: 30 } vlan { vlan_id: 10 } vlan { vlan_id: 20 }"
    " master_address: \"10.1.0.1\" peers: \"10.1.0.2\" peers: \"10.1.0.3\" vrrp_state: VRRP_STATE_MASTER "
    "uplink_priority: 150";

// Two VxLAN interfaces: one named with the first six characters of kID followed by an address, and
// one named vxlan-x without that pattern. A patch interface, the full datalink, an egress QoS id
// and kVMs fill the rest.
const std::string kL2C = "network { l2c { summary { network_uuid: \"" + kID +
                         "\" name: \"overlay\" type: L2C } mtu: 1446 vni: 10001 bridge { name: \"br-l2c\" type: OvS }"
                         " interface { name: \"vxlan-9c4fe0-172.16.3.4\" type: VxLAN bridge { name: \"br-l2c\" type: "
                         "OvS } }"
                         " interface { name: \"vxlan-x\" type: VxLAN bridge { name: \"br-l2c\" type: OvS } }"
                         " interface { name: \"patch-1\" type: PATCH bridge { name: \"br-l2c\" type: OvS } }"
                         " datalink { " +
                         kDatalink + " } qos_egress_uuid: \"q-out\" " + kVMs + " } }";

// The first L3 network fills every optional block: a masquerade with a start only, one floating
// pair, a load-balance pair with two downstreams, a BVI interface, a tunnel, a patch, the nested
// datalink, DHCP relay, and BGP with two prefixes.
const std::string kL3 =
    "network { l3 { summary { network_uuid: \"" + kID +
    "\" name: \"routed\" type: L3 } mtu: 1446 vni: 10002 internal_address: \"192.168.0.1/24\""
    " masquerade { address_range_start: \"100.64.0.1\" }"
    " floating { pairs { external_address: \"100.64.0.100\" internal_address: \"192.168.0.100\" } }"
    " load_balance { pairs { virtual_address: \"100.64.0.200\" downstream_address: \"192.168.0.2\" "
    "downstream_address: \"192.168.0.3\" } }"
    " bridge { name: \"br-l3\" type: OvS }"
    " interface { name: \"bvi-9c4fe0\" type: BVI bridge { name: \"br-dl\" type: OvS } address { address: "
    "\"192.168.0.1/24\" } hwaddr: \"00:23:20:7f:00:64\" vlan { mode: ACCESS } }"
    " interface { name: \"vxlan-9c4fe0-172.16.3.9\" type: VxLAN bridge { name: \"br-l3\" type: OvS } }"
    " interface { name: \"patch-l3\" type: PATCH bridge { name: \"br-l3\" type: OvS } }"
    " datalink { " +
    kDatalink +
    " } dhcp_relay: true enable_bgp: true bgp_prefix: \"192.168.0.0/24\" bgp_prefix: \"10.9.0.0/16\" } }"
    // An L3 network with none of the optional blocks: floating present but empty.
    "network { l3 { summary { network_uuid: \"plain\" type: L3 } floating { } bridge { name: \"b\" } } }";

// The first external network has a bond with members, one without, an uplink on the OvS bridge,
// one on a bridge with no type, and a VLAN relation with two datalinks. The second has an empty
// vlan_vnet_rel block.
const std::string kExternal =
    "network { external { summary { network_uuid: \"" + kID +
    "\" name: \"uplink\" type: External } mtu: 9000 min_mtu: 1280 bridge { name: \"br-ex\" type: OvS }"
    " interface { name: \"bond0\" type: BOND bridge { name: \"br-ex\" type: OvS } members: \"eth1\" members: "
    "\"eth2\" }"
    " interface { name: \"bond1\" type: BOND bridge { name: \"br-ex\" type: OvS } }"
    " interface { name: \"eth0\" type: UPLINK bridge { name: \"br-ex\" type: OvS } }"
    " interface { name: \"elsewhere\" type: UPLINK bridge { name: \"br-ex\" } }"
    " vlan_vnet_rel { datalinks: 100 datalinks: 200 rel { network_uuid: \"n1\" vlans: 10 vlans: 20 } }"
    " qos_egress_uuid: \"q-out\" } }"
    "network { external { summary { network_uuid: \"e2\" type: External } bridge { name: \"b\" type: OvS } "
    "vlan_vnet_rel { } } }";

// ---- blackhole ----

TEST_F(NetworkTree, Blackhole) {
  // Create sends the fixed id whatever argument is typed, and a refusal still shows the request it
  // sent.
  const std::string create = "/service.Networks/BlackholeCreate";
  // Show takes no id, and an empty reply prints "no networks found" in lower case, unlike the L2
  // leaf's capitalised message.
  const std::string get = "/service.Networks/BlackholeGet";
  // Expected outputs written as @name.txt are golden files. The show case prints every network in
  // full, including the one without a bridge.
  Run({
      {"create sends the fixed id", {"network", "blackhole", "create", "ignored"}, create, "",
       StatusCode::OK, "", "id: \"ffffffff-ffff-ffff-ffff-ffffffffffff\"",
       "Blackhole network successfully created\n"},
      {"create refused", {"network", "blackhole", "create"}, create, "", StatusCode::ALREADY_EXISTS, "exists",
       "id: \"ffffffff-ffff-ffff-ffff-ffffffffffff\"", "",
       "failed to create blackhole network: rpc error: code = AlreadyExists desc = exists"},
      {"delete", {"network", "blackhole", "delete"}, "/service.Networks/BlackholeDelete", "", StatusCode::OK, "", "",
       "Blackhole network successfully deleted\n"},
      {"show empty", {"network", "blackhole", "show"}, get, "", StatusCode::OK, "", "", "no networks found\n"},
      {"show prints every network in full", {"network", "blackhole", "show"}, get, kBlackholes, StatusCode::OK, "",
       "", "@blackhole_show.txt"},
      {"show refused", {"network", "blackhole", "show"}, get, "", StatusCode::NOT_FOUND, "no such network", "", "",
       "failed to get networks: " + kRefused},
  });
}

// ---- l2 ----

TEST_F(NetworkTree, L2) {
  // Create sends --id as typed, upper case kept. --mtu 0x10 arrives as 16, VLAN ranges expand in
  // typed order, and with no --mtu the request carries 1500.
  const std::string create = "/service.Networks/L2Create";
  // Show with no argument sends all: true and prints briefly. With an id it sends network_uuid and
  // prints in full, ignoring extra arguments, even though the reply holds every network.
  const std::string get = "/service.Networks/L2Get";
  // -e is never checked by L2 create; "not-checked" goes straight into external_uuid, unlike
  // storage, which refuses a non-UUID external.
  const std::vector<std::string> base = {"network", "l2", "create", "-e", "not-checked"};
  // Appends case flags to a copy of the base argv, so each case gets its own vector and base stays
  // unchanged.
  auto with = [&](std::vector<std::string> more) {
    auto v = base;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // The cases pin the order of checks: id, then VLAN list, then ingress QoS, then egress QoS. In a
  // VLAN list blanks are trimmed, duplicates kept and 4096 passed through, while an empty list
  // sends no vlans. The required-flags message names external and vlan together, and an empty
  // reply to create prints an empty UUID.
  Run({
      {"create with every flag", with({"--id", kUpperID, "-v", "10-12,5", "-i", kID, "-o", kOtherID, "--mtu", "0x10"}),
       create, "network_uuid: \"n-1\"", StatusCode::OK, "",
       "id: " + Q(kUpperID) + " external_uuid: \"not-checked\" vlans: [10, 11, 12, 5] qos_egress_uuid: " + Q(kOtherID) +
           " qos_ingress_uuid: " + Q(kID) + " mtu: 16",
       "Created L2 network with UUID: n-1\n"},
      {"create without id: generated; default mtu; empty vlan list", with({"-v", ""}), create,
       "network_uuid: \"n-2\"", StatusCode::OK, "", "id: \"<uuid>\" external_uuid: \"not-checked\" mtu: 1500",
       "Created L2 network with UUID: n-2\n"},
      {"vlans with blanks, duplicates and 4096", with({"-v", " 7 , 7,5 - 6,4096"}), create, "", StatusCode::OK, "",
       "id: \"<uuid>\" external_uuid: \"not-checked\" vlans: [7, 7, 5, 6, 4096] mtu: 1500",
       "Created L2 network with UUID: \n"},
      {"bad id before bad vlan", with({"--id", "nope", "-v", "x"}), "", "", StatusCode::OK, "", "", "",
       "invalid L2 network UUID: nope"},
      {"range backwards", with({"-v", "20-10"}), "", "", StatusCode::OK, "", "", "",
       "invalid range: start should be less than end [20 10]"},
      {"empty item", with({"-v", "5,"}), "", "", StatusCode::OK, "", "", "", "invalid number: "},
      {"bad vlan before bad policy", with({"-v", "x", "-i", "bad"}), "", "", StatusCode::OK, "", "", "",
       "invalid number: x"},
      {"bad ingress before bad egress", with({"-v", "1", "-i", "bad", "-o", "worse"}), "", "", StatusCode::OK, "", "",
       "", "invalid Ingress QoS UUID: bad"},
      {"bad egress", with({"-v", "1", "-o", "worse"}), "", "", StatusCode::OK, "", "", "",
       "invalid Egress QoS UUID: worse"},
      {"required flags", {"network", "l2", "create"}, "", "", StatusCode::OK, "", "", "",
       "required flag(s) \"external\", \"vlan\" not set"},
      {"mtu beyond 16 bits", with({"-v", "1", "--mtu", "65536"}), "", "", StatusCode::OK, "", "", "",
       "invalid argument \"65536\" for \"--mtu\" flag: strconv.ParseUint: parsing \"65536\": value out of range"},
      {"create refused", with({"-v", "1"}), create, "", StatusCode::NOT_FOUND, "no such network",
       "id: \"<uuid>\" external_uuid: \"not-checked\" vlans: 1 mtu: 1500", "", "failed to create network: " + kRefused},
      {"delete sends the argument as typed", {"network", "l2", "delete", "anything"}, "/service.Networks/L2Delete", "",
       StatusCode::OK, "", "network_uuid: \"anything\"", "Network deleted\n"},
      {"delete needs one argument", {"network", "l2", "delete"}, "", "", StatusCode::OK, "", "", "",
       "accepts 1 arg(s), received 0"},
      {"delete refused", {"network", "l2", "delete", kID}, "/service.Networks/L2Delete", "", StatusCode::NOT_FOUND,
       "no such network", "network_uuid: " + Q(kID), "", "failed to delete network: " + kRefused},
      {"show all is brief", {"network", "l2", "show"}, get, "network { l2 { " + kL2Net + " } }" + kL2Variants,
       StatusCode::OK, "", "all: true", "@l2_show_all.txt"},
      {"show one is full; extra arguments ignored", {"network", "l2", "show", kID, "extra"}, get,
       "network { l2 { " + kL2Net + " } }" + kL2Variants, StatusCode::OK, "", "network_uuid: " + Q(kID),
       "@l2_show_one.txt"},
      {"show empty", {"network", "l2", "show"}, get, "", StatusCode::OK, "", "all: true", "No networks found\n"},
      {"show refused", {"network", "l2", "show", "x"}, get, "", StatusCode::NOT_FOUND, "no such network",
       "network_uuid: \"x\"", "", "failed to get networks: " + kRefused},
  });
}

// ---- storage ----

TEST_F(NetworkTree, Storage) {
  // Create keeps the braced --id as typed but checks -e as a UUID. VLAN 0 is accepted, and
  // "0,100-102,200" expands to five ids in typed order.
  const std::string create = "/service.Networks/StorageCreate";
  // Show with and without an id share one scripted reply; only the request, all: true or
  // network_uuid, and the golden file differ.
  const std::string get = "/service.Networks/StorageGet";
  // The id is checked before the external id, and the VLAN range error has the same wording as the
  // L2 leaf's.
  Run({
      {"create: id as typed, vlans expanded", {"network", "storage", "create", "--id", kBracedID, "-e", kID, "-v",
                                                "0,100-102,200"},
       create, "network_uuid: \"s-1\"", StatusCode::OK, "",
       "id: " + Q(kBracedID) + " external_uuid: " + Q(kID) + " vlans: [0, 100, 101, 102, 200] mtu: 1500",
       "Created Storage network with UUID: s-1\n"},
      {"id checked before external", {"network", "storage", "create", "--id", "x", "-e", "y", "-v", "1"}, "", "",
       StatusCode::OK, "", "", "", "invalid storage network UUID: x"},
      {"external must be a UUID", {"network", "storage", "create", "-e", "", "-v", "1"}, "", "", StatusCode::OK, "",
       "", "", "invalid external network UUID: "},
      {"vlan list error unchanged", {"network", "storage", "create", "-e", kID, "-v", "10-5"}, "", "",
       StatusCode::OK, "", "", "", "invalid range: start should be less than end [10 5]"},
      {"delete", {"network", "storage", "delete", "x"}, "/service.Networks/StorageDelete", "", StatusCode::OK, "",
       "network_uuid: \"x\"", "Network deleted\n"},
      {"show one", {"network", "storage", "show", kID}, get, kStorage, StatusCode::OK, "", "network_uuid: " + Q(kID),
       "@storage_show_one.txt"},
      {"show all", {"network", "storage", "show"}, get, kStorage, StatusCode::OK, "", "all: true",
       "@storage_show_all.txt"},
  });
}

// ---- mgmt ----

TEST_F(NetworkTree, Mgmt) {
  const std::string create = "/service.Networks/MgmtCreate";
  // Update sends the VLAN, address and MAC as typed, even VLAN 5000. --mtu 0 is refused here, and
  // --dhcp makes it skip the address check entirely.
  const std::string update = "/service.Networks/MgmtUpdate";
  // -x turns virtualization on. Without it the parser's required check fails, and with -x=false
  // the command's own check reports virtualization disabled.
  const std::vector<std::string> c = {"network", "mgmt", "create", "-x", "-e", kUpperID};
  // Copies the base argv and appends a case's flags, so no case changes c.
  auto with = [&](std::vector<std::string> more) {
    auto v = c;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // Expected in lower case although argv passes kUpperID, since mgmt create normalises the
  // external id.
  const std::string ext = "external_uuid: " + Q(kID);
  // vlan_id and mtu show as 0 when not given, so create sets them explicitly. --dhcp ignores a bad
  // gateway, dhcp and address exclude each other with one required, and --dhcp=false satisfies the
  // group and sends an empty static. Show without an argument sends all: false, the only leaf here
  // to do so, and with arguments it sends the first.
  Run({
      {"create static: address keeps its host part", with({"--id", kBracedID, "-a", "10.100.200.100/24", "-g",
                                                            "10.100.200.1", "-m", "100", "-v", "4095", "--mac",
                                                            "AA-BB-CC-DD-EE-FF", "--mtu", "1500"}),
       create, "", StatusCode::OK, "",
       "id: " + Q(kID) + " virtualization: true " + ext +
           " vlan_id: 4095 static { address: \"10.100.200.100/24\" gateway: \"10.100.200.1\" metric: 100 } mac: "
           "\"aa:bb:cc:dd:ee:ff\" mtu: 1500",
       "Created network with UUID " + kID + "\n"},
      {"dhcp and address exclude each other", with({"--dhcp", "-a", "garbage"}), "", "", StatusCode::OK, "",
       "", "", "if any flags in the group [dhcp address] are set none of the others can be; [address dhcp] were all set"},
      {"create dhcp", with({"--dhcp", "-g", "not-an-ip"}), create, "", StatusCode::OK, "",
       "id: \"<uuid>\" virtualization: true " + ext + " vlan_id: 0 dhcp: true mtu: 0",
       "Created network with UUID <uuid>\n"},
      {"create ipv6 address canonical", with({"-a", "2001:DB8::0001/64"}), create, "", StatusCode::OK, "",
       "id: \"<uuid>\" virtualization: true " + ext + " vlan_id: 0 static { address: \"2001:db8::1/64\" } mtu: 0",
       "Created network with UUID <uuid>\n"},
      {"dhcp=false passes the group and sends an empty static", with({"--dhcp=false"}), create, "", StatusCode::OK,
       "", "id: \"<uuid>\" virtualization: true " + ext + " vlan_id: 0 static { } mtu: 0",
       "Created network with UUID <uuid>\n"},
      {"virtualization=false", {"network", "mgmt", "create", "-x=false", "-e", kID, "--dhcp"}, "", "", StatusCode::OK,
       "", "", "", "virtualization is disabled"},
      {"without -x: the parser's required check after the object's checks", {"network", "mgmt", "create", "-e", kID,
                                                                            "--dhcp"},
       "", "", StatusCode::OK, "", "", "", "required flag(s) \"virtualization\" not set"},
      {"vlan 4096", with({"--dhcp", "-v", "4096"}), "", "", StatusCode::OK, "", "", "", "invalid Vlan ID 4096"},
      {"bad mac", with({"--dhcp", "--mac", "zz"}), "", "", StatusCode::OK, "", "", "",
       "invalid MAC address format: address zz: invalid MAC address"},
      {"bad address", with({"-a", "10.0.0.1"}), "", "", StatusCode::OK, "", "", "",
       "invalid IP address format: invalid CIDR address: 10.0.0.1"},
      {"bad gateway", with({"-a", "10.0.0.1/24", "-g", "gw"}), "", "", StatusCode::OK, "", "", "",
       "invalid gateway: gw"},
      {"neither dhcp nor address", with({}), "", "", StatusCode::OK, "", "", "",
       "at least one of the flags in the group [dhcp address] is required"},
      {"create refused", with({"--dhcp"}), create, "", StatusCode::NOT_FOUND, "no such network",
       "id: \"<uuid>\" virtualization: true " + ext + " vlan_id: 0 dhcp: true mtu: 0", "",
       "failed to create network: " + kRefused},
      {"update without --id: the UUID parser, not the parser's required check", {"network", "mgmt", "update", "--mtu",
                                                                                  "1400"},
       "", "", StatusCode::OK, "", "", "", "invalid UUID format: invalid UUID length: 0"},
      {"update mtu only: empty static, no vlan or mac", {"network", "mgmt", "update", "--id", kUpperID, "--mtu",
                                                          "1400"},
       update, "", StatusCode::OK, "", "network_uuid: " + Q(kID) + " static { } mtu: 1400",
       "Successfully updated MGMT network " + kID + "\n"},
      {"update keeps texts as typed", {"network", "mgmt", "update", "--id", kID, "--vlan", "5000", "--address",
                                       "10.0.0.9/8", "--gateway", "10.0.0.1", "--metric", "0", "--mac",
                                       "AA-BB-CC-DD-EE-FF"},
       update, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) +
           " vlan_id: 5000 static { address: \"10.0.0.9/8\" gateway: \"10.0.0.1\" metric: 0 } mac: "
           "\"AA-BB-CC-DD-EE-FF\"",
       "Successfully updated MGMT network " + kID + "\n"},
      {"update dhcp ignores a bad address", {"network", "mgmt", "update", "--id", kID, "--dhcp", "--address", "x"},
       update, "", StatusCode::OK, "", "network_uuid: " + Q(kID) + " dhcp: true",
       "Successfully updated MGMT network " + kID + "\n"},
      {"update mtu 0", {"network", "mgmt", "update", "--id", kID, "--mtu", "0"}, "", "", StatusCode::OK, "", "", "",
       "invalid MTU: 0"},
      {"update bad address", {"network", "mgmt", "update", "--id", kID, "--address", "x"}, "", "", StatusCode::OK, "",
       "", "", "invalid address: invalid CIDR address: x"},
      {"update bad mac", {"network", "mgmt", "update", "--id", kID, "--mac", "x"}, "", "", StatusCode::OK, "", "", "",
       "invalid MAC: address x: invalid MAC address"},
      {"update refuses arguments", {"network", "mgmt", "update", "extra", "--id", kID}, "", "", StatusCode::OK, "", "",
       "", "too many arguments"},
      {"update refused", {"network", "mgmt", "update", "--id", kID}, update, "", StatusCode::NOT_FOUND,
       "no such network", "network_uuid: " + Q(kID) + " static { }", "",
       "failed to update MGMT network: " + kRefused},
      {"delete", {"network", "mgmt", "delete", "m"}, "/service.Networks/MgmtDelete", "", StatusCode::OK, "",
       "network_uuid: \"m\"", "Network deleted\n"},
      {"show without argument asks all=false and prints in full", {"network", "mgmt", "show"},
       "/service.Networks/MgmtGet", kMgmt, StatusCode::OK, "", "all: false", "@mgmt_show.txt"},
      {"show empty", {"network", "mgmt", "show", "x", "y"}, "/service.Networks/MgmtGet", "", StatusCode::OK, "",
       "network_uuid: \"x\"", "No networks found\n"},
  });
}

// ---- datalink ----

TEST_F(NetworkTree, Datalink) {
  // Repeated --peer flags and comma lists merge in typed order. A vrf of 0 stays out of the
  // request, and uplink priority 300 is sent unchecked on create, while update refuses 0 and 256.
  const std::string create = "/service.Networks/DatalinkCreate";
  // Update normalises --id. --replace-peers=false alone is no update, while --replace-peers alone
  // sends update_peers with replace. An empty --peer counts as given but adds no peer, so the
  // request carries only the id.
  const std::string update = "/service.Networks/DatalinkUpdate";
  // Show one scripts a second datalink that holds only VLAN 0 beside the full kDatalink one; the
  // brief listing gets kDatalink alone.
  const std::string get = "/service.Networks/DatalinkGet";
  // A valid external id and VLAN shared by most cases; the VLAN and external cases write their own
  // argv instead.
  const std::vector<std::string> c = {"network", "datalink", "create", "-e", kID, "-v", "100"};
  // Appends a case's flags to a copy of c.
  auto with = [&](std::vector<std::string> more) {
    auto v = c;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // Peers are checked before the empty master test, and the external id before the VLAN range,
  // which refuses 0 and 4096. Address format is checked before master format, and an invalid --id
  // fails while address and master are still unchecked. Without --id, update fails in the UUID
  // parser with length 0.
  Run({
      {"create with peers in order; vrf 0 absent; priority unchecked",
       with({"-a", "192.168.0.2/24", "-m", "192.168.0.1", "--peer", "10.0.0.2,10.0.0.3", "--peer", "10.0.0.4", "-p",
             "300"}),
       create, "network_uuid: \"d-1\"", StatusCode::OK, "",
       "id: \"<uuid>\" external_uuid: " + Q(kID) +
           " vlan: 100 mtu: 1500 address: \"192.168.0.2/24\" peers: \"10.0.0.2\" peers: \"10.0.0.3\" peers: "
           "\"10.0.0.4\" master_ip: \"192.168.0.1\" uplink_priority: 300",
       "Created Datalink network with UUID: d-1\n"},
      {"create vrf and id as typed", with({"-a", "fd00::2/64", "-m", "fd00::1", "--vrf", "5", "--id", kUpperID}),
       create, "network_uuid: \"d-2\"", StatusCode::OK, "",
       "id: " + Q(kUpperID) + " external_uuid: " + Q(kID) +
           " vlan: 100 mtu: 1500 vrf_id: 5 address: \"fd00::2/64\" master_ip: \"fd00::1\" uplink_priority: 100",
       "Created Datalink network with UUID: d-2\n"},
      {"bad peer before empty master", with({"-a", "x", "-m", "", "--peer", "1.1.1.1,nope"}), "", "", StatusCode::OK,
       "", "", "", "invalid peer ip nope"},
      {"empty master", with({"-a", "x", "-m", ""}), "", "", StatusCode::OK, "", "", "", "master-ip is required"},
      {"empty address", with({"-a", "", "-m", "1.1.1.1"}), "", "", StatusCode::OK, "", "", "", "address is required"},
      {"bad id", with({"-a", "x", "-m", "y", "--id", "z"}), "", "", StatusCode::OK, "", "", "",
       "invalid network UUID: z"},
      {"vlan 0", {"network", "datalink", "create", "-e", kID, "-v", "0", "-a", "x", "-m", "y"}, "", "",
       StatusCode::OK, "", "", "", "invalid vlan 0"},
      {"vlan 4096", {"network", "datalink", "create", "-e", kID, "-v", "4096", "-a", "x", "-m", "y"}, "", "",
       StatusCode::OK, "", "", "", "invalid vlan 4096"},
      {"bad external", {"network", "datalink", "create", "-e", "", "-v", "0", "-a", "x", "-m", "y"}, "", "",
       StatusCode::OK, "", "", "", "invalid external network UUID: "},
      {"bad address", with({"-a", "10.0.0.1", "-m", "y"}), "", "", StatusCode::OK, "", "", "",
       "invalid address 10.0.0.1"},
      {"bad master", with({"-a", "10.0.0.1/8", "-m", "y"}), "", "", StatusCode::OK, "", "", "", "invalid master ip y"},
      {"update without --id", {"network", "datalink", "update", "--mtu", "9000"}, "", "", StatusCode::OK, "", "", "",
       "invalid UUID format: invalid UUID length: 0"},
      {"update nothing", {"network", "datalink", "update", "--id", kID, "--replace-peers=false"}, "", "",
       StatusCode::OK, "", "", "", "no update parameters provided"},
      {"update replace alone", {"network", "datalink", "update", "--id", kUpperID, "--replace-peers"}, update, "",
       StatusCode::OK, "", "network_uuid: " + Q(kID) + " update_peers { replace: true }",
       "Successfully updated datalink network " + kID + "\n"},
      {"update empty peer counts as given, adds nothing", {"network", "datalink", "update", "--id", kID, "--peer", ""},
       update, "", StatusCode::OK, "", "network_uuid: " + Q(kID), "Successfully updated datalink network " + kID + "\n"},
      {"update all", {"network", "datalink", "update", "--id", kID, "--mtu", "1400", "--uplink-priority", "255",
                      "--peer", "10.0.0.9"},
       update, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " uplink_priority: 255 update_peers { peers: \"10.0.0.9\" } mtu: 1400",
       "Successfully updated datalink network " + kID + "\n"},
      {"update priority 256", {"network", "datalink", "update", "--id", kID, "--uplink-priority", "256"}, "", "",
       StatusCode::OK, "", "", "", "invalid uplink priority: 256"},
      {"update priority 0", {"network", "datalink", "update", "--id", kID, "--uplink-priority", "0"}, "", "",
       StatusCode::OK, "", "", "", "invalid uplink priority: 0"},
      {"update mtu 0", {"network", "datalink", "update", "--id", kID, "--mtu", "0"}, "", "", StatusCode::OK, "", "",
       "", "invalid MTU: 0"},
      {"update bad peer", {"network", "datalink", "update", "--id", kID, "--peer", "p"}, "", "", StatusCode::OK, "",
       "", "", "invalid peer ip p"},
      {"update refused", {"network", "datalink", "update", "--id", kID, "--mtu", "1"}, update, "",
       StatusCode::NOT_FOUND, "no such network", "network_uuid: " + Q(kID) + " mtu: 1", "",
       "failed to update datalink network: " + kRefused},
      {"delete", {"network", "datalink", "delete", "d"}, "/service.Networks/DatalinkDelete", "", StatusCode::OK, "",
       "network_uuid: \"d\"", "Network deleted\n"},
      {"show all brief", {"network", "datalink", "show"}, get, "network { datalink { " + kDatalink + " } }",
       StatusCode::OK, "", "all: true", "@datalink_show_all.txt"},
      {"show one full", {"network", "datalink", "show", kOtherID}, get,
       "network { datalink { " + kDatalink + " } } network { datalink { vlan { vlan_id: 0 } } }", StatusCode::OK, "",
       "network_uuid: " + Q(kOtherID), "@datalink_show_one.txt"},
  });
}

// ---- l2c, l3 ----

TEST_F(NetworkTree, L2COverlay) {
  const std::string create = "/service.Networks/L2CCreate";
  // vni 0 is refused before a bad --id is looked at. -i is checked as a UUID, and the parser names
  // datalink-uuid and vni as required together.
  Run({
      {"create: vteps split as typed, qos absent, default mtu",
       {"network", "l2c", "create", "--vni", "10001", "--datalink-uuid", "dl", "--vteps", "172.16.3.3, 172.16.3.4,,"},
       create, "network_uuid: \"c-1\"", StatusCode::OK, "",
       "id: \"<uuid>\" datalink_uuid: \"dl\" vni: 10001 vteps: [\"172.16.3.3\", \" 172.16.3.4\", \"\", \"\"] mtu: "
       "1446",
       "Created L2C network with UUID: c-1\n"},
      {"create with policies", {"network", "l2c", "create", "--vni", "1", "--datalink-uuid", "dl", "-i", kID, "-o",
                                kUpperID, "--id", kID},
       create, "", StatusCode::OK, "",
       "id: " + Q(kID) + " datalink_uuid: \"dl\" vni: 1 qos_egress_uuid: " + Q(kUpperID) +
           " qos_ingress_uuid: " + Q(kID) + " mtu: 1446",
       "Created L2C network with UUID: \n"},
      {"vni 0 before a bad id", {"network", "l2c", "create", "--vni", "0", "--datalink-uuid", "dl", "--id", "bad"}, "",
       "", StatusCode::OK, "", "", "", "vni must be non-zero"},
      {"bad id", {"network", "l2c", "create", "--vni", "1", "--datalink-uuid", "dl", "--id", "bad"}, "", "",
       StatusCode::OK, "", "", "", "invalid L2C network UUID: bad"},
      {"bad ingress", {"network", "l2c", "create", "--vni", "1", "--datalink-uuid", "dl", "-i", "q"}, "", "",
       StatusCode::OK, "", "", "", "invalid Ingress QoS UUID: q"},
      {"required", {"network", "l2c", "create"}, "", "", StatusCode::OK, "", "", "",
       "required flag(s) \"datalink-uuid\", \"vni\" not set"},
      {"delete", {"network", "l2c", "delete", "c"}, "/service.Networks/L2CDelete", "", StatusCode::OK, "",
       "network_uuid: \"c\"", "Network deleted\n"},
      {"show one full: tunnels, nested datalink", {"network", "l2c", "show", kID}, "/service.Networks/L2CGet", kL2C,
       StatusCode::OK, "", "network_uuid: " + Q(kID), "@l2c_show_one.txt"},
      {"show all brief", {"network", "l2c", "show"}, "/service.Networks/L2CGet", kL2C, StatusCode::OK, "",
       "all: true", "@l2c_show_all.txt"},
  });
}

TEST_F(NetworkTree, L3) {
  // Create sends vni 20000000 and the internal address and datalink id as given. Vteps split as in
  // L2C, keeping the empty middle item, and enable_bgp is set by the switch.
  const std::string create = "/service.Networks/L3Create";
  // vni 0 fails first even with a bad id, -o is checked as a UUID, and "x" passes as an internal
  // address. A refusal on create or delete carries the leaf's own prefix.
  Run({
      {"create", {"network", "l3", "create", "--vni", "20000000", "--internal-address", "192.168.0.1/24",
                  "--datalink-uuid", "dl", "--vteps", "1.1.1.1,,2.2.2.2", "--enable-bgp"},
       create, "network_uuid: \"l-1\"", StatusCode::OK, "",
       "id: \"<uuid>\" vni: 20000000 vteps: [\"1.1.1.1\", \"\", \"2.2.2.2\"] internal_address: \"192.168.0.1/24\" "
       "datalink_uuid: \"dl\" enable_bgp: true mtu: 1446",
       "Created L3 network with UUID: l-1\n"},
      {"vni 0 first", {"network", "l3", "create", "--vni", "0", "--internal-address", "x", "--datalink-uuid", "y",
                       "--id", "bad"},
       "", "", StatusCode::OK, "", "", "", "vni must be non-zero"},
      {"bad egress", {"network", "l3", "create", "--vni", "1", "--internal-address", "x", "--datalink-uuid", "y", "-o",
                      "e"},
       "", "", StatusCode::OK, "", "", "", "invalid Egress QoS UUID: e"},
      {"create refused", {"network", "l3", "create", "--vni", "1", "--internal-address", "x", "--datalink-uuid", "y",
                          "--id", kID},
       create, "", StatusCode::NOT_FOUND, "no such network",
       "id: " + Q(kID) + " vni: 1 internal_address: \"x\" datalink_uuid: \"y\" mtu: 1446", "",
       "failed to create L3 network: " + kRefused},
      {"delete refused", {"network", "l3", "delete", "l"}, "/service.Networks/L3Delete", "", StatusCode::NOT_FOUND,
       "no such network", "network_uuid: \"l\"", "", "failed to delete network: " + kRefused},
      {"show one full: NAT blocks, BVI, tunnel, relay, BGP", {"network", "l3", "show", kID},
       "/service.Networks/L3Get", kL3, StatusCode::OK, "", "network_uuid: " + Q(kID), "@l3_show_one.txt"},
      {"show all brief", {"network", "l3", "show"}, "/service.Networks/L3Get", kL3, StatusCode::OK, "", "all: true",
       "@l3_show_all.txt"},
  });
}

// ---- NAT ----

TEST_F(NetworkTree, Nat) {
  const std::string fc = "/service.Nat/FloatingCreate";
  // Comma lists and repeated --downstream merge in typed order with quotes stripped. An empty
  // --downstream sends no downstream address and prints [].
  const std::string lbc = "/service.Nat/LoadBalanceCreate";
  // Without --replace the message says added; with it the request carries replace: true and the
  // message says applied.
  const std::string lbu = "/service.Nat/LoadBalanceUpdate";
  // The NAT commands sit under the l3 leaf; cmd appends a case's words to a copy of this prefix.
  const std::vector<std::string> nat = {"network", "l3", "nat"};
  auto cmd = [&](std::vector<std::string> more) {
    auto v = nat;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // Floating and load-balance delete print nothing on success, and a refusal prints "request
  // failed:" before the status text. Address flags are parsed by the flag parser, so bad input
  // fails with the parser's wording before the command runs. Masquerade create without an end
  // sends the start as the end as well.
  Run({
      {"floating create, addresses canonical", cmd({"floating", "create", "--network-uuid", kID, "--external",
                                                    "::FFFF:100.64.0.100", "--internal", "FD00::0064", "ignored"}),
       fc, "", StatusCode::OK, "",
       "id: \"<uuid>\" network_uuid: " + Q(kID) +
           " floating { pairs { external_address: \"100.64.0.100\" internal_address: \"fd00::64\" } }",
       "Floating NAT 100.64.0.100 <-> fd00::64 successfully created for L3 network " + kID + "\n"},
      {"floating bad id before bad network", cmd({"floating", "create", "--id", "i", "--network-uuid", "n",
                                                  "--external", "1.1.1.1", "--internal", "2.2.2.2"}),
       "", "", StatusCode::OK, "", "", "", "invalid floating NAT UUID: i"},
      {"floating empty external", cmd({"floating", "create", "--network-uuid", kID, "--external", "", "--internal",
                                       "2.2.2.2"}),
       "", "", StatusCode::OK, "", "", "", "invalid external IP address"},
      {"floating bad address refused by the parser", cmd({"floating", "delete", "--network-uuid", kID, "--external",
                                                          "x", "--internal", "2.2.2.2"}),
       "", "", StatusCode::OK, "", "", "", "invalid argument \"x\" for \"--external\" flag: failed to parse IP: \"x\""},
      {"floating delete prints nothing", cmd({"floating", "delete", "--network-uuid", kID, "--external", "1.1.1.1",
                                              "--internal", "2.2.2.2"}),
       "/service.Nat/FloatingDelete", "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " floating { pairs { external_address: \"1.1.1.1\" internal_address: \"2.2.2.2\" } }",
       ""},
      {"floating refused", cmd({"floating", "delete", "--network-uuid", kID, "--external", "1.1.1.1", "--internal",
                                "2.2.2.2"}),
       "/service.Nat/FloatingDelete", "", StatusCode::NOT_FOUND, "no such network",
       "network_uuid: " + Q(kID) + " floating { pairs { external_address: \"1.1.1.1\" internal_address: \"2.2.2.2\" } }",
       "", "request failed: " + kRefused},
      {"load-balance create: list and repeat are one", cmd({"load-balance", "create", "--network-uuid", kID,
                                                            "--upstream", "100.64.0.1", "--downstream",
                                                            "'10.0.0.1', 10.0.0.2", "--downstream", "10.0.0.3"}),
       lbc, "", StatusCode::OK, "",
       "id: \"<uuid>\" network_uuid: " + Q(kID) +
           " load_balance { pairs { virtual_address: \"100.64.0.1\" downstream_address: [\"10.0.0.1\", \"10.0.0.2\", "
           "\"10.0.0.3\"] } }",
       "LoadBalance 100.64.0.1 <-> [10.0.0.1, 10.0.0.2, 10.0.0.3] successfully created for L3 network " + kID + "\n"},
      {"load-balance create, empty downstream", cmd({"load-balance", "create", "--network-uuid", kID, "--upstream",
                                                     "100.64.0.1", "--downstream", ""}),
       lbc, "", StatusCode::OK, "",
       "id: \"<uuid>\" network_uuid: " + Q(kID) + " load_balance { pairs { virtual_address: \"100.64.0.1\" } }",
       "LoadBalance 100.64.0.1 <-> [] successfully created for L3 network " + kID + "\n"},
      {"load-balance bad list item", cmd({"load-balance", "create", "--network-uuid", kID, "--upstream", "1.1.1.1",
                                          "--downstream", "1.1.1.1,x"}),
       "", "", StatusCode::OK, "", "", "", "invalid argument \"1.1.1.1,x\" for \"--downstream\" flag: invalid string "
                                           "being converted to IP address: x"},
      {"load-balance delete: nothing to delete", cmd({"load-balance", "delete", "--network-uuid", kID, "--upstream",
                                                      ""}),
       "", "", StatusCode::OK, "", "", "", "nothing to delete"},
      {"load-balance delete two", cmd({"load-balance", "delete", "--network-uuid", kID, "--upstream", "1.1.1.1",
                                       "--upstream", "1.1.1.2"}),
       "/service.Nat/LoadBalanceDelete", "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " virtual_address: [\"1.1.1.1\", \"1.1.1.2\"]", ""},
      {"load-balance update add", cmd({"load-balance", "update", "--network-uuid", kID, "--upstream", "1.1.1.1",
                                       "--downstream", "10.0.0.1"}),
       lbu, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " virtual_address: \"1.1.1.1\" downstream_address: \"10.0.0.1\"",
       "LoadBalance 1.1.1.1 <-> [10.0.0.1] successfully added in L3 network " + kID + "\n"},
      {"load-balance update replace", cmd({"load-balance", "update", "--network-uuid", kID, "--upstream", "1.1.1.1",
                                           "--downstream", "10.0.0.1,10.0.0.2", "--replace"}),
       lbu, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) +
           " virtual_address: \"1.1.1.1\" downstream_address: [\"10.0.0.1\", \"10.0.0.2\"] replace: true",
       "LoadBalance 1.1.1.1 <-> [10.0.0.1, 10.0.0.2] successfully applied on L3 network " + kID + "\n"},
      {"load-balance update bad network", cmd({"load-balance", "update", "--network-uuid", "", "--upstream",
                                               "1.1.1.1", "--downstream", "10.0.0.1"}),
       "", "", StatusCode::OK, "", "", "", "invalid network UUID: "},
      {"masquerade create without end", cmd({"masquerade", "create", "--network-uuid", kID, "--pool-start",
                                             "100.64.0.1"}),
       "/service.Nat/MasqueradeCreate", "", StatusCode::OK, "",
       "id: \"<uuid>\" network_uuid: " + Q(kID) +
           " masquerade { address_range_start: \"100.64.0.1\" address_range_end: \"100.64.0.1\" }",
       "NAT Masquerade with range 100.64.0.1 - 100.64.0.1 successfully created for L3 network " + kID + "\n"},
      {"masquerade empty start", cmd({"masquerade", "create", "--network-uuid", kID, "--pool-start", ""}), "", "",
       StatusCode::OK, "", "", "", "invalid NAT pool start IP address"},
      {"masquerade delete", cmd({"masquerade", "delete", "--network-uuid", kID}), "/service.Nat/MasqueradeDelete", "",
       StatusCode::OK, "", "network_uuid: " + Q(kID),
       "NAT Masquerade successfully deleted for L3 network " + kID + "\n"},
  });
}

// ---- updates ----

TEST_F(NetworkTree, Updates) {
  // One method serves the MTU update of every leaf, and the message names the leaf. An mtu of 0 is
  // sent, but the request shows only the id, the field being unset. The missing-mtu case shows the
  // command's own checks running before the parser's required check.
  const std::string mtu = "/service.Networks/UpdateMTU";
  // The braced --id is accepted and sent as kID. Without --id, the UUID parser fails with length
  // 0.
  const std::string vni = "/service.Networks/UpdateVNI";
  // Ranges expand as in create. An empty --add satisfies the add/remove group and sends only the
  // id, and an error in the add list is reported even when the remove list is bad too.
  const std::string vlans = "/service.Networks/AddRemoveVLANs";
  // VTEP lists are sent split as typed, spaces and empty items kept. With neither flag the call
  // still goes out, carrying only the id.
  const std::string vteps = "/service.Networks/AddRemoveVTEPs";
  // The command's own check for --enable or --disable runs before the parser's group, and
  // --enable=false alone fails it. With both switches enable wins. A word after a switch is an
  // extra argument, so "--enable false" fails where "--enable=false" works.
  const std::string bgp = "/service.Networks/L3UpdateBGP";
  // A refusal names the network id in its message, and the request sends enable: false explicitly.
  const std::string relay = "/service.Networks/L3UpdateDhcpRelay";
  // The expected request prefix for MTU, VNI, VLAN and VTEP updates; BGP and relay requests name
  // the field id instead.
  const std::string id = "network_uuid: " + Q(kID);
  Run({
      {"l2 mtu; id canonical", {"network", "l2", "update", "mtu", "--id", kUpperID, "--mtu", "9000"}, mtu, "",
       StatusCode::OK, "", id + " mtu: 9000", "Successfully changed MTU to 9000 in L2 network " + kID + "\n"},
      {"storage mtu 0 is sent", {"network", "storage", "update", "mtu", "--id", kID, "--mtu", "0"}, mtu, "",
       StatusCode::OK, "", id, "Successfully changed MTU to 0 in storage network " + kID + "\n"},
      {"l3 mtu refused", {"network", "l3", "update", "mtu", "--id", kID, "--mtu", "1"}, mtu, "", StatusCode::NOT_FOUND,
       "no such network", id + " mtu: 1", "", "failed to change MTU for L3 network: " + kRefused},
      {"l2c mtu refuses arguments", {"network", "l2c", "update", "mtu", "x", "--id", kID, "--mtu", "1"}, "", "",
       StatusCode::OK, "", "", "", "too many arguments"},
      {"missing mtu: parser after the object's checks", {"network", "l2", "update", "mtu", "--id", kID}, "", "",
       StatusCode::OK, "", "", "", "required flag(s) \"mtu\" not set"},
      {"l2c vni without --id", {"network", "l2c", "update", "vni", "--vni", "5000"}, "", "", StatusCode::OK, "", "",
       "", "invalid UUID format: invalid UUID length: 0"},
      {"l3 vni", {"network", "l3", "update", "vni", "--id", kBracedID, "--vni", "5000"}, vni, "", StatusCode::OK, "",
       id + " vni: 5000", "Successfully changed VNI to 5000 in L3 network " + kID + "\n"},
      {"l2 vlans", {"network", "l2", "update", "vlans", "--id", kID, "-a", "10-12,15", "-r", "10"}, vlans, "",
       StatusCode::OK, "", id + " to_add: [10, 11, 12, 15] to_del: 10",
       "Successfully update VLANs in L2 network " + kID + "\n"},
      {"storage vlans empty add satisfies the group", {"network", "storage", "update", "vlans", "--id", kID, "--add",
                                                       ""},
       vlans, "", StatusCode::OK, "", id, "Successfully update VLANs in Storage network " + kID + "\n"},
      {"vlans group", {"network", "storage", "update", "vlans", "--id", kID}, "", "", StatusCode::OK, "", "", "",
       "at least one of the flags in the group [add remove] is required"},
      {"vlans add error wins", {"network", "l2", "update", "vlans", "--id", kID, "-a", "20-10", "-r", "x"}, "", "",
       StatusCode::OK, "", "", "", "invalid range: start should be less than end [20 10]"},
      {"vlans refused", {"network", "storage", "update", "vlans", "--id", kID, "-r", "5"}, vlans, "",
       StatusCode::NOT_FOUND, "no such network", id + " to_del: 5", "",
       "failed to set VLANs for Storage network: " + kRefused},
      {"vteps as typed", {"network", "l2c", "update", "vteps", "--id", kID, "--add", "10.0.0.1, 10.0.0.2,", "-r", ""},
       vteps, "", StatusCode::OK, "", id + " to_add: [\"10.0.0.1\", \" 10.0.0.2\", \"\"] to_del: \"\"",
       "Successfully change VTEPs in L2C network " + kID + "\n"},
      {"vteps nothing", {"network", "l3", "update", "vteps", "--id", kID}, vteps, "", StatusCode::OK, "", id,
       "Successfully change VTEPs in L3 network " + kID + "\n"},
      {"bgp neither switch: own message before the parser's group", {"network", "l3", "update", "bgp", "--id", kID},
       "", "", StatusCode::OK, "", "", "", "at least one of --enable, --disable must be set"},
      {"bgp enable=false alone", {"network", "l3", "update", "bgp", "--id", kID, "--enable=false"}, "", "",
       StatusCode::OK, "", "", "", "at least one of --enable, --disable must be set"},
      {"bgp both: enable wins", {"network", "l3", "update", "bgp", "--id", kUpperID, "--enable", "--disable"}, bgp, "",
       StatusCode::OK, "", "id: " + Q(kID) + " enable: true", "BGP successfully enabled for L3 network " + kID + "\n"},
      {"bgp disable sends enable false", {"network", "l3", "update", "bgp", "--id", kID, "--disable",
                                          "--enable=false"},
       bgp, "", StatusCode::OK, "", "id: " + Q(kID) + " enable: false",
       "BGP successfully disabled for L3 network " + kID + "\n"},
      {"bgp word after a switch is an argument", {"network", "l3", "update", "bgp", "--id", kID, "--enable", "false"},
       "", "", StatusCode::OK, "", "", "", "too many arguments"},
      {"relay without --id", {"network", "l3", "update", "dhcp-relay", "--enable"}, "", "", StatusCode::OK, "", "", "",
       "invalid UUID format: invalid UUID length: 0"},
      {"relay disable refused", {"network", "l3", "update", "dhcp-relay", "--id", kID, "--disable"}, relay, "",
       StatusCode::NOT_FOUND, "no such network", "id: " + Q(kID) + " enable: false", "",
       "failed to disable DHCP Relay for L3 network " + kID + ": " + kRefused},
  });
}

// ---- external ----

TEST_F(NetworkTree, External) {
  // The braced --id and the upper-case bond and QoS ids are sent as kID, and the bond MAC in lower
  // case with colons. balance-slb gets rebalance_interval 10000 and balance-tcp gets LACP slow by
  // default. Bond flags, even an invalid mode, are ignored when only -d is given.
  const std::string create = "/service.Networks/ExternalCreate";
  // Upper-case --external-id is sent as kID. The interval error here says "cannot", where create
  // says "can not".
  const std::string change = "/service.Networks/ExternalChangeUplink";
  // Shared create prefix; with appends a case's flags to a copy.
  const std::vector<std::string> c = {"network", "external", "create"};
  auto with = [&](std::vector<std::string> more) {
    auto v = c;
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // The id is checked before the empty device-name check, and the bond mode is case-sensitive. An
  // interval under 1000 ms is refused, and device-name and bond-devices exclude each other with
  // one required. change-uplink runs its own checks before the parser's required external-id
  // check. Show one ignores an extra argument, and an empty reply prints lower-case "no networks
  // found".
  Run({
      {"create on a device", with({"--id", kBracedID, "-d", "eth0", "--force"}), create, "", StatusCode::OK, "",
       "id: " + Q(kID) + " device: \"eth0\" force: true", "Created external network with UUID: " + kID + "\n"},
      {"create on a balance-slb bond", with({"-b", "eth1", "-b", "eth2", "-m", "balance-slb", "--bond-mac",
                                            "AA-BB-CC-DD-EE-FF", "--bond-id", kUpperID, "--qos-egress-uuid", kUpperID,
                                            "--enable-dpdk"}),
       create, "", StatusCode::OK, "",
       "id: \"<uuid>\" bond { id: " + Q(kID) +
           " devices: [\"eth1\", \"eth2\"] mac: \"aa:bb:cc:dd:ee:ff\" config { mode: \"balance-slb\" "
           "rebalance_interval: 10000 } } force: false qos_egress_uuid: " +
           Q(kID) + " dpdk: true",
       "Created external network with UUID: <uuid>\n"},
      {"balance-tcp defaults", with({"-b", "eth1", "-m", "balance-tcp", "--lacp-active=false", "--enable-dpdk=false"}),
       create, "", StatusCode::OK, "",
       "id: \"<uuid>\" bond { id: \"<uuid>\" devices: \"eth1\" config { mode: \"balance-tcp\" lacp_params { "
       "lacp_active: false lacp_interval: \"slow\" } } } force: false",
       "Created external network with UUID: <uuid>\n"},
      {"bond flags ignored without bond devices", with({"-d", "eth0", "-m", "foo"}), create, "", StatusCode::OK, "",
       "id: \"<uuid>\" device: \"eth0\" force: false", "Created external network with UUID: <uuid>\n"},
      {"interval 999", with({"-b", "e", "-m", "balance-slb", "--bond-rebalance-interval", "999"}), "", "",
       StatusCode::OK, "", "", "", "rebalance interval can not be less than 1000 ms"},
      {"mode case matters", with({"-b", "e", "-m", "BALANCE-SLB"}), "", "", StatusCode::OK, "", "", "",
       "invalid bond mode, must be one of: balance-slb, balance-tcp, active-backup"},
      {"lacp interval", with({"-b", "e", "-m", "balance-tcp", "--lacp-interval", "medium"}), "", "", StatusCode::OK,
       "", "", "", "LACP interval must be either 'fast' or 'slow'"},
      {"empty bond devices", with({"-b", ""}), "", "", StatusCode::OK, "", "", "",
       "at least 1 devices required for bond"},
      {"empty device name", with({"-d", ""}), "", "", StatusCode::OK, "", "", "", "device-name cannot be empty"},
      {"bad id", with({"--id", "x", "-d", ""}), "", "", StatusCode::OK, "", "", "",
       "invalid UUID format: invalid UUID length: 1"},
      {"bad bond mac", with({"-b", "e", "--bond-mac", "x"}), "", "", StatusCode::OK, "", "", "",
       "invalid MAC format: address x: invalid MAC address"},
      {"bad qos", with({"-d", "e", "--qos-ingress-uuid", "q"}), "", "", StatusCode::OK, "", "", "",
       "invalid QoS ingress UUID format: invalid UUID length: 1"},
      {"no uplink", with({}), "", "", StatusCode::OK, "", "", "",
       "at least one of the flags in the group [device-name bond-devices] is required"},
      {"both uplinks", with({"-d", "eth0", "-b", "eth1"}), "", "", StatusCode::OK, "", "", "",
       "if any flags in the group [device-name bond-devices] are set none of the others can be; [bond-devices "
       "device-name] were all set"},
      {"arguments refused by the parser", with({"x"}), "", "", StatusCode::OK, "", "", "",
       "accepts at most 0 arg(s), received 1"},
      {"create refused", with({"-d", "eth0"}), create, "", StatusCode::NOT_FOUND, "no such network",
       "id: \"<uuid>\" device: \"eth0\" force: false", "", "failed to create external network: " + kRefused},
      {"change-uplink to a device", {"network", "external", "change-uplink", "--external-id", kUpperID, "-d", "eth3"},
       change, "", StatusCode::OK, "", "id: " + Q(kID) + " device: \"eth3\"",
       "Successfully changed external network uplink\n"},
      {"change-uplink interval wording", {"network", "external", "change-uplink", "--external-id", kID, "-b", "e",
                                          "-m", "balance-slb", "--bond-rebalance-interval", "-5"},
       "", "", StatusCode::OK, "", "", "", "rebalance interval cannot be less than 1000 ms"},
      {"change-uplink without external-id: own checks first", {"network", "external", "change-uplink", "-d", ""}, "",
       "", StatusCode::OK, "", "", "", "device-name cannot be empty"},
      {"change-uplink without external-id", {"network", "external", "change-uplink", "-d", "e"}, "", "",
       StatusCode::OK, "", "", "", "required flag(s) \"external-id\" not set"},
      {"delete", {"network", "external", "delete", "x", "--force"}, "/service.Networks/ExternalDelete", "",
       StatusCode::OK, "", "network_uuid: \"x\" force: true", "Deleted external network x\n"},
      {"delete refused", {"network", "external", "delete", "x"}, "/service.Networks/ExternalDelete", "",
       StatusCode::NOT_FOUND, "no such network", "network_uuid: \"x\"", "",
       "failed to delete external network: " + kRefused},
      {"show empty", {"network", "external", "show"}, "/service.Networks/ExternalGet", "", StatusCode::OK, "",
       "all: true", "no networks found\n"},
      {"show one", {"network", "external", "show", kID, "more"}, "/service.Networks/ExternalGet", kExternal,
       StatusCode::OK, "", "network_uuid: " + Q(kID), "@external_show_one.txt"},
  });
}

// ---- FDB ----

TEST_F(NetworkTree, FDB) {
  // Show without a filter sends only the network id. Each filter flag fills one field of filter,
  // VLAN 0 included, MAC and port go as typed, and at most one of mac, vlan and port may be set.
  const std::string get = "/service.Networks/GetFDB";
  // Two entries for kID: one without static, and one with static: true and VLAN 0.
  const std::string entries =
      "fdb_entry { network_uuid: \"" + kID +
      "\" port_name: \"vnet0\" port_number: 3 vlan: 10 mac: \"52:54:00:12:34:56\" age: 42 }"
      " fdb_entry { network_uuid: \"" + kID +
      "\" port_name: \"patch-ext\" port_number: 1 vlan: 0 mac: \"02:00:00:00:00:01\" age: 7 static: true }";
  // Flush sends the argument as typed, urn:uuid: prefix and upper case kept, yet "x" fails as a
  // UUID of length 1. VLAN 4096 is refused with the 0 to 4095 range in the message, and show needs
  // exactly one argument.
  Run({
      {"flush as typed", {"network", "fdb", "flush", "urn:uuid:" + kUpperID}, "/service.Networks/FlushFDB", "",
       StatusCode::OK, "", "network_uuid: \"urn:uuid:" + kUpperID + "\"",
       "FDB table flushed for network urn:uuid:" + kUpperID + ".\n"},
      {"flush bad id", {"network", "fdb", "flush", "x"}, "", "", StatusCode::OK, "", "", "",
       "invalid network UUID: invalid UUID length: 1"},
      {"flush refused", {"network", "fdb", "flush", kID}, "/service.Networks/FlushFDB", "", StatusCode::NOT_FOUND,
       "no such network", "network_uuid: " + Q(kID), "", "failed to flush FDB: " + kRefused},
      {"show without filter", {"network", "fdb", "show", kID}, get, entries, StatusCode::OK, "",
       "network_uuid: " + Q(kID), "@fdb_show.txt"},
      {"show no entries", {"network", "fdb", "show", kID}, get, "", StatusCode::OK, "", "network_uuid: " + Q(kID),
       "@fdb_show_empty.txt"},
      {"vlan 0 is a filter", {"network", "fdb", "show", kID, "-v", "0"}, get, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " filter { vlan: 0 }", "@fdb_show_empty.txt"},
      {"mac as typed", {"network", "fdb", "show", kID, "-m", "AA:BB:CC:DD:EE:FF"}, get, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " filter { mac: \"AA:BB:CC:DD:EE:FF\" }", "@fdb_show_empty.txt"},
      {"port as typed", {"network", "fdb", "show", kID, "-p", "any thing"}, get, "", StatusCode::OK, "",
       "network_uuid: " + Q(kID) + " filter { port: \"any thing\" }", "@fdb_show_empty.txt"},
      {"vlan 4096", {"network", "fdb", "show", kID, "-v", "4096"}, "", "", StatusCode::OK, "", "", "",
       "invalid VLAN ID: 4096 (must be 0 to 4095)"},
      {"bad mac", {"network", "fdb", "show", kID, "-m", "aa:bb"}, "", "", StatusCode::OK, "", "", "",
       "invalid MAC address: address aa:bb: invalid MAC address"},
      {"two filters", {"network", "fdb", "show", kID, "-v", "1", "-p", "x"}, "", "", StatusCode::OK, "", "", "",
       "if any flags in the group [mac vlan port] are set none of the others can be; [port vlan] were all set"},
      {"show needs one argument", {"network", "fdb", "show"}, "", "", StatusCode::OK, "", "", "",
       "accepts 1 arg(s), received 0"},
  });
}

// ---- listing ----

TEST_F(NetworkTree, Listing) {
  // One method lists every kind of network, printed in the order the reply gives.
  const std::string get = "/service.Networks/GetNetworks";
  // Every fixture kind plus an empty network { } with no kind set, joined into one reply.
  const std::string mixed = kBlackholes + kL3 + "network { }" + "network { datalink { " + kDatalink + " } }" + kMgmt +
                            kStorage + kExternal + kL2C + "network { l2 { " + kL2Net + " } }";
  // Show with arguments sends the first as network_uuid and prints that network in full. A refused
  // listing prints the status text with no prefix, unlike the leaf commands.
  Run({
      {"all kinds, brief, in reply order", {"network", "show"}, get, mixed, StatusCode::OK, "", "all: true",
       "@show_all.txt"},
      {"one in full; first argument only", {"network", "show", "any", "more"}, get, "network { datalink { " +
                                                                                      kDatalink + " } }",
       StatusCode::OK, "", "network_uuid: \"any\"", "@show_one.txt"},
      {"empty", {"network", "show"}, get, "", StatusCode::OK, "", "all: true", "No networks found\n"},
      {"refusal is the status text alone", {"network", "show"}, get, "", StatusCode::INTERNAL, "boom", "all: true",
       "", "rpc error: code = Internal desc = boom"},
  });
}

// A listing above gRPC's default 4 MiB limit arrives whole.
TEST_F(NetworkTree, ListingAboveFourMiB) {
  ::network::GetResponse resp;
  // 20000 L2 entries, each with a 200-character name, encode to more than 4 MiB; the ASSERT below
  // checks the size rather than assuming it.
  for (int i = 0; i < 20000; ++i) {
    auto* n = resp.add_network()->mutable_l2();
    // A zero-padded index makes each UUID distinct; the last is ...000000019999, which the final
    // check looks for.
    n->mutable_summary()->set_network_uuid(fmt::format("00000000-0000-4000-8000-{:012d}", i));
    n->mutable_summary()->set_name(std::string(200, 'n'));
    n->mutable_summary()->set_type(::common::L2);
  }
  std::string bytes = resp.SerializeAsString();
  // 4u << 20 is 4 MiB; a smaller reply would pass without testing the raised size limit.
  ASSERT_GT(bytes.size(), 4u << 20);
  FakeEngine::Answer a;
  // Pre-encoded bytes go out unchanged, with no text parsing of a reply this large.
  a.reply_bytes = bytes;
  engine_.Script("/service.Networks/GetNetworks", a);
  // Called directly instead of through a case table: the output is checked by line count and one
  // UUID, not against a golden file.
  Result r = Corvctl({"network", "show"}, engine_.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  // The brief listing prints five lines per network, so 20000 networks give 100000 newlines.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20000 * 5);
  EXPECT_NE(r.out.find("Network UUID: 00000000-0000-4000-8000-000000019999\n"), std::string::npos);
}

// The engine down: the client core ends the run before any check of the
// command, whatever its flags.
TEST_F(NetworkTree, EngineDownBeforeChecks) {
  // The test expects nothing to listen on loopback port 1. The bad --id would fail the UUID check
  // if that ran first.
  Result r = Corvctl({"network", "l2", "create", "--id", "bad"}, {"CORVANE_HOST=127.0.0.1", "CORVANE_PORT=1"});
  // Exit status 1, empty standard output and the connection message show the connection attempt
  // ran before any of the command's own checks.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unable to connect to gRPC server: connection refused (is the server running?)\n");
}

// The reference pages of the tree, checked in once after review: every use
// line, flag, default, help text and example.
TEST(NetworkDocs, ReferencePages) {
  // A per-process directory under gtest's temp dir, removed before and after, so concurrent runs
  // and leftovers from earlier runs do not mix their pages.
  const fs::path dir = fs::path(testing::TempDir()) / ("corvctl-network-docs-" + std::to_string(getpid()));
  fs::remove_all(dir);
  // The docs command writes pages for the whole tool; only the network subdirectory is read below.
  Result r = Corvctl({"docs", "generate", "--dir", dir.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<fs::path> pages;
  for (const auto& e : fs::recursive_directory_iterator(dir / "network")) {
    if (e.is_regular_file()) pages.push_back(e.path());
  }
  // Directory iteration order is unspecified; sorting the paths keeps the joined text stable from
  // run to run.
  std::sort(pages.begin(), pages.end());
  std::string all;
  for (const auto& p : pages) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    // Each page is headed by "==> path <==", relative to dir, so the golden shows which file each
    // part came from.
    all += "==> " + fs::relative(p, dir).string() + " <==\n" + ss.str() + "\n";
  }
  fs::remove_all(dir);
  // In update mode the fresh text is written first, so the comparison that follows passes against
  // it.
  if (UpdatingGoldens()) WriteGolden(kTree, "reference.md", all);
  EXPECT_EQ(all, ReadGolden(kTree, "reference.md"));
}

}  // namespace
}  // namespace corvane::tests::cli
