// SR-IOV lookups on the host's own NIC (read only: no sysfs write can happen
// here, the only write path needs an IOMMU and is not taken without one).
#include <gtest/gtest.h>

#include "pkg/ethtool/ethtool.h"
#include "pkg/pci/sriov/sriov.h"
#include "pkg/pci/sysfs.h"

namespace corvane::pci::sriov {
namespace {

// The first interface of the host that sits on a PCI function.
std::string HostNic() {
  for (const auto& name : pci::sysfs::List("/sys/class/net").value_or(std::vector<std::string>{})) {
    if (!GetPCIAddress(name).empty()) return name;
  }
  return "";
}

TEST(SriovHostTest, HostNicLookups) {
  const auto nic = HostNic();
  if (nic.empty()) GTEST_SKIP() << "the host has no NIC on a PCI function";
  const auto address = GetPCIAddress(nic);
  // The driver names the same PCI function (for a virtio NIC the device link
  // ends in ".../<function>/virtioN").
  auto et = ethtool::NewEthtool();
  EXPECT_EQ(et->DriverInfo(nic).BusInfo, address);
  EXPECT_FALSE(IsVF(nic));
  auto cap = CapabilitySRIOV(nic);
  ASSERT_TRUE(cap.has_value());
  if (!cap->IsSupported()) {
    EXPECT_EQ(cap->TotalVF(), 0);
    EXPECT_EQ(cap->NumberVF(), 0);
  }
  EXPECT_FALSE(CapabilitySRIOV("lo").has_value());
  EXPECT_EQ(GetPCIAddress("lo"), "");
}

TEST(SriovHostTest, NoIOMMUIsRefusedFirst) {
  const auto iommus = pci::sysfs::List("/sys/class/iommu");
  if (iommus && !iommus->empty()) GTEST_SKIP() << "the host has an IOMMU";
  const auto nic = HostNic();
  for (const std::string& name : {nic, std::string("lo"), std::string("nosuch0")}) {
    if (name.empty()) continue;
    try {
      EnableSRIOV(name, 1);
      ADD_FAILURE() << name << ": enabled";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, internal::ErrIOMMUDisabled())) << e.Message();
    }
    try {
      DisableSRIOV(name);
      ADD_FAILURE() << name << ": disabled";
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), "IOMMU disabled");
    }
  }
}

}  // namespace
}  // namespace corvane::pci::sriov
