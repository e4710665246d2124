#include "pkg/pci/sriov/internal/sriov.h"

#include <sys/stat.h>

#include <optional>

#include <fmt/format.h>

#include "pkg/pci/capability.h"
#include "pkg/pci/sysfs.h"

namespace corvane::pci::sriov::internal {
namespace {

// The resolved device directory of an interface. A name that no interface
// can have never joins a path.
std::optional<std::string> DevicePath(const Host& host, std::string_view name) {
  if (!sysfs::IsInterfaceName(name)) return std::nullopt;
  return sysfs::Resolve(fmt::format("{}/{}/device", host.sysfs.net_class, name));
}

bool Bit(std::uint32_t v, int bit) { return (v >> bit) & 1u; }

}  // namespace

// Fixed values, made once and thrown as they are: callers match them by
// identity.
#define CORVANE_SRIOV_ERROR(Name, Text) \
  const errors::Error& Name() {         \
    static const errors::Error e(Text); \
    return e;                           \
  }
CORVANE_SRIOV_ERROR(ErrInvalidPCI, "invalid PCI")
CORVANE_SRIOV_ERROR(ErrInvalidVFNumber, "invalid VF number")
CORVANE_SRIOV_ERROR(ErrIOMMUDisabled, "IOMMU disabled")
CORVANE_SRIOV_ERROR(ErrSRIOVAlreadyConfigured, "SR-IOV already configured")
CORVANE_SRIOV_ERROR(ErrSRIOVAlreadyDisabled, "SR-IOV already disabled")
CORVANE_SRIOV_ERROR(ErrInternal, "internal error")
#undef CORVANE_SRIOV_ERROR

std::string GetPCIAddress_(const Host& host, std::string_view name) {
  auto path = DevicePath(host, name);
  if (!path) return "";
  // A bus-specific child (".../0000:00:03.0/virtio2") is skipped for the
  // nearest PCI function above it.
  auto parts = sysfs::Split(*path);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (IsAddress(*it)) return *it;
  }
  return "";
}

std::string GetVFPCIAddress_(const Host& host, std::string_view name, std::uint8_t vf) {
  auto path = DevicePath(host, name);
  if (!path) return "";
  auto target = sysfs::Resolve(fmt::format("{}/virtfn{}", *path, vf));
  if (!target) return "";
  auto parts = sysfs::Split(*target);
  if (parts.size() > 1 && IsAddress(parts.back())) return parts.back();
  return "";
}

bool IsVF_(const Host& host, std::string_view name) {
  auto path = DevicePath(host, name);
  if (!path) return false;
  auto entries = sysfs::List(*path);
  if (!entries) return false;
  for (const auto& e : *entries) {
    struct stat st {};
    if (e == "physfn" && ::lstat((*path + "/" + e).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

void Capability::decode(const Device& dev, std::uint32_t header) {
  support_ = true;
  // A register that cannot be read leaves its fields zero; the rest go on.
  if (auto v = dev.ReadU32(header + 0x04)) {
    iov_cap_.migration = Bit(*v, 0);
    iov_cap_.ten_bit_tag_req = Bit(*v, 2);
    iov_cap_.int_msg_num = static_cast<std::uint16_t>(*v >> 21);
  }
  if (auto v = dev.ReadU16(header + 0x08)) {
    iov_ctl_.enable = Bit(*v, 0);
    iov_ctl_.migration = Bit(*v, 1);
    iov_ctl_.interrupt = Bit(*v, 2);
    iov_ctl_.mse = Bit(*v, 3);
    iov_ctl_.ari_hierarchy = Bit(*v, 4);
    iov_ctl_.ten_bit_tag_req = Bit(*v, 5);
  }
  if (auto v = dev.ReadU16(header + 0x0A)) iov_sta_.migration = Bit(*v, 0);
  initial_vf_ = dev.ReadU16(header + 0x0C).value_or(0);
  total_vf_ = dev.ReadU16(header + 0x0E).value_or(0);
  num_vf_ = dev.ReadU16(header + 0x10).value_or(0);
  fdl_ = dev.ReadU8(header + 0x12).value_or(0);
  offset_vf_ = dev.ReadU16(header + 0x14).value_or(0);
  stride_ = dev.ReadU16(header + 0x16).value_or(0);
  device_id_ = dev.ReadU16(header + 0x1A).value_or(0);
  sup_page_size_ = dev.ReadU32(header + 0x1C).value_or(0);
  sys_page_size_ = dev.ReadU32(header + 0x20).value_or(0);
}

Capability CapabilitySRIOV_(const Host& host, std::string_view address) {
  Capability cap;
  bool stop = false;
  host.Reader().Lookup(address, [&](const Device& dev) {
    if (stop) return;
    auto walk = FindExtendedCapability(dev, kExtCapSRIOV);
    if (walk.result == CapabilityWalk::kBroken) stop = true;  // as a failed read: nothing more
    if (walk.result == CapabilityWalk::kFound) cap.decode(dev, walk.offset);
  });
  return cap;
}

bool isEnableIOMMU(const Host& host) {
  auto entries = sysfs::List(host.sysfs.iommu_class);
  return entries && !entries->empty();
}

void SetSRIOV_(const Host& host, std::string_view name, std::uint8_t count) {
  if (!isEnableIOMMU(host)) throw ErrIOMMUDisabled();
  const auto address = GetPCIAddress_(host, name);
  if (address.empty()) throw ErrInvalidPCI();
  const auto cap = CapabilitySRIOV_(host, address);
  // VFs are never resized in place: they go to 0 first.
  if (count != 0 && cap.NumberVF() != 0) throw ErrSRIOVAlreadyConfigured();
  if (count == 0 && cap.NumberVF() == 0) throw ErrSRIOVAlreadyDisabled();
  if (count > cap.TotalVF()) throw ErrInvalidVFNumber();
  auto path = DevicePath(host, name);
  if (!path) throw ErrInternal();
  // The kernel's reason for a refused count is not passed on.
  if (sysfs::WriteFile(*path + "/sriov_numvfs", std::to_string(count)) != 0) throw ErrInternal();
}

}  // namespace corvane::pci::sriov::internal
