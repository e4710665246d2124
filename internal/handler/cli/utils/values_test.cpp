/*
 * Pins the exact texts users see: every accepted UUID and hardware-address spelling, each failure
 * message, and the list, comma-split and line formatting. Failure runs a callable and returns the
 * message of the errors::Error it throws.
 */
#include "internal/handler/cli/utils/values.h"

#include <gtest/gtest.h>

#include "internal/handler/cli/utils/lines.h"
#include "pkg/errors/error.h"

namespace corvane::handler::cli::utils {
namespace {

// Returns "" when nothing is thrown, so a case that should fail but is accepted shows up as a
// mismatch against its expected message. Other exception types propagate and fail the test.
std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

TEST(ParseUUID, FormsAndTexts) {
  const std::string canonical = "9c4fe0e5-66ba-40d3-bda2-01233d157a56";
  // Upper case, braces, either case of the urn prefix and the bare 32-digit form must all give the
  // same lower-case canonical text.
  for (const std::string& text : {canonical, std::string("9C4FE0E5-66BA-40D3-BDA2-01233D157A56"), "{" + canonical + "}",
                                  "urn:uuid:" + canonical, "URN:UUID:" + canonical,
                                  std::string("9c4fe0e566ba40d3bda201233d157a56")}) {
    EXPECT_EQ(ParseUUID(text).String(), canonical) << text;
  }
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "invalid UUID length: 0"},
      {"abc", "invalid UUID length: 3"},
      {"9c4fe0e5x66ba-40d3-bda2-01233d157a56", "invalid UUID format"},
      {"9c4fe0e5-66ba-40d3-bda2-01233d157a5g", "invalid UUID format"},
      {"9c4fe0e566ba40d3bda201233d157a5z", "invalid UUID format"},
      {"urn:uuix:" + canonical, "invalid urn prefix: \"urn:uuix:\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Failure([&] { ParseUUID(c.text); }), c.error) << c.text;
}

TEST(ParseHardwareAddr, SeparatorsLengthsAndFailures) {
  EXPECT_EQ(ParseHardwareAddr("AA-BB-CC-DD-EE-FF"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(ParseHardwareAddr("00:11:22:33:44:55"), "00:11:22:33:44:55");
  EXPECT_EQ(ParseHardwareAddr("0011.2233.4455"), "00:11:22:33:44:55");
  EXPECT_EQ(ParseHardwareAddr("00:11:22:33:44:55:66:77"), "00:11:22:33:44:55:66:77");
  // "00:11:22:33:44" is 14 characters and passes the minimum, but its 5 octets fail the count.
  // "0011.2233.44:5" is read in the dotted form and fails on ":5".
  for (const char* bad : {"", "00:11:22:33:44", "00:11-22:33:44:55", "0011.2233.44:5", "00:11:22:33:44:5g"}) {
    EXPECT_EQ(Failure([&] { ParseHardwareAddr(bad); }), fmt::format("address {}: invalid MAC address", bad)) << bad;
  }
}

TEST(ParseCIDRAddress, KeepsTheHostPart) {
  EXPECT_EQ(ParseCIDRAddress("10.100.200.100/24"), "10.100.200.100/24");
  // IPv6 output comes back in lower case.
  EXPECT_EQ(ParseCIDRAddress("2001:DB8::1/64"), "2001:db8::1/64");
  EXPECT_EQ(Failure([] { ParseCIDRAddress("10.0.0.1"); }), "invalid CIDR address: 10.0.0.1");
  EXPECT_EQ(Failure([] { ParseCIDRAddress("10.0.0.1/33"); }), "invalid CIDR address: 10.0.0.1/33");
}

TEST(Texts, ListsAndLines) {
  EXPECT_EQ(ListText(std::vector<int>{}), "[]");
  EXPECT_EQ(ListText(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(CommaListText(std::vector<int>{10, 200}), "[10, 200]");
  EXPECT_EQ(SplitCommas(""), std::vector<std::string>{});
  // Blanks are kept, and every comma, even a trailing one, starts a new item.
  EXPECT_EQ(SplitCommas("a, b,,"), (std::vector<std::string>{"a", " b", "", ""}));
  EXPECT_EQ(LineText({"Gateway:", ""}), "Gateway: ");
  EXPECT_EQ(LineText({"Network UUID: ", "x"}), "Network UUID: x");
  EXPECT_EQ(LineText({"Vlan ID:", "[]", true, 4}), "    Vlan ID: []");
  EXPECT_EQ(LineText({"VM Interfaces:"}), "VM Interfaces:");
}

}  // namespace
}  // namespace corvane::handler::cli::utils
