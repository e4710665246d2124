/*
 * Points a parameter at a temporary root holding a br0 directory. It checks that the strict value
 * writes "2" and that 0 writes "0". Refused calls (out of range, the ipv6 kind, the name
 * "default") must leave the file as it was.
 */
#include "internal/adapter/sysctl/net/ipv4/conf/conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/adapter/sysctl/net/ipv6/conf/conf.h"

namespace corvane::adapter::sysctl::net::ipv4::conf {
namespace {

namespace fs = std::filesystem;

TEST(ArpAnnounceTest, WritesAndRefuses) {
  char tmpl[] = "/tmp/corvane-sysctl.XXXXXX";
  std::string root = ::mkdtemp(tmpl);
  fs::create_directories(root + "/net/ipv4/conf/br0");
  arpAnnounceParameter p(root);
  auto read = [&] {
    std::ifstream in(root + "/net/ipv4/conf/br0/arp_announce");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  Set("br0", p, ArpAnnounceStrict());
  EXPECT_EQ(read(), "2");
  Set("br0", p, arpAnnounceParameterValue(0));
  EXPECT_EQ(read(), "0");
  auto message = [&](const ParameterValue& v) -> std::string {
    try {
      Set("br0", p, v);
    } catch (const errors::Error& e) {
      return e.Message();
    }
    return "";
  };
  EXPECT_EQ(message(arpAnnounceParameterValue(3)), "invalid arp announce value");
  // A value from the other setting package fails validation.
  EXPECT_EQ(message(ipv6::conf::DisableIPv6On()), "invalid arp announce value");
  // "default" is refused by the name check before any open, so the file keeps "0".
  EXPECT_THROW(Set("default", p, ArpAnnounceStrict()), errors::Error);
  EXPECT_EQ(read(), "0");
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvane::adapter::sysctl::net::ipv4::conf
