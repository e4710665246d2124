// The ethtool client against the kernel: a veth pair and a tap in a network
// namespace of the test's own.
#include <gtest/gtest.h>

#include <cstdio>

#include "ethtool.pb.h"
#include "pkg/ethtool/ethtool.h"
#include "pkg/ethtool/netns_test.h"
#include "pkg/syserr/syserr.h"

namespace corvane::ethtool {
namespace {

using corvane::testing::NetnsScope;
using corvane::testing::Sh;

// Runs a shell command and returns everything it wrote to standard output. If popen fails, the
// result is empty.
std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

class EthtoolNetnsTest : public ::testing::Test {
 protected:
  // A broken namespace fails the test and an unavailable one skips it. Only after those checks are
  // the veth pair cvA/cvB and the tap cvtap0 created.
  void SetUp() override {
    if (ns_.broken()) FAIL() << ns_.reason();
    if (!ns_.ok()) GTEST_SKIP() << ns_.reason();
    ASSERT_TRUE(Sh("ip link add cvA type veth peer name cvB && ip link set cvA up && ip link set cvB up"));
    ASSERT_TRUE(Sh("ip tuntap add dev cvtap0 mode tap"));
    et_ = NewEthtool();
  }
  NetnsScope ns_;
  std::unique_ptr<Ethtool> et_;
};

TEST_F(EthtoolNetnsTest, DriverOfVethAndTap) {
  EXPECT_EQ(et_->DriverInfo("cvA").Driver, "veth");
  EXPECT_EQ(et_->DriverInfo("cvtap0").Driver, "tun");
  EXPECT_EQ(et_->DriverInfo("cvtap0").BusInfo, "tap");
  try {
    et_->DriverInfo("cvnone");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    // An unknown interface surfaces as the kernel's ENODEV, reachable through As.
    ASSERT_NE(errors::As<syserr::Errno>(e), nullptr);
    EXPECT_EQ(errors::As<syserr::Errno>(e)->Code(), ENODEV);
  }
}

TEST_F(EthtoolNetnsTest, FeatureChangeIsAppliedAndReadBack) {
  auto names = et_->GetFeatureNames("cvA");
  ASSERT_TRUE(names.count("rx-gro"));
  ASSERT_TRUE(names.count("tx-checksum-ip-generic"));
  auto state = et_->GetFeaturesWithState("cvA");
  EXPECT_TRUE(state.at("rx-gro").Available);

  // Switches rx-gro off and checks that both the active and requested states read back off, then
  // restores it so the later reads start from on.
  et_->Change("cvA", {{"rx-gro", false}});
  EXPECT_FALSE(et_->GetFeatures("cvA").at("rx-gro"));
  EXPECT_FALSE(et_->GetFeaturesWithState("cvA").at("rx-gro").Requested);
  // When the external ethtool tool is installed, it must agree; it lists rx-gro as
  // generic-receive-offload.
  if (Sh("command -v ethtool >/dev/null")) {
    EXPECT_NE(Output("ethtool -k cvA").find("generic-receive-offload: off"), std::string::npos);
  }
  et_->Change("cvA", {{"rx-gro", true}});
  EXPECT_TRUE(et_->GetFeatures("cvA").at("rx-gro"));

  const auto before = et_->GetFeatures("cvA");
  EXPECT_THROW(et_->Change("cvA", {{"rx-gro", false}, {"no-such-feature", true}}), errors::Error);
  // Change throws on the unknown name before its request, so rx-gro stays as it was.
  EXPECT_EQ(et_->GetFeatures("cvA"), before);  // nothing was sent
}

TEST_F(EthtoolNetnsTest, ChannelsAndLinkSettings) {
  auto ch = et_->GetChannels("cvA");
  EXPECT_EQ(ch.ifName, "cvA");
  EXPECT_GE(ch.RxMax, 1u);
  EXPECT_GE(ch.RxCount, 1u);

  auto ls = et_->GetLinkSettings("cvA");
  EXPECT_EQ(ls.Speed, 10000u);  // veth reports 10G full duplex
  EXPECT_EQ(ls.Proto().duplex(), "Full");
  auto tap = et_->GetLinkSettings("cvtap0");
  EXPECT_EQ(tap.Duplex, 1);
  try {
    et_->GetLinkSettings("cvnone");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    // This refusal carries the GetLinkSettings prefix, unlike the plain system error from
    // DriverInfo.
    EXPECT_EQ(e.Message(), "ETHTOOL_GLINKSETTINGS ioctl failed: no such device");
  }
}

TEST_F(EthtoolNetnsTest, OverlongNameNeverReachesTheKernel) {
  // "cvA" followed by padding: the kernel would read the first 15 bytes.
  ASSERT_TRUE(Sh("ip link add cvLongName01234 type veth peer name cvLp"));
  // Fifteen bytes is the longest name accepted. One more byte is refused by both DriverInfo and
  // Change before any request.
  EXPECT_NO_THROW(et_->DriverInfo("cvLongName01234"));
  EXPECT_THROW(et_->DriverInfo("cvLongName012345"), errors::Error);
  EXPECT_THROW(et_->Change("cvLongName012345", {{"rx-gro", false}}), errors::Error);
}

}  // namespace
}  // namespace corvane::ethtool
