// Stand-ins for the objects that hold a bridge or sit on it (networks and
// interfaces come from other packages), and a one-table pipeline kind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/adapter/ovs/pipeline.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/objects.h"
#include "internal/objects/switches/switches.h"

namespace corvane::objects::switches::testing {

// A network whose public fields the tests set directly; each getter returns its field, and create,
// delete and AddInterface do nothing.
class FakeNetwork : public objects::Network {
 public:
  uuid::UUID id = uuid::UUID::New();
  std::string name = "net", type = "l2", underlay = "vlan";
  uint16_t mtu = 1500, min_mtu = 1280;
  std::shared_ptr<objects::QoS> egress, ingress;
  std::shared_ptr<objects::Switch> sw;

  void AddInterface(std::shared_ptr<objects::Interface>) override {}
  // Keeps, strongly, the last switch given; WithNetwork passes its bridge here, so tests can check
  // the registration.
  void AddSwitch(std::shared_ptr<objects::Switch> s) override { sw = std::move(s); }
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  uuid::UUID ExternalNetworkID() const override { return {}; }
  std::shared_ptr<objects::Network> GetDatalink() const override { return nullptr; }
  std::string GetName() const override { return name; }
  uint16_t MTU() const override { return mtu; }
  uint16_t MinMTU() const override { return min_mtu; }
  uuid::UUID NetworkID() const override { return id; }
  ProtoMessage Proto(const context::Context&) const override { return nullptr; }
  // These feed WithNetwork's copying of the network's QoS policies onto an OvS.
  std::shared_ptr<objects::QoS> QoSEgress() const override { return egress; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return ingress; }
  std::shared_ptr<objects::Interface> SVI() const override { return nullptr; }
  std::string Type() const override { return type; }
  std::string UnderlayType() const override { return underlay; }
  std::shared_ptr<objects::Vrf> Vrf() const override { return nullptr; }
};

// Every network kind but blackhole is rate-limited.
class RateLimitedNetwork : public FakeNetwork, public objects::RateLimitObject {
 public:
  // Deriving from RateLimitObject is what ApplyQoS detects by dynamic_cast on the network; the
  // marker only answers the type "network".
  const objects::Object& RateLimited() const override { return marker_; }

 private:
  struct Marker : objects::Object {
    std::string Type() const override { return "network"; }
  } marker_;
};

// An interface whose kind string, returned by Type, drives how Port builds its rows: internal or
// system, with veth rules for QoS.
class FakeInterface : public objects::Interface, public HardwareAddrSetter {
 public:
  FakeInterface(std::string n, std::string k) : name(std::move(n)), kind(std::move(k)) {}
  std::string name, kind;
  uuid::UUID iface_id = uuid::UUID::New();
  // An MTU of 0 leaves the Interface row's mtu_request unset.
  uint16_t mtu = 0;
  std::optional<net::IPNet> address;
  std::shared_ptr<objects::QoS> egress, ingress;
  std::shared_ptr<objects::Switch> sw;
  net::HardwareAddr hwaddr;

  void Attach(const context::Context&, bool) override {}
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  void Detach(const context::Context&) override {}
  void Disable(const context::Context&) override {}
  void DisableIPv6() override {}
  void Enable(const context::Context&) override {}
  std::optional<net::IPNet> GetAddress() const override { return address; }
  std::string GetName() const override { return name; }
  std::shared_ptr<objects::Vrf> GetVrf() const override { return nullptr; }
  std::shared_ptr<objects::Vrrp> GetVrrp() const override { return nullptr; }
  uuid::UUID ID() const override { return iface_id; }
  uuid::UUID InterfaceID() const override { return iface_id; }
  uint16_t MTU() const override { return mtu; }
  ProtoMessage Proto() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return egress; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return ingress; }
  // Stores the bridge strongly; the WithInterface option calls this before the bridge holds the
  // port.
  void SetSwitch(std::shared_ptr<objects::Switch> s) override { sw = std::move(s); }
  std::string Type() const override { return kind; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return nullptr; }
  // Records the hardware address the bridge hands its SVI from the row's "hwaddr".
  void SetHardwareAddr(const net::HardwareAddr& a) override { hwaddr = a; }
};

// Devices, bonds, internal ports, veths, taps and VM interfaces.
class RateLimitedInterface : public FakeInterface, public objects::RateLimitObject {
 public:
  using FakeInterface::FakeInterface;
  // Deriving from RateLimitObject lets Port and ApplyQoS apply policies and policing to this port;
  // the marker answers "interface".
  const objects::Object& RateLimited() const override { return marker_; }

 private:
  struct Marker : objects::Object {
    std::string Type() const override { return "interface"; }
  } marker_;
};

// A pipeline kind with table 0 ("classifier") and one system flow.
class TestPipeline : public adapter::ovs::Pipeline {
 public:
  // The topology has a single table, 0, named "classifier", and Apply hands that topology to the
  // switch.
  explicit TestPipeline(adapter::ovs::PipelineRow row) : row_(std::move(row)) { topology_.AddTable(0, "classifier"); }
  // Each call gives a fresh UUID with the type and version that Register's key matches, and empty
  // external ids and other_config.
  static adapter::ovs::PipelineRow Row() {
    adapter::ovs::PipelineRow row;
    row.SetUUID(uuid::UUID::New().String()).SetType("test-objects").SetVersion(1);
    row.SetExternalIDs(std::map<std::string, std::string>{});
    row.SetOtherConfig(std::map<std::string, std::string>{});
    return row;
  }
  static void Register() {
    adapter::ovs::PipelineRow key;
    key.SetType("test-objects").SetVersion(1);
    // The factory is registered under type "test-objects", version 1, and builds a TestPipeline
    // around the row it is given.
    adapter::ovs::RegisterPipeline(key, [](adapter::ovs::PipelineRow row) {
      return std::make_shared<TestPipeline>(std::move(row));
    });
  }
  void Apply(const context::Context& ctx, adapter::ovs::Switch& sw) override { topology_.Apply(ctx, &sw); }
  // The id is parsed back from the row's UUID text, so it equals the UUID that Row generated.
  uuid::UUID ID() const override { return uuid::UUID::Parse(row_.GetUUID()); }
  adapter::ovs::PipelineRow Model() const override { return row_; }
  std::string Type() const override { return row_.GetType(); }
  int64_t Version() const override { return row_.GetVersion(); }

 private:
  adapter::ovs::PipelineRow row_;
  adapter::ovs::Topology topology_;
};

}  // namespace corvane::objects::switches::testing
