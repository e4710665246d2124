/*
 * Drives OpenFlowMatchFlags through a real command parse and checks both the built match and the
 * two text renderings against table-driven cases. Build hangs a throwaway leaf command under a
 * root and binds the flag set on it, with an empty prefix in packet mode and "filter-" otherwise.
 * It captures either the match or the error message from the run callback, and parser failures
 * come back prefixed with "parser: ". Expected matches are written in protobuf text form and
 * compared with MessageDifferencer, so field order in the text does not matter. The format test
 * feeds parsed text straight to the renderers, with "-" meaning a null match.
 */
#include "internal/handler/cli/utils/openflow_match.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <sstream>

namespace corvane::handler::cli::utils {
namespace {

// When err is empty, match holds the built match, or stays null if no flag was given; when err is
// set, the thrown check or the parse failure left match unset.
struct Outcome {
  std::unique_ptr<openflow::Match> match;
  std::string err;
};

// Parses `args` with a command that binds the flag set, and builds the match.
Outcome Build(bool packet_mode, const std::string& prefix, const command::Args& args) {
  auto root = std::make_shared<command::Command>();
  root->use = "t";
  auto leaf = std::make_shared<command::Command>();
  leaf->use = "leaf";
  // flags stays on this stack frame until ExecuteC returns, which keeps the stable address the
  // class needs after Bind; the run lambda captures it and out by reference.
  OpenFlowMatchFlags flags;
  flags.PacketMode = packet_mode;
  flags.Bind(*leaf, prefix);
  Outcome out;
  // A thrown errors::Error is reduced to its message so that the cases can compare plain text.
  leaf->run = [&](command::Command& c, const command::Args&) {
    try {
      out.match = flags.BuildIfSet(c);
    } catch (const errors::Error& e) {
      out.err = e.Message();
    }
  };
  root->AddCommand(leaf);
  // Anything the commands write goes to this sink instead of the test's own output.
  std::ostringstream sink;
  root->SetOut(&sink);
  root->SetErr(&sink);
  command::Args full{"leaf"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = root->ExecuteC(full);
  // A parse error replaces err with the parser's message, e.g. "parser: unknown flag:
  // --vlan-mask".
  if (r.err) out.err = "parser: " + r.err->Message();
  return out;
}

openflow::Match Text(const std::string& text) {
  openflow::Match m;
  // A text that fails to parse is reported as a non-fatal expectation, and the partly filled
  // message is still returned, so a typo in a case shows up both here and as a mismatch.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

// Each case gives the mode, the arguments after the subcommand and the expected match. The cases
// pin down defaults: an empty ip protocol is added when only L2 or VNI flags are set, and a zero
// or explicitly false VLAN flag still creates an empty vlan message. --vni takes hex and
// surrounding blanks, and --protocol-num wins over --protocol unless it is zero. Ports or TCP
// flags are dropped for protocols that do not carry them.
TEST(OpenFlowMatchFlagsTest, BuildsTheMatchOfTheGivenFlags) {
  struct Case {
    bool packet;
    command::Args args;
    std::string want;  // text form; "-" for no match
  } cases[] = {
      {true, {}, "-"},
      {true, {"--vlan-id", "4094"}, "l2 { vlan { id: 4094 } } protocol { ip {} }"},
      {true, {"--vlan-id", "0"}, "l2 { vlan {} } protocol { ip {} }"},
      {true, {"--vlan-none=false"}, "l2 { vlan {} } protocol { ip {} }"},
      {true, {"--vlan-none"}, "l2 { vlan { none: true } } protocol { ip {} }"},
      {true, {"--dscp", "63", "--ttl", "1"}, "protocol { ip { dscp: 63 ttl: 1 } }"},
      {true, {"--ttl", "255"}, "protocol { ip { ttl: 255 } }"},
      {true, {"--vni", "0x10"}, "vni { value: 16 } protocol { ip {} }"},
      {true, {"--vni", " 20 "}, "vni { value: 20 } protocol { ip {} }"},
      {true, {"--protocol", " TCP "}, "protocol { tcp { ip {} transport {} } }"},
      {true, {"--protocol", "tcp", "--source-port", "80"},
       "protocol { tcp { ip {} transport { source_port { value: 80 mask: 65535 } } } }"},
      {true, {"--protocol", "icmp", "--source-port", "80"}, "protocol { icmp { ip {} } }"},
      {true, {"--protocol-num", "47", "--source-port", "80"}, "protocol { num { ip {} value: 47 } }"},
      {true, {"--protocol-num", "0", "--protocol", "udp"}, "protocol { udp { ip {} transport {} } }"},
      {true, {"--protocol-num", "17", "--protocol", "tcp"}, "protocol { num { ip {} value: 17 } }"},
      {true, {"--protocol", "tcp", "--tcp-flags-set", "syn,ACK,,fin"},
       "protocol { tcp { ip {} transport {} flags { set: SYN set: ACK set: FIN } } }"},
      {true, {"--protocol", "tcp", "--tcp-flags-set", "  "}, "protocol { tcp { ip {} transport {} flags {} } }"},
      {true, {"--protocol", "udp", "--tcp-flags-set", "SYN"}, "protocol { udp { ip {} transport {} } }"},
      {true, {"--ct-state", "+trk+est"}, "protocol { ip { state { established: true } } }"},
      {true, {"--protocol", "icmp", "--icmp-type", "Echo, EchoReply"},
       "protocol { icmp { ip {} icmp_type { Echo: true EchoReply: true } } }"},
      {true, {"--protocol", "icmp", "--icmp-code", " "}, "protocol { icmp { ip {} } }"},
      {true, {"--dl-src", "aa:bb:cc:dd:ee:ff"}, "l2 { dl_src: 'aa:bb:cc:dd:ee:ff' } protocol { ip {} }"},
      {false, {"--filter-source-ip", "10.0.0.0/24", "--filter-protocol", "sctp"},
       "protocol { sctp { ip { source_ip: '10.0.0.0/24' } } }"},
      {false, {"--filter-vlan-id", "5", "--filter-vlan-mask", "4095", "--filter-dl-dst-mask", "ff:ff:ff:00:00:00"},
       "l2 { dl_dst_mask: 'ff:ff:ff:00:00:00' vlan { id: 5 mask: 4095 } } protocol { ip {} }"},
      {false, {"--filter-protocol", "tcp", "--filter-tcp-flags-mask", "ack"},
       "protocol { tcp { ip {} transport {} flags { mask: ACK } } }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Packet-mode cases bind without a prefix and filter-mode ones with "filter-", matching how
    // the flag names are spelled in each case's arguments.
    Outcome o = Build(c.packet, c.packet ? "" : "filter-", c.args);
    // A build error ends the whole test here, since ASSERT returns from the test function rather
    // than moving to the next case.
    ASSERT_EQ(o.err, "");
    if (c.want == "-") {
      EXPECT_EQ(o.match, nullptr);
      continue;
    }
    ASSERT_NE(o.match, nullptr);
    // On a mismatch the built match's one-line debug form is printed beside the failure.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*o.match, Text(c.want)))
        << o.match->ShortDebugString();
  }
}

// Every case must yield exactly its message and no match. Checks run in a fixed order: vlan-id
// 5000 with dscp 99 reports only vlan-id. Port messages carry the prefix in filter mode while the
// ct-state message does not, and --vni passes on the strconv.ParseUint text. Mask flags do not
// exist in packet mode, so the parser itself refuses them.
TEST(OpenFlowMatchFlagsTest, RefusesWithTheFirstFailedCheck) {
  struct Case {
    bool packet;
    command::Args args;
    std::string err;
  } cases[] = {
      {true, {"--vlan-id", "4095"}, "vlan-id out of range (0..4094)"},
      {true, {"--dscp", "64"}, "dscp out of range (0..63)"},
      {true, {"--ttl", "0"}, "ttl out of range (1..255)"},
      {true, {"--ttl", "256"}, "ttl out of range (1..255)"},
      {true, {"--vni", "4294967296"}, "invalid --vni: strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {false, {"--filter-vni", "x"}, "invalid --filter-vni: strconv.ParseUint: parsing \"x\": invalid syntax"},
      {true, {"--protocol", "tcpx"}, "unknown protocol: tcpx"},
      {true, {"--source-port", "80"}, "source-port and destination-port require --protocol tcp or udp"},
      {false, {"--filter-protocol", "ip", "--filter-destination-port", "80"},
       "filter-source-port and filter-destination-port require --filter-protocol tcp or udp"},
      {true, {"--protocol", "sctp", "--source-port", "80"},
       "ports are not supported with sctp in simple filter; use --protocol-num"},
      {true, {"--protocol", "tcp", "--tcp-flags-set", "SYNACK"}, "unknown TCP flag: SYNACK"},
      {true, {"--ct-state", "trk"}, "--ct-state must include one of invalid,new,established,related"},
      {false, {"--filter-ct-state", ""}, "--ct-state must include one of invalid,new,established,related"},
      {true, {"--ct-state", "new bogus"}, "unknown ct-state: bogus"},
      {true, {"--protocol", "icmp", "--icmp-type", "echo"}, "unknown ICMP type: echo"},
      {true, {"--protocol", "icmp", "--icmp-code", "PortUnreachable, bad "}, "unknown ICMP code:  bad "},
      {true, {"--source-ip", "10.0.0.0/24"}, "source-ip must be an exact IP address for trace"},
      {true, {"--destination-ip", "10.0.0.0/24"}, "destination-ip must be an exact IP address for trace"},
      {true, {"--vlan-id", "5000", "--dscp", "99"}, "vlan-id out of range (0..4094)"},
      {true, {"--vlan-mask", "1"}, "parser: unknown flag: --vlan-mask"},
      {true, {"--tcp-flags-mask", "SYN"}, "parser: unknown flag: --tcp-flags-mask"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome o = Build(c.packet, c.packet ? "" : "filter-", c.args);
    // A case that unexpectedly succeeds fails here, because its err is the empty string.
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.match, nullptr);
  }
}

// Feeds hand-written matches to both renderers. Empty or absent content renders as "none", vlan
// none wins over an id, and a VLAN mask shows only in the detailed form. The short form leaves out
// ICMP sets, and both forms leave out the flags mask, VNI and conntrack state. An unnamed flag
// value prints as its number, zero ports are omitted, and ICMP names follow the renderer's order
// rather than the input's.
TEST(FormatOpenFlowMatchTest, ShortAndDetailedForms) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string match;  // text form; "-" for an absent match
    std::string short_form;
    Lines detailed;
  } cases[] = {
      {"-", "none", {"none"}},
      {"protocol {}", "none", {"none"}},
      {"l2 {}", "none", {"none"}},
      {"protocol { tcp { ip { source_ip: '10.0.0.1' } transport { source_port { value: 80 mask: 65535 } "
       "destination_port { value: 0 } } } }",
       "tcp src=10.0.0.1 sport=80",
       {"protocol: tcp", "src_ip: 10.0.0.1", "src_port: 80"}},
      {"protocol { tcp { flags { set: SYN set: ACK mask: FIN } } }", "tcp flags=SYN|ACK",
       {"protocol: tcp", "tcp_flags: SYN,ACK"}},
      {"protocol { tcp { flags { set: 9 } } }", "tcp flags=9", {"protocol: tcp", "tcp_flags: 9"}},
      {"protocol { tcp { flags {} } }", "tcp", {"protocol: tcp"}},
      {"l2 { vlan { none: true id: 5 } }", "vlan=none", {"vlan: none"}},
      {"l2 { vlan { id: 100 } }", "vlan=100", {"vlan: 100"}},
      {"l2 { vlan { id: 100 mask: 4095 } }", "vlan=100", {"vlan: 100/4095"}},
      {"l2 { vlan { } }", "none", {"none"}},
      {"l2 { vlan { mask: 7 } }", "none", {"vlan: 0/7"}},
      {"protocol { icmp { icmp_type {} } }", "icmp", {"protocol: icmp", "icmp_type: "}},
      {"protocol { icmp { icmp_type { Echo: true EchoReply: true } icmp_code { PortUnreachable: true } } }", "icmp",
       {"protocol: icmp", "icmp_type: EchoReply,Echo", "icmp_code: PortUnreachable"}},
      {"protocol { num { value: 47 } }", "proto=47", {"protocol: 47"}},
      {"l2 { dl_src: 'aa:bb:cc:dd:ee:ff' } protocol { ip {} }", "ip dl_src=aa:bb:cc:dd:ee:ff",
       {"protocol: ip", "dl_src: aa:bb:cc:dd:ee:ff"}},
      {"protocol { udp { ip { destination_ip: '10.0.0.2' dscp: 10 ttl: 64 } transport { destination_port { value: 53 } "
       "} } } l2 { dl_dst: 'x' }",
       "udp dst=10.0.0.2 dport=53 dl_dst=x",
       {"protocol: udp", "dst_ip: 10.0.0.2", "dscp: 10", "ttl: 64", "dst_port: 53", "dl_dst: x"}},
      {"vni { value: 5 } protocol { ip { state { new: true } } }", "ip", {"protocol: ip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.match);
    std::optional<openflow::Match> m;
    if (c.match != "-") m = Text(c.match);
    // The renderers take a pointer, so the optional becomes nullptr for the "-" case.
    const openflow::Match* p = m ? &*m : nullptr;
    EXPECT_EQ(FormatOpenFlowMatchShort(p), c.short_form);
    EXPECT_EQ(FormatOpenFlowMatchDetailed(p), c.detailed);
  }
}

}  // namespace
}  // namespace corvane::handler::cli::utils
