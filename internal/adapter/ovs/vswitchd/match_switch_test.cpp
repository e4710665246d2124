// A flow given to a real switch as command-line text and the same flow built
// by our model and installed with our encoding must dump back identical.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

using tests::harness::OvsHarness;
using tests::harness::RunCommand;

// Appends in big-endian order, the byte order of OpenFlow messages.
void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Put32(Bytes& b, uint32_t v) {
  Put16(b, uint16_t(v >> 16));
  Put16(b, uint16_t(v));
}

// An OpenFlow header with no body: version byte 6 (OpenFlow 1.5, the only version br0 accepts),
// the type, a 16-bit length of 8 and the transaction ID.
Bytes Header(uint8_t type, uint32_t xid) {
  Bytes b{6, type, 0, 8};
  Put32(b, xid);
  return b;
}

// Sends the flow over the bridge's management socket and waits for the
// barrier; returns the text of an error reply, or nothing.
std::string Install(const std::string& socket_path, const FlowTableEntry& entry) {
  // HELLO, the flow mod and a barrier go out in one write. The switch answers the barrier only
  // after handling the flow mod, so any error for that flow mod arrives first.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket failed";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return "connect failed: " + socket_path;
  }
  Bytes out = Header(0, 1);  // HELLO
  auto flow = entry.genFlowModMessage(of::kFlowModAdd)->MarshalBinary();
  out.insert(out.end(), flow.begin(), flow.end());
  auto barrier = Header(20, 3);
  out.insert(out.end(), barrier.begin(), barrier.end());
  if (write(fd, out.data(), out.size()) != ssize_t(out.size())) {
    close(fd);
    return "write failed";
  }
  Bytes in;
  // Stays a failure text unless a barrier reply arrives with no earlier error; an error is kept
  // even when the barrier follows it.
  std::string result = "no barrier reply";
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // Gives up after 10 seconds of silence or when the socket closes, returning whatever result
    // holds then.
    if (poll(&p, 1, 10000) <= 0) break;
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    in.insert(in.end(), buf, buf + n);
    bool done = false;
    // Splits the buffer into whole messages by the length in bytes 2 and 3; a length below 8 or a
    // partial message stops parsing until more is read.
    while (in.size() >= 8) {
      size_t len = size_t(in[2]) << 8 | in[3];
      if (len < 8 || in.size() < len) break;
      uint8_t type = in[1];
      // An error reply holds its type in bytes 8-9 and its code in 10-11; the flow's bytes are
      // added in hex so the failing encoding can be read.
      if (type == 1) {
        std::string hex;
        for (uint8_t c : flow) hex += fmt::format("{:02x}", c);
        result = fmt::format("error type {} code {} for {}", in[8] << 8 | in[9], in[10] << 8 | in[11], hex);
        done = true;
      } else if (type == 21) {
        if (result == "no barrier reply") result.clear();
        done = true;
      }
      // Other replies, such as the switch's own HELLO, are skipped.
      in.erase(in.begin(), in.begin() + long(len));
    }
    if (done) break;
  }
  close(fd);
  return result;
}

// A flow of table 0 that the switch counts, as the text-added flows are.
std::shared_ptr<FlowTableEntry> Counted(const FlowMatch& m) {
  // One table is built on first use and shared by every entry made here, each of which points at
  // it.
  static auto table0 = NewTable(0, "", nullptr);
  auto e = NewFlow(&m, table0.get());
  e->EnablePacketCount();
  e->EnableByteCount();
  return e;
}

