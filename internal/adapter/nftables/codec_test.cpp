/*
 * Checks the codec between the adapter's Rule and the kernel's expression list without touching
 * the kernel. It covers the rule index record kept in user data, the expression sequence
 * EncodeRule emits for each match, and the refusals of CheckRule. It also covers DecodeRule on
 * adapter-written and tool-written shapes along with its errors, and the text rendering of rules,
 * chains, tables and whole rule sets. The helpers below build rules in inet TABLE_FILTER's
 * CHAIN_INPUT, so every case shares one table and chain.
 */
#include <gtest/gtest.h>

#include "internal/adapter/nftables/nftables.h"

namespace corvane::adapter::nftables {
namespace {

using expr::Bytes;

std::shared_ptr<Table> FilterTable() {
  auto t = std::make_shared<Table>();
  t->Name = "TABLE_FILTER";
  t->Family = kFamilyInet;
  return t;
}
// The chain's policy defaults to 1 (accept); passing 0 gives a drop policy for the empty-rule and
// rendering cases.
std::shared_ptr<Chain> InputChain(std::optional<uint32_t> policy = 1) {
  auto c = std::make_shared<Chain>();
  c->Name = "CHAIN_INPUT";
  c->Table = FilterTable();
  c->Hooknum = 1;
  c->Priority = 0;
  c->Type = "filter";
  c->Policy = policy;
  return c;
}
// A rule with only its place and index: no matches and the default drop action, so it encodes to
// the smallest expression list.
Rule Base(uint64_t index) {
  Rule r;
  r.Table = FilterTable();
  r.Chain = InputChain();
  r.RuleIndex = index;
  return r;
}
// Keeps only the network half of the parsed pair and dereferences the result, so the text must be
// a valid CIDR.
net::IPNet Net(const char* s) { return net::ParseCIDR(s)->second; }

TEST(RuleIndexTest, Cases) {
  // The record is type 0, then a length of 3 that counts the two digits plus the closing zero,
  // then the decimal text.
  EXPECT_EQ(encodeRuleIndex(42), (std::vector<uint8_t>{0, 3, '4', '2', 0}));
  EXPECT_EQ(encodeRuleIndex(0), (std::vector<uint8_t>{0, 2, '0', 0}));
  // UINT64_MAX has 20 decimal digits, so its length byte is 21, and it must decode back without
  // overflow.
  auto max = encodeRuleIndex(UINT64_MAX);
  EXPECT_EQ(max[1], 21);
  EXPECT_EQ(DecodeRuleIndex(max), UINT64_MAX);
  struct Case {
    std::vector<uint8_t> ud;
    uint64_t want;
  } cases[] = {
      {{}, 0},
      {{1, 2, 'x', 'y', 0, 3, '4', '2', 0}, 42},  // another record first
      {{0, 5, 'w', 'o', 'r', 'd', 0}, 0},
      {{0, 9, '4', '2'}, 0},  // claims more than it holds
      {{0, 2, '7', '7'}, 77},  // no closing zero
      {{0, 22, '1', '8', '4', '4', '6', '7', '4', '4', '0', '7', '3', '7', '0', '9', '5', '5', '1', '6', '1', '6', '0', 0},
       0},  // too large
  };
  // A record of another type is skipped by its own length before the type-0 record is read.
  // Non-digit text, a length past the end of the data, or 18446744073709551616 (one above
  // UINT64_MAX) all give 0. A missing closing zero is tolerated.
  for (const Case& c : cases) EXPECT_EQ(DecodeRuleIndex(c.ud), c.want);
}

TEST(EncodeTest, MinimalRule) {
  // With no matches, only the counter and the verdict remain; verdict kind 0 is drop, the default
  // Action.
  KernelRule k = EncodeRule(Base(3));
  ASSERT_EQ(k.Exprs.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<expr::Counter>(k.Exprs[0]));
  EXPECT_EQ(std::get<expr::Verdict>(k.Exprs[1]), (expr::Verdict{0, "CHAIN_INPUT"}));
  // The index travels only as user data, in exactly the record form encodeRuleIndex builds.
  EXPECT_EQ(k.UserData, encodeRuleIndex(3));
}

TEST(EncodeTest, Shapes) {
  Rule r = Base(9);
  r.InPort = "eth0";
  r.SrcPort = {Port{1000, 2000}};
  r.Conntrack = Conntrack{.Established = true, .Related = true};
  r.Action = Action::kAccept;
  KernelRule k = EncodeRule(r);
  // Expected order: interface, port range, conntrack state, counter, verdict. "eth0" is
  // zero-padded to 16 bytes. The range 1000-2000 is a two-byte big-endian load at transport offset
  // 0, compared gte 0x03E8 then lte 0x07D0. Established and Related set the mask byte 0x06, and
  // neq zero matches either state.
  std::vector<expr::Any> want = {
      expr::Meta{.Key = 6},
      expr::Cmp{.Data = Bytes{'e', 't', 'h', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = 0, .Len = 2},
      expr::Cmp{.Op = expr::CmpOp::kGte, .Data = Bytes{0x03, 0xE8}},
      expr::Cmp{.Op = expr::CmpOp::kLte, .Data = Bytes{0x07, 0xD0}},
      expr::Ct{.Key = 0},
      expr::Bitwise{.Mask = Bytes{0x06, 0, 0, 0}, .Xor = Bytes{0, 0, 0, 0}},
      expr::Cmp{.Op = expr::CmpOp::kNeq, .Data = Bytes{0, 0, 0, 0}},
      expr::Counter{},
      expr::Verdict{1, "CHAIN_INPUT"},
  };
  EXPECT_EQ(k.Exprs, want);
  const std::string sixteen = "0123456789abcdef";
  // ifname truncates a 19-byte name to its first 16 bytes instead of refusing it; refusing long
  // names is CheckRule's job, reached through EncodeRule.
  EXPECT_EQ(ifname(sixteen + "XYZ"), Bytes(sixteen.begin(), sixteen.end()));
}

TEST(EncodeTest, RulesThatCanNeverMatchAreRefused) {
  struct Case {
    std::function<void(Rule&)> edit;
    std::string want;  // empty: accepted
  } cases[] = {
      {[](Rule& r) { r.InPort = "0123456789abcde"; }, ""},
      {[](Rule& r) { r.InPort = "0123456789abcdef"; },
       "input interface name \"0123456789abcdef\" is longer than 15 bytes"},
      {[](Rule& r) { r.OutPort = "a-very-long-interface-name"; },
       "output interface name \"a-very-long-interface-name\" is longer than 15 bytes"},
      {[](Rule& r) { r.InPort = std::string("lo\0x", 4); }, "input interface name \"lo\\x00x\" contains a NUL byte"},
      {[](Rule& r) { r.SrcPort = {Port{2000, 1000}}; }, "source port range 2000-1000: its end is below its start"},
      {[](Rule& r) { r.DstPort = {Port{80, std::nullopt}, Port{9, 8}}; },
       "destination port range 9-8: its end is below its start"},
      {[](Rule& r) { r.DstPort = {Port{1000, 1000}}; }, ""},
  };
  // An empty want means the rule must encode. 15 bytes fit kMaxIfname, 16 do not. A NUL is shown
  // escaped in the message. An end equal to its start is accepted. In a port list, a bad second
  // entry fails even after a good first one.
  for (const auto& c : cases) {
    Rule r = Base(5);
    c.edit(r);
    try {
      EncodeRule(r);
      EXPECT_EQ(c.want, "") << "accepted";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.want);
    }
  }
}

TEST(DecodeTest, RoundTrip) {
  Rule r = Base(5);
  r.InPort = "eth0";
  r.OutPort = "veth1";
  r.NfProto = NFProto::kIPv4;
  r.IpProto = IPProto::kTCP;
  r.SrcIP = Net("10.0.0.0/24");
  r.DstIP = Net("192.168.1.7/32");
  r.SrcPort = {Port{1000, 2000}};
  r.DstPort = {Port{22, std::nullopt}, Port{80, 90}};
  r.Conntrack = Conntrack{.New = true};
  r.Action = Action::kAccept;
  // The rule goes through both directions; ports are compared as vectors as well as through the
  // text, and the index comes back from user data.
  Rule back = DecodeRule(EncodeRule(r));
  EXPECT_EQ(back.String(), r.String());
  EXPECT_EQ(back.SrcPort, r.SrcPort);
  EXPECT_EQ(back.DstPort, r.DstPort);
  EXPECT_EQ(back.RuleIndex, 5u);

  Rule icmp = Base(6);
  icmp.IpProto = IPProto::kICMP;
  icmp.IcmpType = {ICMPType::kEchoRequest};
  icmp.IcmpCode = {ICMPCode::kPortUnreachable};
  // ICMP type and code matches survive the round trip.
  EXPECT_EQ(DecodeRule(EncodeRule(icmp)).String(), icmp.String());
}

TEST(DecodeTest, ToolShapes) {
  KernelRule k;
  k.Table = FilterTable();
  k.Chain = InputChain();
  // ip saddr 10.0.0.0/8, a one-byte load; ports compared in one load; a
  // range given high first.
  k.Exprs = {
      expr::Meta{.Key = 15}, expr::Cmp{.Data = {2}},
      expr::Payload{.Base = expr::PayloadBase::kNetwork, .Offset = 12, .Len = 1}, expr::Cmp{.Data = {10}},
      expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = 0, .Len = 4}, expr::Cmp{.Data = {0, 53, 0, 80}},
      expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = 2, .Len = 2},
      expr::Cmp{.Op = expr::CmpOp::kLte, .Data = {0x07, 0xD0}}, expr::Cmp{.Op = expr::CmpOp::kGte, .Data = {0x03, 0xE8}},
      expr::Other{"log"}, expr::Counter{.Bytes = 100, .Packets = 2}, expr::Verdict{0, ""},
  };
  Rule r = DecodeRule(k);
  EXPECT_EQ(r.SrcIP->String(), "10.0.0.0/8");
  EXPECT_EQ(r.NfProto, NFProto::kIPv4);
  EXPECT_EQ(r.SrcPort, (std::vector<Port>{Port{53, std::nullopt}}));
  EXPECT_EQ(r.DstPort, (std::vector<Port>{Port{80, std::nullopt}, Port{1000, 2000}}));
  // RuleCounter lists Packets before Bytes, the reverse of expr::Counter's field order, so Bytes
  // 100 and Packets 2 become {2, 100}.
  EXPECT_EQ(r.Counter, (RuleCounter{2, 100}));
  EXPECT_EQ(r.Action, Action::kDrop);
}

