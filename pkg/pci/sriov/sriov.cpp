/*
 * Forwards each call to the internal functions with host moved first. CapabilitySRIOV alone adds a
 * step: an interface without a PCI address gives nothing, which keeps it apart from an unsupported
 * capability.
 */
#include "pkg/pci/sriov/sriov.h"

namespace corvane::pci::sriov {

std::string GetPCIAddress(std::string_view name, const Host& host) {
  return internal::GetPCIAddress_(host, name);
}

std::string GetVFPCIAddress(std::string_view name, std::uint8_t vf, const Host& host) {
  return internal::GetVFPCIAddress_(host, name, vf);
}

bool IsVF(std::string_view name, const Host& host) { return internal::IsVF_(host, name); }

std::optional<Capabilities> CapabilitySRIOV(std::string_view name, const Host& host) {
  auto address = internal::GetPCIAddress_(host, name);
  if (address.empty()) return std::nullopt;
  return internal::CapabilitySRIOV_(host, address);
}

void EnableSRIOV(std::string_view name, std::uint8_t count, const Host& host) {
  internal::SetSRIOV_(host, name, count);
}

// A count of 0 means an interface with no VFs gets ErrSRIOVAlreadyDisabled.
void DisableSRIOV(std::string_view name, const Host& host) { internal::SetSRIOV_(host, name, 0); }

}  // namespace corvane::pci::sriov
