// Walks of a PCI function's capability lists, shared by the SR-IOV and FCoE
// readers: the standard list below 0x100 to the PCI Express capability, then
// the extended list from 0x100 to the capability asked for.
//
// The walks are bounded, so a list that loops back on itself (a broken or
// hostile device) ends: at most 48 standard entries (the room there is
// between 0x40 and 0x100); extended offsets must be dword-aligned, inside
// 0x100..0xFFF, and a walk takes at most as many steps as there are dwords.
#pragma once

#include <cstdint>

#include "pkg/pci/pci.h"

namespace corvane::pci {

inline constexpr std::uint8_t kCapPCIExpress = 0x10;
inline constexpr std::uint16_t kExtCapSRIOV = 0x0010;
inline constexpr std::uint16_t kExtCapDeviceSerialNumber = 0x0003;
inline constexpr int kMaxStandardCapabilities = 48;
inline constexpr int kMaxExtendedCapabilities = (0x1000 - 0x100) / 4;

struct CapabilityWalk {
  enum Result {
    kFound,   // offset holds the header's position
    kAbsent,  // a list ended, or the function has no capability list
    kBroken,  // a read failed, or the list left its bounds or looped
  };
  Result result = kAbsent;
  std::uint32_t offset = 0;
};

// Finds extended capability `id` behind the PCI Express capability.
CapabilityWalk FindExtendedCapability(const Device& dev, std::uint16_t id);

}  // namespace corvane::pci