TEST(DecodeTest, Failures) {
  struct Case {
    std::vector<expr::Any> exprs;
    std::string prefix;
  } cases[] = {
      {{expr::Verdict{-3, "other"}}, "unsupported verdict kind: &expr.Verdict{Kind:-3"},
      {{expr::Meta{.Key = 3}, expr::Cmp{.Data = {1}}}, "unsupported metadata key: &expr.Meta{Key:0x3"},
      {{expr::Meta{.Key = 15}, expr::Cmp{.Data = {7}}}, "unsupported nf protocol 7"},
      {{expr::Ct{.Key = 3}}, "unsupported conntrack key:"},
      {{expr::Payload{.OperationType = 1}}, "unsupported payload operation type:"},
      {{expr::Payload{.Base = expr::PayloadBase::kLinkLayer}}, "unsupported payload base header:"},
      {{expr::Payload{.Offset = 20, .Len = 4}}, "unsupported offset in network header:"},
      {{expr::Payload{.Base = expr::PayloadBase::kTransport, .Offset = 8, .Len = 2}}, "unsupported offset in transport header:"},
      {{expr::Payload{.Base = expr::PayloadBase::kTransport, .Len = 2}, expr::Bitwise{}}, "unsupported operation with transport header:"},
      {{expr::Cmp{.Data = {1}}}, "unsupported operation without data:"},
  };
  // Only the start of each message is checked, via rfind at position 0, because messages continue
  // with the offending expression's fields.
  for (const Case& c : cases) {
    KernelRule k;
    k.Chain = InputChain();
    k.Exprs = c.exprs;
    try {
      DecodeRule(k);
      ADD_FAILURE() << c.prefix;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
    }
  }
  // A meta without a comparison fails nothing.
  KernelRule k;
  // Meta key 3 is refused only when a comparison consumes it; with no Cmp after it, the rule
  // decodes.
  k.Exprs = {expr::Meta{.Key = 3}, expr::Counter{}};
  EXPECT_NO_THROW(DecodeRule(k));
}

