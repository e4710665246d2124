/*
 * Tests the register-field descriptors: which layouts construction rejects, the data and masks
 * they produce, reading a range back out of a match, the actions they write into a flow entry, and
 * the 64- and 128-bit fields. Error cases compare the thrown text through ErrorText.
 */
#include "internal/adapter/ovs/vswitchd/register_field.h"

#include <gtest/gtest.h>

#include "internal/adapter/ovs/vswitchd/test_util.h"

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::vswitchd {
namespace {

TEST(RegisterFields, Construction) {
  struct Case {
    uint8_t index, offset, length;
    const char* error;
  };
  // Each case holds the expected error text; the empty text marks the one valid layout.
  std::vector<Case> cases = {
      {16, 0, 1, "nx register index 16 out of range 0..15"},
      {3, 0, 0, "nx reg3 slice must have non-zero length"},
      {3, 0, 33, "nx reg3 slice length 33 exceeds 32-bit limit"},
      {3, 20, 16, "nx reg3 slice [20:36] exceeds register width"},
      {3, 240, 20, "nx reg3 slice [240:260] exceeds register width"},
      {3, 16, 16, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText([&] { NewNxRegisterField(c.index, c.offset, c.length); }), c.error);
  }
}

TEST(RegisterFields, ValuesAndMatches) {
  auto f = NewNxRegisterField(3, 16, 16);
  // The value 0x1ffff is clamped to 16 bits and moved up to bit 16, which gives 0xffff0000.
  auto v = f.Value(0x1ffff);
  EXPECT_EQ(v.Data, 0xffff0000u);
  EXPECT_EQ(v.Mask, 0xffff0000u);
  // The data is shifted but is not ANDed with the mask; the mask 0xff is moved to bits 16..23.
  auto m = f.ValueMasked(0x1234, 0xff);
  EXPECT_EQ(m.Data, 0x12340000u);
  EXPECT_EQ(m.Mask, 0x00ff0000u);
  // The mask 0x10000 lies just past the 16-bit slice and resolves to zero.
  EXPECT_EQ(ErrorText([&] { f.ValueMasked(0x1234, 0x10000); }), "reg field \"NXM_NX_REG3\" resolved mask is zero");
  EXPECT_EQ(f.Range().GetOfs(), 16);
  EXPECT_EQ(f.Range().GetNbits(), 16);
  EXPECT_EQ(f.LearnField().Name, "NXM_NX_REG3");
  EXPECT_EQ(f.LearnField().Start, 16);

  auto whole = NewNxRegisterField(1, 0, 32);
  EXPECT_EQ(whole.Value(0xdeadbeef).Data, 0xdeadbeefu);
  EXPECT_EQ(whole.Value(0xdeadbeef).Mask, 0xffffffffu);
  // On a full-width field the caller's mask is kept as given.
  EXPECT_EQ(whole.ValueMasked(1, 0xf0f0f0f0).Mask, 0xf0f0f0f0u);

  FlowMatch exact;
  // A mask of 0 is an exact match, so the upper half 0xabcd is read.
  NxRegisterValue r3{3, 0xabcd1234, 0};
  exact.AddNXRegister(&r3);
  EXPECT_EQ(f.FromMatch(&exact), 0xabcdu);
  FlowMatch low;
  // Only bits 0..15 are matched, which leaves the range at bits 16..31 unset.
  NxRegisterValue r3low{3, 0x1234, 0xffff};
  low.AddNXRegister(&r3low);
  EXPECT_EQ(ErrorText([&] { f.FromMatch(&low); }), "reg field \"NXM_NX_REG3\" is not fully populated in match");
  FlowMatch none;
  EXPECT_EQ(ErrorText([&] { f.FromMatch(&none); }), "match must contain reg field");

  // Two ranges of one register build one match; the text form shows both.
  FlowMatch both;
  NewNxRegisterField(3, 0, 16).ApplyMatch(&both, 0x1234);
  f.ApplyMatch(&both, 0xabcd);
  EXPECT_EQ(both.String(), "reg3=0xabcd1234");
  EXPECT_EQ(ErrorText([&] { f.ApplyMatch(nullptr, 1); }), "match must not be nil");
}

TEST(RegisterFields, LoadsIntoFlows) {
  auto f = NewNxRegisterField(3, 16, 16);
  FlowTableEntry e;
  f.Load(&e, 0x12);
  ASSERT_EQ(e.Actions().size(), 1u);
  auto set = std::dynamic_pointer_cast<ActionSetField>(e.Actions()[0]);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Field().Field, 3);
  EXPECT_TRUE(set->Field().HasMask);
  // The set-field text shows 0x12 placed at bit 16 under the range's mask.
  EXPECT_EQ(set->String(), "set_field:0x120000/0xffff0000->reg3");
  // A null entry is ignored without a throw.
  f.Load(nullptr, 1);

  // The range holds 16 bits, so asking for 17 is rejected.
  EXPECT_EQ(ErrorText([&] { f.LoadField(&e, "NXM_NX_REG1", 17, 0, 0); }), "nBits 17 is greater than length 16");
  EXPECT_EQ(ErrorText([&] { f.LoadField(&e, "NO_SUCH", 1, 0, 0); }), "failed to find header by name NO_SUCH");
  // Copies length_ bits from bit 0 of the source to this field's offset.
  f.LoadFromField(&e, "NXM_NX_REG1");
  auto copy = std::dynamic_pointer_cast<of::ActionCopyField>(e.Actions().back()->GetActionMessage());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->NBits, 16);
  EXPECT_EQ(copy->SrcOffset, 0);
  EXPECT_EQ(copy->DstOffset, 16);
  EXPECT_EQ(copy->OxmIdDst.Field, 3);

  XRegisterField x(0, 8, 2);
  // The mask 0x100 falls outside an 8-bit range at offset 0.
  EXPECT_EQ(ErrorText([&] { x.LoadMasked(&e, 1, 0x100); }), "xreg field \"OXM_PACKET_REG2\" resolved mask is zero");
  // Offset 120 with length 8 is the last byte, and the loaded field still spans all 16 bytes.
  XXRegisterField xx(120, 8, 0);
  xx.Load(&e, Bytes{7});
  EXPECT_EQ(std::dynamic_pointer_cast<ActionSetField>(e.Actions().back())->Field().Length, 16);
}

