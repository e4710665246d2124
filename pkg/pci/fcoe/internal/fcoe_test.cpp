/*
 * Tests FCoE adapter reading against a temporary sysfs tree and a fake configuration-space reader.
 * SetUp builds a physical function eth2 at 0000:3b:00.0 with a software FCoE controller and host5
 * under it, plus a software interface eth3 and an adapter device record. Each test then removes or
 * rewrites pieces and checks the adapter, its text and message, or the error thrown. H() builds a
 * fresh Host on every call, so each call sees the tree's current state.
 */
#include "pkg/pci/fcoe/internal/fcoe.h"

#include <gtest/gtest.h>

#include "interfaces/device.pb.h"
#include "pkg/pci/capability.h"
#include "pkg/pci/fake_config_test.h"
#include "pkg/pci/fcoe/fcoe.h"
#include "pkg/pci/fixture_test.h"

namespace corvane::pci::fcoe::internal {
namespace {

using pci::testing::BytesDevice;
using pci::testing::FakeReader;
using pci::testing::SysfsFixture;

// The physical function's directory under the fixture root, the same path SriovNic uses for slot
// 0000:3b:00.0.
const std::string kPf = "sys/devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0";

// An adapter function: revision 0xA1, Device Serial Number 00-1B-21-FF-FF-12-34-56.
BytesDevice AdapterDevice() {
  BytesDevice d;
  d.Put8(0x08, 0xA1);
  d.Standard({{0x40, 0x01}, {0xa0, kCapPCIExpress}});
  // The extended list starts at 0x100 with an entry pointing on to 0x140, where the Device Serial
  // Number capability ends the list with next 0.
  d.Extended(0x100, 0x0001, 0x140).Extended(0x140, kExtCapDeviceSerialNumber, 0);
  // These are the serial number dwords at 0x140+4 and 0x140+8: lower FF123456 and upper 001B21FF,
  // whose six kept bytes read 001B21123456.
  d.Put32(0x144, 0xFF123456).Put32(0x148, 0x001B21FF);
  d.Names("Intel Corporation", "82599ES 10-Gigabit SFI/SFP+ Network Connection");
  return d;
}

class FCoETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A software FCoE host over eth2 (the layout libfcoe makes: the
    // controller under the net device, the SCSI host under the controller).
    fx_.SriovNic("eth2", "0000:3b:00.0", 0);
    const std::string ctlr = kPf + "/net/eth2/ctlr_0";
    // The fc_host entry sits at hostN/fc_host/hostN under the controller, the shape
    // getHostFromNetdev checks for.
    const std::string fc = ctlr + "/host5/fc_host/host5";
    fx_.Dir(ctlr + "/host5/scsi_host/host5");
    fx_.File(fc + "/symbolic_name", "fcoe v0.1 over eth2\n");
    fx_.File(fc + "/node_name", "0x1000001b21123456\n");
    fx_.File(fc + "/port_name", "0x2000001b21123456\n");
    fx_.File(fc + "/fabric_name", "0x100000051e000001\n");
    fx_.File(fc + "/speed", "10 Gbit\n");
    fx_.File(fc + "/supported_speeds", "10 Gbit\n");
    fx_.File(fc + "/maxframe_size", "2112 bytes\n");
    fx_.File(fc + "/port_id", "0x0a0b0c\n");
    fx_.File(fc + "/port_state", "Online\n");
    fx_.File(fc + "/supported_classes", "Class 3\n");
    // The class entry links back into the controller tree, so attributes read through the class
    // directory are the files written above.
    fx_.Link("sys/class/fc_host/host5", "../../devices/pci0000:3a/0000:3a:00.0/0000:3b:00.0/net/eth2/ctlr_0/host5/fc_host/host5");
    fx_.File("sys/module/ixgbe/version", "5.1.0-k\n");
    // The function's driver link made by SriovNic leads here, and this link resolves to
    // sys/module/ixgbe, the source of the driver name and version.
    fx_.Link("sys/bus/pci/drivers/ixgbe/module", "../../../../module/ixgbe");
    // A software interface with no device link, for cases where a connected interface lacks a PCI
    // function.
    fx_.VirtualNic("eth3");
    reader_.devices["0000:3b:00.0"] = AdapterDevice();
  }
  Host H() { return fx_.MakeHost(&reader_); }

