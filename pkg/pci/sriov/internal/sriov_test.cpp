/*
 * Tests the SR-IOV internals against a sysfs fixture tree and a fake reader keyed by PCI address.
 * It covers address lookup through device links, the virtfn and physfn links, the decoding of each
 * capability register, the cases that leave a capability unsupported, and SetSRIOV_'s order of
 * checks and its write to sriov_numvfs. The public facade is also called, for its nullopt and
 * pass-through cases.
 */
#include "pkg/pci/sriov/internal/sriov.h"

#include <gtest/gtest.h>

#include "pkg/pci/capability.h"
#include "pkg/pci/fake_config_test.h"
#include "pkg/pci/fixture_test.h"
#include "pkg/pci/sriov/sriov.h"

namespace corvane::pci::sriov::internal {
namespace {

using pci::testing::BytesDevice;
using pci::testing::FakeReader;
using pci::testing::SysfsFixture;

// Every register offset below is added to this header offset, as decode does.
constexpr std::uint32_t kSriov = 0x160;

// A PCI Express function with the SR-IOV capability at 0x160.
BytesDevice SriovDevice(std::uint16_t total, std::uint16_t num) {
  BytesDevice d;
  d.Standard({{0x40, 0x01}, {0x70, kCapPCIExpress}});
  d.Extended(0x100, 0x0001, kSriov).Extended(kSriov, kExtCapSRIOV, 0);
  // TotalVFs sits at +0x0E and NumVFs at +0x10, the offsets decode reads.
  d.Put16(kSriov + 0x0E, total).Put16(kSriov + 0x10, num);
  return d;
}

class SriovTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.VirtioNic("eth0", "0000:00:03.0");
    fx_.SriovNic("ens1f0", "0000:3b:00.0", 2);
    fx_.SriovNic("ens2f0", "0000:3b:00.1", 0);
    fx_.VirtualNic("br0");
    fx_.Iommu(true);
    // The fake devices agree with the fixture: ens1f0 has 2 VFs on out of 8, and ens2f0 has 0 out
    // of 8. The virtio function gets only standard entries, none of them PCI Express, so its
    // capability reads as unsupported.
    reader_.devices["0000:3b:00.0"] = SriovDevice(8, 2);
    reader_.devices["0000:3b:00.1"] = SriovDevice(8, 0);
    BytesDevice virtio;
    virtio.Standard({{0x40, 0x09}, {0x50, 0x09}});
    reader_.devices["0000:00:03.0"] = virtio;
  }
  Host H() { return fx_.MakeHost(&reader_); }

  SysfsFixture fx_;
  FakeReader reader_;
};

// eth0's device link ends in a virtio child, so the walk from the end picks the function above it.
// "../../bus/pci" fails the name check before any path is built.
TEST_F(SriovTest, PCIAddressOfAnInterface) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"eth0", "0000:00:03.0"},    // through the virtio child directory
      {"ens1f0", "0000:3b:00.0"},
      {"ens1f0v1", "0000:3b:10.1"},
      {"br0", ""},                 // no device link
      {"nosuch0", ""},
      {"../../bus/pci", ""},       // no interface name at all
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPCIAddress_(H(), c.name), c.want) << c.name;
}

TEST_F(SriovTest, VFAddressesAndVFs) {
  EXPECT_EQ(GetVFPCIAddress_(H(), "ens1f0", 0), "0000:3b:10.0");
  EXPECT_EQ(GetVFPCIAddress_(H(), "ens1f0", 1), "0000:3b:10.1");
  // ens1f0 has VFs 0 and 1 only, so virtfn2 does not resolve.
  EXPECT_EQ(GetVFPCIAddress_(H(), "ens1f0", 2), "");
  EXPECT_EQ(GetVFPCIAddress_(H(), "br0", 0), "");
  // virtfn7 resolves, but to a directory whose name is not a PCI address, so the result is empty.
  fx_.Link("sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0/virtfn7", "../not-a-function");
  fx_.Dir("sys/devices/pci0000:3a/0000:3a:00.0/not-a-function");
  EXPECT_EQ(GetVFPCIAddress_(H(), "ens1f0", 7), "");

  EXPECT_FALSE(IsVF_(H(), "ens1f0"));
  EXPECT_TRUE(IsVF_(H(), "ens1f0v0"));
  EXPECT_FALSE(IsVF_(H(), "eth0"));
  EXPECT_FALSE(IsVF_(H(), "br0"));
  EXPECT_FALSE(IsVF_(H(), "nosuch0"));
  // Only a link counts.
  fx_.Remove("sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:10.0/physfn");
  // A regular file named physfn fails IsVF_'s lstat link test.
  fx_.File("sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:10.0/physfn", "");
  EXPECT_FALSE(IsVF_(H(), "ens1f0v0"));
}

