// Golden wire bytes and protobuf-JSON of messages whose presence rules
// matter to peers: the recovery journal keeps create requests as JSON, and
// an optional field or oneof member set to its zero value must stay
// distinguishable from an absent one.

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "dhcp/lease.pb.h"
#include "dumper/dumper.pb.h"
#include "engine/engine.pb.h"
#include "ethtool.pb.h"
#include "firewall/logging.pb.h"
#include "firewall/nftables.pb.h"
#include "firewall/openflow.pb.h"
#include "interfaces/bond.pb.h"
#include "interfaces/common.pb.h"
#include "interfaces/device.pb.h"
#include "interfaces/libvirt.pb.h"
#include "interfaces/mirror.pb.h"
#include "mirror/mirror.pb.h"
#include "mirror/span.pb.h"
#include "nat/floating.pb.h"
#include "nat/loadbalance.pb.h"
#include "nat/masquerade.pb.h"
#include "networks/blackhole.pb.h"
#include "networks/common.pb.h"
#include "networks/datalink.pb.h"
#include "networks/external.pb.h"
#include "networks/l2.pb.h"
#include "networks/l2c.pb.h"
#include "networks/l3.pb.h"
#include "networks/mgmt.pb.h"
#include "networks/network.pb.h"
#include "networks/storage.pb.h"
#include "qos/egress.pb.h"
#include "resolver/resolver.pb.h"
#include "router/bgp.pb.h"
#include "router/route.pb.h"
#include "router/router.pb.h"
#include "router/static.pb.h"
#include "sriov/sriov.pb.h"
#include "tools/tools.pb.h"

