// Configuration spaces as byte arrays behind the ConfigReader interface, for
// the tests of the PCI packages.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pkg/pci/pci.h"

namespace corvane::pci::testing {

class BytesDevice : public Device {
 public:
  BytesDevice() : bytes_(4096, 0) {}

  // Layout helpers (little-endian, as configuration space is).
  BytesDevice& Put8(std::uint32_t off, std::uint8_t v) { bytes_.at(off) = v; return *this; }
  BytesDevice& Put16(std::uint32_t off, std::uint16_t v) { return Put8(off, v & 0xff).Put8(off + 1, v >> 8); }
  BytesDevice& Put32(std::uint32_t off, std::uint32_t v) { return Put16(off, v & 0xffff).Put16(off + 2, v >> 16); }
  // Status with the capability-list bit, and a standard list of (position,
  // id) entries chained in the given order.
  BytesDevice& Standard(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& caps) {
    Put16(0x06, 0x0010);
    Put8(0x34, caps.empty() ? 0 : caps[0].first);
    for (std::size_t i = 0; i < caps.size(); ++i) {
      Put8(caps[i].first, caps[i].second);
      Put8(caps[i].first + 1, i + 1 < caps.size() ? caps[i + 1].first : 0);
    }
    return *this;
  }
  // An extended capability header at `off`: id, version 1, next offset.
  BytesDevice& Extended(std::uint32_t off, std::uint16_t id, std::uint32_t next) {
    return Put32(off, id | (1u << 16) | (next << 20));
  }
  BytesDevice& FailAt(std::uint32_t off) { fail_.insert(off); return *this; }
  BytesDevice& Names(std::string vendor, std::string device) {
    vendor_ = std::move(vendor);
    device_ = std::move(device);
    return *this;
  }

  std::optional<std::uint8_t> ReadU8(std::uint32_t off) const override { return Read<std::uint8_t>(off); }
  std::optional<std::uint16_t> ReadU16(std::uint32_t off) const override { return Read<std::uint16_t>(off); }
  std::optional<std::uint32_t> ReadU32(std::uint32_t off) const override { return Read<std::uint32_t>(off); }
  std::string VendorName() const override { return vendor_; }
  std::string DeviceName() const override { return device_; }

 private:
  template <typename T>
  std::optional<T> Read(std::uint32_t off) const {
    if (fail_.count(off) || off + sizeof(T) > bytes_.size()) return std::nullopt;
    T v;
    std::memcpy(&v, bytes_.data() + off, sizeof v);
    return v;
  }
  std::vector<std::uint8_t> bytes_;
  std::set<std::uint32_t> fail_;
  std::string vendor_, device_;
};

class FakeReader : public ConfigReader {
 public:
  bool initialised = true;
  std::map<std::string, BytesDevice> devices;  // by address text
  std::vector<std::string> looked_up;

  bool Lookup(std::string_view address, const std::function<void(const Device&)>& step) override {
    looked_up.emplace_back(address);
    if (!initialised) return false;
    if (auto it = devices.find(std::string(address)); it != devices.end()) step(it->second);
    return true;
  }
};

}  // namespace corvane::pci::testing
