// The API records of host NICs and bonds, built from objects set by hand.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "interfaces/bond.pb.h"
#include "interfaces/device.pb.h"
#include "internal/objects/interfaces/bond.h"
#include "internal/objects/interfaces/device.h"
#include "internal/objects/interfaces/interface_options.h"
#include "networks/common.pb.h"

namespace corvane::objects::interfaces {
namespace {

namespace fs = std::filesystem;

// A PCI library that finds no function: the capability reads as absent.
class NoFunctions : public pci::ConfigReader {
 public:
  // Returns true without calling the callback, so no PCI function is found and the capability
  // reads as absent.
  bool Lookup(std::string_view, const std::function<void(const pci::Device&)>&) override { return true; }
};

// A sysfs tree where "eth2" sits on PCI function 0000:00:03.0 and every
// other name has no device at all.
class FakeHost {
 public:
  // `mkdtemp` makes a unique root. Eth2's device link points at the PCI function directory. The
  // `bus/pci` and `fc_host` paths are never created, so nothing is found there.
  FakeHost() {
    char tmpl[] = "/tmp/corvane-devproto-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "devices/pci0000:00/0000:00:03.0");
    fs::create_directories(root_ / "class/net/eth2");
    fs::create_directory_symlink(root_ / "devices/pci0000:00/0000:00:03.0", root_ / "class/net/eth2/device");
    host.sysfs.net_class = root_ / "class/net";
    host.sysfs.pci_bus = root_ / "bus/pci";
    host.sysfs.fc_host_class = root_ / "class/fc_host";
    host.reader = &reader_;
  }
  ~FakeHost() { fs::remove_all(root_); }
  pci::Host host;

