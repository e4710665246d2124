/*
 * Checks the slot pattern, and checks Bind against a sysfs tree built by SysfsFixture in which a
 * virtio NIC at kSlot is bound to virtio-pci and uio_pci_generic and vfio-pci are present.
 * Attribute files there are plain files, so a write leaves its text behind. A write is made to
 * fail by putting a directory where the attribute is. Each test reads the files back to see which
 * writes Bind made and what state a failure left.
 */
#include "pkg/pci/dpdk/dpdk.h"

#include <gtest/gtest.h>

#include "pkg/pci/fixture_test.h"
#include "pkg/syserr/syserr.h"

namespace corvane::pci::dpdk {
namespace {

using pci::testing::SysfsFixture;

// The slot, and the paths of its function directory and of the drivers directory, as the fixture's
// Read and Exists take them.
const std::string kSlot = "0000:00:03.0";
const std::string kFn = "sys/devices/pci0000:00/0000:00:03.0";
const std::string kDrivers = "sys/bus/pci/drivers/";

class BindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.VirtioNic("eth0", kSlot);  // bound to virtio-pci, as recorded from a host
    fx_.Driver("uio_pci_generic");
    fx_.Driver("vfio-pci");
  }
  Sysfs S() { return fx_.MakeHost(nullptr).sysfs; }

  // Bind that must fail: the error and the previous driver it reports.
  BindError Failing(std::string_view slot, std::string_view driver) {
    try {
      Bind(slot, driver, S());
    } catch (const BindError& e) {
      return e;
    }
    // Reaching here means Bind returned. The test is marked failed, and a placeholder error lets
    // the caller's checks run on.
    ADD_FAILURE() << slot << " " << driver << ": bound";
    return BindError(errors::New("none"), "");
  }
  // Every attribute the binding could write, with its content.
  std::map<std::string, std::string> Written() {
    // Files that do not exist are left out, so creating an attribute shows up as a difference too.
    std::map<std::string, std::string> out;
    for (const std::string& f : {kFn + "/driver_override", kDrivers + "virtio-pci/unbind", kDrivers + "virtio-pci/bind",
                                kDrivers + "uio_pci_generic/bind", kDrivers + "uio_pci_generic/unbind"}) {
      if (fx_.Exists(f)) out[f] = fx_.Read(f);
    }
    return out;
  }

  SysfsFixture fx_;
};

TEST(PCISlotPatternTest, Slots) {
  for (const char* ok : {"0000:3b:00.0", "0000:3B:00.0", "ffff:ff:1f.7", "0000:d8:1F.a"}) {
    EXPECT_TRUE(PCISlotPattern(ok)) << ok;
  }
  // Refused: too short, too few domain digits, whitespace or a newline at either end, an extra
  // digit, a prefix, a colon for the dot, and a non-hex digit.
  for (const char* bad : {"0000:3b:00", "00:3b:00.0", " 0000:3b:00.0", "0000:3b:00.0 ", "0000:3b:00.0\n",
                          "0000:3b:00.00", "x0000:3b:00.0", "0000:3b:00:0", "0000:3g:00.0", ""}) {
    EXPECT_FALSE(PCISlotPattern(bad)) << bad;
  }
}

TEST_F(BindTest, FullSequenceMovesTheFunctionAndClearsTheOverride) {
  EXPECT_EQ(Bind(kSlot, "uio_pci_generic", S()), "virtio-pci");
  EXPECT_EQ(fx_.Read(kDrivers + "virtio-pci/unbind"), kSlot);
  EXPECT_EQ(fx_.Read(kDrivers + "uio_pci_generic/bind"), kSlot);
  EXPECT_EQ(fx_.Read(kFn + "/driver_override"), "\n");
  // An empty virtio-pci bind shows that no rollback was attempted.
  EXPECT_EQ(fx_.Read(kDrivers + "virtio-pci/bind"), "");
}

