/*
 * Checks the number, bool and IP readers against exact results and error texts, then drives
 * FlagSet declarations through Set and FlagUsages to pin how each flag kind reads repeated uses,
 * commas, quotes, blanks and empty values, and how the listing aligns and shows defaults. Every
 * test builds its own FlagSet over local variables. Failures are checked by catching errors::Error
 * and comparing Message() byte for byte, because these texts are part of the command line's
 * contract.
 */
#include "pkg/command/flag.h"

#include <gtest/gtest.h>

namespace corvane::command {
namespace {

TEST(ParseUintTest, ReadsPrefixesAndRefusesWithTheNumberReadersText) {
  // Every case uses base 0, so the prefix picks the base; an empty err means the call must succeed
  // with want. For example "0X1f" reads as hex 1f, which is 31, and "65536" fails at 16 bits
  // because the largest 16-bit value is 65535.
  struct Case {
    std::string text;
    int bits;
    uint64_t want;
    std::string err;
  } cases[] = {
      {"30666", 16, 30666, ""},
      {"0x10", 32, 16, ""},
      {"0X1f", 32, 31, ""},
      {"0o17", 32, 15, ""},
      {"017", 32, 15, ""},
      {"0b101", 32, 5, ""},
      {"1_000", 32, 1000, ""},
      {"0", 32, 0, ""},
      {"4294967295", 32, 4294967295u, ""},
      {"4294967296", 32, 0, "strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {"65536", 16, 0, "strconv.ParseUint: parsing \"65536\": value out of range"},
      {"", 32, 0, "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"-1", 32, 0, "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"1__0", 32, 0, "strconv.ParseUint: parsing \"1__0\": invalid syntax"},
      {"_1", 32, 0, "strconv.ParseUint: parsing \"_1\": invalid syntax"},
      {"0x", 32, 0, "strconv.ParseUint: parsing \"0x\": invalid syntax"},
      {"08", 32, 0, "strconv.ParseUint: parsing \"08\": invalid syntax"},
      {" 5", 32, 0, "strconv.ParseUint: parsing \" 5\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.err.empty()) {
      EXPECT_EQ(ParseUint(c.text, 0, c.bits), c.want);
    } else {
      // A case that should fail but returns a value is recorded by ADD_FAILURE instead of passing
      // silently.
      try {
        ParseUint(c.text, 0, c.bits);
        ADD_FAILURE() << "no error";
      } catch (const errors::Error& e) {
        EXPECT_EQ(e.Message(), c.err);
      }
    }
  }
}

TEST(ParseBoolTest, AcceptsTheUsualSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_TRUE(ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_FALSE(ParseBool(f)) << f;
  // Any spelling outside the accepted set, such as "yes", must throw rather than read as false.
  EXPECT_THROW(ParseBool("yes"), errors::Error);
}

TEST(ParseIPTest, KeepsAddressesAndRefusesNames) {
  EXPECT_EQ(ParseIP("10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(ParseIP("::1"), "::1");
  // IPv4-mapped IPv6 input comes back in plain IPv4 form.
  EXPECT_EQ(ParseIP("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(ParseIP("localhost"), std::nullopt);
  // An octet with a leading zero is refused rather than read as 10.
  EXPECT_EQ(ParseIP("010.0.0.1"), std::nullopt);
  EXPECT_EQ(ParseIP(""), std::nullopt);
}

TEST(FlagUsagesTest, AlignsNamesAndShowsNonZeroDefaults) {
  FlagSet fs;
  bool help = false;
  std::string host;
  uint16_t port = 0;
  uint32_t zone = 0;
  std::vector<std::string> names;
  fs.BoolVar(&help, "help", false, "help for corvctl", "h");
  fs.StringVar(&host, "host", "127.0.0.1", "gRPC server host");
  fs.Uint16Var(&port, "port", 30666, "gRPC server port");
  fs.Uint32Var(&zone, "zone", 0, "Conntrack zone");
  fs.StringSliceVar(&names, "name", {}, "Names\nsecond line");
  // Flags print sorted by name, so name comes before port. The usage column starts after the
  // longest "--name type" part. The bool prints no type word, zero defaults such as false, 0 or an
  // empty list are left out, a string default is quoted, and a newline in the usage continues on a
  // line padded to the usage column.
  EXPECT_EQ(fs.FlagUsages(),
            "  -h, --help           help for corvctl\n"
            "      --host string    gRPC server host (default \"127.0.0.1\")\n"
            "      --name strings   Names\n"
            "                       second line\n"
            "      --port uint16    gRPC server port (default 30666)\n"
            "      --zone uint32    Conntrack zone\n");
}

TEST(FlagSetTest, RepeatedListFlagsAppendAfterReplacingTheDefault) {
  FlagSet fs;
  std::vector<std::string> v;
  fs.StringSliceVar(&v, "name", {"x"}, "");
  // The first Set replaces the default {"x"} and later Sets append. The quoted "b,c" stays one
  // item because the value is read as CSV.
  fs.Set("name", "a,\"b,c\"");
  fs.Set("name", "d");
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_TRUE(fs.Changed("name"));
  // Quote escapes the quote, the backslash and the newline.
  EXPECT_EQ(Quote("a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
}

// The flag kinds of the network tree: how repeated uses, commas, quotes,
// blanks and empty values are read, and the listing's type words.
TEST(FlagKindsTest, IPListIPNetStringArrayAndSignedWidths) {
  FlagSet fs;
  std::vector<std::string> ips, array;
  std::string net, ip;
  int16_t i16 = 0;
  int32_t i32 = 0;
  fs.IPSliceVar(&ips, "ips", {}, "addresses");
  fs.StringArrayVar(&array, "arr", {}, "items");
  fs.IPNetVar(&net, "net", "", "prefix");
  fs.IPVar(&ip, "ip", "", "address");
  fs.Int16Var(&i16, "i16", 0, "small");
  fs.Int32Var(&i32, "i32", 10000, "interval");

  // Quote characters are dropped, blanks around items are trimmed, and IPv6 comes back lower-case
  // and compressed.
  fs.Set("ips", "'10.0.0.1', \"FD00::0001\"");
  fs.Set("ips", " ::ffff:1.2.3.4 ");
  EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "fd00::1", "1.2.3.4"}));
  try {
    // One bad item makes the whole value fail, and the message names that item.
    fs.Set("ips", "1.1.1.1,x");
    ADD_FAILURE() << "accepted x";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "invalid string being converted to IP address: x");
  }
  FlagSet empty;
  std::vector<std::string> none{"set"};
  empty.IPSliceVar(&none, "ips", {}, "addresses");
  // An empty value still counts as given: Changed turns true and the list ends empty.
  empty.Set("ips", "");
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(empty.Changed("ips"));

  fs.Set("arr", "a,b");
  fs.Set("arr", "c");
  EXPECT_EQ(array, (std::vector<std::string>{"a,b", "c"}));

  fs.Set("net", " 10.1.2.3/16 ");
  EXPECT_EQ(net, "10.1.0.0/16");
  try {
    fs.Set("net", "10.1.2.3");
    ADD_FAILURE() << "accepted a bare address";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "invalid CIDR address: 10.1.2.3");
  }

  fs.Set("ip", "1.2.3.4");
  // A blank value is accepted and leaves the address unset, replacing the earlier 1.2.3.4.
  fs.Set("ip", "  ");
  EXPECT_EQ(ip, "");

  fs.Set("i32", "-5");
  EXPECT_EQ(i32, -5);
  // 40000 is above the int16 maximum of 32767, so Set must throw.
  EXPECT_THROW(fs.Set("i16", "40000"), errors::Error);

  // The ipSlice flag prints its empty default as "[]", while the stringArray flag prints no
  // default. The usage column widens to fit "--arr stringArray".
  EXPECT_EQ(fs.FlagUsages(),
            "      --arr stringArray   items\n"
            "      --i16 int16         small\n"
            "      --i32 int32         interval (default 10000)\n"
            "      --ip ip             address\n"
            "      --ips ipSlice       addresses (default [])\n"
            "      --net ipNet         prefix\n");
}

}  // namespace
}  // namespace corvane::command