  // Goes through InterfaceByName, so validation and HBA reading both run. Returning without a
  // throw counts as a failure.
  void ExpectError(std::string_view name, const errors::Error& want) {
    try {
      InterfaceByName(name, H());
      ADD_FAILURE() << name << ": no error";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, want)) << name << ": " << e.Message();
    }
  }

  SysfsFixture fx_;
  FakeReader reader_;
};

TEST_F(FCoETest, AdapterOverTheInterface) {
  auto a = InterfaceByName("eth2", H());
  EXPECT_EQ(a.Name, "eth2");
  EXPECT_EQ(a.HbaInfo.Manufacturer(), "Intel Corporation");
  EXPECT_EQ(a.HbaInfo.SerialNumber(), "001B21123456");
  EXPECT_EQ(a.HbaInfo.HardwareVersion(), 0xA1);
  EXPECT_EQ(a.HbaInfo.Nports(), 1u);
  EXPECT_EQ(a.HbaInfo.DriverName(), "ixgbe");
  EXPECT_EQ(a.HbaInfo.DriverVersion(), "5.1.0-k");
  ASSERT_TRUE(a.PortAttributes.has_value());
  EXPECT_EQ(a.PortAttributes->DeviceName(), "host5");
  EXPECT_EQ(a.PortAttributes->SupportedClasses(), "Class 3");
  // Roles is never filled, so it stays empty.
  EXPECT_EQ(a.PortAttributes->Roles(), "");

  // HbaInfo's text ends in a newline and String adds another, which makes the blank line between
  // the two blocks.
  EXPECT_EQ(a.String(),
            "FCoEInterface [eth2]:\n"
            "  Description: 82599ES 10-Gigabit SFI/SFP+ Network Connection\n"
            "  Revision: a1\n"
            "  Manufacturer: Intel Corporation\n"
            "  Serial Number: 001B21123456\n\n"
            "  Driver: ixgbe 5.1.0-k\n"
            "  Number of Ports: 1\n"
            "\n"
            "    Symbolic Name: fcoe v0.1 over eth2\n"
            "    OS Device Name: host5\n"
            "    Node Name: 0x1000001b21123456\n"
            "    Port Name: 0x2000001b21123456\n"
            "    Fabric Name: 0x100000051e000001\n"
            "    Speed: 10 Gbit\n"
            "    Supported Speed: 10 Gbit\n"
            "    Max Frame Size: 2112 bytes\n"
            "    FC-ID (Port ID): 0x0a0b0c\n"
            "    State: Online\n");

  auto msg = a.Proto(H());
  // pci_address comes from sriov's lookup at Proto time, not from the stored record.
  EXPECT_EQ(msg.pci_address(), "0000:3b:00.0");
  EXPECT_EQ(msg.name(), "eth2");
  EXPECT_EQ(msg.hardwareversion(), 0xA1u);
  EXPECT_EQ(msg.serialnumber(), "001B21123456");
  EXPECT_EQ(msg.drivername(), "ixgbe");
  EXPECT_EQ(msg.devicename(), "host5");
  EXPECT_EQ(msg.maxframesize(), "2112 bytes");
  EXPECT_EQ(msg.portid(), "0x0a0b0c");
  EXPECT_EQ(msg.portstate(), "Online");
}

TEST_F(FCoETest, ConnectionChecks) {
  struct Case {
    const char* symbolic;
    const char* name;
    bool connected;
  } cases[] = {
      {"fcoe v0.1 over eth2", "eth2", true},
      {"fcoe v0.1 over eth20", "eth2", false},
      {"th2", "eth2", false},  // shorter than the name
      {"fcoe v0.1 over eth2  ", "eth2", true},  // trimmed
  };
  // Each case rewrites host5's symbolic_name through the class link, so the file under the
  // controller changes.
  for (const auto& c : cases) {
    fx_.File("sys/class/fc_host/host5/symbolic_name", std::string(c.symbolic) + "\n");
    if (c.connected) {
      // The trailing-space case passes only if the line read drops those spaces, since the suffix
      // test itself is exact.
      EXPECT_NO_THROW(FCoEValidateConn(H(), c.name)) << c.symbolic;
    } else {
      ExpectError(c.name, ErrNoFCoEConnection());
    }
  }
  // nosuch0 has no net class entry, and ../eth2 is expected to fail the interface name check.
  ExpectError("nosuch0", ErrNotValidEthernet());
  ExpectError("../eth2", ErrNotValidEthernet());
  // An unreadable symbolic name is no match; a missing class is no connection.
  fx_.Remove("sys/class/fc_host/host5/symbolic_name");
  ExpectError("eth2", ErrNoFCoEConnection());
  fx_.Remove("sys/class/fc_host");
  ExpectError("eth2", ErrNoFCoEConnection());
  // The interface is checked before the fc_host class, so a missing interface still gives its own
  // error.
  ExpectError("nosuch0", ErrNotValidEthernet());
}