TEST_F(SriovTest, CapabilityDecodesEveryRegister) {
  BytesDevice d = SriovDevice(64, 3);
  // 0x1 | 0x4 sets bits 0 and 2 (migration, 10-bit tag). 0x5a5 << 21 fills bits 21 to 31, which
  // decode shifts back down to 0x5a5.
  d.Put32(kSriov + 0x04, 0x1 | 0x4 | (0x5a5u << 21));
  // 0x3f sets bits 0 to 5, all six control flags.
  d.Put16(kSriov + 0x08, 0x3f);
  d.Put16(kSriov + 0x0A, 0x1);
  d.Put16(kSriov + 0x0C, 63);
  d.Put8(kSriov + 0x12, 0x7);
  d.Put16(kSriov + 0x14, 0x80).Put16(kSriov + 0x16, 2).Put16(kSriov + 0x1A, 0x10ed);
  d.Put32(kSriov + 0x1C, 0x553).Put32(kSriov + 0x20, 0x1);
  reader_.devices["0000:3b:00.0"] = d;
  auto cap = CapabilitySRIOV_(H(), "0000:3b:00.0");
  EXPECT_TRUE(cap.IsSupported());
  EXPECT_TRUE(cap.IOVCapMigration());
  EXPECT_TRUE(cap.IOVCap10BitTagReq());
  EXPECT_EQ(cap.IOVCapIntMsgNum(), 0x5a5);
  EXPECT_TRUE(cap.IOVCtlEnable());
  EXPECT_TRUE(cap.IOVCtlMigration());
  EXPECT_TRUE(cap.IOVCtlInterrupt());
  EXPECT_TRUE(cap.IOVCtlMSE());
  EXPECT_TRUE(cap.IOVCtlARIHierarchy());
  EXPECT_TRUE(cap.IOVCtl10BitTagReq());
  EXPECT_TRUE(cap.IOVStaMigration());
  EXPECT_EQ(cap.InitialVF(), 63);
  EXPECT_EQ(cap.TotalVF(), 64);
  EXPECT_EQ(cap.NumberVF(), 3);
  EXPECT_EQ(cap.FDL(), 7);
  EXPECT_EQ(cap.OffsetVF(), 0x80);
  EXPECT_EQ(cap.Stride(), 2);
  EXPECT_EQ(cap.DeviceId(), 0x10ed);
  EXPECT_EQ(cap.SupPageSize(), 0x553u);
  EXPECT_EQ(cap.SysPageSize(), 1u);

  // A register that cannot be read is zero; the others are still decoded.
  d.FailAt(kSriov + 0x08).FailAt(kSriov + 0x0E);
  reader_.devices["0000:3b:00.0"] = d;
  cap = CapabilitySRIOV_(H(), "0000:3b:00.0");
  EXPECT_TRUE(cap.IsSupported());
  EXPECT_FALSE(cap.IOVCtlEnable());
  EXPECT_EQ(cap.TotalVF(), 0);
  EXPECT_EQ(cap.NumberVF(), 3);
}

TEST_F(SriovTest, UnsupportedCapabilities) {
  auto all_zero = [](const Capability& c) {
    return !c.IsSupported() && c.TotalVF() == 0 && c.NumberVF() == 0 && c.DeviceId() == 0 &&
           !c.IOVCtlEnable() && c.SupPageSize() == 0;
  };
  EXPECT_TRUE(all_zero(CapabilitySRIOV_(H(), "0000:00:03.0")));  // no PCI Express capability
  BytesDevice looping = SriovDevice(8, 0);
  // The first extended entry pointing at itself makes the walk broken, so nothing is decoded.
  looping.Extended(0x100, 0x0001, 0x100);
  reader_.devices["0000:3b:00.0"] = looping;
  EXPECT_TRUE(all_zero(CapabilitySRIOV_(H(), "0000:3b:00.0")));  // ends, reads as not supported
  // With the reader not initialised, Lookup runs no step and the capability keeps its defaults.
  reader_.initialised = false;
  EXPECT_TRUE(all_zero(CapabilitySRIOV_(H(), "0000:3b:00.1")));

  // br0 has no PCI address, so the facade returns nothing before any configuration read.
  EXPECT_FALSE(sriov::CapabilitySRIOV("br0", H()).has_value());
  reader_.initialised = true;
  auto cap = sriov::CapabilitySRIOV("ens2f0", H());
  ASSERT_TRUE(cap.has_value());
  EXPECT_EQ(cap->TotalVF(), 8);
}

