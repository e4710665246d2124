#include "pkg/dhcp/relay/internal/dhcp/rewrite.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pkg/dhcp/relay/internal/dhcp/capture.h"
#include "pkg/ethtool/netns_test.h"

namespace corvane::dhcp::relay::dhcp {
namespace {

// Frames made independently of this code (field by field, checksums
// computed by hand): what a client or server sends, and what must leave.
constexpr const char* kDiscoverIn =
      "ffffffffffff020000000001080045000124123400004011679600000000ffffffff004400430110d6aa01010602dead"
      "beef00038000000000000000000000000000090909090200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000063825363350101ff0000"
      "000000000000000000000000000000000000";
// Expected output for kDiscoverIn relayed for kNet from the state Reset builds.
constexpr const char* kDiscoverOut =
      "0200000000530200000000aa080045000148123400004011536f0a0000020a000001004400430134604601010603dead"
      "beef000380000000000000000000000000000a0000020200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000063825363350101521201"
      "106ba7b8109dad11d180b400c04fd430c800000000000000000000000000000000000000000000000000000000000000"
      "0000000000ff";
// A REQUEST whose option list includes option 54 twice, as the test below relies on.
constexpr const char* kRequestIn =
      "ffffffffffff020000000001080045000122123400004011679800000000ffffffff00440043010ef10301010600dead"
      "beef00030000000000000000000000000000000000000200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000006382536335010336040a"
      "01010132040a01016436040a010101ff";
// Expected output for kRequestIn once the record for kNet has a learned real server ID.
constexpr const char* kRequestOut =
      "0200000000530200000000aa080045000148123400004011536f0a0000020a000001004400430134698a01010601dead"
      "beef000300000000000000000000000000000a0000020200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000006382536335010336040a"
      "00000132040a01016436040a010101521201106ba7b8109dad11d180b400c04fd430c800000000000000000000000000"
      "0000000000ff";
// A unicast reply from the server to the relay, already carrying option 82 for kNet.
constexpr const char* kOfferIn =
      "0200000000aa020000000053080045000138123400004011537f0a0000010a000002004300430124c8c502010600dead"
      "beef00030000000000000a010164000000000a0000020200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000006382536335010236040a"
      "0000010104ffffff00521201106ba7b8109dad11d180b400c04fd430c8ff0000000000000000";
// Expected output for kOfferIn when kNet's downlink has the custom server ID 10.1.1.1.
constexpr const char* kOfferOut =
      "0200000000010200000000d108004500011c12340000401151370a0101010a0101640043004401082fc002010600dead"
      "beef00030000000000000a010164000000000a0000020200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000006382536335010236040a"
      "0101010104ffffff00ff";
// Like kOfferIn, but with the broadcast flag set.
constexpr const char* kOfferBroadcastIn =
      "0200000000aa02000000005308004500013012340000401153870a0000010a00000200430043011c48d502010600dead"
      "beef00038000000000000a010164000000000a0000020200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000006382536335010236040a"
      "0000010104ffffff00521201106ba7b8109dad11d180b400c04fd430c8ff";
// Expected output for kOfferBroadcastIn, sent to the all-ones MAC and IPv4 addresses.
constexpr const char* kOfferBroadcastOut =
      "ffffffffffff0200000000d108004500011c1234000040115c9c0a010101ffffffff004300440108bb2402010600dead"
      "beef00038000000000000a010164000000000a0000020200000000010000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000006382536335010236040a"
      "0101010104ffffff00ff";

// The downlink network. Its 16 bytes are what NewAgentCircuitId puts in option 82.
const UUID kNet = UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const Mac kUplinkMac{2, 0, 0, 0, 0, 0xaa};
const Mac kDownlinkMac{2, 0, 0, 0, 0, 0xd1};

// Returns the message of any errors::Error, UnresolvedNextHop included since it derives from it.
// Returns an empty string when f returns normally; other exception types propagate.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

class RewriteTest : public ::testing::Test {
 protected:
  // Each test gets its own directory, so the table files never clash between tests.
  void SetUp() override {
    char tmpl[] = "/tmp/relay-rewrite-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    state_.arp_path = dir_ + "/arp";
    state_.route_path = dir_ + "/route";
    Reset();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The server resolved on the uplink, no default route, the uplink handler
  // registered.
  void Reset() {
    // Flags 0x2 mark the entry complete, so the server resolves without any route.
    WriteArp({"10.0.0.1         0x1         0x2         02:00:00:00:00:53     *        u0"});
    WriteRoutes({});
    // The relay address comes first and the server second, as the error texts in ReplyErrors show.
    state_.UpdateDhcpAgentParam(*net::ParseIP("10.0.0.2"), *net::ParseIP("10.0.0.1"));
    state_.Add(NewMetadata({WithType(IfaceType::kUplink), WithInterface(Interface{2, "u0", kUplinkMac, 1500, 0})}));
  }

  // The heading line comes first because Lines drops the first line. Each call truncates and
  // rewrites the whole file.
  void WriteArp(const std::vector<std::string>& lines) {
    std::ofstream out(state_.arp_path);
    out << "IP address       HW type     Flags       HW address            Mask     Device\n";
    for (const auto& l : lines) out << l << "\n";
  }
  // Tab-separated like the kernel's table. getDefaultRoute reads columns 1, 2 and 7: destination,
  // gateway and mask.
  void WriteRoutes(const std::vector<std::string>& lines) {
    std::ofstream out(state_.route_path);
    out << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (const auto& l : lines) out << l << "\n";
  }
  // The gateway given here is the custom server ID, which becomes the reply's source and its
  // option 54.
  std::shared_ptr<Metadata> AddDownlink(const std::string& name, const UUID& uuid, const char* gateway) {
    auto record = NewMetadata({WithType(IfaceType::kDownlink), WithPipe(std::make_shared<PacketQueue>()),
                               WithInterface(Interface{3, name, kDownlinkMac, 1500, 0}), WithUuid(uuid),
                               WithCustomServerID(*net::ParseIP(gateway))});
    state_.Add(record);
    return record;
  }
  static Packet Frame(const char* hex) { return Decode(FromHex(hex)); }
  // The fixture with its DHCP layer edited and the frame built again.
  static Packet Edited(const char* hex, const std::function<void(DhcpV4&)>& edit) {
    // The DHCP layer is edited and the frame serialised again, so the outer headers are built anew
    // around the edited message.
    Packet p = Frame(hex);
    edit(*p.dhcp);
    return Decode(Serialize(*p.eth, *p.ip, *p.udp, *p.dhcp));
  }

  std::string dir_;
  State state_;
};

TEST_F(RewriteTest, RequestsLeaveAsTheServerExpectsThem) {
  // A DISCOVER (only option 53, a client's stray giaddr, hops 2, trailing
  // client padding): giaddr overwritten, hops 3, option 82 then 36 Pad
  // bytes so End is byte 300; relayed although no downlink is registered.
  Packet in = Frame(kDiscoverIn);
  // in.error carries the decoder's message when the fixture does not parse.
  ASSERT_TRUE(in.HasDhcp()) << in.error;
  EXPECT_EQ(Hex(NewDhcpPacketFromDownlink(state_, in, kNet).data), Hex(FromHex(kDiscoverOut)));

  // A REQUEST naming the server twice: the first option 54 gets the real
  // server identifier learned from the replies, the second stays.
  auto record = AddDownlink("d1", kNet, "10.1.1.1");
  // Stands in for a value that NewDhcpPacketFromUplink would have learned from a reply's option
  // 54.
  state_.SetRealServerID(*record, {10, 0, 0, 1});
  Packet req = Frame(kRequestIn);
  EXPECT_EQ(Hex(NewDhcpPacketFromDownlink(state_, req, kNet).data), Hex(FromHex(kRequestOut)));
}

TEST_F(RewriteTest, ServerIdentifierBeforeAnyReplyIsKeptEmpty) {
  AddDownlink("d1", kNet, "10.1.1.1");
  Packet req = Frame(kRequestIn);
  Packet out = NewDhcpPacketFromDownlink(state_, req, kNet);
  ASSERT_TRUE(out.HasDhcp());
  const auto& opts = out.dhcp->options;
  ASSERT_GE(opts.size(), 2u);
  // Nothing has been learned, so RealServerID is empty and the first option 54 is written with no
  // data.
  EXPECT_EQ(opts[1], (DhcpOption{kOptionServerIdentifier, {}})) << "option stays, with length 0";
  // 14 Ethernet + 20 IPv4 + 8 UDP + 300 DHCP. The emptied option 54 is made up by more padding, so
  // the total is the same.
  EXPECT_EQ(out.data.size(), 14 + 20 + 8 + 300u);
}

TEST_F(RewriteTest, RequestErrors) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* frame;
    std::string error;
    // Set for cases that must throw UnresolvedNextHop rather than a plain error.
    bool next_hop = false;  // the request may wait for the kernel's resolution
  } cases[] = {
      {"option 54 without a registered downlink", [] {}, kRequestIn,
       "DHCP option 82 \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\" not binded to any downlink interface"},
      {"no uplink handler", [&] { state_.Remove({WithType(IfaceType::kUplink)}); }, kDiscoverIn,
       "uplink interface is not ready"},
      {"no ARP entry, no default route", [&] { WriteArp({}); }, kDiscoverIn, "default route not found", true},
      {"default gateway not resolved",
       [&] {
         // With the server unresolved, the lookup falls back to the default gateway, which has no
         // entry either.
         WriteArp({});
         WriteRoutes({"u0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0"});
       },
       kDiscoverIn, "ARP entry for default route not found", true},
      {"incomplete ARP entries are no next hop",
       [&] {
         // The only entry has flags 0x0, so find skips it both as the server and as the gateway.
         WriteArp({"10.0.0.1         0x1         0x0         00:00:00:00:00:00     *        u0"});
         WriteRoutes({"u0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0"});
       },
       kDiscoverIn, "ARP entry for default route not found", true},
      {"unreadable neighbour table", [&] { state_.arp_path = dir_ + "/missing"; }, kDiscoverIn,
       "open " + dir_ + "/missing: No such file or directory"},
  };
  for (auto& c : cases) {
    // Each case starts from the fixture state, so one case's edits to the tables or registry never
    // reach the next.
    Reset();
    c.setup();
    Packet in = Frame(c.frame);
    std::string error;
    bool next_hop = false;
    // UnresolvedNextHop is caught first. Since it derives from errors::Error, the reverse order
    // would never set next_hop.
    try {
      NewDhcpPacketFromDownlink(state_, in, kNet);
    } catch (const UnresolvedNextHop& e) {
      error = e.Message();
      next_hop = true;
    } catch (const errors::Error& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(next_hop, c.next_hop) << c.name;
    // Reset does not restore arp_path, so it is put back here after the missing-file case.
    state_.arp_path = dir_ + "/arp";
  }
  // A client's own option 82 is never forwarded (untrusted downlink).
  Packet with82 = Edited(kDiscoverIn, [](DhcpV4& d) { d.options.push_back({82, {1, 2, 'x', 'y'}}); });
  EXPECT_EQ(ErrorOf([&] { NewDhcpPacketFromDownlink(state_, with82, kNet); }),
            "DHCP request already carries option 82");
}

TEST_F(RewriteTest, HopsCountRelaysUpToSixteen) {
  struct Case {
    uint8_t hops;
    int out;  // -1: dropped
  } cases[] = {{0, 1}, {15, 16}, {16, 17}, {17, -1}, {255, -1}};
  for (const auto& c : cases) {
    Packet in = Edited(kDiscoverIn, [&](DhcpV4& d) { d.hops = c.hops; });
    if (c.out < 0) {
      // Dropped before anything else: no next hop is looked for.
      WriteArp({});
      EXPECT_EQ(ErrorOf([&] { NewDhcpPacketFromDownlink(state_, in, kNet); }),
                fmt::format("DHCP request has passed {} relays already", c.hops));
      // Restores the neighbour entry that WriteArp({}) removed.
      Reset();
    } else {
      // The output's hops is one more than the input's.
      EXPECT_EQ(NewDhcpPacketFromDownlink(state_, in, kNet).dhcp->hops, c.out) << int(c.hops);
    }
  }
}

TEST_F(RewriteTest, NextHopIsTheServerOrTheFirstDefaultGateway) {
  // The server's entry is incomplete, so the next hop must come from the default route.
  WriteArp({"10.0.0.1         0x1         0x0         00:00:00:00:00:00     *        u0",
            "10.0.0.254       0x1         0x2         02:00:00:00:00:fe     *        u0",
            "10.0.0.253       0x1         0x2         02:00:00:00:00:fd     *        u0"});
  // The first line is not a default route, since its destination is not 0. Of the two default
  // lines the first is taken, even though the later one has the lower metric.
  WriteRoutes({"u0\t0000000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0",
               "u0\t00000000\tFE00000A\t0003\t0\t0\t100\t00000000\t0\t0\t0",
               "u0\t00000000\tFD00000A\t0003\t0\t0\t1\t00000000\t0\t0\t0"});
  EXPECT_EQ(FormatMac(getArp(state_, *net::ParseIP("10.0.0.1"))), "02:00:00:00:00:fe");
  Packet in = Frame(kDiscoverIn);
  Packet out = NewDhcpPacketFromDownlink(state_, in, kNet);
  EXPECT_EQ(FormatMac(out.eth->dst), "02:00:00:00:00:fe");
  // Only the Ethernet next hop changes; the IPv4 destination does not.
  EXPECT_EQ(FormatIp4(out.ip->dst), "10.0.0.1") << "the IPv4 destination stays the server";

  // The server on the relay's own address: the uplink's MAC, no file read.
  state_.arp_path = dir_ + "/missing";
  // The server is set to the relay's address in mapped IPv6 form, and the match still holds.
  state_.UpdateDhcpAgentParam(*net::ParseIP("10.0.0.2"), *net::ParseIP("::ffff:10.0.0.2"));
  EXPECT_EQ(getArp(state_, state_.ServerAddress()), kUplinkMac);
}

// The kernel's own neighbour table, in a namespace of the test's: it hands
// its text out a page at a time, so with 200 entries most of them are past
// the first read.
TEST_F(RewriteTest, EveryEntryOfALongKernelNeighbourTableIsFound) {
  testing::NetnsScope ns;
  if (ns.broken()) FAIL() << ns.reason();
  if (!ns.ok()) GTEST_SKIP() << ns.reason();
  auto address = [](int i) { return fmt::format("10.0.{}.{}", 1 + i / 100, i % 100); };
  auto mac = [](int i) { return fmt::format("02:00:00:00:{:02x}:{:02x}", 1 + i / 100, i % 100); };
  std::string batch = dir_ + "/neigh.batch";
  {
    std::ofstream out(batch);
    // The /16 on u0 puts every 10.0.x.x neighbour on the link, so the kernel accepts them.
    out << "link add u0 type veth peer name s0\nlink set u0 up\naddr add 10.0.0.2/16 dev u0\n";
    // Permanent entries are listed as complete, so find accepts them.
    for (int i = 0; i < 200; ++i) out << "neigh add " << address(i) << " lladdr " << mac(i) << " dev u0 nud permanent\n";
  }
  ASSERT_TRUE(testing::Sh("ip -batch " + batch));
  // The table of the calling thread's namespace, which is the namespace NetnsScope set up.
  state_.arp_path = "/proc/thread-self/net/arp";
  int found = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      EXPECT_EQ(FormatMac(getArp(state_, *net::ParseIP(address(i)))), mac(i));
      ++found;
    } catch (const errors::Error& e) {
      ADD_FAILURE() << address(i) << ": " << e.Message();
    }
  }
  // Counts the lookups that did not throw, so one thrown error cannot pass unnoticed.
  EXPECT_EQ(found, 200);
}