 private:
  fs::path root_;
  NoFunctions reader_;
};

net::IPNet Net(const char* text) {
  auto p = net::ParseCIDR(text);
  return net::IPNet{p->first.To4(), p->second.mask};
}

std::shared_ptr<::device::Interface> Record(const Device& d, const pci::Host& host) {
  return std::static_pointer_cast<::device::Interface>(d.ProtoDevice(host));
}

// Each case runs on a fresh eth9, which has no device in the fake tree, and checks only the fields
// it sets on top of the common name and mirror checks.
TEST(DeviceProto, RecordFieldByField) {
  FakeHost fake;
  struct Case {
    const char* name;
    std::function<void(Device&)> set;
    std::function<void(const ::device::Interface&)> check;
  };
  const auto net = uuid::UUID::New();
  const auto bond = uuid::UUID::New();
  const std::vector<Case> cases = {
      {"no address, no bond, no network",
       [](Device&) {},
       [](const ::device::Interface& m) {
         EXPECT_FALSE(m.has_address());
         EXPECT_FALSE(m.has_ext_net());
         EXPECT_FALSE(m.has_bondid());
         EXPECT_EQ(m.hwaddr(), "");
         // An unset device reads as administratively down with an unknown link state.
         EXPECT_EQ(m.admin_state(), "AdminDown");
         EXPECT_EQ(m.link_state(), "unknown");
       }},
      {"address, MAC, network and bond",
       [&](Device& d) {
         d.Attrs().Address = Net("10.0.0.5/24");
         // The MAC is given in mixed case, and the record holds it in lowercase.
         d.Attrs().HardwareAddr = *net::ParseMAC("0A:1b:2C:3d:4E:5f");
         d.Attrs().AdminLinkState = kAdminUp;
         // Operational state 6 gives "up". The later cases map 3 to "lower-layer-down" and 7, past
         // the last, to "unknown".
         d.Attrs().LinkOperState = 6;
         d.Attrs().Description = "uplink";
         d.Details.extNetID = net;
         d.Details.bondID = bond;
       },
       [&](const ::device::Interface& m) {
         EXPECT_EQ(m.address(), "10.0.0.5/24");
         EXPECT_EQ(m.hwaddr(), "0a:1b:2c:3d:4e:5f");
         EXPECT_EQ(m.ext_net(), net.String());
         EXPECT_EQ(m.bondid(), bond.String());
         EXPECT_EQ(m.admin_state(), "AdminUp");
         EXPECT_EQ(m.link_state(), "up");
         EXPECT_EQ(m.description(), "uplink");
       }},
      {"an address with the zero mask is no address",
       [](Device& d) { d.Attrs().Address = Net("10.0.0.5/0"); },
       [](const ::device::Interface& m) { EXPECT_FALSE(m.has_address()); }},
      {"lower layer down",
       [](Device& d) { d.Attrs().LinkOperState = 3; },
       [](const ::device::Interface& m) { EXPECT_EQ(m.link_state(), "lower-layer-down"); }},
      {"an operational state past the last is unknown",
       [](Device& d) { d.Attrs().LinkOperState = 7; },
       [](const ::device::Interface& m) { EXPECT_EQ(m.link_state(), "unknown"); }},
      {"details and counters in order",
       [](Device& d) {
         d.Details.MTU = 1500;
         d.Details.MaxMTU = 9000;
         d.Details.MinMTU = 68;
         d.Details.NumRxQueues = 4;
         d.Details.NumTxQueues = 2;
         d.Details.Promisc = "off";
         d.Details.Model = "Model X";
         // Counters 1 to 23 in order. The record takes them by position: `rx_packets` is the 1st,
         // `rx_bytes` the 3rd, `multicast` the 9th, `rx_missed_errors` the 16th and
         // `tx_compressed` the 23rd.
         for (uint64_t i = 1; i <= 23; ++i) d.Details.Statistics.push_back(i);
       },
       [](const ::device::Interface& m) {
         const auto& det = m.details();
         EXPECT_EQ(det.mtu(), 1500u);
         EXPECT_EQ(det.max_mtu(), 9000u);
         EXPECT_EQ(det.min_mtu(), 68u);
         EXPECT_EQ(det.num_rx_queues(), 4u);
         EXPECT_EQ(det.num_tx_queues(), 2u);
         EXPECT_EQ(det.promisc(), "off");
         EXPECT_EQ(det.model(), "Model X");
         // Vendor and driver info are present even when empty or unset.
         EXPECT_TRUE(det.has_vendor());
         EXPECT_EQ(det.vendor(), "");
         EXPECT_TRUE(det.has_drv_info());
         EXPECT_TRUE(det.has_link_set());
         EXPECT_EQ(det.statistics().rx_packets(), 1u);
         EXPECT_EQ(det.statistics().rx_bytes(), 3u);
         EXPECT_EQ(det.statistics().multicast(), 9u);
         EXPECT_EQ(det.statistics().rx_missed_errors(), 16u);
         EXPECT_EQ(det.statistics().tx_compressed(), 23u);
       }},
      {"a NIC read from the database alone has zero counters",
       [](Device&) {},
       [](const ::device::Interface& m) {
         // With no counters set, the statistics message is still present and reads zero.
         EXPECT_TRUE(m.details().has_statistics());
         EXPECT_EQ(m.details().statistics().tx_compressed(), 0u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = New<Device>(Ctx::Background(), {WithName("eth9")});
    c.set(*d);
    auto m = Record(*d, fake.host);
    EXPECT_EQ(m->name(), "eth9");
    EXPECT_EQ(m->mirrors_size(), 0);
    c.check(*m);
  }
}

TEST(DeviceProto, SriovCapability) {
  FakeHost fake;
  // No PCI address: only the support flag, false.
  auto virt = New<Device>(Ctx::Background(), {WithName("eth9")});
  // Eth9 has no PCI device in the tree, so its VF is ignored and only a false support flag is
  // sent.
  virt->Vfs.push_back(VF{0, "0000:00:04.0", {}});
  auto none = Record(*virt, fake.host)->sriov_capability();
  EXPECT_FALSE(none.sriov_support());
  EXPECT_EQ(none.vfs_size(), 0);

  // A PCI address without the capability: every value read (false and 0),
  // the VFs named after the NIC.
  auto nic = New<Device>(Ctx::Background(), {WithName("eth2")});
  nic->Vfs.push_back(VF{3, "0000:00:03.3", *net::ParseMAC("02:00:00:00:00:03")});
  nic->Vfs.push_back(VF{4, "0000:00:03.4", {}});
  auto cap = Record(*nic, fake.host)->sriov_capability();
  EXPECT_FALSE(cap.sriov_support());
  EXPECT_EQ(cap.total_vf(), 0u);
  ASSERT_EQ(cap.vfs_size(), 2);
  EXPECT_EQ(cap.vfs(0).id(), 3u);
  EXPECT_EQ(cap.vfs(0).name(), "eth2v3");
  EXPECT_EQ(cap.vfs(0).pci_address(), "0000:00:03.3");
  EXPECT_EQ(cap.vfs(0).hwaddr(), "02:00:00:00:00:03");
  EXPECT_EQ(cap.vfs(1).name(), "eth2v4");
  // The zero MAC of the second VF gives an empty hwaddr.
  EXPECT_EQ(cap.vfs(1).hwaddr(), "");

  // No FCoE adapter: no record.
  EXPECT_EQ(nic->ProtoFCoE(fake.host), nullptr);
}

TEST(DeviceProto, ShortRecordIsPhysical) {
  auto d = New<Device>(Ctx::Background(), {WithName("eth9")});
  d->Attrs().Address = Net("10.0.0.5/24");
  auto m = std::static_pointer_cast<::common::Interface>(d->Proto());
  EXPECT_EQ(m->name(), "eth9");
  EXPECT_EQ(m->type(), ::common::PHYSICAL);
  // The short record carries neither bridge nor address, even though an address was set.
  EXPECT_FALSE(m->has_bridge());
  EXPECT_FALSE(m->has_address());
}

TEST(BondProto, RecordPerMode) {
  struct Case {
    BondConfig config;
    std::function<void(const ::bond::BondConfig&)> check;
  };
  BondConfig slb;
  slb.Mode = "balance-slb";
  slb.RebalanceInterval = 5000;
  BondConfig tcp;
  tcp.Mode = "balance-tcp";
  tcp.LacpActive = "active";
  tcp.LacpFallbackAB = true;
  tcp.LacpInterval = "fast";
  // Only the active interface is set, so the mode stays the default "active-backup".
  BondConfig ab;
  ab.activeInterface = "eth3";
  const std::vector<Case> cases = {
      {slb,
       [](const ::bond::BondConfig& c) {
         EXPECT_EQ(c.mode(), "balance-slb");
         EXPECT_EQ(c.rebalance_interval(), 5000);
         EXPECT_FALSE(c.has_lacp_params());
         EXPECT_FALSE(c.has_active_interface());
       }},
      {tcp,
       [](const ::bond::BondConfig& c) {
         EXPECT_EQ(c.mode(), "balance-tcp");
         // An `LacpActive` of "active" becomes a true flag.
         EXPECT_TRUE(c.lacp_params().lacp_active());
         EXPECT_TRUE(c.lacp_params().lacp_fallback_ab());
         EXPECT_EQ(c.lacp_params().lacp_interval(), "fast");
         EXPECT_FALSE(c.has_rebalance_interval());
       }},
      {ab,
       [](const ::bond::BondConfig& c) {
         EXPECT_EQ(c.mode(), "active-backup");
         // The field is present, yet it reads empty here even though the config names eth3.
         EXPECT_TRUE(c.has_active_interface());
         EXPECT_EQ(c.active_interface(), "");
         EXPECT_FALSE(c.has_rebalance_interval());
         EXPECT_FALSE(c.has_lacp_params());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.Mode);
    // The config is passed through `WithBondConfig`, so each record shows what the bond keeps of
    // it.
    auto b = New<Bond>(Ctx::Background(), {WithBondConfig(c.config)});
    auto m = std::static_pointer_cast<::bond::Interface>(b->ProtoBond());
    c.check(m->config());
  }
}

TEST(BondProto, SummaryAndMembers) {
  const auto id = uuid::UUID::New();
  auto b = New<Bond>(Ctx::Background(), {WithID(id)});
  auto m = std::static_pointer_cast<::bond::Interface>(b->ProtoBond());
  EXPECT_EQ(m->summary().interface_uuid(), id.String());
  EXPECT_EQ(m->summary().type(), ::common::BOND);
  EXPECT_EQ(m->summary().name(), b->GetName());
  EXPECT_EQ(m->summary().hw_addr(), "");
  // A bond with no external network reports the nil UUID as a string.
  EXPECT_EQ(m->network_id(), uuid::UUID().String());
  EXPECT_EQ(m->devices_size(), 0);

  auto eth1 = New<Device>(Ctx::Background(), {WithName("eth1")});
  auto eth0 = New<Device>(Ctx::Background(), {WithName("eth0")});
  // Members are recorded in the order given, not sorted by name.
  b->SetDevices({eth1, eth0});
  b->Attrs().HardwareAddr = *net::ParseMAC("02:aa:bb:cc:dd:ee");
  m = std::static_pointer_cast<::bond::Interface>(b->ProtoBond());
  EXPECT_EQ(m->summary().hw_addr(), "02:aa:bb:cc:dd:ee");
  ASSERT_EQ(m->devices_size(), 2);
  EXPECT_EQ(m->devices(0).name(), "eth1");
  EXPECT_EQ(m->devices(1).name(), "eth0");
}

}  // namespace
}  // namespace corvane::objects::interfaces
