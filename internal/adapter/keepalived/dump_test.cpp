/*
 * Exercises the keepalived dump readers: jsonDump's root shapes, strict field types and boolInt,
 * StatsDump's text parsing, and readDumpFile's checks on a dump file's owner, mode and file type.
 * JSON failures are compared by message through DumpErr, and the file cases each run in a fresh
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/adapter/keepalived/dump.h"
#include "internal/adapter/keepalived/errors.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::keepalived {
namespace {

// Runs one decode and returns its error message, or an empty string when decoding succeeds.
std::string DumpErr(const std::string& json) {
  jsonDump d;
  try {
    d.UnmarshalJSON(json);
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}

TEST(JSONDump, Roots) {
  jsonDump d;
  // The same jsonDump is reused for the object root below, so the second call has to replace the
  // first result.
  d.UnmarshalJSON(R"([{"data":{"iname":"vi1","state":2,"wantstate":2,"vrid":51,"adver_int":0.5,
                       "vipset":true,"ifp_ifname":"eth1","strict_mode":1},"stats":{"advert_sent":3}}])");
  EXPECT_EQ(d.Version, 1);
  ASSERT_EQ(d.Vrrp.size(), 1u);
  EXPECT_EQ(d.Vrrp[0].data.State, State::kMaster);
  EXPECT_EQ(d.Vrrp[0].data.VRID, 51u);
  EXPECT_EQ(d.Vrrp[0].data.AdvertInt, 0.5);
  EXPECT_TRUE(d.Vrrp[0].data.VipSet);
  // An object root with an empty track_process array gives Version 2. Both instances are named a,
  // and only the second has a vrid.
  d.UnmarshalJSON(R"({"vrrp":[{"data":{"iname":"a"}},{"data":{"iname":"a","vrid":2}}],"track_process":[]})");
  EXPECT_EQ(d.Version, 2);
  EXPECT_EQ(d.FindInstance("a").data.VRID, 0u);  // the first of two
  // The lambda returns the thrown error, or an empty one when nothing is thrown, so errors::Is
  // fails in that case.
  EXPECT_TRUE(errors::Is(
      [&] {
        try {
          d.FindInstance("b");
        } catch (const errors::Error& e) {
          return e;
        }
        return errors::Error("");
      }(),
      ErrInstanceNotFound()));
  for (const char* root : {"\"x\"", "1", "true", "null"}) EXPECT_EQ(DumpErr(root), "unexpected json root") << root;
  EXPECT_NE(DumpErr(""), "");
}

TEST(JSONDump, StrictTypes) {
  // Each input breaks one rule: a negative, fractional and quoted vrid, a numeric name, a numeric
  // vipset, an unknown state, a negative counter and a non-string list element.
  const char* bad[] = {
      R"([{"data":{"vrid":-1}}])",     R"([{"data":{"vrid":1.5}}])",   R"([{"data":{"vrid":"1"}}])",
      R"([{"data":{"iname":3}}])",     R"([{"data":{"vipset":1}}])",   R"([{"data":{"state":4}}])",
      R"([{"stats":{"advert_rcvd":-2}}])", R"([{"data":{"vips":[1]}}])"};
  for (const char* j : bad) EXPECT_NE(DumpErr(j), "") << j;
  EXPECT_EQ(DumpErr(R"([{"data":{"state":353}}])"), "invalid state: 353");
  // Null stands for an absent key and is accepted.
  EXPECT_EQ(DumpErr(R"([{"data":{"vrid":null,"iname":null}}])"), "");
}

TEST(JSONDump, BoolInt) {
  struct Case {
    const char* v;
    bool want;
  } cases[] = {{"true", true}, {"false", false}, {"1", true}, {"0", false}, {"2.5", true}, {"\"7\"", true}};
  // The quoted "7" is read as the number 7 and so gives true.
  for (const auto& c : cases) EXPECT_EQ(boolInt(c.v, false), c.want) << c.v;
  EXPECT_FALSE(boolInt("null", false));
  EXPECT_TRUE(boolInt("null", true));
  // tru is malformed JSON, and "x" is a quoted non-number.
  EXPECT_THROW(boolInt("tru", false), errors::Error);
  EXPECT_THROW(boolInt("\"x\"", false), errors::Error);
}

// keepalived 2.2.7's statistics text, as it writes it.
constexpr const char* kStats =
    "VRRP Instance: vi1\n"
    "  Advertisements:\n"
    "    Received: 10\n"
    "    Sent: 175\n"
    "  Became master: 1\n"
    "  Released master: 2\n"
    "  Packet Errors:\n"
    "    Length: 3\n"
    "    TTL: 4\n"
    "    Invalid Type: 5\n"
    "    Advertisement Interval: 6\n"
    "    Address List: 7\n"
    "  Authentication Errors:\n"
    "    Invalid Type: 8\n"
    "    Type Mismatch: 9\n"
    "    Failure: 11\n"
    "  Priority Zero:\n"
    "    Received: 12\n"
    "    Sent: 13\n"
    "VRRP Instance: vi2\n"
    "  Advertisements:\n"
    "    Received: 1\n";

TEST(StatsDump, ReadsEveryCounterAfterSections) {
  StatsDump d;
  // The preamble line comes before any header and is ignored.
  d.UnmarshalText(std::string("preamble: x\n") + kStats);
  ASSERT_EQ(d.Instances.size(), 2u);
  const auto& s = d.FindInstance("vi1");
  EXPECT_EQ(s.Advertisements.Received, 10u);
  EXPECT_EQ(s.Advertisements.Sent, 175u);
  EXPECT_EQ(s.BecameMaster, 1u);    // follows the Advertisements counters
  EXPECT_EQ(s.ReleasedMaster, 2u);
  EXPECT_EQ(s.PacketErrors.Length, 3u);
  EXPECT_EQ(s.PacketErrors.AddressList, 7u);
  EXPECT_EQ(s.AuthErrors.InvalidType, 8u);
  EXPECT_EQ(s.AuthErrors.Failure, 11u);
  EXPECT_EQ(s.PriorityZero.Received, 12u);
  EXPECT_EQ(s.PriorityZero.Sent, 13u);
  EXPECT_EQ(d.FindInstance("vi2").Advertisements.Received, 1u);
}

TEST(StatsDump, HeadersAndValues) {
  StatsDump d;
  // Only the exact spellings lose their prefix; the all-lower-case header keeps the whole line as
  // its name.
  d.UnmarshalText("vrrp instance: low\nvrrp Instance: mid\n");
  ASSERT_EQ(d.Instances.size(), 2u);
  EXPECT_EQ(d.Instances[0].Name, "vrrp instance: low");
  EXPECT_EQ(d.Instances[1].Name, "mid");
  // None of these values is plain decimal. The first case shows that even an unknown label has its
  // value parsed.
  for (const char* bad : {"VRRP Instance: a\n  Unknown: -1\n", "VRRP Instance: a\n  X: +1\n", "VRRP Instance: a\n  X: 0x1\n"}) {
    EXPECT_THROW(d.UnmarshalText(bad), errors::Error) << bad;
  }
  EXPECT_NO_THROW(d.UnmarshalText("VRRP Instance: a\n  no colon here\n"));
}

// Gives each test its own directory from mkdtemp and removes it, with everything inside,
// afterwards.
class DumpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/corvane-dump-test.XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Writes a file holding [] and then sets its mode with chmod, so the mode does not depend on the
  // umask.
  std::string Write(const std::string& name, mode_t mode) {
    auto p = (std::filesystem::path(dir_) / name).string();
    std::ofstream(p) << "[]";
    chmod(p.c_str(), mode);
    return p;
  }
  std::string dir_;
};

// readDumpFile must return the content of an owner-only file belonging to the given uid. It must
// refuse group- or other-writable modes, another owner (me + 1), a symbolic link (with a message
// naming it) and a FIFO.
TEST_F(DumpFile, TrustsOnlyPrivateRegularFilesOfTheOwner) {
  uid_t me = geteuid();
  EXPECT_EQ(readDumpFile(Write("ok.json", 0600), me), "[]");
  EXPECT_THROW(readDumpFile(Write("gw.json", 0620), me), errors::Error);
  EXPECT_THROW(readDumpFile(Write("ow.json", 0602), me), errors::Error);
  EXPECT_THROW(readDumpFile(Write("other.json", 0600), me + 1), errors::Error);
  auto target = Write("target.json", 0600);
  auto link = (std::filesystem::path(dir_) / "keepalived.json").string();
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  try {
    readDumpFile(link, me);
    ADD_FAILURE();
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("symbolic link"), std::string::npos);
  }
  auto fifo = (std::filesystem::path(dir_) / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(readDumpFile(fifo, me), errors::Error);
}

}  // namespace
}  // namespace corvane::adapter::keepalived