TEST(RegisterFields, WideRegisters) {
  XRegisterField x(8, 16, 1);
  FlowMatch m;
  x.Match(&m, 0xabcd);
  // The low half of xreg1 is reg3, shown here with the value and mask shifted by 8 bits.
  EXPECT_EQ(m.String(), "reg3=0xabcd00/0xffff00");
  auto xv = *m.XRegister(1);
  EXPECT_EQ(x.ValueFrom(&xv), 0xabcdu);

  // An offset of 4 bits is not on a byte boundary.
  XXRegisterField unaligned(4, 8, 0);
  EXPECT_EQ(ErrorText([&] { unaligned.Value(Bytes{1}); }),
            "xxreg field \"NXM_NX_XXREG0\" requires byte-aligned offset/length");
  XXRegisterField xx(64, 32, 1);
  auto v = xx.Value(Bytes{1, 2, 3, 4});
  Bytes want(16, 0);
  want[8] = 1;
  want[9] = 2;
  want[10] = 3;
  want[11] = 4;
  EXPECT_EQ(v.Data, want);
  EXPECT_EQ(ErrorText([&] { xx.Value(Bytes{1, 2, 3}); }), "xxreg field \"NXM_NX_XXREG1\" expects 4 bytes, got 3");
  EXPECT_EQ(xx.ValueFrom(&v), (Bytes{1, 2, 3, 4}));
  // The field number is 111 + 1.
  EXPECT_EQ(xx.Oxm().Field, 112);
}

}  // namespace
}  // namespace corvane::adapter::ovs::vswitchd
