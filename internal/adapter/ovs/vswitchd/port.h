// The engine's record of an OpenFlow port of a bridge, and its translation
// to and from port modifications and port descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/adapter/ovs/vswitchd/sequence.h"
#include "pkg/quarnel/openflow15/port.h"

namespace corvane::adapter::ovs::vswitchd {

using PortConfig = uint32_t;
inline constexpr PortConfig kPortConfigDown = 0x1;
inline constexpr PortConfig kPortConfigNoRecv = 0x4;
inline constexpr PortConfig kPortConfigNoFwd = 0x20;
inline constexpr PortConfig kPortConfigNoPacketIn = 0x40;
// The config bits a port read from a description changes.
inline constexpr uint32_t kPortDescMask = 0x7f;
inline constexpr uint32_t kPortAny = 0xffffffff;

class Port {
 public:
  uint32_t ID() const { return id_; }
  const std::string& Name() const { return name_; }
  const quarnel::util::Bytes& HardwareAddr() const { return hwaddr_; }
  void SetHardwareAddr(quarnel::util::Bytes hwaddr) { hwaddr_ = std::move(hwaddr); }
  PortConfig Config() const { return config_; }
  uint32_t Mask() const { return mask_; }
  uint32_t State() const { return state_; }
  const std::vector<quarnel::util::MessagePtr>& ModProperties() const { return mod_properties_; }
  // Name and state are not compared.
  bool Equals(const Port* other) const;

  std::shared_ptr<quarnel::openflow15::PortMod> genPortModMessage() const;
  void applyPortMod(const quarnel::openflow15::PortMod& mod);
  void applyDesc(const quarnel::openflow15::Port& desc);

 private:
  uint32_t id_ = 0;
  std::string name_;
  quarnel::util::Bytes hwaddr_;
  PortConfig config_ = 0;
  uint32_t mask_ = 0;
  uint32_t state_ = 0;
  std::vector<quarnel::util::MessagePtr> mod_properties_;
};
using PortPtr = std::shared_ptr<Port>;

// The bytes before the first zero byte, or all of them.
std::string decodePortName(const quarnel::util::Bytes& name);

using PortMap = std::unordered_map<uint32_t, PortPtr>;
// Ascending port number.
Seq2<uint32_t, PortPtr> SortedPortEntries(const PortMap& ports);

}  // namespace corvane::adapter::ovs::vswitchd
