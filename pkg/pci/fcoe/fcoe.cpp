/*
 * Builds the public FCoE adapter record for a network interface and turns it into text or the API
 * message. InterfaceByName checks the connection, then gathers HBA information and optional port
 * attributes through internal. String and Proto only read the stored record, but Proto also asks
 * sriov for the PCI address.
 */
#include "pkg/pci/fcoe/fcoe.h"

#include <fmt/format.h>

#include "interfaces/device.pb.h"
#include "pkg/pci/sriov/sriov.h"

namespace corvane::pci::fcoe {

Interface InterfaceByName(std::string_view name, const Host& host) {
  // Runs first, so a missing interface or connection throws its own error before any HBA reading
  // happens.
  internal::FCoEValidateConn(host, name);
  auto hba = internal::GetHbainfoByPcidev(host, name);
  // A connected interface without a PCI function or device record is reported as an internal
  // error, not as no connection.
  if (!hba) throw internal::ErrInternal();
  return Interface{std::string(name), *hba, internal::GetPortAttributes(host, name)};
}

std::string Interface::String() const {
  // Without a Fibre Channel host the port block is empty.
  return fmt::format("FCoEInterface [{}]:\n{}\n{}", Name, HbaInfo.String(),
                     PortAttributes ? PortAttributes->String() : "");
}

::device::FCoE Interface::Proto(const Host& host) const {
  ::device::FCoE msg;
  msg.set_name(Name);
  msg.set_hardwareversion(HbaInfo.HardwareVersion());
  msg.set_nports(HbaInfo.Nports());
  msg.set_manufacturer(HbaInfo.Manufacturer());
  msg.set_serialnumber(HbaInfo.SerialNumber());
  msg.set_modeldescription(HbaInfo.ModelDescription());
  msg.set_drivername(HbaInfo.DriverName());
  msg.set_driverversion(HbaInfo.DriverVersion());
  // Without a Fibre Channel host the port fields stay unset, so they read back as empty strings.
  if (PortAttributes) {
    msg.set_devicename(PortAttributes->DeviceName());
    msg.set_symbolicname(PortAttributes->SymbolicName());
    msg.set_nodename(PortAttributes->NodeName());
    msg.set_portname(PortAttributes->PortName());
    msg.set_fabricname(PortAttributes->FabricName());
    msg.set_speed(PortAttributes->Speed());
    msg.set_supportedspeeds(PortAttributes->SupportedSpeeds());
    msg.set_maxframesize(PortAttributes->MaxFrameSize());
    msg.set_portid(PortAttributes->PortId());
    msg.set_portstate(PortAttributes->PortState());
  }
  msg.set_pci_address(sriov::GetPCIAddress(Name, host));
  return msg;
}

}  // namespace corvane::pci::fcoe