TEST(PaddingTest, MessagesArePaddedToThreeHundredBytes) {
  struct Case {
    size_t data_len;  // of one option besides 53
    size_t pads;
  } cases[] = {{0, 300 - 240 - 3 - 2 - 1}, {50, 300 - 240 - 3 - 52 - 1}, {53, 1}, {54, 0}, {200, 0}};
  // 54 bytes of data: 299 bytes before End, so End alone makes 300.
  for (const auto& c : cases) {
    DhcpV4 d;
    d.options = {{53, {1}}, {12, std::vector<uint8_t>(c.data_len, 'h')}};
    size_t before = d.options.size();
    AddDhcpPadding(d);
    EXPECT_EQ(d.options.size() - before, c.pads) << c.data_len;
    EXPECT_EQ(d.EncodedSize(), std::max<size_t>(300, 240 + 3 + 2 + c.data_len + 1)) << c.data_len;
    // Pads are appended after the existing options and are never inserted among them.
    for (size_t i = before; i < d.options.size(); ++i) EXPECT_EQ(d.options[i].code, kOptionPad);
  }
}

// Each case goes through the same record, so the learned ID is checked after each one.
TEST_F(RewriteTest, RepliesGoToTheirDownlinkFromItsGateway) {
  auto record = AddDownlink("d1", kNet, "10.1.1.1");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{kOfferIn, kOfferOut}, {kOfferBroadcastIn, kOfferBroadcastOut}};
  for (const auto& c : cases) {
    Packet in = Frame(c.in);
    auto [out, to] = NewDhcpPacketFromUplink(state_, in);
    // The returned record is the one registered for kNet, found through option 82.
    EXPECT_EQ(to, record);
    EXPECT_EQ(Hex(out.data), Hex(FromHex(c.out)));
    EXPECT_EQ(state_.RealServerID(*record), (std::vector<uint8_t>{10, 0, 0, 1}));
  }
  // Broadcast whatever yiaddr holds; unicast to yiaddr even when it is 0.
  Packet zero = Edited(kOfferIn, [](DhcpV4& d) { d.yiaddr = {0, 0, 0, 0}; });
  // Unicast replies are sent to yiaddr without checking it.
  EXPECT_EQ(FormatIp4(NewDhcpPacketFromUplink(state_, zero).first.ip->dst), "0.0.0.0");

  // Two option 54 entries: the last is learned and replaced.
  Packet two = Edited(kOfferIn, [](DhcpV4& d) { d.options.push_back({54, {10, 0, 0, 9}}); });
  Packet out = NewDhcpPacketFromUplink(state_, two).first;
  EXPECT_EQ(state_.RealServerID(*record), (std::vector<uint8_t>{10, 0, 0, 9}));
  // The earlier option 54 keeps its value. Only the last one is replaced with the gateway.
  EXPECT_EQ(out.dhcp->options[1], (DhcpOption{54, {10, 0, 0, 1}}));
  EXPECT_EQ(out.dhcp->options.back(), (DhcpOption{54, {10, 1, 1, 1}}));
}

