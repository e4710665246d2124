// The reading side of FCoE adapter information: whether a Fibre Channel host
// of the kernel's fc_host class runs over an interface, the HBA information
// of the interface's PCI function and driver, and the host's port attributes.
// pkg/pci/fcoe builds the adapter from these. Everything is read afresh from
// sysfs and configuration space; nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"
#include "pkg/pci/pci.h"

namespace corvane::pci::fcoe::internal {

const errors::Error& ErrNotValidEthernet();  // "not a valid Ethernet interface"
const errors::Error& ErrNoFCoEConnection();  // "no FCoE connection on interface"
const errors::Error& ErrInternal();          // "internal error"

// HBA information of the interface's PCI function and its driver.
class HbaInfo {
 public:
  const std::string& DriverName() const { return driver_name_; }
  const std::string& DriverVersion() const { return driver_version_; }
  std::uint8_t HardwareVersion() const { return hardware_version_; }
  const std::string& Manufacturer() const { return manufacturer_; }
  const std::string& ModelDescription() const { return model_description_; }
  std::uint32_t Nports() const { return nports_; }
  const std::string& SerialNumber() const { return serial_number_; }
  std::string String() const;

 private:
  friend std::optional<HbaInfo> GetHbainfoByPcidev(const Host& host, std::string_view name);
  friend void getPciDeviceInfo(const Device& dev, HbaInfo& info);
  friend void getDeviceSerialNumber(const Device& dev, HbaInfo& info);
  friend void getModuleInfo(const Host& host, const std::string& address, HbaInfo& info);

  std::uint8_t hardware_version_ = 0;
  std::uint32_t nports_ = 0;
  std::string manufacturer_;
  std::string serial_number_;
  std::string model_description_;
  std::string driver_name_;
  std::string driver_version_;
};

// Port attributes of the Fibre Channel host over the interface.
class PortAttributes {
 public:
  const std::string& DeviceName() const { return device_name_; }
  const std::string& FabricName() const { return fabric_name_; }
  const std::string& MaxFrameSize() const { return max_frame_size_; }
  const std::string& NodeName() const { return node_name_; }
  const std::string& PortId() const { return port_id_; }
  const std::string& PortName() const { return port_name_; }
  const std::string& PortState() const { return port_state_; }
  const std::string& Roles() const { return roles_; }
  const std::string& ScsiTargetId() const { return scsi_target_id_; }
  const std::string& Speed() const { return speed_; }
  std::string String() const;
  const std::string& SupportedClasses() const { return supported_classes_; }
  const std::string& SupportedSpeeds() const { return supported_speeds_; }
  const std::string& SymbolicName() const { return symbolic_name_; }

 private:
  friend std::optional<PortAttributes> GetPortAttributes(const Host& host, std::string_view name);

  std::string device_name_;
  std::string symbolic_name_;
  std::string node_name_;
  std::string port_name_;
  std::string fabric_name_;
  std::string speed_;
  std::string supported_speeds_;
  std::string max_frame_size_;
  std::string port_id_;
  std::string port_state_;
  std::string scsi_target_id_;  // never filled
  std::string supported_classes_;
  std::string roles_;  // never filled
};

// Throws "not a valid Ethernet interface" when the interface does not exist,
// "no FCoE connection on interface" when no Fibre Channel host's symbolic
// name ends with its name.
void FCoEValidateConn(const Host& host, std::string_view name);
std::optional<HbaInfo> GetHbainfoByPcidev(const Host& host, std::string_view name);
std::optional<PortAttributes> GetPortAttributes(const Host& host, std::string_view name);

// A symbolic name names the interface when it ends with the name.
bool checkSymbolicNameForInterface(std::string_view symbolic_name, std::string_view name);

void getPciDeviceInfo(const Device& dev, HbaInfo& info);
void getDeviceSerialNumber(const Device& dev, HbaInfo& info);
void getModuleInfo(const Host& host, const std::string& address, HbaInfo& info);

}  // namespace corvane::pci::fcoe::internal
