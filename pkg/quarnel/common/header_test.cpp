#include "pkg/quarnel/common/header.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::quarnel::common {
namespace {

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

TEST(HeaderGenerator, DrawsConsecutiveIdsFromOneCounter) {
  // The first id of the process is 2; other tests in this binary may have
  // drawn before, so check consecutiveness across two generators.
  auto g6 = NewHeaderGenerator(6);
  auto g1 = NewHeaderGenerator(1);
  Header a = g6();
  Header b = g1();
  Header c = g6();
  EXPECT_EQ(b.Xid, a.Xid + 1);
  EXPECT_EQ(c.Xid, b.Xid + 1);
  EXPECT_EQ(a.Version, 6);
  EXPECT_EQ(b.Version, 1);
  EXPECT_EQ(a.Type, 0);
  EXPECT_EQ(a.Length, 8);
}

TEST(Hello, EncodesVersionBitmapForVersions1And6) {
  for (uint8_t version : {6, 1}) {
    auto hello = NewHello(version);
    Bytes b = hello->MarshalBinary();
    uint32_t xid = hello->Header.Xid;
    Bytes want = B({version, 0, 0, 0x10, int(xid >> 24), int(xid >> 16 & 0xff), int(xid >> 8 & 0xff),
                    int(xid & 0xff), 0, 1, 0, 8, 0, 0, 0, 0x42});
    EXPECT_EQ(b, want) << int(version);
  }
}

TEST(Header, DecodeNeedsEightBytesAndIgnoresTheRest) {
  Header h;
  EXPECT_THROW(h.UnmarshalBinary(Bytes(7)), errors::Error);
  Bytes b(100, 0xee);
  b[0] = 6;
  b[1] = 14;
  b[2] = 0;
  b[3] = 100;
  b[4] = b[5] = b[6] = 0;
  b[7] = 9;
  h.UnmarshalBinary(b);
  EXPECT_EQ(h.Version, 6);
  EXPECT_EQ(h.Type, 14);
  EXPECT_EQ(h.Length, 100);
  EXPECT_EQ(h.Xid, 9u);
  EXPECT_NO_THROW(h.UnmarshalBinary(Bytes(8)));
}

TEST(Hello, DecodeCases) {
  Hello h;
  h.UnmarshalBinary(B({6, 0, 0, 8, 0, 0, 0, 1}));
  EXPECT_TRUE(h.Elements.empty());

  // The bitmap takes all the rest, whatever its length field says.
  h.UnmarshalBinary(B({6, 0, 0, 24, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0, 0, 0x42, 0, 0, 0, 1, 0, 0, 0, 2}));
  ASSERT_EQ(h.Elements.size(), 1u);
  auto bm = std::dynamic_pointer_cast<HelloElemVersionBitmap>(h.Elements[0]);
  ASSERT_TRUE(bm);
  EXPECT_EQ(bm->Bitmaps, (std::vector<uint32_t>{0x42, 1, 2}));

  // Other element kinds are stepped over and not kept; a trailing fragment
  // is ignored; a zero-length unknown element cannot loop.
  h.UnmarshalBinary(B({6, 0, 0, 19, 0, 0, 0, 1, 0, 9, 0, 8, 1, 2, 3, 4, 0, 0, 0}));
  EXPECT_TRUE(h.Elements.empty());
  EXPECT_THROW(h.UnmarshalBinary(B({6, 0, 0, 12, 0, 0, 0, 1, 0, 9, 0, 0})), errors::Error);

  HelloElemHeader eh;
  try {
    eh.UnmarshalBinary(B({0, 1, 0}));
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "The []byte is too short to unmarshal a full HelloElemHeader.");
  }
}

}  // namespace
}  // namespace corvane::quarnel::common
