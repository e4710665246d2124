/*
 * Checks the meter options: the slow-path meter a datalink network builds, zero defaults, option
 * order, flag handling and band order.
 */
#include "internal/objects/meter/meter.h"

#include <gtest/gtest.h>

namespace corvane::objects::meter {
namespace {

TEST(Meter, SlowPathMeterOfADatalinkNetwork) {
  auto m = NewMeter({WithMeterID(0xfffffffd), WithPktps(), WithBand(NewBand({WithRate(1000)}))});
  EXPECT_EQ(m->ID(), 0xfffffffdu);
  EXPECT_EQ(m->Name(), "SlowPath");
  // Only the pktps bit is set, since a new meter starts with no flags.
  EXPECT_EQ(uint16_t(m->Flags()), 0x2);
  ASSERT_EQ(m->Band().size(), 1u);
  EXPECT_EQ(uint16_t(m->Band()[0]->Type()), adapter::ovs::vswitchd::kMeterBandDrop);
  EXPECT_EQ(m->Band()[0]->Rate(), 1000u);
  // No option sets a burst size, so it stays zero.
  EXPECT_EQ(m->Band()[0]->BurstSize(), 0u);
}

TEST(Meter, ZeroValuesAndOptionOrder) {
  auto zero = NewMeter();
  EXPECT_EQ(zero->ID(), 0u);
  EXPECT_EQ(zero->Name(), "");
  EXPECT_EQ(uint16_t(zero->Flags()), 0);
  EXPECT_TRUE(zero->Band().empty());
  EXPECT_EQ(uint16_t(NewBand()->Type()), 0);

  // The later identifier wins, with its own name.
  auto m = NewMeter({WithMeterID(0xfffffffd), WithMeterID(5)});
  EXPECT_EQ(m->ID(), 5u);
  EXPECT_EQ(m->Name(), "Meter#5");
  EXPECT_EQ(NewMeter({WithMeterID(0xfffffffe)})->Name(), "Controller");
}

TEST(Meter, PktpsClearsKbpsAndKeepsOtherFlags) {
  // A meter read from a switch with kbps, burst and stats (0x1|0x4|0x8).
  auto m = NewMeter();
  m->applyState(7, 0x1 | 0x4 | 0x8, {});
  WithPktps()(*m);
  // 0xd becomes 0xe: kbps is cleared, pktps is set, and burst and stats are untouched.
  EXPECT_EQ(uint16_t(m->Flags()), 0x2 | 0x4 | 0x8);
}

TEST(Meter, BandsKeepTheirOrderAndType) {
  auto a = NewBand({WithRate(10)});
  auto b = NewBand();
  b->SetPrecLevel(3);  // a DSCP-remark band
  // The band already has a type here, so WithRate keeps it rather than making it a drop band.
  WithRate(20)(*b);
  EXPECT_EQ(uint16_t(b->Type()), adapter::ovs::vswitchd::kMeterBandDscpRemark);
  // The bands stay in the order the options added them.
  auto m = NewMeter({WithBand(a), WithBand(b)});
  ASSERT_EQ(m->Band().size(), 2u);
  EXPECT_EQ(m->Band()[0]->Rate(), 10u);
  EXPECT_EQ(m->Band()[1]->Rate(), 20u);
}

}  // namespace
}  // namespace corvane::objects::meter
