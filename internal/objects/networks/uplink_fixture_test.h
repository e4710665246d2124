// A system-test fixture for the networks that hang off an external network:
// the external network's bridge, and a VLAN network's bridge joined to it
// by the patch pair its create use case makes ("uplink-%.6s-%.6s" on the
// network's bridge, "downlink-%.6s-%.6s" on the external one, both carrying
// the network's VLANs as a trunk).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/common/utils/string.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/networks/network.h"
#include "internal/objects/networks/system_fixture_test.h"
#include "internal/objects/qos/qos.h"
#include "internal/objects/switches/switches.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"

namespace corvane::objects::networks::testing {

class UplinkNetworkTest : public NetworkSystemTest {
 protected:
  // Gives the test's thread a mount namespace of its own with a sysfs of
  // the test's network namespace, so that what reads /sys (udev's device
  // lookup) sees the links the test made. Call after Start(true).
  void OwnSysfs() {
    mount_ns_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mount_ns_, 0);
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "unshare: " << errno;
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << "mount: " << errno;
    ASSERT_EQ(::mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << "mount sysfs: " << errno;
  }
  void TearDown() override {
    NetworkSystemTest::TearDown();
    if (mount_ns_ >= 0) {
      (void)::setns(mount_ns_, CLONE_NEWNS);
      ::close(mount_ns_);
      mount_ns_ = -1;
    }
  }

  static std::string UplinkName(const uuid::UUID& ext, const uuid::UUID& net) {
    return common::utils::NameByTemplate("uplink-%.6s-%.6s", ext.String(), net.String());
  }
  static std::string DownlinkName(const uuid::UUID& ext, const uuid::UUID& net) {
    return common::utils::NameByTemplate("downlink-%.6s-%.6s", ext.String(), net.String());
  }

  // A bridge for `network` with a small pipeline of the given kind.
  std::shared_ptr<switches::OvS> MakeBridge(const std::shared_ptr<Network>& network,
                                            usecase::networks::pipelines::SmallPipeline pipeline,
                                            std::vector<switches::Option> more = {}) {
    pipeline.SetID(usecase::networks::pipelines::PipelineID(network->NetworkID()));
    std::vector<switches::Option> options{
        switches::WithNetwork(network),
        switches::WithPipeline(std::make_shared<usecase::networks::pipelines::SmallPipeline>(pipeline)),
        switches::WithFirewallDirectory(ovs_->Dir())};
    for (auto& o : more) options.push_back(std::move(o));
    return switches::New<switches::OvS>(ctx_, options);
  }

  // An external network's bridge alone, written straight through the
  // bridge object (with its keys: type and overlay "external", mtu,
  // min_mtu).
  void MakeExternalBridge(const uuid::UUID& id, uint16_t mtu = 1500, uint16_t min_mtu = 68) {
    auto ext = New<External>(ctx_, {WithID(id), WithMTU(mtu), WithMinMTU(min_mtu)});
    MakeBridge(ext, usecase::networks::pipelines::NewExternal())->Create(ctx_, false);
  }

  // The patch pair of `sw`'s network to the external network `ext`, given
  // to the network's bridge only (as the create use cases do), trunking
  // `vids`.
  void AddUplinkPatch(const std::shared_ptr<switches::OvS>& sw, const uuid::UUID& ext, const uuid::UUID& net,
                      const std::vector<Uint12>& vids) {
    namespace itf = interfaces;
    auto ext_sw = switches::New<switches::OvS>(ctx_, {switches::WithName(BridgeName(ext))});
    const auto vlan = itf::NewVlan(VlanMode::kTrunk, vids);
    auto down = itf::New<itf::Patch>(ctx_, {itf::WithName(DownlinkName(ext, net)), itf::WithVlan(vlan)});
    down->Attrs().Switch = ext_sw;
    itf::New<itf::Patch>(ctx_, {itf::WithName(UplinkName(ext, net)), itf::WithVlan(vlan), itf::WithSwitch(sw),
                                itf::WithPeer(down)});
  }

  // An egress policy written to the database, as a rate-limited network's
  // ports need one.
  std::shared_ptr<qos::Egress> MakeEgressQoS(uint64_t rate = 1000000000ull) {
    auto egress = qos::New<qos::Egress>(
        ctx_, {qos::WithMaxRate(rate), qos::WithScheduler(ctx_, qos::QoSScheduler::DEFAULT, rate)});
    egress->Create(ctx_, false);
    return egress;
  }

  static std::vector<Uint12> Vids(std::initializer_list<uint16_t> ids) {
    std::vector<Uint12> out;
    for (auto id : ids) out.push_back(common::utils::NewUint12(id));
    return out;
  }

  int mount_ns_ = -1;
};

}  // namespace corvane::objects::networks::testing
