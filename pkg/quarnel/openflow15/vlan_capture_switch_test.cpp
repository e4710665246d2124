// VLAN-tagged frames as a real switch writes them: ovs-vswitchd receives
// untagged frames on one dummy port, pushes a tag by flow and writes what it
// sends on another port to a pcap file. Each sent frame must decode with the
// tag the flow pushed and encode back to the switch's bytes.
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/quarnel/protocol/ethernet.h"
#include "pkg/quarnel/util/testing.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::quarnel::protocol {
namespace {

using util::Bytes;

// The frames of a classic little-endian pcap file (the only form the
// switch's dummy ports write); fewer when the file ends inside a record.
std::vector<Bytes> PcapFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> frames;
  if (file.size() < 24 || util::Get32(file, 0) != 0xd4c3b2a1) return frames;
  auto le32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
  };
  for (size_t at = 24; at + 16 <= file.size();) {
    size_t caplen = le32(at + 8);
    if (at + 16 + caplen > file.size()) break;
    frames.emplace_back(file.begin() + long(at + 16), file.begin() + long(at + 16 + caplen));
    at += 16 + caplen;
  }
  return frames;
}

struct Case {
  const char* name;
  const char* untagged;  // what the switch receives
  uint8_t pcp;
  uint16_t vid;
};

const Case kCases[] = {
    {"UDP datagram",
     "068e3ba1d325e23328e1876a080045000021765e40004011b0590a0900010a09"
     "0002a67814e9000d143368656c6c6f",
     5, 100},
    {"ARP request",
     "ffffffffffffe23328e1876a08060001080006040001e23328e1876a0a090001"
     "0000000000000a090002",
     0, 4094},
    {"IPv6 neighbour solicitation",
     "3333ff000002e23328e1876a86dd6000000000203afffd000000000000000000"
     "000000000001ff0200000000000000000001ff0000028700ed1800000000fd00"
     "00000000000000000000000000020101e23328e1876a",
     7, 1},
};

TEST(CapturedFrames, VlanTaggedBySwitch) {
  CORVANE_REQUIRE_OVS(ovs);
  const std::string pcap = ovs->Dir() + "/p2.pcap";
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure",
              "--", "add-port", "br0", "p1", "--", "set", "interface", "p1", "type=dummy", "ofport_request=1",
              "--", "add-port", "br0", "p2", "--", "set", "interface", "p2", "type=dummy", "ofport_request=2",
              "options:tx_pcap=" + pcap});

  auto ofctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"ovs-ofctl", "-O", "OpenFlow15"});
    auto r = tests::harness::RunCommand(args, ovs->Env());
    ASSERT_EQ(r.status, 0) << r.err;
  };

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // One flow at a time, pushing this case's tag on whatever comes in.
    ofctl({"del-flows", "br0"});
    ofctl({"add-flow", "br0",
           "in_port=1,actions=mod_vlan_vid:" + std::to_string(c.vid) + ",mod_vlan_pcp:" + std::to_string(int(c.pcp)) +
               ",output:2"});
    ASSERT_FALSE(HasFatalFailure());
    const size_t before = PcapFrames(pcap).size();
    ovs->Appctl({"netdev-dummy/receive", "p1", c.untagged});

    std::vector<Bytes> frames;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      frames = PcapFrames(pcap);
      if (frames.size() > before) break;
    }
    ASSERT_EQ(frames.size(), before + 1) << "the switch sent nothing to p2";
    const Bytes& wire = frames.back();

    // The switch put the tag right after the addresses and left the rest.
    Bytes untagged = util::FromHex(c.untagged);
    Bytes expected(untagged.begin(), untagged.begin() + 12);
    uint16_t tci = uint16_t(c.pcp << 13 | c.vid);
    expected.insert(expected.end(), {0x81, 0x00, uint8_t(tci >> 8), uint8_t(tci)});
    expected.insert(expected.end(), untagged.begin() + 12, untagged.end());
    ASSERT_EQ(util::Hex(wire), util::Hex(expected));

    Ethernet eth;
    eth.UnmarshalBinary(wire);
    EXPECT_EQ(eth.VLANID.TPID, kEtherTypeVLAN);
    EXPECT_EQ(eth.VLANID.PCP, c.pcp);
    EXPECT_EQ(eth.VLANID.DEI, 0);
    EXPECT_EQ(eth.VLANID.VID, c.vid);
    EXPECT_EQ(eth.Ethertype, util::Get16(untagged, 12));
    EXPECT_EQ(util::Hex(eth.MarshalBinary()), util::Hex(wire));
    EXPECT_EQ(eth.Len(), wire.size());
  }
}

}  // namespace
}  // namespace corvane::quarnel::protocol