TEST_F(BindTest, RefusedBeforeAnythingIsTouched) {
  const auto before = Written();
  struct Case {
    std::string slot, driver, text;
    const errors::Error* kind;
  } cases[] = {
      {"0000:3b:00", "uio_pci_generic", "invalid PCISlot: 0000:3b:00", &ErrInvalidPCISlot()},
      {"00:3b:00.0", "uio_pci_generic", "invalid PCISlot: 00:3b:00.0", &ErrInvalidPCISlot()},
      {kSlot, "   ", "invalid driver: empty", &ErrInvalidDriver()},
      {kSlot, "", "invalid driver: empty", &ErrInvalidDriver()},
      {kSlot, "../uio", "invalid driver: ../uio", &ErrInvalidDriver()},
      {kSlot, ".", "invalid driver: .", &ErrInvalidDriver()},
      {kSlot, "..", "invalid driver: ..", &ErrInvalidDriver()},
      {kSlot, "uio pci", "invalid driver: uio pci", &ErrInvalidDriver()},
      {"0000:3B:00.0", "uio_pci_generic", "device not found: 0000:3B:00.0", &ErrDeviceNotFound()},
      {kSlot, "ixgbe", "module not loaded: ixgbe: no such file or directory", &ErrModuleNotLoaded()},
  };
  // The upper-case slot passes the pattern, but no device directory has that spelling, so it fails
  // at the stat. "ixgbe" passes every name check and fails only because its drivers directory is
  // absent.
  for (const auto& c : cases) {
    auto e = Failing(c.slot, c.driver);
    EXPECT_EQ(e.Message(), c.text);
    EXPECT_TRUE(errors::Is(e, *c.kind)) << c.text;
    // Refusals before the current driver is read report none.
    EXPECT_EQ(e.Previous(), c.kind == &ErrModuleNotLoaded() ? "virtio-pci" : "") << c.text;
  }
  // No refusal wrote or created any attribute.
  EXPECT_EQ(Written(), before);
}

TEST_F(BindTest, DriverThatCannotTakeTheFunctionKeepsTheCurrentOne) {
  // A directory without "bind" (or the bus itself, which "." and ".."
  // would have named): the current driver is not unbound.
  fx_.Remove(kDrivers + "uio_pci_generic/bind");
  const auto before = Written();
  // Only the bind file is missing, so Bind fails at the second check, before driver_override is
  // written or virtio-pci is unbound.
  auto e = Failing(kSlot, "uio_pci_generic");
  EXPECT_TRUE(errors::Is(e, ErrModuleNotLoaded()));
  EXPECT_EQ(e.Message(), "module not loaded: uio_pci_generic: no such file or directory");
  EXPECT_EQ(Written(), before);
}

TEST_F(BindTest, FailedBindRestoresThePreviousDriver) {
  // A directory in place of the bind file makes the write fail with EISDIR, so the bind step
  // itself fails after the unbind.
  fx_.Remove(kDrivers + "uio_pci_generic/bind").Dir(kDrivers + "uio_pci_generic/bind");  // the kernel refuses
  auto e = Failing(kSlot, "uio_pci_generic");
  EXPECT_EQ(e.Message(), "bind failed: is a directory");
  EXPECT_TRUE(errors::Is(e, ErrBindFailed()));
  ASSERT_NE(errors::As<syserr::Errno>(e), nullptr);
  EXPECT_EQ(errors::As<syserr::Errno>(e)->Code(), EISDIR);
  EXPECT_EQ(e.Previous(), "virtio-pci");
  EXPECT_EQ(fx_.Read(kDrivers + "virtio-pci/unbind"), kSlot);
  EXPECT_EQ(fx_.Read(kDrivers + "virtio-pci/bind"), kSlot);  // given back
  EXPECT_EQ(fx_.Read(kFn + "/driver_override"), "\n");       // cleared before that

  // When the way back fails too, both are reported.
  fx_.Remove(kDrivers + "virtio-pci/bind").Dir(kDrivers + "virtio-pci/bind");
  // The same previous driver is read again, because the writes are to plain files and never change
  // the fixture's driver link.
  e = Failing(kSlot, "uio_pci_generic");
  EXPECT_EQ(e.Message(), "bind failed: is a directory; rebinding virtio-pci failed: is a directory");
  EXPECT_TRUE(errors::Is(e, ErrBindFailed()));
}

