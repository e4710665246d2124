#include "pkg/command/flag.h"

#include <gtest/gtest.h>

namespace corvane::command {
namespace {

TEST(ParseUintTest, ReadsPrefixesAndRefusesWithTheNumberReadersText) {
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
  EXPECT_THROW(ParseBool("yes"), errors::Error);
}

TEST(ParseIPTest, KeepsAddressesAndRefusesNames) {
  EXPECT_EQ(ParseIP("10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(ParseIP("::1"), "::1");
  EXPECT_EQ(ParseIP("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(ParseIP("localhost"), std::nullopt);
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
  fs.Set("name", "a,\"b,c\"");
  fs.Set("name", "d");
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_TRUE(fs.Changed("name"));
  EXPECT_EQ(Quote("a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
}

}  // namespace
}  // namespace corvane::command
