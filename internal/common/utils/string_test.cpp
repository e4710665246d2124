/*
 * Table tests for NameByTemplate: precision on UUIDs and text, arguments dropped by templates
 * without "%", numeric verbs with flags, and the MISSING, EXTRA and wrong-type markers.
 */
#include "internal/common/utils/string.h"

#include <gtest/gtest.h>

#include "internal/common/utils/integer.h"
#include "pkg/uuid/uuid.h"

namespace corvane::common::utils {
namespace {

TEST(NameByTemplateTest, Table) {
  auto id = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(NameByTemplate("ovs-%.6s", id), "ovs-6ba7b8");
  // With no arguments, %.6s gets an empty text.
  EXPECT_EQ(NameByTemplate("ovs-%.6s"), "ovs-");
  EXPECT_EQ(NameByTemplate("mgmt"), "mgmt");
  EXPECT_EQ(NameByTemplate("mgmt", "dropped"), "mgmt");
  EXPECT_EQ(NameByTemplate("%s-%.4s", "vnet", id), "vnet-6ba7");
  EXPECT_EQ(NameByTemplate("uplink-%.6s-%.6s", id, "abcdefgh"), "uplink-6ba7b8-abcdef");
  EXPECT_EQ(NameByTemplate("vxlan-%.6s-%s", id, 4789), "vxlan-6ba7b8-4789");
  EXPECT_EQ(NameByTemplate("vlan%d", NewUint12(12).Uint16()), "vlan12");
  EXPECT_EQ(NameByTemplate("vlan%v", NewUint12(12)), "vlan12");
  // %05d pads with zeros, %x prints 255 as ff and %-4s pads on the right.
  EXPECT_EQ(NameByTemplate("%05d|%x|%-4s|", 42, 255, "ab"), "00042|ff|ab  |");
  // Each "%" gets an empty text, so "%%" leaves two surplus ones.
  EXPECT_EQ(NameByTemplate("100%%"), "100%%!(EXTRA string=, string=)");
  EXPECT_EQ(NameByTemplate("%s-%s", "a"), "a-%!s(MISSING)");
  EXPECT_EQ(NameByTemplate("%d", "a"), "%!d(string=a)");
  EXPECT_EQ(NameByTemplate("%.2s", "\xc3\xa9\xc3\xa9x"), "\xc3\xa9\xc3\xa9") << "precision counts characters";
}

}  // namespace
}  // namespace corvane::common::utils
