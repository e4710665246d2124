/*
 * Checks the shared value helpers against concrete inputs. It covers line indentation,
 * fixed-notation float text and when quoting happens. It checks which words wordProblem refuses
 * and how formatIPNet and equalIPNet treat host masks and IPv4-mapped forms. It also covers the
 * finite number readers, address equality and the unspecified test, and the optional-bool and
 * user/group lines.
 */
#include "internal/adapter/keepalived/primitives.h"

#include <gtest/gtest.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

// Dereferences ParseIP's result, so it must only be given a valid literal.
net::IP IP(const char* s) { return *net::ParseIP(s); }

// An empty text gets no indent even at level 2, a negative level adds none, and level 3 gives 12
// spaces.
TEST(Primitives, WriteLineIndentsOnlyText) {
  std::string out;
  writeLine(out, 2, "");
  writeLine(out, 0, "a");
  writeLine(out, -1, "b");
  writeLine(out, 3, "c");
  EXPECT_EQ(out, "\na\nb\n            c\n");
}

// 1e-7 and 1e21 come out in plain digits, not exponent form. 0.1 gives its shortest readable
// digits, not the longer expansion of the stored binary value.
TEST(Primitives, FormatFloatIsShortestWithoutExponent) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{1, "1"}, {0.5, "0.5"}, {2, "2"}, {1.25, "1.25"}, {-0.5, "-0.5"}, {1e-7, "0.0000001"},
               {1e21, "1000000000000000000000"}, {0.1, "0.1"}};
  for (const auto& c : cases) EXPECT_EQ(formatFloat(c.v), c.want) << c.v;
}

TEST(Primitives, QuoteWrapsOnlyBlankWordsAndNeverEscapes) {
  EXPECT_EQ(quoteIfNeeded("/bin/x"), "/bin/x");
  EXPECT_EQ(quoteIfNeeded("/bin/x arg"), "\"/bin/x arg\"");
  EXPECT_EQ(quoteIfNeeded(""), "");
}

// Only the quoted flag admits a plain space. A tab, a line feed, DEL, either brace, '#', '!' and
// '"' are refused even when quoted, and the empty word passes.
TEST(Primitives, WordProblemsRefuseWhatCannotBeReadBack) {
  struct Case {
    const char* word;
    bool quoted;
    bool ok;
  } cases[] = {{"eth0", false, true},           {"a b", false, false},   {"a b", true, true},
               {"a\nvrrp_script x", true, false}, {"x}", true, false},     {"x{", false, false},
               {"x#y", true, false},            {"x!y", true, false},     {"x\"y", true, false},
               {"a\tb", true, false},           {"\x7f", true, false},    {"", false, true}};
  for (const auto& c : cases) EXPECT_EQ(!wordProblem(c.word, c.quoted).has_value(), c.ok) << c.word;
}

TEST(Primitives, FormatIPNet) {
  EXPECT_EQ(formatIPNet({}), "");
  EXPECT_EQ(formatIPNet({IP("10.0.0.5"), net::IPMask::CIDRMask(24, 32)}), "10.0.0.5/24");
  EXPECT_EQ(formatIPNet({IP("10.0.0.5"), {}}), "10.0.0.5");
  EXPECT_EQ(formatIPNet({IP("10.0.0.5"), net::IPMask::CIDRMask(0, 32)}), "10.0.0.5/0");
  uint8_t odd[4] = {0xff, 0x00, 0xff, 0x00};
  // A mask that is no prefix writes the bare address, with no length.
  EXPECT_EQ(formatIPNet({IP("10.0.0.5"), net::IPMask(odd)}), "10.0.0.5");
  // A mapped address with a 16-byte mask: its IPv4 prefix length, which
  // reads back (a dotted address followed by /120 does not).
  EXPECT_EQ(formatIPNet({IP("10.0.0.5").To16(), net::IPMask::CIDRMask(120, 128)}), "10.0.0.5/24");
  // A mapped address with a 120-bit mask becomes the IPv4 /24. With 64 bits there is no IPv4 form,
  // so the ::ffff: spelling and the IPv6 length stay.
  EXPECT_EQ(formatIPNet({IP("10.0.0.5").To16(), net::IPMask::CIDRMask(64, 128)}), "::ffff:10.0.0.5/64");
  // An IPv4 host mask in either length is the bare address.
  EXPECT_EQ(formatIPNet({IP("10.0.0.5"), net::IPMask::CIDRMask(32, 32)}), "10.0.0.5");
  EXPECT_EQ(formatIPNet({IP("10.0.0.5"), net::IPMask::CIDRMask(128, 128)}), "10.0.0.5");
  // Only IPv4 host masks are dropped: an IPv6 /128 keeps its suffix.
  EXPECT_EQ(formatIPNet({IP("fd00::1"), net::IPMask::CIDRMask(128, 128)}), "fd00::1/128");
}