TEST_F(RewriteTest, ReplyErrors) {
  AddDownlink("d1", kNet, "10.1.1.1");
  // Replaces any option 82 in the fixture with one carrying the given data.
  auto with82 = [](std::vector<uint8_t> data) {
    return [data](DhcpV4& d) {
      std::erase_if(d.options, [](const DhcpOption& o) { return o.code == 82; });
      d.options.push_back({82, data});
    };
  };
  // Well formed, but with a UUID that is not registered, so the error comes from the state's
  // lookup.
  std::vector<uint8_t> other_uuid{1, 16};
  other_uuid.insert(other_uuid.end(), 16, 0x77);
  // A valid Circuit ID followed by a 4-byte sub-option: 22 bytes of data, 20 after the first two.
  std::vector<uint8_t> extra_sub{1, 16};
  extra_sub.insert(extra_sub.end(), kNet.bytes().begin(), kNet.bytes().end());
  extra_sub.insert(extra_sub.end(), {2, 2, 'a', 'b'});
  struct Case {
    const char* name;
    Packet in;
    std::string error;
  } cases[] = {
      {"no option 82", Edited(kOfferIn, [](DhcpV4& d) { std::erase_if(d.options, [](auto& o) { return o.code == 82; }); }),
       "DHCP option 82 is missing"},
      {"remote id first", Edited(kOfferIn, with82({2, 2, 'a', 'b'})), "failed to decode DHCP option 82"},
      {"empty option 82", Edited(kOfferIn, with82({})), "failed to decode DHCP option 82"},
      {"only the sub-option code", Edited(kOfferIn, with82({1})), "invalid DHCP option 82: invalid UUID (got 0 bytes)"},
      {"a further sub-option", Edited(kOfferIn, with82(extra_sub)),
       "invalid DHCP option 82: invalid UUID (got 20 bytes)"},
      {"unknown network", Edited(kOfferIn, with82(other_uuid)),
       "downlink interface with Option82 \"77777777-7777-7777-7777-777777777777\" not found"},
      {"chaddr not 6 bytes, unicast", Edited(kOfferIn, [](DhcpV4& d) { d.chaddr.resize(8); }),
       "invalid dst MAC: 02:00:00:00:00:01:00:00"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.in.HasDhcp()) << c.name << ": " << c.in.error;
    EXPECT_EQ(ErrorOf([&] { NewDhcpPacketFromUplink(state_, c.in); }), c.error) << c.name;
  }
  // Only the configured server's replies to the relay itself are relayed:
  // the uplink is captured promiscuously.
  struct Spoof {
    const char* name;
    std::function<void(Packet&)> edit;
    std::string error;
  } spoofs[] = {
      {"another source", [](Packet& p) { p.ip->src = {10, 0, 0, 66}; },
       "DHCP reply from 10.0.0.66 is not from the configured server 10.0.0.1"},
      {"another IPv4 destination", [](Packet& p) { p.ip->dst = {10, 0, 0, 3}; },
       "DHCP reply to 10.0.0.3 at 02:00:00:00:00:aa is not addressed to the relay 10.0.0.2 at 02:00:00:00:00:aa"},
      {"another host's MAC", [](Packet& p) { p.eth->dst = {2, 0, 0, 0, 0, 0xbb}; },
       "DHCP reply to 10.0.0.2 at 02:00:00:00:00:bb is not addressed to the relay 10.0.0.2 at 02:00:00:00:00:aa"},
      {"broadcast", [](Packet& p) {
         p.eth->dst = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
         p.ip->dst = {255, 255, 255, 255};
       },
       "DHCP reply to 255.255.255.255 at ff:ff:ff:ff:ff:ff is not addressed to the relay 10.0.0.2 at "
       "02:00:00:00:00:aa"},
  };
  auto record = state_.GetMetadata(FilterOption82(kNet));
  state_.SetRealServerID(*record, {});  // the serialiser's refusal above had learned it
  // Each spoof is refused before the options are read, so the record learns nothing.
  for (const auto& c : spoofs) {
    Packet p = Frame(kOfferIn);
    c.edit(p);
    EXPECT_EQ(ErrorOf([&] { NewDhcpPacketFromUplink(state_, p); }), c.error) << c.name;
  }
  EXPECT_TRUE(state_.RealServerID(*record).empty())
      << "a refused reply teaches nothing";
}

