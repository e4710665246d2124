/*
 * Finds an extended capability in two bounded walks. The first follows the standard list from the
 * pointer at 0x34 until the PCI Express entry, and the second follows the extended chain from
 * 0x100 until the asked id. A failed read, or a chain that leaves its bounds or runs too long,
 * gives kBroken; a chain ending at 0 gives kAbsent.
 */
#include "pkg/pci/capability.h"

namespace corvane::pci {
namespace {
constexpr std::uint32_t kStatus = 0x06;
constexpr std::uint16_t kStatusCapList = 0x10;
constexpr std::uint32_t kCapPointer = 0x34;
constexpr std::uint32_t kExtendedStart = 0x100;
constexpr std::uint32_t kExtendedEnd = 0x1000;
}  // namespace

CapabilityWalk FindExtendedCapability(const Device& dev, std::uint16_t id) {
  using W = CapabilityWalk;
  auto status = dev.ReadU16(kStatus);
  if (!status) return {W::kBroken};
  if ((*status & kStatusCapList) == 0) return {W::kAbsent};

  auto ptr = dev.ReadU8(kCapPointer);
  if (!ptr) return {W::kBroken};
  bool express = false;
  for (int steps = 0; *ptr != 0; ++steps) {
    if (steps == kMaxStandardCapabilities) return {W::kBroken};
    auto cap = dev.ReadU8(*ptr);
    if (!cap) return {W::kBroken};
    if (*cap == kCapPCIExpress) {
      express = true;
      break;
    }
    ptr = dev.ReadU8(*ptr + 1u);
    if (!ptr) return {W::kBroken};
  }
  if (!express) return {W::kAbsent};

  std::uint32_t offset = kExtendedStart;
  for (int steps = 0; offset != 0; ++steps) {
    if (steps == kMaxExtendedCapabilities || offset < kExtendedStart || offset >= kExtendedEnd ||
        offset % 4 != 0) {
      return {W::kBroken};
    }
    auto header = dev.ReadU32(offset);
    if (!header) return {W::kBroken};
    if ((*header & 0xffff) == id) return {W::kFound, offset};
    // The next offset is the header's top 12 bits: 0x14010010 has id 0x0010 and points to 0x140.
    offset = *header >> 20;
  }
  return {W::kAbsent};
}

}  // namespace corvane::pci
