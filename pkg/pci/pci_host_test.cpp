// Configuration-space reads of the host's own PCI functions through
// libpciaccess (read only).
#include <gtest/gtest.h>

#include "pkg/pci/capability.h"
#include "pkg/pci/pci.h"
#include "pkg/pci/sysfs.h"

namespace corvane::pci {
namespace {

TEST(PciHostTest, ConfigReadsMatchSysfsConfig) {
  auto functions = sysfs::List("/sys/bus/pci/devices");
  if (!functions || functions->empty()) GTEST_SKIP() << "host has no PCI functions";
  ASSERT_TRUE(PCISystemInit());
  int seen = 0;
  for (const auto& addr : *functions) {
    if (!IsAddress(addr)) continue;
    // What the kernel shows of the header, read directly.
    std::FILE* f = std::fopen(("/sys/bus/pci/devices/" + addr + "/config").c_str(), "rb");
    ASSERT_NE(f, nullptr) << addr;
    std::uint8_t hdr[64] = {};
    ASSERT_EQ(std::fread(hdr, 1, sizeof hdr, f), sizeof hdr);
    std::fclose(f);
    int steps = 0;
    ASSERT_TRUE(SystemReader().Lookup(addr, [&](const Device& dev) {
      ++steps;
      EXPECT_EQ(dev.ReadU16(0x00), std::uint16_t(hdr[0] | hdr[1] << 8)) << addr;  // vendor id
      EXPECT_EQ(dev.ReadU16(0x06), std::uint16_t(hdr[6] | hdr[7] << 8)) << addr;  // status
      EXPECT_EQ(dev.ReadU8(0x08), hdr[8]) << addr;                                // revision
      EXPECT_EQ(dev.ReadU8(0x34), hdr[0x34]) << addr;
      // Every host function's list ends one way or the other, loops or not.
      auto w = FindExtendedCapability(dev, kExtCapSRIOV);
      if (!(hdr[6] & 0x10)) {
        EXPECT_EQ(w.result, CapabilityWalk::kAbsent) << addr;
      }
    }));
    EXPECT_EQ(steps, 1) << addr;
    ++seen;
  }
  EXPECT_GT(seen, 0);
  // A function the host does not have selects nothing.
  int none = 0;
  ASSERT_TRUE(SystemReader().Lookup("00ff:ff:1f.7", [&](const Device&) { ++none; }));
  EXPECT_EQ(none, 0);
}

}  // namespace
}  // namespace corvane::pci
