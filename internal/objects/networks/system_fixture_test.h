// The fixture every system test of the network objects starts from: a
// private ovsdb-server and ovs-vswitchd, the switch facade's client on them,
// and, in kernel-links mode, a network namespace of the test's own in which
// the switch runs "netdev" bridges on real links (internal ports appear as
// taps there, so the kernel side of a network can be checked with iproute2).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/objects/testing_test.h"
#include "internal/usecase/networks/pipelines/register.h"
#include "pkg/ethtool/netns_test.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::networks::testing {

class NetworkSystemTest : public ::testing::Test {
 protected:
  // Call first in SetUp (or a test); a missing Open vSwitch skips, a
  // namespace that cannot be made where it should be fails.
  void Start(bool kernel_links = false) {
    if (auto reason = tests::harness::OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    if (kernel_links) {
      netns_ = std::make_unique<corvane::testing::NetnsScope>();
      if (netns_->broken()) FAIL() << netns_->reason();
      if (!netns_->ok()) GTEST_SKIP() << netns_->reason();
      ASSERT_EQ(Sh("ip link set lo up && echo ok"), "ok\n");
    }
    usecase::networks::pipelines::RegisterPipelines();
    tests::harness::OvsHarness::Options o;
    o.kernel_links = kernel_links;
    ovs_ = std::make_unique<tests::harness::OvsHarness>(o);
    client_ = std::make_unique<objects::testing::FacadeClient>(*ovs_, kernel_links);
  }
  void TearDown() override {
    client_.reset();
    ovs_.reset();
    netns_.reset();
  }

  std::string Vsctl(const std::vector<std::string>& args) { return ovs_->Vsctl(args); }
  static std::string Sh(const std::string& cmd) { return tests::harness::RunCommand({"sh", "-c", cmd}).out; }
  // Waits until `done` holds (the engine's cache catching up with what a
  // tool wrote), then asserts it.
  template <typename Fn>
  void Eventually(Fn&& done) {
    for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(done());
  }

  context::Context ctx_ = context::Context::Background();
  std::unique_ptr<corvane::testing::NetnsScope> netns_;
  std::unique_ptr<tests::harness::OvsHarness> ovs_;
  std::unique_ptr<objects::testing::FacadeClient> client_;
};

}  // namespace corvane::objects::networks::testing
