// Small stand-ins for the datalink network a router serves: its UUID, its
// VRF index and its SVI's name and address are all a router asks of it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/objects/interfaces.h"

namespace corvane::objects::router::testing {

// A VRF object that reports only the index it was built with. InUse is always true and the other
// calls do nothing.
class FakeVrf : public objects::Vrf {
 public:
  explicit FakeVrf(uint32_t index) : index_(index) {}
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  bool InUse(const context::Context&) const override { return true; }
  uint32_t Index() const override { return index_; }
  void SetSwitch(std::shared_ptr<objects::Switch>) override {}
  void UnsetSwitch(std::shared_ptr<objects::Switch>) override {}
  std::string Type() const override { return "vrf"; }
  uuid::UUID VrfID() const override { return {}; }

 private:
  uint32_t index_;
};

// An interface that returns the name and address it was given. The other members return null, nil
// or an MTU of 1500.
class FakeSvi : public objects::Interface {
 public:
  FakeSvi(std::string name, std::optional<net::IPNet> address) : name_(std::move(name)), address_(std::move(address)) {}
  void Attach(const context::Context&, bool) override {}
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  void Detach(const context::Context&) override {}
  void Disable(const context::Context&) override {}
  void DisableIPv6() override {}
  void Enable(const context::Context&) override {}
  // std::nullopt here makes every static next hop recursive, through Static::IsRecursiveRoute.
  std::optional<net::IPNet> GetAddress() const override { return address_; }
  std::string GetName() const override { return name_; }
  std::shared_ptr<objects::Vrf> GetVrf() const override { return nullptr; }
  std::shared_ptr<objects::Vrrp> GetVrrp() const override { return nullptr; }
  uuid::UUID ID() const override { return {}; }
  uuid::UUID InterfaceID() const override { return {}; }
  uint16_t MTU() const override { return 1500; }
  ProtoMessage Proto() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return nullptr; }
  void SetSwitch(std::shared_ptr<objects::Switch>) override {}
  std::string Type() const override { return "svi"; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return nullptr; }

 private:
  std::string name_;
  std::optional<net::IPNet> address_;
};

// A network that answers with its UUID, VRF and SVI. The remaining members return constants or
// null.
class FakeDatalink : public objects::Network {
 public:
  // A vrf_index of 0 gives no VRF object, so VirtualRouter::VrfId returns 0 through its null
  // check.
  FakeDatalink(uuid::UUID id, uint32_t vrf_index, std::shared_ptr<objects::Interface> svi)
      : id_(id), vrf_(vrf_index ? std::make_shared<FakeVrf>(vrf_index) : nullptr), svi_(std::move(svi)) {}
  void AddInterface(std::shared_ptr<objects::Interface>) override {}
  void AddSwitch(std::shared_ptr<objects::Switch>) override {}
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  uuid::UUID ExternalNetworkID() const override { return {}; }
  std::shared_ptr<objects::Network> GetDatalink() const override { return nullptr; }
  std::string GetName() const override { return "datalink"; }
  uint16_t MTU() const override { return 1500; }
  uint16_t MinMTU() const override { return 1500; }
  uuid::UUID NetworkID() const override { return id_; }
  ProtoMessage Proto(const context::Context&) const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return nullptr; }
  std::shared_ptr<objects::Interface> SVI() const override { return svi_; }
  std::string Type() const override { return "datalink"; }
  std::string UnderlayType() const override { return "vlan"; }
  std::shared_ptr<objects::Vrf> Vrf() const override { return vrf_; }

 private:
  uuid::UUID id_;
  std::shared_ptr<objects::Vrf> vrf_;
  std::shared_ptr<objects::Interface> svi_;
};

inline net::IPNet Cidr(const std::string& text) {
  auto c = net::ParseCIDR(text);
  return net::IPNet{c->first, c->second.mask};  // the address as given
}
// Returns the 4-byte form. The text must be a valid IP, because the result is dereferenced
// unchecked.
inline net::IP Ip(const std::string& text) { return net::ParseIP(text)->To4(); }

}  // namespace corvane::objects::router::testing
