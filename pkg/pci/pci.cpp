/*
 * Reads PCI functions through libpciaccess. Address text is parsed into numbers and matched with a
 * slot iterator. Each matching function is handed to a caller's step as a Device whose reads go to
 * configuration space. Library initialisation is guarded by a mutex, stops once it succeeds and is
 * retried after a failure.
 */
#include "pkg/pci/pci.h"

#include <pciaccess.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <regex>

namespace corvane::pci {
namespace {

const std::regex& Pattern() {
  // For example, 0000:3b:00.0 gives domain 0000, bus 3b, device 00 and function 0.
  static const std::regex re("([0-9a-f]+):([0-9a-f]+):([0-9a-f]+).([0-9a-f]+)");
  return re;
}

// A run of hex digits as a 32-bit number; runs too long for it select nothing.
std::optional<std::uint32_t> Hex(const std::string& digits) {
  errno = 0;
  // errno is cleared first so an earlier error is not mistaken for this one. strtoull sets ERANGE
  // past 64 bits, and values over 32 bits are rejected separately.
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, 16);
  if (errno != 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// libpciaccess's slot match, all four fields exact.
struct CMatch {
  pci_slot_match m{};
  void set(const Address& a) {
    m.domain = a.dom;
    m.bus = a.bus;
    m.dev = a.dev;
    m.func = a.func;
    m.match_data = 0;
  }
};

struct IteratorFree {
  void operator()(pci_device_iterator* it) const { pci_iterator_destroy(it); }
};
using CIterator = std::unique_ptr<pci_device_iterator, IteratorFree>;

CIterator pciSlotMatchIteratorCreate(const CMatch& match) {
  // The unique_ptr destroys the iterator through pci_iterator_destroy when it goes out of scope.
  return CIterator(pci_slot_match_iterator_create(&match.m));
}

pci_device* pciDeviceNext(const CIterator& it) { return pci_device_next(it.get()); }

// One function as the library holds it; the record is the library's.
class CDevice : public Device {
 public:
  // Holds the library's record without owning it; each CDevice lives only for one step call.
  explicit CDevice(pci_device* dev) : dev_(dev) {}
  std::optional<std::uint8_t> ReadU8(std::uint32_t offset) const override {
    std::uint8_t v = 0;
    // A nonzero library result is a failed read and gives no value.
    if (pci_device_cfg_read_u8(dev_, &v, offset) != 0) return std::nullopt;
    return v;
  }
  std::optional<std::uint16_t> ReadU16(std::uint32_t offset) const override {
    std::uint16_t v = 0;
    if (pci_device_cfg_read_u16(dev_, &v, offset) != 0) return std::nullopt;
    return v;
  }
  std::optional<std::uint32_t> ReadU32(std::uint32_t offset) const override {
    std::uint32_t v = 0;
    if (pci_device_cfg_read_u32(dev_, &v, offset) != 0) return std::nullopt;
    return v;
  }
  std::string VendorName() const override { return Text(pci_device_get_vendor_name(dev_)); }
  std::string DeviceName() const override { return Text(pci_device_get_device_name(dev_)); }

 private:
  // A null name becomes the empty string, which callers can replace with a fallback.
  static std::string Text(const char* s) { return s ? s : ""; }
  pci_device* dev_;
};

class LibpciReader : public ConfigReader {
 public:
  bool Lookup(std::string_view address, const std::function<void(const Device&)>& step) override {
    // Only a failed library initialisation returns false. An unparseable address or a failed
    // iterator returns true with no step called.
    if (!PCISystemInit()) return false;
    auto addr = ParseAddress(address);
    if (!addr) return true;
    CMatch match;
    match.set(*addr);
    auto it = pciSlotMatchIteratorCreate(match);
    if (!it) return true;
    while (pci_device* dev = pciDeviceNext(it)) step(CDevice(dev));
    return true;
  }
};

}  // namespace

std::optional<Address> ParseAddress(std::string_view text) {
  std::match_results<std::string_view::const_iterator> m;
  // regex_search finds the address anywhere in the text, while IsAddress needs the whole text to
  // match.
  if (!std::regex_search(text.begin(), text.end(), m, Pattern())) return std::nullopt;
  auto dom = Hex(m[1].str()), bus = Hex(m[2].str()), dev = Hex(m[3].str()), func = Hex(m[4].str());
  // Any field too large for 32 bits rejects the whole address.
  if (!dom || !bus || !dev || !func) return std::nullopt;
  return Address{*dom, *bus, *dev, *func};
}

bool IsAddress(std::string_view text) { return std::regex_match(text.begin(), text.end(), Pattern()); }

bool InitOnce::operator()() {
  std::lock_guard lock(mu_);
  // Once a call has succeeded, later calls return true without running init_ again.
  if (done_) return true;
  // A failure leaves done_ false, so the next call tries again.
  if (init_() != 0) return false;
  done_ = true;
  return true;
}

bool PCISystemInit() {
  // The function-local static is built once and shared by every caller.
  static InitOnce once([] { return pci_system_init(); });
  return once();
}

ConfigReader& SystemReader() {
  static LibpciReader reader;
  return reader;
}

}  // namespace corvane::pci
