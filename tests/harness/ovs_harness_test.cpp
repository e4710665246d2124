#include "tests/harness/ovs_harness.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace corvane::tests::harness {
namespace {

TEST(OvsHarness, RunsPrivateSwitchOnMergedSchema) {
  std::string dir;
  {
    CORVANE_REQUIRE_OVS(ovs);
    dir = ovs->Dir();
    struct stat st{};
    ASSERT_EQ(::stat(ovs->DbSocket().c_str(), &st), 0);

    // The database carries the project's tables next to the standard ones.
    auto tables = ovs->OvsdbClient({"list-tables", ovs->DbEndpoint(), "Open_vSwitch"});
    for (const char* t : {"Pipeline", "Vrf", "QoS_Ingress", "LogTimestampExport", "Bridge"}) {
      EXPECT_NE(tables.find(t), std::string::npos) << t;
    }

    // A waiting ovs-vsctl returns only when ovs-vswitchd runs; its bridges
    // live in the dummy datapath.
    ovs->Vsctl({"add-br", "br0", "--", "add-port", "br0", "p1", "--", "set", "Interface", "p1", "type=internal"});
    auto dp = ovs->Appctl({"dpif/show"});
    EXPECT_NE(dp.find("p1"), std::string::npos) << dp;
    EXPECT_TRUE(std::filesystem::exists(dir + "/br0.mgmt"));

    // ovsdb-server can be restarted on the same database file.
    ovs->StopDb();
    EXPECT_NE(ovs->TryVsctl({"--no-wait", "--timeout=1", "list-br"}).status, 0);
    ovs->StartDb();
    EXPECT_EQ(ovs->Vsctl({"--no-wait", "list-br"}), "br0\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir)) << "run directory left behind";
}

// Without the dummy override, a port of a "netdev" bridge is the host's own
// link: a name with no such link is refused by the switch, where the dummy
// datapath would have made one up.
TEST(OvsHarness, KernelLinksModeOpensRealLinks) {
  if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
  OvsHarness::Options options;
  options.kernel_links = true;
  OvsHarness ovs(options);
  ovs.Vsctl({"add-br", "br0", "--", "set", "Bridge", "br0", "datapath_type=netdev", "--", "add-port",
             "br0", "nolink9x7", "--", "set", "Interface", "nolink9x7", "type=system"});
  auto error = ovs.Vsctl({"get", "Interface", "nolink9x7", "error"});
  EXPECT_NE(error.find("No such device"), std::string::npos) << error;

  CORVANE_REQUIRE_OVS(dummy);
  dummy->Vsctl({"add-br", "br0", "--", "set", "Bridge", "br0", "datapath_type=netdev", "--", "add-port",
                "br0", "nolink9x7", "--", "set", "Interface", "nolink9x7", "type=system"});
  EXPECT_EQ(dummy->Vsctl({"get", "Interface", "nolink9x7", "error"}), "[]\n");
}

TEST(OvsHarness, RunCommandReportsStatusAndOutput) {
  auto r = RunCommand({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(RunCommand({"/nonexistent/program"}).status, 127);
  EXPECT_EQ(RunCommand({"sh", "-c", "echo $CORVANE_X"}, {"CORVANE_X=y"}).out, "y\n");
}

}  // namespace
}  // namespace corvane::tests::harness