std::string Ofctl(const OvsHarness& ovs, std::vector<std::string> args) {
  std::vector<std::string> argv = {"ovs-ofctl", "-O", "OpenFlow15"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunCommand(argv, ovs.Env());
  if (r.status != 0) throw errors::Error("ovs-ofctl failed: " + r.err);
  return r.out;
}

std::string DumpAndClear(const OvsHarness& ovs) {
  // Stats are left out so counters and durations cannot differ between the two installs; clearing
  // lets the next install start from an empty table.
  std::string out = Ofctl(ovs, {"--no-stats", "dump-flows", "br0"});
  Ofctl(ovs, {"del-flows", "br0"});
  return out;
}

TEST(FlowMatchSwitch, OurEncodingDumpsAsTheSwitchsOwnText) {
  CORVANE_REQUIRE_OVS(ovs);
  // br0 accepts only OpenFlow 1.5, matching the version byte that Install sends.
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  Ofctl(*ovs, {"del-flows", "br0"});

  // Our text, and the switch's text where it writes the same match apart.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tcp,nw_src=10.0.0.0/255.255.255.0,tcp_dst=443", ""},
      {"udp,nw_dst=192.168.1.1,udp_src=53,udp_dst=1024/0xff00", ""},
      {"sctp,sctp_src=9", ""},
      {"in_port=5,dl_dst=00:11:22:33:44:55/ff:ff:ff:00:00:00,dl_src=66:77:88:99:aa:bb,arp,arp_spa=10.0.0.1,"
      "arp_tpa=10.0.0.2,arp_op=1,arp_sha=00:00:00:00:00:01,arp_tha=00:00:00:00:00:02", ""},
      {"icmp,icmp_type=8,icmp_code=0", ""},
      {"icmp6,icmpv6_type=135,nd_target=fe80::1,nd_sll=00:00:00:00:00:03", ""},
      {"tcp6,ipv6_src=2001:db8::/32,ipv6_dst=2001:db8::1,tcp_flags=0x2/0x12", ""},
      {"ip,nw_proto=47,ip_dscp=46,nw_ttl=64", ""},
      {"dl_type=0x88cc", ""},
      // Frames without a tag: ours leaves the tag-present bit out of the
      // mask, the encoding that stored flows and flow keys use.
      {"dl_vlan=0xffff", "vlan_tci=0x0000/0x0fff"},
      {"dl_vlan=10", ""},
      {"vlan_tci=0x1005/0x1fff", ""},
      {"tun_id=0x7,tun_dst=192.0.2.1", ""},
      {"conj_id=3", ""},
      {"ct_mark=0x1/0xff,pkt_mark=0x7/0xff", ""},
      {"reg0=0x5,reg3=0xff00/0xff00,reg7=0x1", ""},
      {"ip", ""},
  };
  for (const auto& [text, switch_text] : cases) {
    SCOPED_TRACE(text);
    // The switch gets its own spelling when one is given; our model always parses the first text,
    // and both dumps must still agree.
    const std::string& theirs_text = switch_text.empty() ? text : switch_text;
    Ofctl(*ovs, {"add-flow", "br0", "priority=100," + theirs_text + ",actions=drop"});
    std::string theirs = DumpAndClear(*ovs);
    // Guards against the switch silently dropping the text flow, which would let two empty dumps
    // compare equal.
    ASSERT_NE(theirs.find("priority=100"), std::string::npos) << theirs;

    FlowMatch m;
    m.Parse(text);
    // Priority is set after Parse because the case texts carry none.
    m.Priority = 100;
    ASSERT_EQ(Install(ovs->Dir() + "/br0.mgmt", *Counted(m)), "");
    std::string ours = DumpAndClear(*ovs);
    EXPECT_EQ(ours, theirs);

    // Our printed text, handed to the switch, is the match we installed.
    Ofctl(*ovs, {"add-flow", "br0", m.String() + ",actions=drop"});
    EXPECT_EQ(DumpAndClear(*ovs), ours) << m.String();
  }

  // An address of the wrong family: the switch refuses the text, and so do we.
  for (const std::string text : {"ip,nw_src=2001:db8::1", "ipv6,ipv6_dst=10.0.0.1"}) {
    SCOPED_TRACE(text);
    auto r = RunCommand({"ovs-ofctl", "-O", "OpenFlow15", "add-flow", "br0", text + ",actions=drop"}, ovs->Env());
    EXPECT_NE(r.status, 0);
    FlowMatch m;
    EXPECT_THROW(m.Parse(text), errors::Error);
  }
  // No flow line is left, so neither refused text installed anything.
  EXPECT_EQ(DumpAndClear(*ovs).find("actions="), std::string::npos);
}

