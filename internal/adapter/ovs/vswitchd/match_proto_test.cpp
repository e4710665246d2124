/*
 * Tests conversion between FlowMatch and the firewall API match message. FromProto is checked for
 * its defaults, trimming and precedence rules and for refusing values that do not fit their field.
 * Proto is checked for the shapes it produces, ending with an API to match to API round trip. Each
 * FromProto call restarts from defaults, so one match object is reused across many messages.
 * Refusals are checked by comparing ErrorText of the call with the expected message.
 */
#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/test_util.h"

#include "firewall/openflow.pb.h"
#include "internal/adapter/ovs/vswitchd/match.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

TEST(FlowMatchProto, FromProtoFields) {
  FlowMatch m;
  // InputPort is set first to show that FromProto(nullptr) resets it, and that the reset yields
  // the default priority 32768.
  m.InputPort = 9;
  m.FromProto(nullptr);
  EXPECT_EQ(m.Priority, 32768);
  EXPECT_EQ(m.InputPort, 0u);

  openflow::Match msg;
  // Surrounding spaces are trimmed; a dl_dst mask with no dl_dst is dropped; no protocol leaves
  // ethertype 0.
  msg.mutable_l2()->set_dl_src("  00:11:22:33:44:55 ");
  msg.mutable_l2()->set_dl_dst_mask("ff:ff:ff:ff:ff:ff");
  m.FromProto(&msg);
  EXPECT_EQ(m.MacSa->String(), "00:11:22:33:44:55");
  EXPECT_FALSE(m.MacDaMask);
  EXPECT_EQ(m.Ethertype, 0);

  // The same message, now with an unreadable source address, throws.
  msg.mutable_l2()->set_dl_src("zz");
  EXPECT_EQ(ErrorText([&] { m.FromProto(&msg); }), "bad mac \"zz\"");

  openflow::Match vlan;
  vlan.mutable_l2()->mutable_vlan()->set_none(true);
  // With none set, the id 5 is ignored.
  vlan.mutable_l2()->mutable_vlan()->set_id(5);
  m.FromProto(&vlan);
  EXPECT_TRUE(m.NonVlan);
  EXPECT_FALSE(m.VlanId);

  openflow::Match tcp;
  auto* t = tcp.mutable_protocol()->mutable_tcp();
  t->mutable_ip()->set_source_ip("10.0.0.0/24");
  t->mutable_transport()->mutable_destination_port()->set_value(443);
  t->mutable_flags()->add_set(openflow::SYN);
  m.FromProto(&tcp);
  EXPECT_EQ(m.Ethertype, 0x0800);
  EXPECT_EQ(m.IpProto, 6);
  EXPECT_EQ(m.IpSa->String(), "10.0.0.0");
  EXPECT_EQ(m.IpSaMask->String(), "255.255.255.0");
  EXPECT_EQ(m.DstPort, 443);
  EXPECT_FALSE(m.DstPortMask);
  EXPECT_EQ(m.TcpFlags, 0x002);
  EXPECT_FALSE(m.TcpFlagsMask);

  openflow::Match icmp;
  icmp.mutable_protocol()->mutable_icmp()->mutable_icmp_type()->set_echo(true);
  icmp.mutable_protocol()->mutable_icmp()->mutable_icmp_code()->set_portunreachable(true);
  m.FromProto(&icmp);
  // Echo maps to type 8 and port unreachable to code 3; going back, the code is dropped because
  // only type 3 carries one.
  EXPECT_EQ(m.Icmp4Type, 8);
  EXPECT_EQ(m.Icmp4Code, 3);
  auto back = m.Proto();
  EXPECT_TRUE(back.protocol().icmp().icmp_type().echo());
  EXPECT_FALSE(back.protocol().icmp().has_icmp_code());

  openflow::Match state;
  auto* st = state.mutable_protocol()->mutable_ip()->mutable_state();
  st->set_invalid(true);
  st->set_new_(true);
  m.FromProto(&state);
  // new (0x01) and invalid (0x10) combine to 0x11 in both data and mask.
  EXPECT_EQ(m.CtStates->Data, 0x11u);
  EXPECT_EQ(m.CtStates->Mask, 0x11u);
  auto state_back = m.Proto().protocol().ip().state();
  EXPECT_TRUE(state_back.invalid());
  EXPECT_TRUE(state_back.new_());
  EXPECT_FALSE(state_back.established());

  openflow::Match num;
  num.mutable_protocol()->mutable_num()->set_value(58);
  m.FromProto(&num);
  // num sets the IPv4 ethertype even for 58.
  EXPECT_EQ(m.Ethertype, 0x0800);
  EXPECT_EQ(m.IpProto, 58);

  openflow::Match conj;
  conj.mutable_conjunctive()->set_conj_id(0);
  m.FromProto(&conj);
  EXPECT_FALSE(m.ConjunctionID);
}

