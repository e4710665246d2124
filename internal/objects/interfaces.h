// The interfaces through which the domain objects of different packages
// (bridges, networks, interfaces, VRFs, VRRP instances, QoS policies,
// routers) hold each other. Each kind's own package gives the behaviour.
//
// Operations fail by throwing errors::Error. C++ forbids a method named like
// its class, so the identifier operations are NetworkID, SwitchID,
// InterfaceID, VrfID, QoSID and RouterID.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/utils/integer.h"
#include "internal/objects/mode.h"
#include "internal/objects/objects.h"
#include "pkg/context/context.h"
#include "pkg/net/ip.h"
#include "pkg/uuid/uuid.h"

namespace corvane::objects {

// Forward declarations let each class below name the others in shared_ptr results before their
// definitions, since Interface, Network and Switch refer to one another.
class Interface;
class Network;
class QoS;
class Switch;
class Vrf;
class Vrrp;

using ProtoMessage = std::shared_ptr<google::protobuf::Message>;

// VLAN settings of a port. Apply and Parse (to and from a switch Port row)
// join when the switch database model exists.
class Vlan {
 public:
  // The virtual destructor lets an implementation be destroyed through a pointer to the interface
  // type. Each class below declares one for the same reason.
  virtual ~Vlan() = default;
  virtual void AddVIDs(const std::vector<common::utils::Uint12>& vids) = 0;
  virtual void DelVIDs(const std::vector<common::utils::Uint12>& vids) = 0;
  virtual VlanMode Mode() const = 0;
  virtual void SetMode(VlanMode mode) = 0;
  virtual std::vector<common::utils::Uint12> VIDs() const = 0;
};

class Interface {
 public:
  virtual ~Interface() = default;
  // Interface has both attach and create steps. Every class below except Vlan shares the
  // Create(ctx, recovery) and Delete(ctx, force) pair and reports its kind through Type.
  virtual void Attach(const context::Context& ctx, bool recovery) = 0;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  virtual void Detach(const context::Context& ctx) = 0;
  virtual void Disable(const context::Context& ctx) = 0;
  virtual void DisableIPv6() = 0;
  virtual void Enable(const context::Context& ctx) = 0;
  // An interface may have no address, so the result is optional.
  virtual std::optional<net::IPNet> GetAddress() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::shared_ptr<objects::Vrf> GetVrf() const = 0;
  virtual std::shared_ptr<objects::Vrrp> GetVrrp() const = 0;
  virtual uuid::UUID ID() const = 0;
  // The UUID under which tables hold the interface.
  virtual uuid::UUID InterfaceID() const = 0;
  virtual uint16_t MTU() const = 0;
  virtual ProtoMessage Proto() const = 0;
  virtual std::shared_ptr<objects::QoS> QoSEgress() const = 0;
  virtual std::shared_ptr<objects::QoS> QoSIngress() const = 0;
  // The owning switch is handed in from outside. The Switch class below keeps the reverse link
  // through AddInterface, DelInterface and GetInterfaces.
  virtual void SetSwitch(std::shared_ptr<objects::Switch> sw) = 0;
  virtual std::string Type() const = 0;
  virtual std::shared_ptr<objects::Vlan> Vlan() const = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual void AddInterface(std::shared_ptr<objects::Interface> iface) = 0;
  virtual void AddSwitch(std::shared_ptr<objects::Switch> sw) = 0;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  virtual uuid::UUID ExternalNetworkID() const = 0;
  // A network can name another Network as its datalink, so networks can stack on one another.
  virtual std::shared_ptr<objects::Network> GetDatalink() const = 0;
  virtual std::string GetName() const = 0;
  virtual uint16_t MTU() const = 0;
  virtual uint16_t MinMTU() const = 0;
  virtual uuid::UUID NetworkID() const = 0;
  // Unlike the Proto methods of Interface and Switch, building a network's message takes a
  // context.
  virtual ProtoMessage Proto(const context::Context& ctx) const = 0;
  virtual std::shared_ptr<objects::QoS> QoSEgress() const = 0;
  virtual std::shared_ptr<objects::QoS> QoSIngress() const = 0;
  // The switched virtual interface of the network is exposed as an ordinary Interface.
  virtual std::shared_ptr<objects::Interface> SVI() const = 0;
  virtual std::string Type() const = 0;
  virtual std::string UnderlayType() const = 0;
  virtual std::shared_ptr<objects::Vrf> Vrf() const = 0;
};

class Switch {
 public:
  virtual ~Switch() = default;
  virtual void AddInterface(std::shared_ptr<objects::Interface> iface) = 0;
  // Attach and Detach take a context and act on a given interface; AddInterface and DelInterface
  // take none.
  virtual void Attach(const context::Context& ctx, std::shared_ptr<objects::Interface> iface, bool recovery) = 0;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void DelInterface(std::shared_ptr<objects::Interface> iface) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  virtual void Detach(const context::Context& ctx, std::shared_ptr<objects::Interface> iface) = 0;
  // The map is returned by value and ordered by UUID; the interfaces it points to stay shared with
  // the switch.
  virtual std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const = 0;
  virtual std::string GetName() const = 0;
  virtual bool IsDPDK() const = 0;
  virtual std::shared_ptr<objects::Network> OverlayNetwork() const = 0;
  virtual ProtoMessage Proto() const = 0;
  // The switch–VRF link is exposed on both sides: SetVrf here, and SetSwitch and UnsetSwitch on
  // Vrf.
  virtual void SetVrf(std::shared_ptr<objects::Vrf> vrf) = 0;
  virtual uuid::UUID SwitchID() const = 0;
  virtual std::string Type() const = 0;
  virtual std::shared_ptr<objects::Vrf> Vrf() const = 0;
};

class Vrf {
 public:
  virtual ~Vrf() = default;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  // Whether the VRF is still in use needs a context, unlike the other getters here.
  virtual bool InUse(const context::Context& ctx) const = 0;
  // The kernel routing table number.
  virtual uint32_t Index() const = 0;
  virtual void SetSwitch(std::shared_ptr<objects::Switch> sw) = 0;
  virtual void UnsetSwitch(std::shared_ptr<objects::Switch> sw) = 0;
  virtual std::string Type() const = 0;
  virtual uuid::UUID VrfID() const = 0;
};

class Vrrp {
 public:
  virtual ~Vrrp() = default;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  // There may be no known master, so the address is optional.
  virtual std::optional<net::IP> GetMasterIP() const = 0;
  virtual uint8_t GetPriority() const = 0;
  virtual uint8_t GetState() const = 0;
  virtual std::string Type() const = 0;
};

class QoS {
 public:
  virtual ~QoS() = default;
  virtual uint64_t CBS() const = 0;
  virtual uint64_t CIR() const = 0;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  // IsDefault and SetDefault read and set the default flag of a QoS policy.
  virtual bool IsDefault() const = 0;
  virtual uint64_t MaxRate() const = 0;
  virtual uint64_t MinRate() const = 0;
  virtual uuid::UUID QoSID() const = 0;
  virtual void SetDefault(bool is_default) = 0;
  virtual std::string Type() const = 0;
};

class Router {
 public:
  virtual ~Router() = default;
  // Prefixes are grouped by UUID: GetNetwork returns every prefix added under one id, and
  // DeleteNetwork needs both the prefix and the id.
  virtual void AddNetwork(const net::IPNet& net, const uuid::UUID& id) = 0;
  virtual void Create(const context::Context& ctx, bool recovery) = 0;
  virtual void Delete(const context::Context& ctx, bool force) = 0;
  virtual void DeleteNetwork(const net::IPNet& net, const uuid::UUID& id) = 0;
  virtual std::vector<net::IPNet> GetNetwork(const uuid::UUID& id) const = 0;
  virtual uuid::UUID RouterID() const = 0;
  virtual std::string Type() const = 0;
  // Only Router has an Update step besides Create and Delete.
  virtual void Update(const context::Context& ctx) = 0;
};

}  // namespace corvane::objects