// Covers how the state resolves downlinks by name and by UUID when registrations repeat.
TEST(StateTest, RegistryByNameAndUuid) {
  State state;
  auto make = [](const char* name, const UUID& u) {
    return NewMetadata({WithType(IfaceType::kDownlink), WithPipe(std::make_shared<PacketQueue>()),
                        WithInterface(Interface{1, name, {}, 0, 0}), WithUuid(u)});
  };
  // again reuses the name d1 with a default UUID.
  auto a = make("d1", kNet), b = make("d2", kNet), again = make("d1", UUID());
  state.Add(a);
  state.Add(b);
  state.Add(again);
  EXPECT_EQ(state.GetMetadata(FilterIfaceName_("d1")), a) << "a registered name keeps its record";
  EXPECT_EQ(state.GetMetadata(FilterOption82(kNet)), b) << "the later registration wins the UUID";
  // Once d1 is removed, neither kNet nor d1 resolves, though d2, registered with kNet, still
  // resolves by name.
  state.Remove({WithType(IfaceType::kDownlink), WithInterface(Interface{1, "d1", {}, 0, 0})});
  EXPECT_EQ(ErrorOf([&] { state.GetMetadata(FilterOption82(kNet)); }),
            "downlink interface with Option82 \"6ba7b810-9dad-11d1-80b4-00c04fd430c8\" not found");
  EXPECT_EQ(ErrorOf([&] { state.GetMetadata(FilterIfaceName_("d1")); }),
            "downlink interface with interface name \"d1\" not found");
  EXPECT_EQ(state.GetMetadata(FilterIfaceName_("d2")), b);
}