// Values that do not fit their field are refused rather than cut into a
// different match.
TEST(FlowMatchProto, RefusesValuesOutsideTheirField) {
  struct Case {
    const char* name;
    std::function<void(openflow::Match&)> set;
    const char* error;
  };
  // Narrowing instead of refusing would change the match: 0x11005 keeps 5 in 12 bits, 262 becomes
  // 6 in one byte, and 70000 wraps to 4464 in 16 bits.
  std::vector<Case> cases = {
      {"VLAN above 4095", [](openflow::Match& m) { m.mutable_l2()->mutable_vlan()->set_id(0x11005); },
       "vlan.id 69637 out of range (0..4095)"},
      {"protocol above 255", [](openflow::Match& m) { m.mutable_protocol()->mutable_num()->set_value(262); },
       "num.value 262 out of range (0..255)"},
      {"DSCP above 63", [](openflow::Match& m) { m.mutable_protocol()->mutable_ip()->set_dscp(64); },
       "dscp 64 out of range (0..63)"},
      {"TTL above 255", [](openflow::Match& m) { m.mutable_protocol()->mutable_ip()->set_ttl(256); },
       "ttl 256 out of range (0..255)"},
      {"port above 65535",
       [](openflow::Match& m) {
         m.mutable_protocol()->mutable_udp()->mutable_transport()->mutable_source_port()->set_value(70000);
       },
       "source_port.value 70000 out of range (0..65535)"},
      {"IPv6 source in an IPv4 field",
       [](openflow::Match& m) { m.mutable_protocol()->mutable_ip()->set_source_ip("2001:db8::1"); },
       "source_ip: \"2001:db8::1\" is not an IPv4 address"},
      {"IPv6 mask on an IPv4 destination",
       [](openflow::Match& m) { m.mutable_protocol()->mutable_ip()->set_destination_ip("10.0.0.1/ffff::"); },
       "destination_ip: \"10.0.0.1/ffff::\" has no IPv4 mask"},
      {"unreadable address",
       [](openflow::Match& m) { m.mutable_protocol()->mutable_ip()->set_source_ip("10.0.0.300"); },
       "source_ip: bad ip \"10.0.0.300\""},
      {"eight-byte MAC", [](openflow::Match& m) { m.mutable_l2()->set_dl_dst("00:11:22:33:44:55:66:77"); },
       "bad mac \"00:11:22:33:44:55:66:77\""},
      {"bad tunnel address", [](openflow::Match& m) { m.mutable_tunnel()->set_dst("x"); }, "bad tunnel.dst \"x\""},
  };
  for (const auto& c : cases) {
    openflow::Match msg;
    c.set(msg);
    FlowMatch m;
    EXPECT_EQ(ErrorText([&] { m.FromProto(&msg); }), c.error) << c.name;
  }
  // The largest values that fit are taken.
  openflow::Match ok;
  ok.mutable_l2()->mutable_vlan()->set_id(4095);
  ok.mutable_protocol()->mutable_num()->set_value(255);
  FlowMatch m;
  m.FromProto(&ok);
  EXPECT_EQ(m.VlanId, 4095);
  EXPECT_EQ(m.IpProto, 255);
}

TEST(FlowMatchProto, ProtoForms) {
  // An empty match still has l2, vlan and an ip protocol, since ethertype 0 counts as IP.
  FlowMatch empty;
  auto msg = empty.Proto();
  EXPECT_TRUE(msg.has_l2());
  EXPECT_TRUE(msg.l2().has_vlan());
  EXPECT_TRUE(msg.protocol().has_ip());

  FlowMatch m;
  m.IpSa = *net::ParseIP("10.1.0.0");
  m.IpSaMask = *net::ParseIP("255.255.0.0");
  EXPECT_EQ(m.Proto().protocol().ip().source_ip(), "10.1.0.0/16");
  m.IpSaMask = *net::ParseIP("255.0.255.0");
  EXPECT_EQ(m.Proto().protocol().ip().source_ip(), "10.1.0.0/255.0.255.0");
  m.IpSaMask.reset();
  EXPECT_EQ(m.Proto().protocol().ip().source_ip(), "10.1.0.0");

  FlowMatch arp;
  // A non-IP ethertype has no protocol part.
  arp.Ethertype = 0x0806;
  EXPECT_FALSE(arp.Proto().has_protocol());

  FlowMatch v6;
  // ICMP under IPv6 goes out as num, not icmp.
  v6.Ethertype = 0x86dd;
  v6.IpProto = 1;
  EXPECT_EQ(v6.Proto().protocol().num().value(), 1u);

  // API -> match -> API keeps what the API carries.
  openflow::Match in;
  in.mutable_l2()->set_dl_dst("00:00:00:00:00:09");
  in.mutable_l2()->mutable_vlan()->set_id(12);
  in.mutable_metadata()->set_value(7);
  in.mutable_tunnel()->set_dst("192.0.2.7");
  auto* udp = in.mutable_protocol()->mutable_udp();
  udp->mutable_ip()->set_destination_ip("10.0.0.9");
  udp->mutable_transport()->mutable_source_port()->set_value(53);
  FlowMatch from;
  from.FromProto(&in);
  // Only the fields the API carries are compared; FromProto also sets an IPv4 ethertype that the
  // input never named.
  auto out = from.Proto();
  EXPECT_EQ(out.l2().dl_dst(), "00:00:00:00:00:09");
  EXPECT_EQ(out.l2().vlan().id(), 12u);
  EXPECT_EQ(out.metadata().value(), 7u);
  EXPECT_EQ(out.tunnel().dst(), "192.0.2.7");
  EXPECT_EQ(out.protocol().udp().ip().destination_ip(), "10.0.0.9");
  EXPECT_EQ(out.protocol().udp().transport().source_port().value(), 53u);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
