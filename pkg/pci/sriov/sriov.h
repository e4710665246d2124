// SR-IOV of host NICs, for the NIC object and the SR-IOV and device request
// handlers. Every call takes the kernel name of an existing interface and
// passes on to pkg/pci/sriov/internal; `host` (sysfs roots and the
// configuration-space reader) is the real host unless a test gives its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/pci/pci.h"
#include "pkg/pci/sriov/internal/sriov.h"

namespace corvane::pci::sriov {

// The decoded SR-IOV capability (read only).
using Capabilities = internal::Capability;

std::string GetPCIAddress(std::string_view name, const Host& host = {});
std::string GetVFPCIAddress(std::string_view name, std::uint8_t vf, const Host& host = {});
bool IsVF(std::string_view name, const Host& host = {});
// Nothing when the interface has no PCI address.
std::optional<Capabilities> CapabilitySRIOV(std::string_view name, const Host& host = {});
void EnableSRIOV(std::string_view name, std::uint8_t count, const Host& host = {});
void DisableSRIOV(std::string_view name, const Host& host = {});

}  // namespace corvane::pci::sriov
