// FCoE adapters of host NICs, for the NIC object: whether an FCoE connection
// runs over an interface (the NIC is then not available) and the adapter's
// description for the device listing. `host` is the real host unless a test
// gives its own sysfs roots and configuration-space reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/pci/fcoe/internal/fcoe.h"
#include "pkg/pci/pci.h"

namespace device {
class FCoE;
}  // namespace device

namespace corvane::pci::fcoe {

using HbaInfo = internal::HbaInfo;
using PortAttributes = internal::PortAttributes;

// One FCoE adapter.
struct Interface {
  std::string Name;
  internal::HbaInfo HbaInfo;
  std::optional<internal::PortAttributes> PortAttributes;  // no Fibre Channel host found

  std::string String() const;
  // The API message; pci_address is the interface's PCI address.
  ::device::FCoE Proto(const Host& host = {}) const;
};

// The adapter over the interface, or one of the fixed errors of
// internal: "not a valid Ethernet interface", "no FCoE connection on
// interface", "internal error" (no PCI function or HBA information).
Interface InterfaceByName(std::string_view name, const Host& host = {});

}  // namespace corvane::pci::fcoe