namespace corvane::protobuf {
namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Renders each byte as two lowercase hex digits with single blanks between, the layout of
// Golden::wire, so a failure prints a readable byte list; bytes 0x0a 0x00 give "0a 00", and an
// empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// Inverse of Hex: it reads two digits every three characters, so it expects exactly one separator
// between bytes. The guard needs both digits present, so a trailing lone digit is dropped and
// empty input yields no bytes.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Uses the default print options: fields without presence at their zero value are left out, names
// are the JSON names, enums print by name, and 64-bit integers print as quoted strings. A failed
// conversion is recorded as a test failure, and the string is still returned so the comparison
// that follows fails too.
std::string ToJson(const Message& message) {
  std::string json;
  auto status = google::protobuf::util::MessageToJsonString(message, &json);
  EXPECT_TRUE(status.ok()) << status.ToString();
  return json;
}

// Wraps a fill function into a factory so that one table can hold builders for many message types
// behind a single Message pointer. Each call makes a fresh T, so no state is shared between runs.
// Callers name T explicitly because it cannot be deduced from a generic lambda.
template <typename T>
std::function<std::unique_ptr<Message>()> Make(std::function<void(T&)> fill) {
  return [fill] {
    auto message = std::make_unique<T>();
    fill(*message);
    return message;
  };
}

// One expected encoding: name labels failures, make builds the message, and wire and json are the
// exact outputs it must produce and must parse back from.
struct Golden {
  const char* name;
  std::function<std::unique_ptr<Message>()> make;
  const char* wire;  // hex bytes, blank-separated
  const char* json;
};

// An entry whose optional field is set to empty or zero must show that field in both encodings,
// while an entry leaving it unset must not; the round-trip test below checks both directions.
const Golden kGolden[] = {
    // A create request's id: absent lets the engine choose, empty is sent.
    {"blackhole.CreateRequest without id",
     Make<blackhole::CreateRequest>([](auto&) {}), "", "{}"},
    {"blackhole.CreateRequest with empty id",
     Make<blackhole::CreateRequest>([](auto& m) { m.set_id(""); }), "0a 00", R"({"id":""})"},
    {"external.CreateRequest journalled with empty device and dpdk false",
     Make<external::CreateRequest>([](auto& m) {
       // device set to empty and dpdk set to false still appear on the wire and in JSON, while
       // force set to false leaves no trace in either, so force has no presence.
       m.set_id("n1");
       m.set_device("");
       m.set_dpdk(false);
       m.set_force(false);
     }),
     "0a 02 6e 31 1a 00 38 00", R"({"id":"n1","device":"","dpdk":false})"},
    {"external.CreateRequest with a bond uplink",
     Make<external::CreateRequest>([](auto& m) {
       m.mutable_bond()->add_devices("eth0");
       m.set_force(true);
       m.set_qos_egress_uuid("q");
     }),
     "12 06 12 04 65 74 68 30 20 01 2a 01 71",
     R"({"bond":{"devices":["eth0"]},"force":true,"qosEgressUuid":"q"})"},
    {"datalinkNetwork.CreateRequest journalled with vrf_id 0",
     Make<datalinkNetwork::CreateRequest>([](auto& m) {
       m.set_id("d");
       m.set_external_uuid("e");
       m.set_vlan(100);
       // 1500 is 0x5dc. A varint keeps seven bits per byte, low bits first, with the high bit
       // marking continuation, so it becomes 0xdc then 0x0b, the "dc 0b" seen here and in the l2
       // entry.
       m.set_mtu(1500);
       // vrf_id 0 is kept as "28 00" and as "vrfId":0 because this field keeps presence.
       m.set_vrf_id(0);
       m.set_address("a");
       m.add_peers("p");
       m.set_master_ip("m");
       m.set_uplink_priority(100);
     }),
     "0a 01 64 12 01 65 18 64 20 dc 0b 28 00 32 01 61 3a 01 70 42 01 6d 48 64",
     R"({"id":"d","externalUuid":"e","vlan":100,"mtu":1500,"vrfId":0,"address":"a",)"
     R"("peers":["p"],"masterIp":"m","uplinkPriority":100})"},
    {"datalinkNetwork.UpdateRequest with priority 0 and empty peers",
     Make<datalinkNetwork::UpdateRequest>([](auto& m) {
       m.set_uplink_priority(0);
       // An empty update_peers message is still sent as a zero-length field, "1a 00", and as {} in
       // JSON.
       m.mutable_update_peers();
     }),
     "10 00 1a 00", R"({"uplinkPriority":0,"updatePeers":{}})"},
    {"datalinkNetwork.DatalinkNet with vrrp state 98",
     Make<datalinkNetwork::DatalinkNet>([](auto& m) {
       // The enum's number 98 fits one varint byte, 0x62, while JSON carries the value's name.
       m.set_vrrp_state(datalinkNetwork::DatalinkNet::VRRP_STATE_STOP);
     }),
     "60 62", R"({"vrrpState":"VRRP_STATE_STOP"})"},
    {"l2.CreateRequest skips field 4",
     Make<l2::CreateRequest>([](auto& m) {
       // A tag is the field number times eight plus the wire type, so 0x2a, 0x32 and 0x38 are
       // fields 5, 6 and 7, and nothing occupies field 4.
       m.set_qos_egress_uuid("e");
       m.set_qos_ingress_uuid("i");
       m.set_mtu(1500);
     }),
     "2a 01 65 32 01 69 38 dc 0b", R"({"qosEgressUuid":"e","qosIngressUuid":"i","mtu":1500})"},
    {"l2c.CreateRequest with every optional empty",
     Make<l2c::CreateRequest>([](auto& m) {
       // Each empty string still costs a tag and a zero length byte.
       m.set_id("");
       m.set_qos_egress_uuid("");
       m.set_qos_ingress_uuid("");
     }),
     "0a 00 2a 00 32 00", R"({"id":"","qosEgressUuid":"","qosIngressUuid":""})"},
    {"storage.CreateRequest packs VLAN 0",
     Make<storage::CreateRequest>([](auto& m) {
       // Repeated integers are packed into one length-delimited field, and the zero VLAN stays in
       // the list as a one-byte element.
       m.add_vlans(0);
       m.add_vlans(100);
     }),
     "1a 02 00 64", R"({"vlans":[0,100]})"},
    {"l3.UpdateBGPRequest with enable false",
     Make<l3::UpdateBGPRequest>([](auto& m) {
       m.set_id("x");
       m.set_enable(false);
     }),
     "0a 01 78 10 00", R"({"id":"x","enable":false})"},
    {"l3.CreateRequest journal keys",
     Make<l3::CreateRequest>([](auto& m) {
       // JSON keys follow field order, not call order: internalAddress (tag 0x22, field 4) prints
       // before datalinkUuid (tag 0x2a, field 5).
       m.set_datalink_uuid("d");
       m.set_internal_address("i");
       m.set_qos_egress_uuid("e");
       m.set_qos_ingress_uuid("g");
       m.set_dhcp_relay(true);
       m.set_enable_bgp(true);
     }),
     "22 01 69 2a 01 64 3a 01 65 42 01 67 48 01 50 01",
     R"({"internalAddress":"i","datalinkUuid":"d","qosEgressUuid":"e","qosIngressUuid":"g",)"
     R"("dhcpRelay":true,"enableBgp":true})"},
    {"mgmt.CreateRequest with an empty static",
     Make<mgmt::CreateRequest>([](auto& m) { m.mutable_static_(); }), "32 00",
     R"({"static":{}})"},
    {"mgmt.UpdateRequest with dhcp false",
     Make<mgmt::UpdateRequest>([](auto& m) { m.set_dhcp(false); }), "20 00",
     R"({"dhcp":false})"},
    {"mgmt.Static with metric 0",
     Make<mgmt::Static>([](auto& m) { m.set_metric(0); }), "18 00", R"({"metric":0})"},
    {"network.Network holding an empty l2c",
     Make<network::Network>([](auto& m) { m.mutable_l2c(); }), "1a 00", R"({"l2c":{}})"},
    {"network.GetRequest all",
     Make<network::GetRequest>([](auto& m) { m.set_all(true); }), "08 01", R"({"all":true})"},
    {"network.GetRequest with an empty uuid",
     Make<network::GetRequest>([](auto& m) { m.set_network_uuid(""); }), "12 00",
     R"({"networkUuid":""})"},
    {"network.GetFDBRequest filtering VLAN 0",
     Make<network::GetFDBRequest>([](auto& m) {
       m.set_network_uuid("n");
       // The filter carries vlan 0 inside a two-byte submessage, "12 02 18 00", so the zero filter
       // is not lost.
       m.mutable_filter()->set_vlan(0);
     }),
     "0a 01 6e 12 02 18 00", R"({"networkUuid":"n","filter":{"vlan":0}})"},
    {"network.AddRemoveVLANs packed",
     Make<network::AddRemoveVLANs>([](auto& m) {
       m.add_to_add(10);
       m.add_to_add(20);
     }),
     "12 02 0a 14", R"({"toAdd":[10,20]})"},
    {"network.GetFDBResponse static entry",
     Make<network::GetFDBResponse>([](auto& m) {
       auto* entry = m.add_fdb_entry();
       // The largest uint64 takes ten varint bytes, nine 0xff then 0x01, and JSON quotes it as a
       // string.
       entry->set_age(std::numeric_limits<uint64_t>::max());
       entry->set_static_(true);
     }),
     "0a 0d 30 ff ff ff ff ff ff ff ff ff 01 38 01",
     R"({"fdbEntry":[{"age":"18446744073709551615","static":true}]})"},
    {"masquerade.Masquerade with an empty range end",
     Make<masquerade::Masquerade>([](auto& m) { m.set_address_range_end(""); }), "12 00",
     R"({"addressRangeEnd":""})"},
    {"floating.CreateRequest with an empty floating",
     Make<floating::CreateRequest>([](auto& m) { m.mutable_floating(); }), "1a 00",
     R"({"floating":{}})"},
    {"loadbalance.UpdateRequest without replace",
     Make<loadbalance::UpdateRequest>([](auto& m) {
       m.set_virtual_address("v");
       m.add_downstream_address("d");
       // replace set to false writes nothing and has no JSON key, unlike the optional false fields
       // elsewhere in the table.
       m.set_replace(false);
     }),
     "12 01 76 1a 01 64", R"({"virtualAddress":"v","downstreamAddress":["d"]})"},
    {"bgp.SetRequest with an empty neighbours",
     Make<bgp::SetRequest>([](auto& m) { m.mutable_neighbours(); }), "2a 00",
     R"({"neighbours":{}})"},
    {"bgp.ImportUpdateRouteStat keeps capitals",
     Make<bgp::ImportUpdateRouteStat>([](auto& m) {
       // The printed keys start with capitals, and the table pins these exact names for peers.
       m.set_received(1);
       m.set_rejected(2);
       m.set_filtered(3);
       m.set_ignored(4);
       m.set_rxlimit(5);
       m.set_inlimit(6);
       m.set_accepted(7);
     }),
     "08 01 10 02 18 03 20 04 28 05 30 06 38 07",
     R"({"Received":1,"Rejected":2,"Filtered":3,"Ignored":4,"RxLimit":5,"InLimit":6,)"
     R"("Accepted":7})"},
    {"bgp.BfdConfig interval as a 32-bit float",
     Make<bgp::BfdConfig>([](auto& m) { m.set_min_rx_interval(0.3f); }), "25 9a 99 99 3e",
     R"({"minRxInterval":0.3})"},
    {"bgp.Channel type IPv6",
     Make<bgp::Channel>([](auto& m) { m.set_channel_type(bgp::Channel::IPv6); }), "08 02",
     R"({"channelType":"IPv6"})"},
    {"bgp.PeerState with an unnamed state",
     Make<bgp::PeerState>([](auto& m) { m.set_bgp_state(static_cast<bgp::PeerState_state>(9)); }),
     "10 09", R"({"bgpState":9})"},
    {"route.DirectionFilter keeps capitals",
     Make<route::DirectionFilter>([](auto& m) {
       m.set_direction(route::DirectionFilter::EXPORT);
       m.set_peer("p");
     }),
     "08 01 12 01 70", R"({"Direction":"EXPORT","Peer":"p"})"},
    {"route.RouteTypeBgp with any false",
     Make<route::RouteTypeBgp>([](auto& m) { m.set_any(false); }), "10 00", R"({"any":false})"},
    {"route.RouteBgp with an unnamed origin",
     Make<route::RouteBgp>([](auto& m) {
       // timestamp is a 64-bit field, so JSON quotes it as "5", while origin, an enum, does not.
       m.set_timestamp(5);
       m.set_origin(static_cast<route::RouteBgp_Origin>(3));
     }),
     "18 05 38 03", R"({"timestamp":"5","origin":3})"},
    {"route.GetRequest with an empty prefix",
     Make<route::GetRequest>([](auto& m) { m.set_prefix(""); }), "0a 00", R"({"prefix":""})"},
    {"route.GetResponse with an empty bgp_route",
     Make<route::GetResponse>([](auto& m) { m.mutable_bgp_route(); }), "0a 00",
     R"({"bgpRoute":{}})"},
    {"router.Router with an empty datalink",
     Make<router::Router>([](auto& m) {
       m.set_router_uuid("r");
       m.mutable_datalink();
     }),
     "0a 01 72 2a 00", R"({"routerUuid":"r","datalink":{}})"},
    {"static.CreateRequest journalled",
     Make<static_::CreateRequest>([](auto& m) {
       m.set_id("s");
       m.set_router_uuid("r");
       auto* route = m.add_route();
       route->set_prefix("p");
       // Strings are never packed, so each nexthop is its own entry, "12 01 61" and "12 01 62".
       route->add_nexthop("a");
       route->add_nexthop("b");
     }),
     "0a 01 73 12 01 72 1a 09 0a 01 70 12 01 61 12 01 62",
     R"({"id":"s","routerUuid":"r","route":[{"prefix":"p","nexthop":["a","b"]}]})"},
    {"common.Vlan access without identifiers",
     Make<common::Vlan>([](auto& m) { m.set_mode(common::Vlan::ACCESS); }), "", "{}"},
    {"common.Vlan trunk packs VIDs",
     Make<common::Vlan>([](auto& m) {
       m.set_mode(common::Vlan::TRUNK);
       m.add_vids(100);
       // 200 exceeds 127, so it takes two varint bytes, "c8 01", making the packed length 3.
       m.add_vids(200);
     }),
     "08 01 12 03 64 c8 01", R"({"mode":"TRUNK","VIDs":[100,200]})"},
    {"common.QoS with an empty ingress",
     Make<common::QoS>([](auto& m) { m.set_ingress(""); }), "0a 00", R"({"ingress":""})"},
    {"common.Summary of a blackhole network",
     Make<common::Summary>([](auto& m) { m.set_type(common::Blackhole); }), "18 06",
     R"({"type":"Blackhole"})"},
    {"common.Interface of kind VxLAN on an OvS bridge",
     Make<common::Interface>([](auto& m) {
       m.mutable_bridge()->set_type(common::OvS);
       m.set_type(common::VxLAN);
     }),
     "22 02 10 01 28 09", R"({"bridge":{"type":"OvS"},"type":"VxLAN"})"},
    {"libvirt.AttachRequest flags packed",
     Make<libvirt::AttachRequest>([](auto& m) {
       // Repeated enums are packed in the same way as integers.
       m.add_flags(libvirt::AttachRequest::IGNORE_HYPERVISOR);
     }),
     "2a 01 01", R"({"flags":["IGNORE_HYPERVISOR"]})"},
    {"libvirt.UpdateRequest removing the VLAN settings",
     Make<libvirt::UpdateRequest>([](auto& m) {
       // The vlan submessage is sent even though it carries only the mode.
       m.mutable_vlan()->set_mode(common::Vlan::TRUNK);
     }),
     "22 02 08 01", R"({"vlan":{"mode":"TRUNK"}})"},
    {"libvirt.UpdateRequest removing the ingress policy",
     Make<libvirt::UpdateRequest>([](auto& m) { m.mutable_qos()->set_ingress(""); }),
     "2a 02 0a 00", R"({"qos":{"ingress":""}})"},
    {"libvirt.DeleteRequest forced false",
     Make<libvirt::DeleteRequest>([](auto& m) { m.set_forced(false); }), "18 00",
     R"({"forced":false})"},
    {"libvirt.NIC link state only",
     Make<libvirt::NIC>([](auto& m) { m.set_link_state("up"); }), "2a 02 75 70",
     R"({"linkState":"up"})"},
    {"libvirt.NIC with mtu 0",
     Make<libvirt::NIC>([](auto& m) { m.set_mtu(0); }), "18 00", R"({"mtu":0})"},
    {"mirror.Statistics numbered 6 and 7",
     Make<mirror::Statistics>([](auto& m) {
       // Tags 0x30 and 0x38 place these counters at fields 6 and 7; as 64-bit values they print
       // quoted.
       m.set_tx_bytes(1);
       m.set_tx_packets(2);
     }),
     "30 01 38 02", R"({"txBytes":"1","txPackets":"2"})"},
    {"mirror.Member in both directions",
     Make<mirror::Member>([](auto& m) {
       m.set_interface_id("i");
       m.set_direction(mirror::both);
     }),
     "0a 01 69 10 03", R"({"interfaceId":"i","direction":"both"})"},
    {"mirror.Info with an unnamed role",
     Make<mirror::Info>([](auto& m) {
       m.set_interface_role(static_cast<mirror::InterfaceRole>(7));
     }),
     "18 07", R"({"interfaceRole":7})"},
    {"span.CreateRequest with every optional empty",
     Make<span::CreateRequest>([](auto& m) {
       m.set_id("");
       m.set_output_interface_id("");
       m.set_dumper_id("");
     }),
     "0a 00 22 00 32 00", R"({"id":"","outputInterfaceId":"","dumperId":""})"},
    {"device.Interface with an empty sriov_capability",
     Make<device::Interface>([](auto& m) { m.mutable_sriov_capability(); }), "52 00",
     R"({"sriovCapability":{}})"},
    {"device.GetResponse keeps capitals",
     Make<device::GetResponse>([](auto& m) {
       m.add_ethernetdevices();
       m.add_fcoedevices();
     }),
     "0a 00 12 00", R"({"EthernetDevices":[{}],"FCoEDevices":[{}]})"},
    {"device.SRIOVCapability 10-bit tag names",
     Make<device::SRIOVCapability>([](auto& m) {
       m.set_iov_cap_10_bit_tag_req(true);
       m.set_iov_ctl_10_bit_tag_req(true);
     }),
     "18 01 48 01", R"({"iovCap10BitTagReq":true,"iovCtl10BitTagReq":true})"},
    {"bond.BondConfig negative rebalance interval",
     Make<bond::BondConfig>([](auto& m) { m.set_rebalance_interval(-1); }),
     "18 ff ff ff ff ff ff ff ff ff 01", R"({"rebalanceInterval":-1})"},
    {"bond.LACP active false",
     Make<bond::LACP>([](auto& m) { m.set_lacp_active(false); }), "08 00",
     R"({"lacpActive":false})"},
    {"openflow.FlowStat keeps capitals",
     Make<openflow::FlowStat>([](auto& m) {
       m.set_packetcount(1);
       // PacketCount prints quoted and FlowCount does not, so only the first is a 64-bit field.
       m.set_flowcount(2);
     }),
     "18 01 28 02", R"({"PacketCount":"1","FlowCount":2})"},
    {"openflow.ICMP echo reply",
     Make<openflow::ICMP>([](auto& m) { m.mutable_icmp_type()->set_echoreply(true); }),
     "0a 02 08 01", R"({"icmpType":{"EchoReply":true}})"},
    {"openflow.ApplyRequest.Flow ingress",
     Make<openflow::ApplyRequest::Flow>([](auto& m) {
       m.set_direction(openflow::ApplyRequest::Flow::ingress);
       m.set_rule_index(1);
     }),
     "10 01 20 01", R"({"direction":"ingress","ruleIndex":1})"},
    {"openflow.AddRequest conjunctionID",
     Make<openflow::AddRequest>([](auto& m) { m.set_conjunctionid(5); }), "38 05",
     R"({"conjunctionID":5})"},
    {"openflow.Match with a zero metadata",
     Make<openflow::Match>([](auto& m) { m.mutable_metadata()->set_value(0); }), "12 00",
     R"({"metadata":{}})"},
    {"nftables.AddRequest with an empty protocol",
     Make<nftables::AddRequest>([](auto& m) { m.mutable_protocol(); }), "3a 00",
     R"({"protocol":{}})"},
    {"nftables.Rule with an unnamed protocol",
     Make<nftables::Rule>([](auto& m) { m.set_ipproto(static_cast<nftables::IPProto>(47)); }),
     "48 2f", R"({"ipproto":47})"},
    {"nftables.DeleteBulkRequest all false",
     Make<nftables::DeleteBulkRequest>([](auto& m) { m.set_all(false); }), "08 00",
     R"({"all":false})"},
    {"logging.DeleteCollectorRequest force is field 3",
     Make<logging::DeleteCollectorRequest>([](auto& m) {
       m.set_id("c");
       // Tag 0x18 places force at field 3.
       m.set_force(true);
     }),
     "0a 01 63 18 01", R"({"id":"c","force":true})"},
    {"logging.UpdateCollectorRequest with protocol only",
     Make<logging::UpdateCollectorRequest>([](auto& m) {
       m.set_id("c");
       // The enum's zero value is still written, "20 00", and named in JSON, so protocol keeps
       // presence.
       m.set_protocol(logging::COLLECTOR_PROTOCOL_UNSPECIFIED);
     }),
     "0a 01 63 20 00", R"({"id":"c","protocol":"COLLECTOR_PROTOCOL_UNSPECIFIED"})"},
    {"qos_egress.GetResponse polices",
     Make<qos_egress::GetResponse>([](auto& m) { m.add_polices()->set_isdefault(true); }),
     "0a 02 20 01", R"({"polices":[{"isDefault":true}]})"},
    {"dhcp_lease.DeleteStaticLeaseRequest by MAC address",
     Make<dhcp_lease::DeleteStaticLeaseRequest>([](auto& m) { m.add_record()->set_hwaddr("h"); }),
     "12 03 12 01 68", R"({"record":[{"hwaddr":"h"}]})"},
    {"dhcp_lease.Lease that never expires",
     Make<dhcp_lease::Lease>([](auto& m) {
       // The largest int64 needs nine varint bytes ending in 0x7f, and JSON quotes it.
       m.set_expires(std::numeric_limits<int64_t>::max());
       m.set_static_(true);
     }),
     "20 ff ff ff ff ff ff ff ff 7f 28 01", R"({"expires":"9223372036854775807","static":true})"},
    {"dumper.MergeStatistic keeps capitals",
     Make<dumper::MergeResponseSync::MergeStatistic>([](auto& m) {
       m.set_filename("f");
       m.set_packets(1);
     }),
     "0a 01 66 10 01", R"({"Filename":"f","Packets":"1"})"},
    {"dumper.Dumper with state UNKNOWN set",
     Make<dumper::Dumper>([](auto& m) { m.set_state(dumper::Dumper::UNKNOWN); }), "40 00",
     R"({"state":"UNKNOWN"})"},
    {"engine.FlushRequest soft false",
     Make<engine::FlushRequest>([](auto& m) { m.set_soft(false); }), "08 00",
     R"({"soft":false})"},
    {"sriov.EnableRequest with an empty id",
     Make<sriov::EnableRequest>([](auto& m) { m.set_id(""); }), "0a 00", R"({"id":""})"},
    {"resolver.GetEntryRequest with an empty file",
     Make<resolver::GetEntryRequest>([](auto& m) { m.set_file(""); }), "12 00",
     R"({"file":""})"},
    {"ethtool.Channels from all-zero counts",
     Make<ethtool::Channels>([](auto& m) {
       // Both submessages are present but empty, so each is a zero-length field.
       m.mutable_pre_set_max();
       m.mutable_current();
     }),
     "12 00 1a 00", R"({"preSetMax":{},"current":{}})"},
    {"tools.ConnectionsRequest zone 0",
     Make<tools::ConnectionsRequest>([](auto& m) { m.set_zone(0); }), "18 00",
     R"({"zone":0})"},
};

// Each entry is serialised and printed, then both outputs are parsed into fresh messages and
// compared with the built one, so an encoding the parser would read differently fails even when
// the bytes match.
TEST(ApiWireTest, GoldenBytesAndJsonRoundTrip) {
  for (const auto& golden : kGolden) {
    SCOPED_TRACE(golden.name);
    auto message = golden.make();
    EXPECT_EQ(Hex(message->SerializeAsString()), golden.wire);
    EXPECT_EQ(ToJson(*message), golden.json);

    // New() returns an empty instance of the same concrete type, which lets one loop handle every
    // message type.
    std::unique_ptr<Message> from_wire(message->New());
    ASSERT_TRUE(from_wire->ParseFromString(Unhex(golden.wire)));
    EXPECT_TRUE(MessageDifferencer::Equals(*from_wire, *message))
        << from_wire->ShortDebugString();

    std::unique_ptr<Message> from_json(message->New());
    auto status = google::protobuf::util::JsonStringToMessage(golden.json, from_json.get());
    ASSERT_TRUE(status.ok()) << status.ToString();
    EXPECT_TRUE(MessageDifferencer::Equals(*from_json, *message))
        << from_json->ShortDebugString();
  }
}

TEST(ApiWireTest, OptionalFieldsTellAbsentFromZero) {
  l2::CreateRequest absent;
  EXPECT_FALSE(absent.has_id());
  l2::CreateRequest empty;
  // Setting the default value still marks the field present; clearing it drops presence, and an
  // absent field writes no bytes.
  empty.set_id("");
  EXPECT_TRUE(empty.has_id());
  empty.clear_id();
  EXPECT_FALSE(empty.has_id());
  EXPECT_EQ(empty.ByteSizeLong(), 0u);

  resolver::GetEntryRequest decoded;
  // The bytes fill field 1 with "x"; file encodes as field 2 in the golden table, so it stays
  // absent and reads as empty.
  ASSERT_TRUE(decoded.ParseFromString(Unhex("0a 01 78")));
  EXPECT_FALSE(decoded.has_file());
  EXPECT_EQ(decoded.file(), "");

  datalinkNetwork::DatalinkNet net;
  EXPECT_FALSE(net.has_router_uuid());
  EXPECT_FALSE(net.has_summary());
}

TEST(ApiWireTest, SettingAOneofMemberClearsTheOther) {
  external::ChangeUplink uplink;
  uplink.mutable_bond()->add_devices("eth0");
  // device and bond share one oneof, so setting device discards the bond built just before, and
  // mutable_bond then clears device again.
  uplink.set_device("eth1");
  EXPECT_EQ(uplink.interface_case(), external::ChangeUplink::kDevice);
  EXPECT_FALSE(uplink.has_bond());
  uplink.mutable_bond();
  EXPECT_EQ(uplink.device(), "");
  EXPECT_EQ(uplink.interface_case(), external::ChangeUplink::kBond);

  mgmt::UpdateRequest update;
  update.set_dhcp(true);
  // A case value equals the member's field number: dhcp encodes as field 4 in the golden table,
  // "20 00".
  EXPECT_EQ(update.address_type_case(), 4);
  update.mutable_static_()->set_metric(0);
  EXPECT_EQ(update.address_type_case(), 5);
  EXPECT_FALSE(update.has_dhcp());

  route::GetRequest query;
  // Case 0 means that no member is set.
  EXPECT_EQ(query.RouteType_case(), 0);
  query.mutable_bgp();
  EXPECT_EQ(query.RouteType_case(), 2);
  query.mutable_static_();
  EXPECT_EQ(query.RouteType_case(), 3);
  EXPECT_FALSE(query.has_bgp());

  openflow::GetRequest flows;
  flows.set_domain_uuid("d");
  flows.set_id("r");
  // GetRequest has two separate oneofs, so setting one member in each leaves both set.
  EXPECT_EQ(flows.target_case(), openflow::GetRequest::kDomainUuid);
  EXPECT_EQ(flows.list_case(), openflow::GetRequest::kId);
}

// Numbers the schema does not use arrive from newer or older peers; they are
// kept and written back rather than failing the decode.
TEST(ApiWireTest, UnknownFieldsSurviveARoundTrip) {
  // "20 07" is field 4 carrying varint 7, a number that l2::CreateRequest does not declare.
  const std::string with_field_4 = Unhex("20 07 38 dc 0b");
  l2::CreateRequest l2;
  ASSERT_TRUE(l2.ParseFromString(with_field_4));
  EXPECT_EQ(l2.mtu(), 1500u);
  // The undeclared field is kept in the message's unknown set rather than failing the parse.
  EXPECT_EQ(l2.GetReflection()->GetUnknownFields(l2).field_count(), 1);
  // Unknown fields are written after the known ones.
  EXPECT_EQ(Hex(l2.SerializeAsString()), "38 dc 0b 20 07");

  const std::string with_field_2 = Unhex("0a 01 72 12 01 78");
  router::Router router;
  ASSERT_TRUE(router.ParseFromString(with_field_2));
  EXPECT_EQ(router.router_uuid(), "r");
  // The unknown field 2 already follows the known field 1, so writing known fields before unknown
  // ones reproduces the input exactly.
  EXPECT_EQ(router.SerializeAsString(), with_field_2);
}

TEST(ApiWireTest, JsonAcceptsDeclaredNamesAndUnpackedLists) {
  device::Interface by_declared_name;
  // The parser accepts the field name as declared in the schema as well as its JSON name.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(R"({"ext_net":"x"})",
                                                         &by_declared_name)
                  .ok());
  EXPECT_EQ(by_declared_name.ext_net(), "x");

  common::Interface vxlan;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(R"({"type":"VxLAN"})", &vxlan).ok());
  EXPECT_EQ(vxlan.type(), common::VxLAN);
  common::Interface wrong_case;
  // Enum names in JSON must match case exactly, so the upper-case spelling is rejected.
  EXPECT_FALSE(
      google::protobuf::util::JsonStringToMessage(R"({"type":"VXLAN"})", &wrong_case).ok());

  network::AddRemoveVLANs unpacked;
  // These are the values of the packed golden entry "12 02 0a 14", sent here as two separate
  // field-2 varints; the parser accepts either form.
  ASSERT_TRUE(unpacked.ParseFromString(Unhex("10 0a 10 14")));
  ASSERT_EQ(unpacked.to_add_size(), 2);
  EXPECT_EQ(unpacked.to_add(1), 20u);
}

}  // namespace
}  // namespace corvane::protobuf
