/*
 * Tests the link-mode table, the decoding of GLINKSETTINGS replies built byte by byte with
 * MakeReply, the duplex text, the message form, and the request path through Ethtool on a
 * FakeTransport. The last test relies on the fake recording every record it is sent, so it can
 * check the word count the client asks with and that a refused length is not retried.
 */
#include "pkg/ethtool/link_settings.h"

#include <gtest/gtest.h>

#include "ethtool.pb.h"
#include "pkg/ethtool/fake_transport_test.h"
#include "pkg/syserr/syserr.h"

namespace corvane::ethtool {
namespace {

using Reply = std::array<std::uint8_t, kLinkSettingsRecordSize>;

// A GLINKSETTINGS reply: speed, duplex, port, autoneg, nwords and the three
// bitmaps of `nwords` words each.
Reply MakeReply(std::uint32_t speed, std::uint8_t duplex, std::uint8_t autoneg, std::int8_t nwords,
                std::vector<std::uint32_t> words = {}) {
  Reply r{};
  // The same value as records::kGLinkSettings.
  const std::uint32_t cmd = 0x4c;
  std::memcpy(r.data(), &cmd, 4);
  std::memcpy(r.data() + 4, &speed, 4);
  r[8] = duplex;
  r[9] = 0;  // twisted pair
  r[11] = autoneg;
  // Stored as a byte: -3 becomes 0xfd, which the decoder reads back as -3.
  r[15] = static_cast<std::uint8_t>(nwords);
  // Padding to twelve words lets one copy fill bytes 48 to 95; unused words stay zero.
  words.resize(12);
  std::memcpy(r.data() + 48, words.data(), 48);
  return r;
}

std::vector<std::string> Names(const std::vector<LinkSupportedCapabilities>& m) { return CapabilitiesNames(m); }

TEST(LinkModesTest, TableRowsHaveTheirBitAndSpeed) {
  const auto& t = LinkModes();
  ASSERT_EQ(t.size(), 92u);
  struct Row {
    std::size_t bit;
    const char* name;
    std::uint64_t speed;
  } rows[] = {{0, "10baseT_Half", 10'000'000},           {6, "Autoneg", 0},
              {15, "2500baseX_Full", 2'500'000'000},     {20, "10000baseR_FEC", 10'000'000'000},
              {39, "100000baseLR4_ER4_Full", 100'000'000'000}, {69, "400000baseKR8_Full", 400'000'000'000},
              {74, "FEC_LLRS", 0},                       {91, "100baseFX_Full", 100'000'000}};
  // Equality compares name, bit and speed, so a row moved in the table fails here with its name.
  for (const auto& r : rows) {
    EXPECT_EQ(t[r.bit], LinkSupportedCapabilities(r.name, r.bit, r.speed)) << r.name;
  }
  int speedless = 0;
  for (const auto& m : t) speedless += m.Speed() == 0;
  // Autoneg, the port types TP to BNC, Pause, Asym_Pause, Backplane and the four FEC rows make 13;
  // 10000baseR_FEC is not one of them because its name starts with digits.
  EXPECT_EQ(speedless, 13);
}

TEST(LinkModesTest, RepliesDecodeToNamedModes) {
  struct Case {
    const char* what;
    Reply reply;
    std::vector<std::string> supported, advertised, partner;
  } cases[] = {
      {"bits 0, 5, 6 and 13: speedless autoneg and pause give nothing",
       MakeReply(1000, 1, 1, 4, {(1u << 0) | (1u << 5) | (1u << 6) | (1u << 13)}),
       {"10baseT_Half", "1000baseT_Full"}, {}, {}},
      {"two words: advertised and partner follow right after",
       MakeReply(10000, 1, 1, 2, {1u << 12 | 1u << 31, 0, 1u << 5, 0, 1u << 3, 1u << (47 - 32)}),
       {"10000baseT_Full", "25000baseCR_Full"}, {"1000baseT_Full"}, {"100baseT_Full", "2500baseT_Full"}},
      {"bit 95 is past the table", MakeReply(0, 0, 0, 4, {0, 0, 1u << 27 | 1u << 31}), {"100baseFX_Full"}, {}, {}},
      {"bits 64 to 91 in the third word", MakeReply(0, 0, 0, 4, {0, 0, 1u << (69 - 64) | 1u << (74 - 64)}),
       {"400000baseKR8_Full"}, {}, {}},
      {"the host's virtio NIC: no modes, speed and duplex unknown",
       MakeReply(0xffffffff, 0xff, 0, 4), {}, {}, {}},
  };
  // In the two-word case bit 31 of word 0 is 25000baseCR_Full, and bit 15 of word 5 is bit 47 of
  // the partner bitmap, 2500baseT_Full; in the third word bit 27 is bit 91, and bit 10 is
  // FEC_LLRS, which gives nothing.
  for (const auto& c : cases) {
    auto s = DecodeLinkSettings(c.reply);
    EXPECT_EQ(Names(s.SupportedLinkModes), c.supported) << c.what;
    EXPECT_EQ(Names(s.AdvertisingLinkModes), c.advertised) << c.what;
    EXPECT_EQ(Names(s.LpAdvertisingModes), c.partner) << c.what;
  }
}

TEST(LinkModesTest, WordCountOutsideOneToFourIsRefused) {
  // 0, 5 and 12 fall outside 1..4; -3 and -4 have the form of the kernel's negative answer.
  for (std::int8_t n : {0, -3, -4, 5, 12}) {
    try {
      DecodeLinkSettings(MakeReply(1000, 1, 1, n, {1u << 5}));
      ADD_FAILURE() << int(n) << " accepted";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), "invalid nwords from GLINKSETTINGS");
    }
  }
}

