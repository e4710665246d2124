// Host NICs read from real links in a network namespace of the test: the
// MTU range the kernel reports, a link that udev has no record of, veth
// ends standing in for NICs, and the PCI side under a sysfs tree of the
// test (DPDK binding, the SR-IOV check), all through the test-only
// settings.
#include <gtest/gtest.h>

#include <set>

#include "internal/adapter/ovs/client.h"
#include "internal/objects/config.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/netlink.h"
#include "internal/objects/objects.h"
#include "pkg/ethtool/netns_test.h"
#include "pkg/pci/fixture_test.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::interfaces {
namespace {

namespace ovs = adapter::ovs;
using tests::harness::OvsHarness;

template <typename Fn>
errors::Error Thrown(Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  return errors::New("nothing thrown");
}

// Sets the test-only settings for one test and puts the previous ones back.
class Settings {
 public:
  explicit Settings(TestingConfig s) : previous_(SetTestingSettings(std::move(s))) {}
  ~Settings() { SetTestingSettings(previous_); }

 private:
  TestingConfig previous_;
};

class DeviceSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    netns_ = std::make_unique<testing::NetnsScope>();
    if (netns_->broken()) FAIL() << netns_->reason();
    if (!netns_->ok()) GTEST_SKIP() << netns_->reason();
    ASSERT_TRUE(testing::Sh("ip link set lo up"));
    OvsHarness::Options o;
    o.kernel_links = true;
    ovs_ = std::make_unique<OvsHarness>(o);
    ovs::New(ctx_, {ovs::WithDatabaseEndpoint(std::make_shared<const std::string>(ovs_->DbEndpoint())),
                    ovs::WithRunningDirectory(std::make_shared<const std::string>(ovs_->Dir())),
                    ovs::WithSnapshotDirectory(ovs_->Dir()), ovs::WithNetdevDatapathForTests(true),
                    ovs::WithLogger(log::Disabled())});
    // The names are the test's own: the host's sysfs (and so udev) never
    // shows this namespace's links.
    ASSERT_TRUE(testing::Sh("ip link add tnic0 type veth peer name tnic0p && ip tuntap add ttap0 mode tap"));
  }
  void TearDown() override {
    try {
      ovs::Del(ctx_);
    } catch (const errors::Error&) {
    }
    ovs_.reset();
    netns_.reset();
  }
  static std::set<std::string> Listed(const Ctx& ctx) {
    std::set<std::string> names;
    for (const auto& d : ListDevices(ctx)) names.insert(d->GetName());
    return names;
  }

  std::unique_ptr<testing::NetnsScope> netns_;
  std::unique_ptr<OvsHarness> ovs_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(DeviceSystemTest, LinkReaderGivesTheKernelsMTURange) {
  // A veth allows 68 to 65535; both readers (one link, the listing) say
  // so.
  auto veth = netlink::LinkByName("tnic0");
  EXPECT_EQ(veth.mtu, 1500u);
  EXPECT_EQ(veth.min_mtu, 68u);
  EXPECT_EQ(veth.max_mtu, 65535u);
  EXPECT_EQ(veth.kind, "veth");
  EXPECT_EQ(netlink::LinkByIndex(veth.index).max_mtu, 65535u);
  bool listed = false;
  for (const auto& l : netlink::ListLinks()) {
    if (l.name != "tnic0") continue;
    listed = true;
    EXPECT_EQ(l.min_mtu, 68u);
    EXPECT_EQ(l.max_mtu, 65535u);
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(errors::Is(Thrown([] { netlink::LinkByName("tnone0"); }), netlink::ErrLinkNotFound()));
  // The reader's socket still waits for acknowledgements of changes.
  netlink::SetMTU("tnic0", 9000);
  EXPECT_EQ(netlink::LinkByName("tnic0").mtu, 9000u);
}

TEST_F(DeviceSystemTest, VethStandsInForANicOnlyWhenAsked) {
  {
    // Off (the default): a veth end is no NIC; it is read as nothing and
    // left out of the listing.
    Settings off({});
    auto d = GetDeviceByName(ctx_, "tnic0");
    EXPECT_EQ(d->Details.MTU, 0u);
    EXPECT_EQ(d->Details.MaxMTU, 0u);
    EXPECT_EQ(Listed(ctx_).count("tnic0"), 0u);
  }
  TestingConfig on;
  on.VethAsNIC = true;
  Settings set(on);
  // On: the veth is a NIC with the kernel's range; it has no udev record
  // (its namespace is not the one whose sysfs is mounted), so model and
  // vendor stay empty instead of failing the read.
  auto d = GetDeviceByName(ctx_, "tnic0");
  EXPECT_EQ(d->Details.MTU, 1500u);
  EXPECT_EQ(d->Details.MinMTU, 68u);
  EXPECT_EQ(d->Details.MaxMTU, 65535u);
  EXPECT_EQ(d->Details.Model, "");
  EXPECT_EQ(d->Details.Vendor, "");
  EXPECT_EQ(d->Details.DrvInfo.Driver, "veth");
  EXPECT_EQ(d->QoSEgressMaxCir(), 10000000000ull);
  EXPECT_NO_THROW(d->IsAvailableToUse(ctx_));
  EXPECT_EQ(Listed(ctx_), (std::set<std::string>{"tnic0", "tnic0p"})) << "a tap stays out";
  // The range read through the DPDK row keys survives the NIC's DPDK row.
  d->SetNativeDriver("veth");
  EXPECT_EQ(d->OvsInterface().front().GetOtherConfig()->at("max-mtu"), "65535");
  EXPECT_EQ(d->OvsInterface().front().GetOtherConfig()->at("min-mtu"), "68");
}

TEST_F(DeviceSystemTest, PciSideUnderTheTestRoot) {
  pci::testing::SysfsFixture fx;
  fx.VirtioNic("tnic0", "0000:00:03.0");
  fx.Driver("uio_pci_generic");
  // A VF of a physical function, named as a link of this namespace.
  fx.SriovNic("tpf0", "0000:3b:00.0", 1);
  ASSERT_TRUE(testing::Sh("ip link add tpf0v0 type veth peer name tpf0v0p"));
  TestingConfig on;
  on.VethAsNIC = true;
  on.PCISysfsRoot = fx.root();
  Settings set(on);

  // The veth takes the PCI function the tree gives its name, and its DPDK
  // binding moves that function in the tree, and back.
  auto d = GetDeviceByName(ctx_, "tnic0");
  EXPECT_EQ(d->Details.DrvInfo.BusInfo, "0000:00:03.0");
  d->EnableDPDK();
  EXPECT_EQ(d->NativeDriver(), "virtio-pci");
  EXPECT_EQ(fx.Read("sys/bus/pci/drivers/uio_pci_generic/bind"), "0000:00:03.0");
  EXPECT_EQ(fx.Read("sys/bus/pci/drivers/virtio-pci/unbind"), "0000:00:03.0");
  // The tree's links do not move by themselves: as the kernel would.
  const std::string fn = "sys/devices/pci0000:00/0000:00:03.0";
  fx.Remove(fn + "/driver").Link(fn + "/driver", "../../../bus/pci/drivers/uio_pci_generic");
  d->DisableDPDK();
  EXPECT_EQ(fx.Read("sys/bus/pci/drivers/virtio-pci/bind"), "0000:00:03.0");
  EXPECT_FALSE(d->IsDPDKEnabled());

  // A bind the tree refuses (its driver is missing) fails as on a host.
  fx.Remove("sys/bus/pci/drivers/uio_pci_generic");
  EXPECT_THROW(d->EnableDPDK(), errors::Error);
  EXPECT_FALSE(d->IsDPDKEnabled());

  // The SR-IOV check reads the tree: a VF is in use by SR-IOV.
  auto vf = GetDeviceByName(ctx_, "tpf0v0");
  EXPECT_EQ(Thrown([&] { vf->IsAvailableToUse(ctx_); }).Message(), "interface tpf0v0 in use by SR-IOV");
  EXPECT_NO_THROW(d->IsAvailableToUse(ctx_));
}

TEST_F(DeviceSystemTest, WithoutTheTestRootTheHostsTreeIsRead) {
  TestingConfig on;
  on.VethAsNIC = true;
  Settings set(on);
  // No PCI function for a veth on a host: no bus, so no DPDK binding.
  auto d = GetDeviceByName(ctx_, "tnic0");
  EXPECT_EQ(d->Details.DrvInfo.BusInfo, "");
  EXPECT_EQ(PCIHost().sysfs.pci_bus, "/sys/bus/pci");
  EXPECT_THROW(d->EnableDPDK(), errors::Error);
}

}  // namespace
}  // namespace corvane::objects::interfaces
