/*
 * Tests for FlowMatch::Normalize, which clears fields that the match's ethertype, IP protocol or
 * ICMPv6 type does not allow. It reports each cleared field by its text key in a NormalizeError,
 * which also carries the match text before and after the pass. Some fields are dropped without a
 * report, so a changed match can still return nothing. Each case is normalized twice, and the
 * second pass must report nothing. field() is tested separately: it finds a field by a namespace
 * and a text key.
 */
#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/match.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

// Flattens a report into its field keys in report order, or into an empty list when Normalize
// returned nothing, so a case that expects no change compares against {}.
std::vector<std::string> Fields(const std::optional<NormalizeError>& e) {
  std::vector<std::string> out;
  if (e) {
    for (const auto& c : e->changes) out.push_back(c.Field);
  }
  return out;
}

TEST(FlowMatchNormalize, ClearsWhatTheProtocolDoesNotAllow) {
  struct Case {
    const char* name;
    std::function<void(FlowMatch&)> set;
    std::vector<std::string> cleared;
  };
  auto ip = [](const char* s) { return *net::ParseIP(s); };
  auto mac = [](const char* s) { return *net::ParseMAC(s); };
  // Each case sets fields and lists the keys Normalize should clear; vectors compare element by
  // element, so the order of the report is checked too.
  std::vector<Case> cases = {
      {"IPv4 alone", [](FlowMatch& m) { m.Ethertype = 0x0800; }, {}},
      {"TCP ports", [](FlowMatch& m) { m.Ethertype = 0x0800; m.IpProto = 6; m.SrcPort = 80; m.DstPort = 443; }, {}},
      {"GRE ports", [](FlowMatch& m) { m.Ethertype = 0x0800; m.IpProto = 47; m.SrcPort = 80; m.DstPort = 443; },
       {"tp_src", "tp_dst"}},
      {"neighbour solicitation",
       [&](FlowMatch& m) {
         // Solicitation (type 135) keeps the target and arp_sha but loses arp_tha; the
         // advertisement case below keeps arp_tha and loses arp_sha.
         m.Ethertype = 0x86dd;
         m.IpProto = 58;
         m.Icmp6Type = 135;
         m.NdTarget = ip("fe80::1");
         m.ArpSha = mac("00:00:00:00:00:01");
         m.ArpTha = mac("00:00:00:00:00:02");
       },
       {"arp_tha"}},
      {"neighbour advertisement",
       [&](FlowMatch& m) {
         m.Ethertype = 0x86dd;
         m.IpProto = 58;
         m.Icmp6Type = 136;
         m.NdTarget = ip("fe80::1");
         m.ArpSha = mac("00:00:00:00:00:01");
         m.ArpTha = mac("00:00:00:00:00:02");
       },
       {"arp_sha"}},
      {"ICMPv6 without a type",
       [&](FlowMatch& m) {
         // With no ICMPv6 type, none of the neighbour fields survive, reported as arp_sha,
         // arp_tha, nd_target.
         m.Ethertype = 0x86dd;
         m.IpProto = 58;
         m.NdTarget = ip("fe80::1");
         m.ArpSha = mac("00:00:00:00:00:01");
         m.ArpTha = mac("00:00:00:00:00:02");
       },
       {"arp_sha", "arp_tha", "nd_target"}},
      {"ARP with a port", [](FlowMatch& m) { m.Ethertype = 0x0806; m.IpProto = 6; m.SrcPort = 22; }, {"tp_src"}},
      {"protocol without ethertype", [](FlowMatch& m) { m.IpProto = 6; }, {"nw_proto"}},
      {"IPv4 addresses without ethertype",
       [&](FlowMatch& m) {
         m.IpSa = ip("10.0.0.1");
         m.IpDa = ip("10.0.0.2");
       },
       {"nw_src", "nw_dst"}},
      {"MPLS keeps nothing of IP", [](FlowMatch& m) { m.Ethertype = 0x8847; m.IpTtl = 3; }, {"nw_ttl"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowMatch m;
    c.set(m);
    // The first report is compared; the cleared match must then be stable under a second pass.
    auto err = m.Normalize();
    EXPECT_EQ(Fields(err), c.cleared);
    EXPECT_FALSE(m.Normalize()) << "a second pass finds nothing";
  }
}

TEST(FlowMatchNormalize, ReportTextAndForms) {
  FlowMatch m;
  m.IpSa = *net::ParseIP("10.0.0.1");
  m.IpDa = *net::ParseIP("10.0.0.2");
  // With no ethertype both IPv4 addresses are disallowed, so the message counts 2 changes and
  // joins each field's reason with semicolons.
  auto err = m.Normalize();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(),
            "FlowMatch normalized: 2 change(s): nw_src: not allowed for this ethertype; nw_dst: not allowed for this "
            "ethertype");
  // Before and After are the match's text around the pass; After is empty because every set field
  // was cleared.
  EXPECT_EQ(err->Before, "nw_src=10.0.0.1,nw_dst=10.0.0.2");
  EXPECT_EQ(err->After, "");
  // The report is backed by the change itself: the field is reset on the match.
  EXPECT_FALSE(m.IpSa);
}

// A mask whose value is unset is dropped with no report, so Normalize returns nothing although the
// match changed.
TEST(FlowMatchNormalize, MasksWithoutValuesGoSilently) {
  FlowMatch m;
  m.MacDaMask = *net::ParseMAC("ff:ff:ff:00:00:00");
  EXPECT_FALSE(m.Normalize());
  EXPECT_FALSE(m.MacDaMask);

  // A VLAN ID on a match for untagged frames is dropped silently, and the untagged flag stays.
  FlowMatch v;
  v.NonVlan = true;
  v.VlanId = 4;
  EXPECT_FALSE(v.Normalize());
  EXPECT_FALSE(v.VlanId);
  EXPECT_TRUE(v.NonVlan);

  FlowMatch ct;
  ct.CtMarkMask = 1;  // a mark of 0 is matched through its mask
  EXPECT_FALSE(ct.Normalize());
  EXPECT_TRUE(ct.CtMarkMask);
}

// field() returns a reference that can test and clear the named field in place on the match.
TEST(FlowMatchNormalize, FieldLookupByTextKey) {
  FlowMatch m;
  m.SrcPort = 5;
  auto ref = m.field("ovs-field", "tp_src");
  ASSERT_TRUE(ref);
  EXPECT_FALSE(ref->IsUnset());
  ref->Clear();
  EXPECT_EQ(m.SrcPort, 0);
  // Lookup gives nothing both for a key this namespace lacks and for an unknown namespace.
  EXPECT_FALSE(m.field("ovs-field", "nw_tos"));
  EXPECT_FALSE(m.field("oxm", "tp_src"));
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