// A bare address, a 4-byte /32, a 16-byte /128 and the mapped 16-byte /128 are all one host
// network. A different prefix or address is not, and an IPv6 address with no mask equals its /128.
TEST(Primitives, EqualIPNetCanonicalisesHostMasks) {
  net::IPNet bare{IP("10.0.0.5"), {}};
  net::IPNet m4{IP("10.0.0.5"), net::IPMask::CIDRMask(32, 32)};
  net::IPNet m16{IP("10.0.0.5"), net::IPMask::CIDRMask(128, 128)};
  net::IPNet mapped{IP("10.0.0.5").To16(), net::IPMask::CIDRMask(128, 128)};
  EXPECT_TRUE(equalIPNet(bare, m4));
  EXPECT_TRUE(equalIPNet(m16, m4));
  EXPECT_TRUE(equalIPNet(mapped, m4));
  EXPECT_FALSE(equalIPNet(m4, {IP("10.0.0.5"), net::IPMask::CIDRMask(24, 32)}));
  EXPECT_FALSE(equalIPNet(m4, {IP("10.0.0.6"), net::IPMask::CIDRMask(32, 32)}));
  EXPECT_TRUE(equalIPNet({IP("fd00::1"), {}}, {IP("fd00::1"), net::IPMask::CIDRMask(128, 128)}));
}

// nan and inf are refused as not finite, and a leading '+' is dropped before reading. "7x" fails
// because the whole word must be consumed.
TEST(Primitives, NumbersAreFinite) {
  EXPECT_FALSE(readFloat("nan"));
  EXPECT_FALSE(readFloat("inf"));
  EXPECT_EQ(readFloat("+1.5"), 1.5);
  EXPECT_EQ(readInt("+7"), 7);
  EXPECT_FALSE(readInt("7x"));
}

// An empty address equals only another empty one, not 0.0.0.0. Even so, isIPUnspecified counts it
// along with the zero addresses of both families and lengths.
TEST(Primitives, EqualIPAndUnspecified) {
  EXPECT_TRUE(equalIP(IP("10.0.0.1"), IP("10.0.0.1").To16()));
  EXPECT_FALSE(equalIP({}, IP("0.0.0.0")));
  EXPECT_TRUE(equalIP({}, {}));
  for (const auto& ip : {net::IP(), IP("0.0.0.0"), IP("0.0.0.0").To16(), IP("::")}) {
    EXPECT_TRUE(isIPUnspecified(ip)) << ip.String();
  }
  EXPECT_FALSE(isIPUnspecified(IP("10.0.0.1")));
}

// An absent value writes nothing, and level 1 indents by 4 spaces. A lone keyword reads true,
// "False" reads false and "no" throws. Without a user, renderUserGroupLine adds nothing, even when
// a group is given.
TEST(Primitives, OptionalBoolLines) {
  std::string out;
  renderOptionalBool(out, 1, "strict_mode", std::nullopt);
  EXPECT_EQ(out, "");
  renderOptionalBool(out, 1, "strict_mode", false);
  renderOptionalBool(out, 1, "strict_mode", true);
  EXPECT_EQ(out, "    strict_mode false\n    strict_mode\n");
  EXPECT_EQ(parseOptionalBool({"x"}), true);
  EXPECT_EQ(parseOptionalBool({"x", "False"}), false);
  EXPECT_THROW(parseOptionalBool({"x", "no"}), errors::Error);
  EXPECT_EQ(renderUserGroupLine("l", "", "g"), "l");
  EXPECT_EQ(renderUserGroupLine("l", "u", "g"), "l u g");
}

}  // namespace
}  // namespace corvane::adapter::keepalived