TEST(FlowEntrySwitch, OurActionsDumpAsTheSwitchsOwnText) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  Ofctl(*ovs, {"del-flows", "br0"});
  // Table 5 is the target of the resubmit, ct and goto cases.
  auto t5 = NewTable(5, "", nullptr);

  struct Case {
    std::string match;
    std::string actions;  // the switch's text
    std::function<void(FlowTableEntry&)> build;
  };
  LearnField vlan{"NXM_OF_VLAN_TCI", 0}, eth_dst{"NXM_OF_ETH_DST", 0}, eth_src{"NXM_OF_ETH_SRC", 0};
  LearnField in_port{"NXM_OF_IN_PORT", 0}, reg5{"NXM_NX_REG5", 0};
  // Both paths install the same parsed match, so only the actions can make the dumps differ.
  const std::vector<Case> cases = {
      {"in_port=1", "output:3,NORMAL", [](FlowTableEntry& e) { e.Output(3); e.OutputNormal(); }},
      {"in_port=1", "FLOOD", [](FlowTableEntry& e) { e.OutputFlood(); }},
      {"in_port=1", "set_queue:2,push_vlan:0x8100", [](FlowTableEntry& e) { e.SetQueue(2); e.PushVlan(0x8100); }},
      {"in_port=1", "resubmit(,5)", [&](FlowTableEntry& e) { e.Resubmit(t5.get()); }},
      {"in_port=1", "goto_table:5", [](FlowTableEntry& e) { e.GotoID(5); }},
      {"ip", "ct(commit,zone=7)",
       [](FlowTableEntry& e) {
         auto zone = NewConnectionTrackingZone();
         zone->SetID(7);
         e.ConnectionTracking(true, false, nullptr, zone);
       }},
      {"ip", "ct(table=5,zone=NXM_NX_REG6[0..15])",
       [&](FlowTableEntry& e) {
         auto zone = NewConnectionTrackingZone();
         zone->SetSrcField(of::newNXRegHeader(6, false)).SetSrcRange(of::NewNXRange(0, 15));
         e.ConnectionTracking(false, false, t5.get(), zone);
       }},
      {"in_port=1", "conjunction(7,1/2)", [](FlowTableEntry& e) { e.Conjunction(0, 2, 7); }},
      {"in_port=1", "note:01.ab", [](FlowTableEntry& e) { e.Note({0x01, 0xab}); }},
      {"in_port=1", "load:0x2a->NXM_NX_REG3[]", [](FlowTableEntry& e) { e.Load(0x2a, 3); }},
      {"in_port=1", "move:NXM_NX_REG0[0..7]->NXM_NX_REG1[8..15]",
       [](FlowTableEntry& e) { e.Move("NXM_NX_REG0", "NXM_NX_REG1", 8, 0, 8); }},
      {"in_port=1", "set_field:02:00:00:00:00:01->eth_src",
       [](FlowTableEntry& e) {
         FlowMatch m;
         m.MacSa = *net::ParseMAC("02:00:00:00:00:01");
         e.SetFieldByMatch(m);
       }},
      {"ip", "set_field:46->ip_dscp", [](FlowTableEntry& e) { e.SetFieldDscp(46); }},
      {"in_port=1", "controller(reason=no_match,max_len=128,id=3)",
       [](FlowTableEntry& e) { e.Controller(3, PacketInReason{0}, 128); }},
      {"in_port=1",
       "learn(table=10,idle_timeout=300,priority=32768,cookie=0x1234,NXM_OF_VLAN_TCI[0..12],"
       "NXM_OF_ETH_DST[]=NXM_OF_ETH_SRC[],load:NXM_OF_IN_PORT[]->NXM_NX_REG5[0..15])",
       [&](FlowTableEntry& e) {
         // 0x8000 is printed as priority=32768. 13 bits of the VLAN TCI appear as [0..12], 48 bits
         // as the whole Ethernet address, and 16 bits into REG5 as [0..15].
         auto learn = NewLearnAction(10, 0x8000, 300, 0, 0, 0, 0, 0x1234);
         learn->AddMatch(vlan, 13, &vlan, nullptr);
         learn->AddMatch(eth_dst, 48, &eth_src, nullptr);
         learn->AddLoadAction(reg5, 16, &in_port, nullptr);
         e.Learn(learn);
       }},
      // A flow that matches metadata writes what it matches.
      {"metadata=0x10", "write_metadata:0x10", [](FlowTableEntry&) {}},
      {"metadata=0x10/0xff", "write_metadata:0x10/0xff", [](FlowTableEntry&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions);
    Ofctl(*ovs, {"add-flow", "br0", "priority=100," + c.match + ",actions=" + c.actions});
    std::string theirs = DumpAndClear(*ovs);
    ASSERT_NE(theirs.find("priority=100"), std::string::npos) << theirs;

    FlowMatch m;
    m.Parse(c.match);
    m.Priority = 100;
    auto e = Counted(m);
    // Actions are added after Counted builds the entry; the metadata cases add none, so the
    // write_metadata in the dump comes from the entry itself.
    c.build(*e);
    ASSERT_EQ(Install(ovs->Dir() + "/br0.mgmt", *e), "");
    std::string ours = DumpAndClear(*ovs);
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