TEST(LinkModesTest, DuplexText) {
  EXPECT_EQ(duplexToString(0), "Half");
  EXPECT_EQ(duplexToString(1), "Full");
  EXPECT_EQ(duplexToString(2), "Unknown(2)");
  EXPECT_EQ(duplexToString(255), "Unknown(255)");
}

TEST(LinkModesTest, ProtoCarriesSpeedDuplexAutonegAndSupportedNames) {
  // Bits 3, 5 and 12 come back in ascending bit order, and the fastest of them is 10 Gb/s.
  auto s = DecodeLinkSettings(MakeReply(1000, 1, 1, 4, {1u << 5 | 1u << 12 | 1u << 3}));
  auto msg = s.Proto();
  EXPECT_EQ(msg.speed(), 1000u);
  EXPECT_EQ(msg.duplex(), "Full");
  EXPECT_EQ(msg.autonegotiation(), 1u);
  EXPECT_EQ(std::vector<std::string>(msg.supported_link_modes().begin(), msg.supported_link_modes().end()),
            (std::vector<std::string>{"100baseT_Full", "1000baseT_Full", "10000baseT_Full"}));
  std::uint64_t fastest = 0;
  for (const auto& m : s.SupportedLinkModes) fastest = std::max(fastest, m.Speed());
  EXPECT_EQ(fastest, 10'000'000'000u);

  // No modes: field 4 is left out of the wire form.
  ::ethtool::LinkSettings empty = LinkSettings{}.Proto();
  std::string wire = empty.SerializeAsString();
  ::ethtool::LinkSettings only_modes;
  only_modes.add_supported_link_modes("x");
  // The search covers every byte of the wire form, so it holds only while no other byte of the
  // empty message equals the tag.
  EXPECT_EQ(wire.find('\x22'), std::string::npos);  // tag of field 4, wire type 2
  EXPECT_NE(only_modes.SerializeAsString().find('\x22'), std::string::npos);
}

TEST(LinkModesTest, RequestIsSentOnceWithFourWordsAndRefusalsAreWrapped) {
  std::map<std::string, testing::FakeInterface> ifaces;
  std::vector<testing::Sent> sent;
  // Bit 31 of the first word is 25000baseCR_Full; old0 answers with a word count of -3, and dead0
  // fails every request.
  ifaces["eth0"].link = MakeReply(25000, 1, 0, 4, {1u << 31});
  ifaces["old0"].link = MakeReply(0, 0, 0, -3);
  ifaces["dead0"].error = EOPNOTSUPP;
  Ethtool et(std::make_unique<testing::FakeTransport>(&ifaces, &sent));

  auto s = et.GetLinkSettings("eth0");
  EXPECT_EQ(s.Speed, 25000u);
  EXPECT_EQ(Names(s.SupportedLinkModes), (std::vector<std::string>{"25000baseCR_Full"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].record[0], 0x4c);
  // Byte 15 of the sent record is the word count, so the client asks with four.
  EXPECT_EQ(sent[0].record[15], 4);

  sent.clear();
  EXPECT_THROW(et.GetLinkSettings("old0"), errors::Error);
  EXPECT_EQ(sent.size(), 1u);  // no second request with the kernel's length

  try {
    et.GetLinkSettings("dead0");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    // The failure comes back wrapped with the command's name, and the errno stays reachable
    // through errors::As.
    EXPECT_EQ(e.Message(), "ETHTOOL_GLINKSETTINGS ioctl failed: operation not supported");
    ASSERT_NE(errors::As<syserr::Errno>(e), nullptr);
    EXPECT_EQ(errors::As<syserr::Errno>(e)->Code(), EOPNOTSUPP);
  }
}

}  // namespace
}  // namespace corvane::ethtool
