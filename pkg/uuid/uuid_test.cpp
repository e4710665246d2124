/*
 * Tests that each accepted UUID form parses to one canonical output and that bad text fails with
 * the shared base error. Also tests the version and variant bits of random UUIDs, that random
 * UUIDs differ, and the name-based result for a published example.
 */
#include "pkg/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace corvane::uuid {
namespace {

TEST(UUIDTest, ParseAcceptsTheUsualFormsAndPrintsCanonical) {
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (std::string text : {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
                           "6ba7b8109dad11d180b400c04fd430c8", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
    EXPECT_EQ(UUID::Parse(text).String(), want) << text;
  }
}

TEST(UUIDTest, ParseRejectsBadTextWithTheBaseError) {
  for (std::string text : {"", "6ba7b810", "6ba7b810-9dad-11d1-80b4-00c04fd430cz",
                           "6ba7b810x9dad-11d1-80b4-00c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430c8-"}) {
    try {
      UUID::Parse(text);
      // Reached only if Parse returned instead of throwing.
      ADD_FAILURE() << "accepted " << text;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrInvalidFormat())) << e.Message();
    }
  }
}

TEST(UUIDTest, RandomHasVersionFourAndDiffers) {
  std::set<UUID> seen;
  for (int i = 0; i < 100; ++i) {
    UUID u = UUID::New();
    // The high nibble of byte 6 is the version; the top two bits of byte 8 must be binary 10.
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] & 0xc0, 0x80);
    seen.insert(u);
  }
  // 100 insertions leave 100 entries only if no two random UUIDs were equal.
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_TRUE(UUID().IsNil());
}

TEST(UUIDTest, NameBasedMatchesRfcExample) {
  // The version-3 UUID of "www.example.com" in the DNS name space.
  UUID dns = UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(UUID::NewMD5(dns, std::string_view("www.example.com")).String(),
            "5df41881-3aed-3515-88a7-2f4a814cf09e");
}

}  // namespace
}  // namespace corvane::uuid