// Each case builds a fresh fixture so its arrangement cannot leak into the next, while the shared
// reader_ keeps ens1f0 at 2 of 8 and ens2f0 at 0 of 8. The cases follow the check order: nosuch0
// with the IOMMU off gets ErrIOMMUDisabled, not ErrInvalidPCI. A count of 9 exceeds TotalVFs of 8.
TEST_F(SriovTest, SetChecksInOrderAndWritesTheCount) {
  const std::string numvfs0 = "sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.1/sriov_numvfs";
  const std::string numvfs2 = "sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0/sriov_numvfs";
  struct Case {
    const char* what;
    std::function<void(SysfsFixture&)> arrange;
    const char* name;
    std::uint8_t count;
    const errors::Error* want;
  };
  auto none = [](SysfsFixture&) {};
  std::vector<Case> cases = {
      {"no IOMMU, checked before the name", [](SysfsFixture& f) { f.Iommu(false); }, "nosuch0", 1,
       &ErrIOMMUDisabled()},
      {"no IOMMU class, disabling too", [](SysfsFixture& f) { f.Remove("sys/class/iommu"); }, "ens1f0", 0,
       &ErrIOMMUDisabled()},
      {"no PCI function", none, "br0", 1, &ErrInvalidPCI()},
      {"unknown interface", none, "nosuch0", 0, &ErrInvalidPCI()},
      {"VFs already on", none, "ens1f0", 2, &ErrSRIOVAlreadyConfigured()},
      {"VFs already on, another count", none, "ens1f0", 1, &ErrSRIOVAlreadyConfigured()},
      {"VFs already off", none, "ens2f0", 0, &ErrSRIOVAlreadyDisabled()},
      {"count above TotalVFs", none, "ens2f0", 9, &ErrInvalidVFNumber()},
      {"attribute missing: never created", [&](SysfsFixture& f) { f.Remove(numvfs0); }, "ens2f0", 8,
       &ErrInternal()},
      {"kernel refuses the write", [&](SysfsFixture& f) { f.Remove(numvfs0).Dir(numvfs0); }, "ens2f0", 1,
       &ErrInternal()},
  };
  for (auto& c : cases) {
    SysfsFixture fx;
    fx.SriovNic("ens1f0", "0000:3b:00.0", 2);
    fx.SriovNic("ens2f0", "0000:3b:00.1", 0);
    fx.VirtualNic("br0");
    fx.Iommu(true);
    c.arrange(fx);
    try {
      SetSRIOV_(fx.MakeHost(&reader_), c.name, c.count);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const errors::Error& e) {
      // Both the error's identity match and its message text are checked.
      EXPECT_TRUE(errors::Is(e, *c.want)) << c.what << ": " << e.Message();
      EXPECT_EQ(e.Message(), c.want->Message()) << c.what;
    }
    // Nothing was written anywhere.
    EXPECT_EQ(fx.Read(numvfs2), "2\n") << c.what;
    // The ErrInternal cases replace ens2f0's attribute, so its content is checked only for the
    // other cases. The missing-attribute case checks that no file appeared, because WriteFile
    // opens without creating.
    if (c.want != &ErrInternal()) {
      EXPECT_EQ(fx.Read(numvfs0), "0\n") << c.what;
    } else if (std::string(c.what).find("never created") != std::string::npos) {
      EXPECT_FALSE(fx.Exists(numvfs0));
    }
  }
}

TEST_F(SriovTest, SetWritesTheCount) {
  const std::string pf0 = "sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0/sriov_numvfs";
  const std::string pf1 = "sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.1/sriov_numvfs";
  // The check is count > TotalVF, so 8 of 8 passes. The file then holds just "8", since WriteFile
  // writes std::to_string without a newline.
  sriov::EnableSRIOV("ens2f0", 8, H());  // equal to TotalVFs: accepted
  EXPECT_EQ(fx_.Read(pf1), "8");
  sriov::DisableSRIOV("ens1f0", H());
  EXPECT_EQ(fx_.Read(pf0), "0");

  // TotalVF of 256 lets 255, the largest uint8_t, pass. The fake NumVF stays 0, so the repeated
  // enables never hit the already-configured check.
  reader_.devices["0000:3b:00.1"] = SriovDevice(256, 0);
  for (int n : {1, 17, 255}) {
    sriov::EnableSRIOV("ens2f0", static_cast<std::uint8_t>(n), H());
    EXPECT_EQ(fx_.Read(pf1), std::to_string(n));
  }
}

}  // namespace
}  // namespace corvane::pci::sriov::internal