TEST_F(BindTest, OtherStartingStates) {
  // Already bound to the asked driver: nothing written.
  auto before = Written();
  // Bind returns at once when the current driver equals the asked one.
  EXPECT_EQ(Bind(kSlot, "virtio-pci", S()), "virtio-pci");
  EXPECT_EQ(Written(), before);

  // No driver bound: no unbind, previous empty.
  fx_.Remove(kFn + "/driver");
  EXPECT_EQ(Bind(kSlot, "vfio-pci", S()), "");
  // Still empty from before, because a function with no driver is not unbound.
  EXPECT_EQ(fx_.Read(kDrivers + "virtio-pci/unbind"), "");
  EXPECT_EQ(fx_.Read(kDrivers + "vfio-pci/bind"), kSlot);

  // A kernel without driver_override: unbind and bind only, nothing created.
  fx_.Link(kFn + "/driver", "../../../bus/pci/drivers/virtio-pci");
  fx_.Remove(kFn + "/driver_override");
  EXPECT_EQ(Bind(kSlot, "uio_pci_generic", S()), "virtio-pci");
  EXPECT_EQ(fx_.Read(kDrivers + "virtio-pci/unbind"), kSlot);
  EXPECT_FALSE(fx_.Exists(kFn + "/driver_override"));
}

TEST_F(BindTest, WriteAndReadFailures) {
  {
    SysfsFixture fx;
    fx.VirtioNic("eth0", kSlot);
    fx.Driver("uio_pci_generic");
    // A directory in place of driver_override makes the first write fail, before any unbind.
    fx.Remove(kFn + "/driver_override").Dir(kFn + "/driver_override");
    try {
      Bind(kSlot, "uio_pci_generic", fx.MakeHost(nullptr).sysfs);
      FAIL() << "bound";
    } catch (const BindError& e) {
      EXPECT_EQ(e.Message(), "override failed: is a directory");
      EXPECT_EQ(fx.Read(kDrivers + "virtio-pci/unbind"), "");  // still on its driver
    }
  }
  {
    SysfsFixture fx;
    fx.VirtioNic("eth0", kSlot);
    fx.Driver("uio_pci_generic");
    // Bind throws right after the failed unbind: there is no rollback at this step, and the bind
    // file is never written.
    fx.Remove(kDrivers + "virtio-pci/unbind").Dir(kDrivers + "virtio-pci/unbind");
    try {
      Bind(kSlot, "uio_pci_generic", fx.MakeHost(nullptr).sysfs);
      FAIL() << "bound";
    } catch (const BindError& e) {
      EXPECT_EQ(e.Message(), "unbind failed: is a directory: virtio-pci");
      EXPECT_TRUE(errors::Is(e, ErrUnbindFailed()));
      EXPECT_EQ(fx.Read(kFn + "/driver_override"), "uio_pci_generic\n");  // left set
      EXPECT_EQ(fx.Read(kDrivers + "uio_pci_generic/bind"), "");
    }
  }
  {
    SysfsFixture fx;
    fx.VirtioNic("eth0", kSlot);
    // A regular file named driver exists but is not a link, so readlink fails with EINVAL.
    fx.Remove(kFn + "/driver").File(kFn + "/driver", "not a link");
    try {
      Bind(kSlot, "virtio-pci", fx.MakeHost(nullptr).sysfs);
      FAIL() << "bound";
    } catch (const BindError& e) {
      EXPECT_EQ(e.Message(), "current driver extract failed: invalid argument");
      EXPECT_TRUE(errors::Is(e, ErrCurrentDriverExtract()));
    }
  }
  {
    SysfsFixture fx;
    // With devices a regular file, stat of the device directory fails with ENOTDIR rather than
    // ENOENT, which gives the path error instead of not found.
    fx.Remove("sys/bus/pci/devices").File("sys/bus/pci/devices", "");
    try {
      Bind(kSlot, "virtio-pci", fx.MakeHost(nullptr).sysfs);
      FAIL() << "bound";
    } catch (const BindError& e) {
      EXPECT_EQ(e.Message(), "device path not found: not a directory");
      EXPECT_TRUE(errors::Is(e, ErrDevicePathNotFound()));
    }
  }
}

}  // namespace
}  // namespace corvane::pci::dpdk