TEST(DecodeTest, EmptyRuleIsPolicy) {
  KernelRule k;
  k.Table = FilterTable();
  k.Chain = InputChain(0);
  Rule r = DecodeRule(k);
  // A rule with no expressions stands for the chain's policy: its index is 0xffff (65535), and its
  // action follows Policy, 0 drop and 1 accept.
  EXPECT_EQ(r.RuleIndex, 0xffffu);
  EXPECT_EQ(r.Action, Action::kDrop);
  k.Chain = InputChain(1);
  EXPECT_EQ(DecodeRule(k).Action, Action::kAccept);
}

TEST(TextTest, Rendering) {
  Rule r = Base(5);
  r.InPort = "eth0";
  r.NfProto = NFProto::kIPv4;
  r.IpProto = IPProto::kTCP;
  r.SrcIP = Net("10.0.0.0/24");
  r.DstPort = {Port{22, std::nullopt}};
  r.Conntrack = Conntrack{.New = true};
  r.Action = Action::kAccept;
  EXPECT_EQ(r.String(),
            "iifname \"eth0\" ip protocol tcp ip saddr 10.0.0.0/24 tcp dport 22 ct state new counter packets 0 "
            "bytes 0 accept comment \"5\"");
  Rule bare = Base(1);
  bare.SrcIP = Net("10.0.0.0/8");
  // Without NfProto, the family word before saddr is empty, which leaves the leading space.
  EXPECT_EQ(bare.String(), " saddr 10.0.0.0/8 counter packets 0 bytes 0 drop comment \"1\"");
  // Untracked does not appear in the rendered state list.
  EXPECT_EQ(String(std::optional<Conntrack>(Conntrack{.Established = true, .Related = true, .Untracked = true})),
            "ct state established,related");
  EXPECT_EQ(InputChain()->String(), "type filter hook input priority filter; policy accept;");
  EXPECT_EQ(FilterTable()->String(), "table inet TABLE_FILTER");

  Ruleset rs;
  KernelRule empty;
  empty.Table = FilterTable();
  empty.Chain = InputChain(0);
  rs.Rules = {empty, EncodeRule(Base(2))};
  // The empty rule renders as the policy line with comment "65535" and the policy's drop. Base(2)
  // renders with its default drop. Rules are nested under their table and chain blocks.
  EXPECT_EQ(rs.String(),
            "table inet TABLE_FILTER {\n\tchain CHAIN_INPUT {\n\t\ttype filter hook input priority filter; policy drop;\n"
            "\t\tcounter packets 0 bytes 0 drop comment \"65535\"\n"
            "\t\tcounter packets 0 bytes 0 drop comment \"2\"\n\t}\n}\n");
  KernelRule jump = EncodeRule(Base(3));
  jump.Exprs = {expr::Verdict{-3, "x"}};
  rs.Rules.push_back(jump);
  // One undecodable rule anywhere blanks the whole rule set text, and a rule set with no rules
  // renders as empty too.
  EXPECT_EQ(rs.String(), "");
  EXPECT_EQ(Ruleset{}.String(), "");
}

}  // namespace
}  // namespace corvane::adapter::nftables
