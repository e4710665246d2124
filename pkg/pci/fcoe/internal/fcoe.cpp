/*
 * Reads FCoE adapter facts for one interface name from sysfs and PCI configuration space.
 * FCoEValidateConn decides whether any fc_host's symbolic name ends with the interface name.
 * GetHbainfoByPcidev follows the interface's device link to its PCI address, then fills HbaInfo
 * from the function's names, revision byte, Device Serial Number capability and bound driver
 * module. GetPortAttributes goes from the interface's first numbered ctlr_ entry to the host under
 * it and copies that host's attribute files as text.
 */
#include "pkg/pci/fcoe/internal/fcoe.h"

#include <sys/stat.h>

#include <cctype>

#include <fmt/format.h>

#include "pkg/pci/capability.h"
#include "pkg/pci/sysfs.h"

namespace corvane::pci::fcoe::internal {
namespace {

// Sysfs and library names can come back empty; the fallback text stands in for them.
std::string Or(std::string text, const char* fallback) { return text.empty() ? fallback : text; }

std::optional<std::string> readLineFromFile(const std::string& path) { return sysfs::ReadLine(path); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The PCI address of the interface: the last component of its resolved
// device path, when that names a PCI function.
std::optional<std::string> getPciDevFromNetdev(const Host& host, std::string_view name) {
  // Resolving the device link gives the real device directory, e.g. .../0000:3a:00.0/0000:3b:00.0,
  // whose last component is the function address. A software interface has no such link.
  auto real = sysfs::Resolve(fmt::format("{}/{}/device", host.sysfs.net_class, name));
  if (!real) return std::nullopt;
  auto parts = sysfs::Split(*real);
  if (parts.size() > 1 && IsAddress(parts.back())) return parts.back();
  return std::nullopt;
}

// The number of the first "ctlr_<n>" entry of the interface's directory.
std::optional<int> getCtlrNum(const Host& host, std::string_view name) {
  auto entries = sysfs::List(fmt::format("{}/{}", host.sysfs.net_class, name));
  if (!entries) return std::nullopt;
  constexpr std::string_view kPrefix = "ctlr_";
  for (const auto& e : *entries) {
    // rfind from position 0 is a prefix test; entries not starting with ctlr_ are skipped.
    if (e.rfind(kPrefix, 0) != 0) continue;
    long n = 0;
    std::size_t i = kPrefix.size();
    // Only leading digits count: ctlr_12abc gives 12, and ctlr_x, with none, leaves i at the
    // prefix length and is passed over. Digits stop being read once the value reaches
    // 1,000,000,000.
    for (; i < e.size() && std::isdigit(static_cast<unsigned char>(e[i])) && n < 1'000'000'000; ++i) {
      n = n * 10 + (e[i] - '0');
    }
    if (i > kPrefix.size()) return static_cast<int>(n);
  }
  return std::nullopt;
}

std::optional<std::string> getHostFromNetdev(const Host& host, std::string_view name, int ctlr) {
  const auto dir = fmt::format("{}/{}/ctlr_{}/", host.sysfs.net_class, name, ctlr);
  auto entries = sysfs::List(dir);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    // A hostN entry counts only when hostN/fc_host/hostN exists under it. A bare SCSI host such as
    // host4 without that directory is skipped.
    if (e.rfind("host", 0) == 0 &&
        Exists(fmt::format("{}/{}/ctlr_{}/{}/fc_host/{}", host.sysfs.net_class, name, ctlr, e, e))) {
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace

// Each error is a function-local static built on first call, so every call returns a reference to
// the same object.
#define CORVANE_FCOE_ERROR(Name, Text) \
  const errors::Error& Name() {        \
    static const errors::Error e(Text); \
    return e;                          \
  }
CORVANE_FCOE_ERROR(ErrNotValidEthernet, "not a valid Ethernet interface")
CORVANE_FCOE_ERROR(ErrNoFCoEConnection, "no FCoE connection on interface")
CORVANE_FCOE_ERROR(ErrInternal, "internal error")
#undef CORVANE_FCOE_ERROR

bool checkSymbolicNameForInterface(std::string_view symbolic_name, std::string_view name) {
  // Exact suffix test: 'fcoe v0.1 over eth20' does not end with 'eth2', and a symbolic name
  // shorter than the name never matches.
  return symbolic_name.size() >= name.size() && symbolic_name.substr(symbolic_name.size() - name.size()) == name;
}

void FCoEValidateConn(const Host& host, std::string_view name) {
  // The name is checked before it is joined into a path, and the interface must then have an entry
  // in the net class directory.
  if (!sysfs::IsInterfaceName(name) || !Exists(fmt::format("{}/{}", host.sysfs.net_class, name))) {
    throw ErrNotValidEthernet();
  }
  auto hosts = sysfs::List(host.sysfs.fc_host_class);
  // An unreadable fc_host class directory means no Fibre Channel host, hence no connection.
  if (!hosts) throw ErrNoFCoEConnection();
  bool found = false;
  for (const auto& h : *hosts) {
    auto symbolic = readLineFromFile(fmt::format("{}/{}/symbolic_name", host.sysfs.fc_host_class, h));
    // An unreadable symbolic_name is simply no match for that host.
    if (symbolic && checkSymbolicNameForInterface(*symbolic, name)) found = true;
  }
  if (!found) throw ErrNoFCoEConnection();
}

void getDeviceSerialNumber(const Device& dev, HbaInfo& info) {
  // Set first so that every early return leaves the fallback in place.
  info.serial_number_ = "Unknown";
  auto walk = FindExtendedCapability(dev, kExtCapDeviceSerialNumber);
  // Any walk result other than kFound keeps 'Unknown'.
  if (walk.result != CapabilityWalk::kFound) return;
  // The serial number's two dwords follow the capability header, lower at +4 and upper at +8. A
  // failed read counts as zero.
  const std::uint32_t lower = dev.ReadU32(walk.offset + 4).value_or(0);
  // With lower 0xFF123456 and upper 0x001B21FF, the bytes kept are 00 1B 21 from upper's top three
  // and 12 34 56 from lower's bottom three, giving 001B21123456.
  const std::uint32_t upper = dev.ReadU32(walk.offset + 8).value_or(0);
  // Six of the eight bytes: the middle two (FF-FF in an EUI-48 based serial
  // number) are left out.
  info.serial_number_ = fmt::format("{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", (upper >> 24) & 0xff,
                                    (upper >> 16) & 0xff, (upper >> 8) & 0xff, (lower >> 16) & 0xff,
                                    (lower >> 8) & 0xff, lower & 0xff);
}

void getPciDeviceInfo(const Device& dev, HbaInfo& info) {
  info.manufacturer_ = Or(dev.VendorName(), "unknown");
  info.model_description_ = Or(dev.DeviceName(), "unknown");
  // Offset 0x08 of configuration space holds the revision ID; a failed read gives 0.
  info.hardware_version_ = dev.ReadU8(0x08).value_or(0);
  // The port count is fixed at one, not read from the device.
  info.nports_ = 1;
  getDeviceSerialNumber(dev, info);
}

void getModuleInfo(const Host& host, const std::string& address, HbaInfo& info) {
  // This is the module link of the function's bound driver. Without a driver or module link, the
  // version read and the resolve both fail and both fields stay Unknown.
  const auto module_dir = fmt::format("{}/devices/{}/driver/module", host.sysfs.pci_bus, address);
  info.driver_version_ = Or(readLineFromFile(module_dir + "/version").value_or(""), "Unknown");
  info.driver_name_ = "Unknown";
  auto real = sysfs::Resolve(module_dir);
  if (!real) return;
  // The driver name is whatever follows the first 'module/' in the resolved path, e.g.
  // .../sys/module/ixgbe gives ixgbe. The checks require that 'module' is not at the start, is
  // followed by a slash, and has at least one character beyond.
  auto pos = real->find("module");
  constexpr std::size_t kLen = 6;
  if (pos != std::string::npos && pos > 0 && pos + kLen + 1 < real->size() && (*real)[pos + kLen] == '/') {
    info.driver_name_ = real->substr(pos + kLen + 1);
  }
}

std::optional<HbaInfo> GetHbainfoByPcidev(const Host& host, std::string_view name) {
  if (!sysfs::IsInterfaceName(name)) return std::nullopt;
  auto address = getPciDevFromNetdev(host, name);
  if (!address) return std::nullopt;
  HbaInfo info;
  bool found = false;
  // Lookup's return value is not used. found records whether any device reached the step, so a
  // missing function, or a reader that calls no step, gives nullopt.
  host.Reader().Lookup(*address, [&](const Device& dev) {
    getPciDeviceInfo(dev, info);
    getModuleInfo(host, *address, info);
    found = true;
  });
  if (!found) return std::nullopt;
  return info;
}

std::optional<PortAttributes> GetPortAttributes(const Host& host, std::string_view name) {
  if (!sysfs::IsInterfaceName(name)) return std::nullopt;
  // A missing ctlr_ entry or fc_host host means no port attributes, which is not an error.
  auto ctlr = getCtlrNum(host, name);
  if (!ctlr) return std::nullopt;
  auto fc = getHostFromNetdev(host, name, *ctlr);
  if (!fc) return std::nullopt;
  // The host name found under the controller is read again through the fc_host class directory, so
  // both paths must name the same host.
  const auto dir = fmt::format("{}/{}", host.sysfs.fc_host_class, *fc);
  // Each attribute is the file's line, or empty when the file is unreadable.
  auto attr = [&](const char* file) { return readLineFromFile(dir + file).value_or(""); };
  PortAttributes p;
  p.device_name_ = *fc;
  p.symbolic_name_ = attr("/symbolic_name");
  p.node_name_ = attr("/node_name");
  p.port_name_ = attr("/port_name");
  p.fabric_name_ = attr("/fabric_name");
  p.speed_ = attr("/speed");
  p.supported_speeds_ = attr("/supported_speeds");
  p.max_frame_size_ = attr("/maxframe_size");
  p.port_id_ = attr("/port_id");
  p.port_state_ = attr("/port_state");
  p.supported_classes_ = attr("/supported_classes");
  return p;
}

std::string HbaInfo::String() const {
  // The revision prints as two lowercase hex digits, e.g. 0xA1 as a1 and 2 as 02.
  return fmt::format(
      "  Description: {}\n  Revision: {:02x}\n  Manufacturer: {}\n  Serial Number: {}\n\n"
      "  Driver: {} {}\n  Number of Ports: {}\n",
      model_description_, hardware_version_, manufacturer_, serial_number_, driver_name_, driver_version_,
      nports_);
}

std::string PortAttributes::String() const {
  return fmt::format(
      "    Symbolic Name: {}\n    OS Device Name: {}\n    Node Name: {}\n    Port Name: {}\n"
      "    Fabric Name: {}\n    Speed: {}\n    Supported Speed: {}\n    Max Frame Size: {}\n"
      "    FC-ID (Port ID): {}\n    State: {}\n",
      symbolic_name_, device_name_, node_name_, port_name_, fabric_name_, speed_, supported_speeds_,
      max_frame_size_, port_id_, port_state_);
}

}  // namespace corvane::pci::fcoe::internal
