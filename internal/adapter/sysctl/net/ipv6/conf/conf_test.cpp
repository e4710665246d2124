/*
 * Runs disable_ipv6 against a temporary tree with eth0, all and default directories. It checks the
 * single digit written and the refusal of bad values and bad names, and that refusals write
 * nothing.
 */
#include "internal/adapter/sysctl/net/ipv6/conf/conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/adapter/sysctl/net/ipv4/conf/conf.h"

namespace corvane::adapter::sysctl::net::ipv6::conf {
namespace {

namespace fs = std::filesystem;

class ConfTest : public ::testing::Test {
 protected:
  // Directories for "all" and "default" exist, so a name that slipped past the check would have a
  // file to write. Empty reads afterwards show that validation comes before the open.
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-sysctl.XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* d : {"eth0", "all", "default"}) fs::create_directories(Dir() + "/" + d);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Dir() const { return root_ + "/net/ipv6/conf"; }
  std::string Read(const std::string& iface) {
    std::ifstream in(Dir() + "/" + iface + "/disable_ipv6");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string root_;
};

TEST_F(ConfTest, WritesOneDigit) {
  disableIPv6Parameter p(root_);
  Set("eth0", p, DisableIPv6On());
  EXPECT_EQ(Read("eth0"), "1");
  Set("eth0", p, disableIPv6ParameterValue(0));
  EXPECT_EQ(Read("eth0"), "0");
  // The shared accessor's parameter names the same file.
  EXPECT_EQ(static_cast<const disableIPv6Parameter&>(DisableIPv6()).String(), "disable_ipv6");
}

TEST_F(ConfTest, RefusesValuesAndNames) {
  disableIPv6Parameter p(root_);
  auto message = [&](std::string_view name, const ParameterValue* v) -> std::string {
    try {
      Set(name, p, v);
    } catch (const errors::Error& e) {
      return e.Message();
    }
    return "";
  };
  disableIPv6ParameterValue two(2);
  EXPECT_EQ(message("eth0", &two), "invalid value for enable|disable ipv6");
  EXPECT_EQ(message("eth0", &ipv4::conf::ArpAnnounceStrict()), "invalid value for enable|disable ipv6");
  // A null value pointer is refused like a wrong kind.
  EXPECT_EQ(message("eth0", nullptr), "invalid value for enable|disable ipv6");
  // Refused because they are reserved, are dot names, are empty, hold '/' or a space, or are 16
  // bytes long.
  for (std::string_view bad : {"all", "default", "..", ".", "", "a/b", "../all", "0123456789abcdef", "eth0 x"}) {
    EXPECT_THROW(Set(bad, p, DisableIPv6On()), errors::Error) << bad;
  }
  // Nothing was written anywhere.
  EXPECT_EQ(Read("eth0"), "");
  EXPECT_EQ(Read("all"), "");
  EXPECT_EQ(Read("default"), "");
  // ".." would have resolved to net/ipv6/disable_ipv6; its absence shows nothing escaped the conf
  // directory.
  EXPECT_FALSE(fs::exists(root_ + "/net/ipv6/disable_ipv6"));
  // A missing interface has no directory: the open fails.
  EXPECT_THROW(Set("eth9", p, DisableIPv6On()), errors::Error);
  // 15 bytes is the longest accepted name, one short of the refused 16-byte name above.
  EXPECT_TRUE(ValidInterfaceName("0123456789abcde"));
}

}  // namespace
}  // namespace corvane::adapter::sysctl::net::ipv6::conf