TEST_F(FCoETest, ConnectedWithoutPCIFunctionIsAnInternalError) {
  fx_.File("sys/class/fc_host/host5/symbolic_name", "fcoe v0.1 over eth3\n");
  // eth3 passes validation through the rewritten symbolic name, but it has no device link, so no
  // PCI address is found.
  ExpectError("eth3", ErrInternal());  // no device link
  fx_.File("sys/class/fc_host/host5/symbolic_name", "fcoe v0.1 over eth2\n");
  // A reader that is not initialised is expected to hand no device to the step.
  reader_.initialised = false;
  ExpectError("eth2", ErrInternal());
  reader_.initialised = true;
  // An empty device map means the lookup finds no function at the address.
  reader_.devices.clear();  // the function is not present
  ExpectError("eth2", ErrInternal());
}

TEST_F(FCoETest, DefaultsForMissingPieces) {
  BytesDevice plain;
  plain.Put8(0x08, 0x02);
  plain.Standard({{0x40, 0x01}, {0xa0, kCapPCIExpress}});  // no serial number capability
  reader_.devices["0000:3b:00.0"] = plain;
  // Without the module link, the driver name and version both fall back to Unknown.
  fx_.Remove("sys/bus/pci/drivers/ixgbe/module");
  // Connected, but the host is not reachable from the interface's
  // controller entries.
  fx_.Remove(kPf + "/net/eth2/ctlr_0").Remove("sys/class/fc_host/host5");
  // The class entry is now a plain directory holding only symbolic_name, so validation passes
  // while GetPortAttributes finds no ctlr_ entry.
  fx_.File("sys/class/fc_host/host5/symbolic_name", "fcoe v0.1 over eth2\n");
  auto a = InterfaceByName("eth2", H());
  EXPECT_EQ(a.HbaInfo.SerialNumber(), "Unknown");
  EXPECT_EQ(a.HbaInfo.Manufacturer(), "unknown");
  EXPECT_EQ(a.HbaInfo.ModelDescription(), "unknown");
  EXPECT_EQ(a.HbaInfo.DriverName(), "Unknown");
  EXPECT_EQ(a.HbaInfo.DriverVersion(), "Unknown");
  // The revision read from 0x08 shows as two hex digits.
  EXPECT_NE(a.HbaInfo.String().find("  Revision: 02\n"), std::string::npos);
  EXPECT_FALSE(a.PortAttributes.has_value());
  auto msg = a.Proto(H());
  EXPECT_EQ(msg.portname(), "");
  EXPECT_EQ(msg.devicename(), "");
  EXPECT_EQ(msg.pci_address(), "0000:3b:00.0");

  // A looping extended list ends the serial number walk.
  BytesDevice looping = AdapterDevice();
  // 0x140 now points back to 0x100, making the extended list a loop. The walk has to end without
  // finding the serial number.
  looping.Extended(0x140, 0x0001, 0x100);
  reader_.devices["0000:3b:00.0"] = looping;
  EXPECT_EQ(InterfaceByName("eth2", H()).HbaInfo.SerialNumber(), "Unknown");
}

TEST_F(FCoETest, ControllerAndHostAreFoundByName) {
  // Several controllers: the first in name order with a number; a host
  // entry without its fc_host directory does not count.
  fx_.Dir(kPf + "/net/eth2/ctlr_x");
  // host4 has no fc_host directory, so only host5 qualifies.
  fx_.Dir(kPf + "/net/eth2/ctlr_0/host4");
  auto p = GetPortAttributes(H(), "eth2");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->DeviceName(), "host5");
  // With host5's fc_host directory gone no host qualifies, so there are no port attributes.
  fx_.Remove(kPf + "/net/eth2/ctlr_0/host5/fc_host");
  EXPECT_FALSE(GetPortAttributes(H(), "eth2").has_value());
}

}  // namespace
}  // namespace corvane::pci::fcoe::internal