TEST(StateTest, TheUplinkCaptureIsKnownWhileItsHandlerIsRegistered) {
  State state;
  // A pcap handle with no device behind it, good enough to be stored in a record and closed.
  auto capture = std::make_shared<Capture>(pcap_open_dead(DLT_EN10MB, 1518));
  EXPECT_EQ(state.UplinkCapture(), nullptr);
  state.Add(NewMetadata({WithType(IfaceType::kUplink), WithInterface(Interface{2, "u0", kUplinkMac, 1500, 0}),
                         WithCapture(capture)}));
  EXPECT_EQ(state.UplinkCapture(), capture);
  state.Remove({WithType(IfaceType::kUplink)});
  // UplinkCapture follows the uplink record. The capture object itself stays usable until Close.
  EXPECT_EQ(state.UplinkCapture(), nullptr) << "nothing is sent on a capture whose handler has gone";
  capture->Close();
  EXPECT_EQ(ErrorOf([&] { capture->Inject(std::vector<uint8_t>(60)); }), "capture is closed");
}

// The queue holds at most 64 packets, and draining it makes room again.
TEST(QueueTest, SixtyFifthPacketIsRefused) {
  PacketQueue q;
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(q.TryPush(Packet{}));
  EXPECT_FALSE(q.TryPush(Packet{}));
  EXPECT_EQ(q.Size(), 64u);
  // Pops until TryPop reports an empty queue.
  while (q.TryPop()) {
  }
  EXPECT_TRUE(q.TryPush(Packet{}));
}

}  // namespace
}  // namespace corvane::dhcp::relay::dhcp
