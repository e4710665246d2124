// PCI configuration access for the NIC hardware access packages.
//
// The SR-IOV (pkg/pci/sriov) and FCoE (pkg/pci/fcoe) code reach a NIC's PCI
// function through here: the once-only initialisation of libpciaccess, the
// lookup of the function that a PCI address names, and 8/16/32-bit reads of
// its configuration space with the vendor and device names of the PCI ID
// database. The library is never cleaned up.
//
// Tests give their own ConfigReader (configuration spaces as byte arrays) and
// their own sysfs roots (Host), so nothing here needs real hardware.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::pci {

// A PCI function's address split into its four numbers.
struct Address {
  std::uint32_t dom = 0;
  std::uint32_t bus = 0;
  std::uint32_t dev = 0;
  std::uint32_t func = 0;
  bool operator==(const Address&) const = default;
};

// The address pattern: four runs of lower-case hexadecimal digits, the first
// three separated by ":", the last two by any one character. Unanchored: the
// leftmost match inside a longer text is taken.
std::optional<Address> ParseAddress(std::string_view text);
// True when the whole text matches the pattern (a sysfs path component that
// names a PCI function).
bool IsAddress(std::string_view text);

// The configuration space of one PCI function. A read that fails gives no
// value; callers stop a walk or count it as 0.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::optional<std::uint8_t> ReadU8(std::uint32_t offset) const = 0;
  virtual std::optional<std::uint16_t> ReadU16(std::uint32_t offset) const = 0;
  virtual std::optional<std::uint32_t> ReadU32(std::uint32_t offset) const = 0;
  // Names from the PCI ID database; empty when unknown.
  virtual std::string VendorName() const = 0;
  virtual std::string DeviceName() const = 0;
};

// Finds PCI functions by address.
class ConfigReader {
 public:
  virtual ~ConfigReader() = default;
  // Runs `step` for each function that the address selects (at most one).
  // False when the PCI library cannot be initialised (nothing is run).
  virtual bool Lookup(std::string_view address, const std::function<void(const Device&)>& step) = 0;
};

// The process's reader over libpciaccess.
ConfigReader& SystemReader();

// Initialises a library once: a failed attempt leaves it uninitialised, so
// the next call tries again; after a success it is never called again.
class InitOnce {
 public:
  explicit InitOnce(std::function<int()> init) : init_(std::move(init)) {}
  bool operator()();

 private:
  std::mutex mu_;  // guards done_ and the call of init_
  bool done_ = false;
  std::function<int()> init_;
};

// libpciaccess's initialisation, lazily, once per process.
bool PCISystemInit();

// Where the host's sysfs is read and written; tests point the roots at a
// fixture tree in a temporary directory.
struct Sysfs {
  std::string net_class = "/sys/class/net";
  std::string pci_bus = "/sys/bus/pci";
  std::string iommu_class = "/sys/class/iommu";
  std::string fc_host_class = "/sys/class/fc_host";
};

// Everything the PCI packages read from the host.
struct Host {
  Sysfs sysfs;
  ConfigReader* reader = nullptr;  // SystemReader() when null
  ConfigReader& Reader() const { return reader ? *reader : SystemReader(); }
};

}  // namespace corvane::pci
