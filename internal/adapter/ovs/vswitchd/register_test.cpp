/*
 * Tests the text forms of the register values, their round trips through match fields, the type
 * check on unmarshalling, and the tunnel-metadata text form together with the data and mask byte
 * helpers.
 */
#include "internal/adapter/ovs/vswitchd/register.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

TEST(RegisterValues, Texts) {
  EXPECT_EQ((NxRegisterValue{3, 0x10, 0}).String(), "reg3=0x10");
  EXPECT_EQ((NxRegisterValue{3, 0x10, 0xff}).String(), "reg3=0x10/0xff");
  EXPECT_EQ((XRegisterValue{2, 0xabc, 0}).String(), "xreg2=0xabc");
  Bytes b(16, 0);
  b[15] = 1;
  // 16 bytes print as 32 hex digits, with the 1 as the last one.
  EXPECT_EQ((XXRegisterValue{1, b}).String(), "xxreg1=0x" + std::string(31, '0') + "1");
}

TEST(RegisterValues, FieldConversions) {
  auto masked = XRegisterValue{1, 0x1122334455667788, 0xffffffff00000000}.MarshalField();
  EXPECT_EQ(masked.Class, of::kOxmClassPacketRegs);
  EXPECT_EQ(masked.Field, 1);
  EXPECT_TRUE(masked.HasMask);
  EXPECT_EQ(masked.Length, 16);
  // The data was ANDed with the mask, so the low four bytes go out as zero.
  EXPECT_EQ(masked.Value->MarshalBinary(), (Bytes{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}));
  EXPECT_EQ(masked.Mask->MarshalBinary(), (Bytes{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}));
  auto exact = XRegisterValue{1, 0x1122334455667788, 0}.MarshalField();
  EXPECT_FALSE(exact.HasMask);
  EXPECT_EQ(exact.Value->MarshalBinary(), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));

  XRegisterValue x;
  x.UnmarshalField(masked);
  EXPECT_EQ(x.ID, 1);
  // The round trip returns the masked data, not the original low bits.
  EXPECT_EQ(x.Data, 0x1122334400000000u);
  EXPECT_EQ(x.Mask, 0xffffffff00000000u);

  NxRegisterValue r;
  r.UnmarshalField(NxRegisterValue{4, 0x12, 0xff}.MarshalField());
  EXPECT_EQ(r.ID, 4);
  EXPECT_EQ(r.Data, 0x12u);
  EXPECT_EQ(r.Mask, 0xffu);
  // An xreg field carries a byte array, not a 32-bit value, so the 32-bit unmarshal throws.
  EXPECT_THROW(r.UnmarshalField(masked), errors::Error);

  XXRegisterValue xx{2, Bytes(16, 0xab)};
  auto f = xx.MarshalField();
  // Field 113 is 111 + 2.
  EXPECT_EQ(f.Field, 113);
  XXRegisterValue back;
  back.UnmarshalField(f);
  EXPECT_EQ(back.ID, 2);
  EXPECT_EQ(back.Data, xx.Data);
  try {
    // A reg field's 32-bit value is not a byte array, so the xreg unmarshal rejects it.
    XRegisterValue().UnmarshalField(NxRegisterValue{0, 1, 0}.MarshalField());
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "invalid type for XRegister");
  }
}

TEST(TunnelMetadata, TextsAndBytes) {
  EXPECT_EQ((NXTunMetadata{2, uint64_t{255}, std::nullopt}).String(), "tun_metadata2=0xff");
  EXPECT_EQ((NXTunMetadata{2, std::string("vx"), std::nullopt}).String(), "tun_metadata2=vx");
  EXPECT_EQ((NXTunMetadata{2, Bytes{0x0a, 0x0b}, std::nullopt}).String(), "tun_metadata2=0x0a0b");
  // The empty alternative prints as an empty string.
  EXPECT_EQ((NXTunMetadata{2, std::monostate{}, std::nullopt}).String(), "");

  EXPECT_EQ(getMaskBytes(0, 12), (Bytes{0xff, 0xf0}));
  // Mask bits count from the most significant bit, so bits 4..11 give 0x0f and 0xf0.
  EXPECT_EQ(getMaskBytes(4, 8), (Bytes{0x0f, 0xf0}));
  EXPECT_EQ(getMaskBytes(0, 0), Bytes{});
  EXPECT_EQ(getDataBytes(uint64_t{5}, std::nullopt), (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
  // A text value yields no data bytes.
  EXPECT_EQ(getDataBytes(std::string("x"), std::nullopt), Bytes{});
  // A 16-bit range keeps only the first two bytes.
  EXPECT_EQ(getDataBytes(Bytes{1, 2, 3}, of::NewNXRange(0, 15)), (Bytes{1, 2}));
  EXPECT_EQ(getDataBytes(uint32_t{0x01020304}, of::NewNXRange(0, 31)), (Bytes{1, 2, 3, 4}));
  // The end is 4 + 8 - 1.
  EXPECT_EQ(getRangeEnd(of::NewNXRangeByOfsNBits(4, 8)), 11);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
