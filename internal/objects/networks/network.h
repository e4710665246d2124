// The network objects: every network of the host as an object over one
// Open vSwitch bridge, built for one request and read back from the switch
// database, the switch and the kernel. Use cases build them with New<T> and
// create them, read them back with Get<T>/List<T>/GetNetworkByID<T>, or
// resolve one of unknown kind from its id alone (ResolveNetworkByID).
//
// `Entry` is the frame every kind shares: the attributes, the behaviour a
// kind inherits when it does not replace an operation, the typed failures
// ("create network: ..."), the logger. The kinds compose it: External, L2,
// L2C and Blackhole hold an Entry of their own; Mgmt, Storage and Datalink
// hold an L2 part and L3 an L2C part, and forward what they do not replace.
//
// Ownership for one request: a network owns its bridge object (`Switch`)
// and its inner part; the bridge sees its network weakly, so a network and
// its bridge never keep each other alive.
//
// What the kinds need of interface and router objects is declared here as
// small seams (VMInterfaceLister, ...), filled in by those packages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/common/utils/integer.h"
#include "internal/objects/networks/allocation.h"
#include "internal/objects/networks/kernel_routes.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/op_error.h"
#include "internal/objects/type.h"
#include "pkg/log/logger.h"
#include "pkg/net/ip.h"

namespace corvane::objects::interfaces {
class Internal;
class Patch;
}
namespace corvane::objects::nat {
class Floating;
class Masquerade;
class LoadBalance;
}
namespace corvane::adapter::ovs::application {
struct Route;
}
namespace corvane::objects::vrrp {
class Datalink;
}
namespace corvane::objects::router {
struct Settings;
class VirtualRouter;
}

namespace corvane::objects::networks {

using Ctx = context::Context;
using common::utils::Uint12;
using common::utils::Uint24;

// ---- typed failures ----
struct CreateTag {
  static constexpr std::string_view kPrefix = "create network";
};
struct GetTag {
  static constexpr std::string_view kPrefix = "get network";
};
struct UpdateTag {
  static constexpr std::string_view kPrefix = "update network";
};
struct DeleteTag {
  static constexpr std::string_view kPrefix = "delete network";
};
using CreateError = OpError<CreateTag>;
using GetError = OpError<GetTag>;
using UpdateError = OpError<UpdateTag>;
using DeleteError = OpError<DeleteTag>;

// "link not found": what the kernel link lookups throw (or wrap) for a
// missing link; a read-back reports it as objects::ErrObjectNotFound().
const errors::Error& ErrLinkNotFound();
// "network objects of kind %s are not built": a kind whose object is only
// declared so far fails every operation that would touch the system.
errors::Error ErrKindNotBuilt(std::string_view kind);

// ---- attributes and the interface ----

// A virtual machine interface as the network sees it: its id (the libvirt
// interface kind implements it).
class VMInterface {
 public:
  virtual ~VMInterface() = default;
  virtual uuid::UUID ID() const = 0;
  virtual ProtoMessage ProtoInterface(const Ctx& ctx) const = 0;
};

struct NetworkAttrs {
  uuid::UUID ID;
  std::string Description;
  std::string Name;
  std::shared_ptr<objects::Switch> Switch;
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> Interfaces;
  // Made on the first AddVMInterface.
  std::optional<std::map<uuid::UUID, std::shared_ptr<VMInterface>>> vmInterfaces;
  std::shared_ptr<objects::QoS> QoSEgress;
  std::shared_ptr<objects::QoS> QoSIngress;
  uint16_t mtu = 0;
};

// The package's network: the system-wide interface plus the operations the
// use cases need of every kind.
class Network : public objects::Network {
 public:
  virtual void ApplyMTU(uint16_t mtu) = 0;
  virtual NetworkAttrs& Attrs() = 0;
  virtual const NetworkAttrs& Attrs() const = 0;
  virtual void CreateInterface(const Ctx& ctx, objects::Interface& iface, bool recovery) = 0;
  virtual void DeleteInterface(const Ctx& ctx, objects::Interface& iface, bool force) = 0;
  virtual std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const = 0;
  virtual Uint24 GetVni() const = 0;
  virtual std::vector<net::IP> GetVteps() const = 0;
  virtual void UpdateMTU(const Ctx& ctx, uint16_t mtu) = 0;
  virtual void UpdateVNI(const Ctx& ctx, Uint24 vni) = 0;
};
using Option = objects::Option<Network>;

// ExternalUplink, what a use case needs of an external network's uplink,
// is in external_uplink.h.

// The listing of a network's virtual machine interfaces, filled in by the
// libvirt interface package at start; unset, a read-back goes on without
// them (as it does when the listing fails).
using VMInterfaceLister = std::function<std::vector<std::shared_ptr<VMInterface>>(const Ctx&, const uuid::UUID&)>;
void SetVMInterfaceLister(VMInterfaceLister lister);
// The listing through the lister; none when it is unset or fails.
std::optional<std::vector<std::shared_ptr<VMInterface>>> ListVMInterfaces(const Ctx& ctx, const uuid::UUID& id);

// ---- the frame ----

// The bare record: attributes and the inherited behaviour. A kind that
// replaces an operation overrides it.
class Entry : public Network, public std::enable_shared_from_this<Entry> {
 public:
  Entry() = default;

  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  void AddSwitch(std::shared_ptr<objects::Switch> sw) override { attrs_.Switch = std::move(sw); }
  void ApplyMTU(uint16_t mtu) override { attrs_.mtu = mtu; }
  NetworkAttrs& Attrs() override { return attrs_; }
  const NetworkAttrs& Attrs() const override { return attrs_; }
  void Create(const Ctx&, bool) override {}
  void CreateInterface(const Ctx& ctx, objects::Interface& iface, bool recovery) override;
  void Delete(const Ctx&, bool) override {}
  void DeleteInterface(const Ctx& ctx, objects::Interface& iface, bool force) override;
  uuid::UUID ExternalNetworkID() const override { return uuid::UUID(); }
  std::shared_ptr<objects::Network> GetDatalink() const override { return nullptr; }
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const override {
    return attrs_.Interfaces;
  }
  std::string GetName() const override { return attrs_.Name; }
  Uint24 GetVni() const override { return Uint24(); }
  std::vector<net::IP> GetVteps() const override { return {}; }
  uint16_t MTU() const override { return attrs_.mtu; }
  uint16_t MinMTU() const override { return 0; }
  uuid::UUID NetworkID() const override { return attrs_.ID; }
  ProtoMessage Proto(const Ctx&) const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return attrs_.QoSEgress; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return attrs_.QoSIngress; }
  std::shared_ptr<objects::Interface> SVI() const override { return nullptr; }
  std::string Type() const override;
  std::string UnderlayType() const override;
  void UpdateMTU(const Ctx&, uint16_t mtu) override { ApplyMTU(mtu); }
  void UpdateVNI(const Ctx&, Uint24) override {}
  std::shared_ptr<objects::Vrf> Vrf() const override { return nullptr; }

  // Outside Network.
  // "vnet-" and the first four characters of the id (nil id: unchanged).
  void GenName();
  void AddVMInterface(const std::vector<std::shared_ptr<VMInterface>>& ifaces);
  const std::optional<std::map<uuid::UUID, std::shared_ptr<VMInterface>>>& VMInterfaces() const {
    return Attrs().vmInterfaces;
  }
  virtual void Update(const Ctx&, const std::shared_ptr<Network>&) {}

  // Run with the failure when an operation of the frame fails; no kind
  // sets it.
  std::function<void(const Ctx&, const errors::Error&)> rollback;

 protected:
  // A child of the default logger with network_type and network_id.
  log::Logger logger() const;
  // The operation frame: runs `fn`; a failure becomes the operation's error
  // (the rollback hook sees it first) and the steps after it do not run.
  template <typename Fn>
  void handled(const Ctx& ctx, Fn&& fn);

  NetworkAttrs attrs_;
};

// The fail operations: nothing for no error, else the typed failure. A
// failGet cause that is (or wraps) ErrLinkNotFound() becomes "not found".
void failCreate(const errors::Error* err);
void failGet(const errors::Error* err);
void failUpdate(const errors::Error* err);
void failDelete(const errors::Error* err);
[[noreturn]] void failCreate(const errors::Error& err);
[[noreturn]] void failGet(const errors::Error& err);
[[noreturn]] void failUpdate(const errors::Error& err);
[[noreturn]] void failDelete(const errors::Error& err);

template <typename Fn>
void Entry::handled(const Ctx& ctx, Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    if (rollback) {
      try {
        rollback(ctx, e);
      } catch (const errors::Error&) {
        // The operation's own failure is what the caller hears.
      }
    }
    throw;
  }
}

// ---- the kinds ----

// A bridge-backed kind whose read-back is Get (the kinds' own record).
class Kind : public Entry {
 public:
  // Reads the network back; throws GetError.
  virtual void Get(const Ctx& ctx) = 0;
};

class Blackhole final : public Kind {
 public:
  std::string Type() const override;
  std::string UnderlayType() const override;
  void Create(const Ctx& ctx, bool recovery) override;
  void Get(const Ctx& ctx) override;
  void Delete(const Ctx& ctx, bool force) override;
  ProtoMessage Proto(const Ctx& ctx) const override;
};

// The kinds below whose operations on the system are not built yet fail
// with ErrKindNotBuilt.
// The VLAN network on an external network; the base of Mgmt, Storage and
// Datalink.
class L2 : public Kind, public objects::RateLimitObject {
 public:
  std::string Type() const override;
  std::string UnderlayType() const override;
  // The VRF (when the bridge has one), the bridge, the bridge's ports
  // (create, attach, enable) and the network's own ports (create, enable).
  void Create(const Ctx& ctx, bool recovery) override;
  // The bridge "ovs-%.6s" (its "mtu", "type" = "l2" and QoS), the first
  // port "uplink-<...>-%.6s" read as a patch with its peer, the external
  // network's id from the peer's bridge, the VM interfaces.
  void Get(const Ctx& ctx) override;
  ProtoMessage Proto(const Ctx& ctx) const override;
  // The bridge's ports, the bridge, and its VRF unless a storage network's
  // VRF is still in use. With force, port and bridge failures are passed
  // over; a VRF that cannot be deleted fails the delete either way.
  void Delete(const Ctx& ctx, bool force) override;
  // The VM interfaces' MTU, then the bridge's "mtu" key, then the object.
  // Errors come back as they are.
  void UpdateMTU(const Ctx& ctx, uint16_t mtu) override;
  uuid::UUID ExternalNetworkID() const override { return external_id_; }
  void SetExternalNetworkID(const uuid::UUID& id) { external_id_ = id; }
  // The bridge rate-limits the ports of an L2 network.
  const objects::Object& RateLimited() const override { return marker_; }

 private:
  // The peer's bridge object and, when it is an external network's, that
  // network's id.
  void readExternalSide(const Ctx& ctx, interfaces::Patch& patch);
  struct Marker : objects::Object {
    std::string Type() const override;
  } marker_;
  uuid::UUID external_id_;
};

// Setting the MTU of a network's virtual machine interfaces, filled in by
// the libvirt interface package at start. Unset, a network with virtual
// machine interfaces cannot change its MTU.
using VMInterfacesMTUSetter =
    std::function<void(const Ctx&, const std::vector<std::shared_ptr<VMInterface>>&, uint16_t)>;
void SetVMInterfacesMTUSetter(VMInterfacesMTUSetter setter);

// The L2 overlay network: a bridge of its own on the VRF of a datalink
// network, joined to the datalink bridge by a patch pair ("uplink-" here,
// "downlink-" there), with one VXLAN port "vxlan-%.6s-<address>" for each
// remote VTEP, all on the network's VNI and on the one UDP destination port
// of the VRF. The bridge's default pipeline holds the VNI.
class L2C : public Kind, public objects::RateLimitObject {
 public:
  // The bridge rate-limits the ports of an overlay network.
  const objects::Object& RateLimited() const override { return marker_; }
  std::string Type() const override;
  std::string UnderlayType() const override;
  // The bridge with its VRF binding and pipeline, the ports the bridge
  // object holds (create, attach, enable), then IPv6 off on the kernel
  // VXLAN device of the VRF's port.
  void Create(const Ctx& ctx, bool recovery) override;
  // Bridge, VNI (from the pipeline), MTU, QoS, the VXLAN ports as VTEPs
  // in the bridge's port order, the last matching uplink patch, the
  // datalink network behind it, the VM interfaces.
  void Get(const Ctx& ctx) override;
  // The bridge's ports, then the bridge; the VRF stays (the datalink's).
  // With force, failures are passed over.
  void Delete(const Ctx& ctx, bool force) override;
  // The VM interfaces' MTU, the bridge's "mtu" key, the object. Errors come
  // back as they are.
  void UpdateMTU(const Ctx& ctx, uint16_t mtu) override;
  // Each VXLAN port's key, then the pipeline's VNI flows, then the object.
  // Errors come back as they are; nothing is undone.
  void UpdateVNI(const Ctx& ctx, Uint24 vni) override;
  ProtoMessage Proto(const Ctx& ctx) const override;
  std::shared_ptr<objects::Network> GetDatalink() const override { return datalink_; }
  Uint24 GetVni() const override { return vni_; }
  std::vector<net::IP> GetVteps() const override { return vteps_; }
  void AddVtep(net::IP ip) { vteps_.push_back(std::move(ip)); }
  void SetVni(Uint24 vni) { vni_ = vni; }
  // "1" into disable_ipv6 of the kernel device "vxlan_sys_<port>" of the
  // VRF's VXLAN port; nothing before the VRF has one, or on a netdev
  // bridge. "failed to resolve VxLAN dst port" without bridge or VRF.
  void DisableIPv6VxlanSys(const Ctx& ctx) const;
  // The destination port for new VXLAN ports of this network's VRF (that
  // of its bridge object); hold LockVxlanDstPorts() from here to the end of
  // the create that uses it.
  uint16_t GenerateVxlanDstPort(const Ctx& ctx) const;
  AllocationLock LockVxlanDstPorts() const;
  void SetDatalink(std::shared_ptr<objects::Network> d) { datalink_ = std::move(d); }

 private:
  // The datalink network behind the uplink's peer, when the peer's bridge
  // is a datalink network's; the peer joins that network's bridge object.
  void readDatalinkSide(const Ctx& ctx, interfaces::Patch& uplink);
  struct Marker : objects::Object {
    std::string Type() const override;
  } marker_;
  Uint24 vni_;
  std::shared_ptr<objects::Network> datalink_;
  std::vector<net::IP> vteps_;
};

// The host's uplink bridge: the uplink (a device or a bond) and one
// "downlink-" patch for each network that hangs off it, with the MTU range
// those networks must respect.
class External final : public Kind, public objects::RateLimitObject {
 public:
  // The bridge rate-limits the ports of the external network.
  const objects::Object& RateLimited() const override { return marker_; }
  std::string Type() const override;
  std::string UnderlayType() const override;
  // The bridge, its own ports (create, attach, enable: the uplink), then
  // the network's ports (create, enable).
  void Create(const Ctx& ctx, bool recovery) override;
  // The bridge "ovs-%.6s" with its "mtu", "min_mtu" and QoS, then its ports
  // by their "type" key: the device or bond uplink, and each "patch" read
  // with its peer, whose bridge's "network" takes the patch's VLANs.
  void Get(const Ctx& ctx) override;
  // The uplink taken down (a device disabled and taken off the bridge, a
  // bond disabled and deleted), then the bridge. With force every step
  // runs and the delete succeeds.
  void Delete(const Ctx& ctx, bool force) override;
  ProtoMessage Proto(const Ctx& ctx) const override;
  uint16_t MinMTU() const override { return min_mtu_; }
  void SetMinMTU(uint16_t v) { min_mtu_ = v; }

  // The first device or bond among the network's ports; none without one.
  std::shared_ptr<objects::Interface> GetUplink() const;
  // Every VLAN of the hanging networks' patches (duplicates kept, in no
  // order), then those of the datalinks.
  std::vector<Uint12> GetUsedVlans() const;
  // The VLANs of one hanging network's patch; empty for an unknown one.
  std::vector<Uint12> GetL2NetworkVlans(const uuid::UUID& network) const;
  // Writes "mtu" and "min_mtu" on the bridge row read again, then records
  // them; errors come back as they are.
  void UpdateMTURange(const Ctx& ctx, uint16_t mtu, uint16_t min_mtu);

 private:
  void getOvsInterfaces(const Ctx& ctx);
  struct Marker : objects::Object {
    std::string Type() const override;
  } marker_;
  uint16_t min_mtu_ = 0;
  struct VlanUsage {
    std::vector<Uint12> datalinks;
    std::map<uuid::UUID, std::vector<Uint12>> l2Vnets;
  } vlan_usage_;
};

// A kind made of an inner part (an L2 or an L2C record) that holds the
// frame's attributes; every operation it does not replace is the part's.
template <typename Part>
class Composite : public Kind {
 public:
  Composite() : part_(std::make_shared<Part>()) {}
  const std::shared_ptr<Part>& Base() const { return part_; }
  void SetBase(std::shared_ptr<Part> p) { part_ = std::move(p); }

  void AddSwitch(std::shared_ptr<objects::Switch> sw) override { part_->AddSwitch(std::move(sw)); }
  void ApplyMTU(uint16_t mtu) override { part_->ApplyMTU(mtu); }
  NetworkAttrs& Attrs() override { return part_->Attrs(); }
  const NetworkAttrs& Attrs() const override { return part_->Attrs(); }
  uuid::UUID ExternalNetworkID() const override { return part_->ExternalNetworkID(); }
  std::shared_ptr<objects::Network> GetDatalink() const override { return part_->GetDatalink(); }
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const override {
    return part_->GetInterfaces();
  }
  std::string GetName() const override { return part_->GetName(); }
  Uint24 GetVni() const override { return part_->GetVni(); }
  std::vector<net::IP> GetVteps() const override { return part_->GetVteps(); }
  uint16_t MTU() const override { return part_->MTU(); }
  uuid::UUID NetworkID() const override { return part_->NetworkID(); }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return part_->QoSEgress(); }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return part_->QoSIngress(); }
  void UpdateVNI(const Ctx& ctx, Uint24 vni) override { part_->UpdateVNI(ctx, vni); }

 protected:
  std::shared_ptr<Part> part_;
};

// The host's management network: the port "mgmt0" on the bridge of its L2
// part, addressed by the DHCP client or statically with a default route
// through the gateway, and the IPv4 routes that leave through that port.
class Mgmt final : public Composite<L2>, public objects::RateLimitObject {
 public:
  const objects::Object& RateLimited() const override { return part_->RateLimited(); }
  std::string Type() const override;
  std::string UnderlayType() const override;
  // An internal port becomes the management port; anything else is the L2
  // part's.
  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  // Refuses without virtualization, an L2 part or a management port (plain
  // errors); then the L2 part (which creates the port with the bridge), and
  // DHCP for a port without an address or else the default route through
  // the gateway, when there is one.
  void Create(const Ctx& ctx, bool recovery) override;
  void Get(const Ctx& ctx) override;
  // DHCP off, the port, the L2 part; with force every step is passed over
  // except a missing virtualization flag or port. The default route stays.
  void Delete(const Ctx& ctx, bool force) override;
  // The port's MTU, the bridge's "mtu" key, the object; errors come back as
  // they are.
  void UpdateMTU(const Ctx& ctx, uint16_t mtu) override;
  ProtoMessage Proto(const Ctx& ctx) const override;

  const std::shared_ptr<interfaces::Internal>& GetMgmtInterface() const { return iface_; }
  bool Virtualization() const { return virtualization_; }
  void SetVirtualization(bool v) { virtualization_ = v; }
  bool IsDHCP() const { return dhcp_; }
  void SetDHCP(bool v) { dhcp_ = v; }
  const net::IP& GetGateway() const { return gateway_; }
  void SetGateway(net::IP ip) { gateway_ = std::move(ip); }
  uint32_t GetMetric() const { return metric_; }
  const std::vector<net::IP>& Nameservers() const { return nameservers_; }
  // The first VLAN of the port; none without a port or VLANs.
  std::optional<Uint12> GetVlanId() const;

  // The DHCP client's entry for the port, then a reload of the client when
  // its unit is active.
  void EnableDHCP(const Ctx& ctx);
  // The entry removed (an absent one, or with force any failure, is passed
  // over), then the reload as above.
  void DisableDHCP(const Ctx& ctx, bool force);

  // The IPv4 routes of the main table that leave through the port.
  std::vector<kernel::Route> ListRoutes() const;
  // The route through the port for exactly that prefix, or none.
  std::optional<kernel::Route> GetRoute(const net::IPNet& prefix) const;
  // "route already exists %s via %s" unless `may_exist`.
  void AddRoute(const net::IPNet& prefix, uint32_t metric, bool may_exist, const net::IP& gateway);
  // A missing route is no error.
  void DeleteRoute(const net::IPNet& prefix);
  // Replaces the default route through the port; without a metric the old
  // route's (or 0).
  void UpdateDefaultGateway(const net::IP& gateway, std::optional<uint32_t> metric);

 private:
  void setDefaultGateway();
  void reloadClient(const Ctx& ctx);
  const std::string& portName() const;

  bool dhcp_ = false;
  std::shared_ptr<interfaces::Internal> iface_;
  net::IP gateway_;
  uint32_t metric_ = 0;
  std::vector<net::IP> nameservers_;
  bool virtualization_ = false;
};

// The DHCP client's file that the management network changes: the host's
// by default; tests point it at their own.
void SetDhcpClientConfigPath(std::string path);
inline constexpr std::string_view kDhcpClientUnit = "dhcp-client.service";

// The metric of a new default route through the management port: the
// lowest of 0, 100, ..., 65500 that no other default route takes; "system
// has no available priority" when all are taken.
uint32_t PickDefaultRouteMetric(const std::vector<uint32_t>& taken);

// The host's storage traffic: an L2 network whose bridge also holds the
// storage ports (internal ports "storage-%.6s").
class Storage final : public Composite<L2>, public objects::RateLimitObject {
 public:
  const objects::Object& RateLimited() const override { return part_->RateLimited(); }
  std::string Type() const override;
  std::string UnderlayType() const override;
  // An internal port is a storage port; anything else is the L2 part's.
  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  const std::map<uuid::UUID, std::shared_ptr<objects::Interface>>& StorageInterfaces() const { return ifaces_; }
  // "base network not exists" without an L2 part; else the L2 part's create.
  void Create(const Ctx& ctx, bool recovery) override;
  // The L2 part read back under the same id, its bridge given this network
  // as its overlay, and the ports "storage-" and six word characters whose
  // internal interface reads.
  void Get(const Ctx& ctx) override;
  ProtoMessage Proto(const Ctx& ctx) const override;
  // The storage ports (each then taken off the bridge), then the L2 part.
  void Delete(const Ctx& ctx, bool force) override;
  // The storage ports' MTU, the bridge's "mtu" key, the object; errors come
  // back as they are.
  void UpdateMTU(const Ctx& ctx, uint16_t mtu) override;

 private:
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> ifaces_;
};

// Setting the MTU of internal ports together, filled in by the interface
// package at start. Unset, a storage network with ports cannot change its
// MTU.
using InternalInterfacesMTUSetter =
    std::function<void(const Ctx&, const std::vector<std::shared_ptr<objects::Interface>>&, uint16_t)>;
void SetInternalInterfacesMTUSetter(InternalInterfacesMTUSetter setter);

// The routed transport network on an uplink: an L2 network whose bridge
// also carries a VRF, the SVI (the bridge's own port, holding the node's
// address and the VRRP instance), the downlink patches of the overlay
// networks on it, one BVI per L3 network, at most one virtual router, the
// SVI's static MAC entry and the VRF's routes in the switch daemon.
class Datalink final : public Composite<L2>, public objects::RateLimitObject {
 public:
  using Route = adapter::ovs::application::Route;

  const objects::Object& RateLimited() const override { return part_->RateLimited(); }
  std::string Type() const override;
  std::string UnderlayType() const override;
  // An internal port is a BVI; anything else is the L2 part's.
  void AddInterface(std::shared_ptr<objects::Interface> iface) override;
  // "base network not exists" without an L2 part; else the L2 part, the
  // SVI's kernel settings and MAC entry, and the VRRP instance.
  void Create(const Ctx& ctx, bool recovery) override;
  // The L2 part read anew, the slow-path meter, the SVI with its VRRP
  // instance, the downlink patches, the BVIs and the virtual router.
  void Get(const Ctx& ctx) override;
  // The MAC entry, the BVIs, the L2 part (bridge and VRF), the VRRP
  // instance; with force every step runs and the delete succeeds.
  void Delete(const Ctx& ctx, bool force) override;
  // The SVI's MTU, the bridge's "mtu" key, the object; errors come back as
  // they are.
  void UpdateMTU(const Ctx& ctx, uint16_t mtu) override;
  // Rewrites the VRRP instance from the VRRP object (after its notify
  // settings changed).
  void Update(const Ctx& ctx, const std::shared_ptr<Network>& network = nullptr) override;
  ProtoMessage Proto(const Ctx& ctx) const override;

  std::shared_ptr<objects::Interface> SVI() const override;
  std::shared_ptr<objects::Vrf> Vrf() const override;
  // The SVI's VRRP instance when it is a datalink one.
  std::shared_ptr<vrrp::Datalink> Vrrp() const;
  std::shared_ptr<router::VirtualRouter> VirtualRouter() const { return virtual_router_; }
  // The BVIs, as plain interfaces (a copy).
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> BVIInterfaces() const;
  // The VLANs of the "bvi-" ports found by the read-back (a BVI that could
  // not be read keeps its VLAN), never the SVI's.
  std::vector<Uint12> GetUsedVlans() const;
  // The overlay networks joined to this bridge by downlink patches, once
  // for each patch.
  std::vector<uuid::UUID> AttachedVirtualNetworks() const;

  // A free VLAN for a new BVI on this network's bridge, counted from the
  // bridge's Port rows; hold LockVlans() from here to the end of the
  // create that uses it.
  Uint12 GenerateVlan(const Ctx& ctx) const;
  AllocationLock LockVlans() const;

  // The SVI's static MAC entry (nothing without an internal SVI).
  void CreateFDBEntry(const Ctx& ctx) const;
  void DeleteFDBEntry(const Ctx& ctx) const;
  // The routes of the VRF in the switch daemon's route table, under the
  // VRF's index as packet mark, through the SVI's address.
  void AddRoute(const Ctx& ctx, const net::IPNet& dst) const;
  void DelRoute(const Ctx& ctx, const net::IPNet& dst) const;
  std::vector<Route> ShowRoutes(const Ctx& ctx) const;
  Route LookupRoute(const Ctx& ctx, const net::IPNet& dst) const;

 private:
  uint32_t vrfIndex() const;

  // The BVIs by interface id.
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> ifaces_;
  // Which BVI holds each VLAN (none for a BVI that could not be read).
  std::map<uint16_t, std::shared_ptr<objects::Interface>> vlan_usage_;
  std::shared_ptr<router::VirtualRouter> virtual_router_;
};

// Where datalink read-backs look for their virtual router's files and
// BIRD; the defaults unless set (tests point them at their own tree).
void SetRouterSettings(const router::Settings& settings);
router::Settings RouterSettings();

// The routed overlay network: an L2 overlay network (its part) plus the
// BVI on the datalink bridge (the subnet's gateway), the BVI's MAC pinned on
// both bridges, the subnet's prefix announced by the datalink's BGP, an
// optional DHCP relay downlink, and the three NAT objects of the subnet.
class L3 final : public Composite<L2C>, public objects::RateLimitObject {
 public:
  const objects::Object& RateLimited() const override { return part_->RateLimited(); }
  std::string Type() const override;
  std::string UnderlayType() const override;
  // The part, then the BVI (strict ARP announcements, up), its MAC on both
  // bridges, the BGP file when this network's prefix is announced, and the
  // relay entry with the relay's reload. Nothing is undone on a failure: the
  // create use case rolls back with a forced Delete.
  void Create(const Ctx& ctx, bool recovery) override;
  // The part read back as an L2 overlay network, the BVI (the datalink's
  // "bvi-" port on the patch's VLAN), the relay entry and the NAT objects.
  void Get(const Ctx& ctx) override;
  // This network's prefixes off the BGP, the relay entry, the MAC entries,
  // the part and the BVI; with force every step but the datalink check is
  // passed over when it fails.
  void Delete(const Ctx& ctx, bool force) override;
  // The VM interfaces' MTU, the BVI's, the bridge's "mtu" key, the object.
  // Errors come back as they are.
  void UpdateMTU(const Ctx& ctx, uint16_t mtu) override;
  ProtoMessage Proto(const Ctx& ctx) const override;

  const std::shared_ptr<interfaces::Internal>& BVI() const { return bvi_; }
  void SetBVI(std::shared_ptr<interfaces::Internal> bvi) { bvi_ = std::move(bvi); }
  const std::shared_ptr<nat::Floating>& Floating() const { return floating_; }
  void SetFloating(std::shared_ptr<nat::Floating> f) { floating_ = std::move(f); }
  const std::shared_ptr<nat::Masquerade>& Masquerade() const { return masquerade_; }
  void SetMasquerade(std::shared_ptr<nat::Masquerade> m) { masquerade_ = std::move(m); }
  const std::shared_ptr<nat::LoadBalance>& LoadBalance() const { return load_balance_; }
  void SetLoadBalance(std::shared_ptr<nat::LoadBalance> l) { load_balance_ = std::move(l); }
  // Whether the datalink's BGP announces a prefix of this network.
  bool IsBGPEnabled(const Ctx& ctx) const;
  // The BVI's MAC on the network's patch (this bridge) and on the BVI's
  // port (the datalink bridge), in the BVI's first VLAN (0 without one).
  // Nothing without a patch or a BVI; removing an absent entry succeeds.
  void CreateFDBEntry(const Ctx& ctx) const;
  void DeleteFDBEntry(const Ctx& ctx) const;

  // The BVI is a downlink of the DHCP relay: set by the create use case,
  // read back from the relay configuration.
  bool DhcpRelay = false;

 private:
  std::shared_ptr<interfaces::Internal> bvi_;
  std::shared_ptr<nat::Floating> floating_;
  std::shared_ptr<nat::Masquerade> masquerade_;
  std::shared_ptr<nat::LoadBalance> load_balance_;
};

// The DHCP relay configuration file that L3 networks keep their downlinks
// in; empty: the production path (tests point it into a directory of their
// own).
void SetRelayConfigPath(std::string path);
// The unit of the DHCP relay, reloaded (or started) when its downlinks change.
inline constexpr std::string_view kRelayUnit = "brantle.service";

// ---- options ----
Option WithID(const uuid::UUID& id);
Option WithMTU(uint16_t mtu);
Option WithQoSEgress(std::shared_ptr<objects::QoS> qos);   // none keeps the policy
Option WithQoSIngress(std::shared_ptr<objects::QoS> qos);  // none keeps the policy
Option WithMinMTU(uint16_t mtu);                           // External only
Option WithVni(Uint24 vni);                                // L2C; L3 on its L2C part
Option WithDatalink(std::shared_ptr<objects::Network> d);  // L2C; L3 on its L2C part
Option WithVirtualization(bool on);                        // Mgmt only
Option WithGateway(net::IP gateway);                       // Mgmt only
Option WithDhcp(bool on);                                  // Mgmt only

// ---- kinds as data ----

// The eight kinds with their fixed names; T is anything else: no kind.
template <typename T>
struct KindTraits {
  static constexpr bool kKnown = false;
};
#define CORVANE_NETWORK_KIND(T, type, underlay, registered) \
  template <>                                               \
  struct KindTraits<T> {                                    \
    static constexpr bool kKnown = true;                    \
    static constexpr std::string_view kType = type;         \
    static constexpr std::string_view kUnderlay = underlay; \
    static constexpr bool kRegistered = registered;         \
  };
CORVANE_NETWORK_KIND(External, "external", "external", true)
CORVANE_NETWORK_KIND(Mgmt, "mgmt", "l2", true)
CORVANE_NETWORK_KIND(Storage, "storage", "l2", true)
CORVANE_NETWORK_KIND(Datalink, "datalink", "l2", false)
CORVANE_NETWORK_KIND(L2, "l2", "l2", true)
CORVANE_NETWORK_KIND(L2C, "l2c", "l2c", true)
CORVANE_NETWORK_KIND(L3, "l3", "l2c", true)
CORVANE_NETWORK_KIND(Blackhole, "blackhole", "blackhole", false)
#undef CORVANE_NETWORK_KIND

template <typename T>
concept NetworkKind = KindTraits<T>::kKnown;

// ---- factories and lookups ----

// A new object of kind T with the options applied; touches nothing.
template <NetworkKind T>
std::shared_ptr<T> New(const Ctx& ctx, const std::vector<Option>& options = {});
// The object the options identify, read back; none when it cannot be read
// (the cause logged at debug level).
template <NetworkKind T>
std::shared_ptr<T> Get(const Ctx& ctx, const std::vector<Option>& options = {});
// Every network of kind T on the switch. No matching bridge is an empty
// list; a database that cannot answer is an error, never an empty list.
template <NetworkKind T>
std::vector<std::shared_ptr<T>> List(const Ctx& ctx);
// Get by id; "network not found" (matching ErrObjectNotFound) for none.
template <NetworkKind T>
std::shared_ptr<T> GetNetworkByID(const Ctx& ctx, const uuid::UUID& id);

// The network's bridge object when it is of kind T.
template <typename T>
std::shared_ptr<T> GetSwitchByType(const Network& network) {
  return std::dynamic_pointer_cast<T>(network.Attrs().Switch);
}
// One port of kind T (which one, when there are several, is unspecified).
template <typename T>
std::shared_ptr<T> GetInterfaceByType(const Network& network) {
  for (const auto& [id, iface] : network.GetInterfaces()) {
    if (auto t = std::dynamic_pointer_cast<T>(iface)) return t;
  }
  return nullptr;
}
template <typename T>
std::vector<std::shared_ptr<T>> GetInterfacesByType(const Network& network) {
  std::vector<std::shared_ptr<T>> out;
  for (const auto& [id, iface] : network.GetInterfaces()) {
    if (auto t = std::dynamic_pointer_cast<T>(iface)) out.push_back(std::move(t));
  }
  return out;
}
// The port of kind T with that name; a port of that name of another kind
// is passed over.
template <typename T>
std::shared_ptr<T> GetInterfaceByName(const Network& network, std::string_view name) {
  for (const auto& [id, iface] : network.GetInterfaces()) {
    if (!iface || iface->GetName() != name) continue;
    if (auto t = std::dynamic_pointer_cast<T>(iface)) return t;
  }
  return nullptr;
}

// The network of unknown kind with that id, built as the kind its bridge's
// "overlay" key names. No bridge carries the id: none and no error. A
// database that cannot answer: its error. Bridges that yield no network:
// "network not found".
std::shared_ptr<Network> ResolveNetworkByID(const Ctx& ctx, const uuid::UUID& id);
// Every network, kind by kind (Mgmt, Storage, External, Datalink, L2, L2C,
// L3, Blackhole); the first kind whose listing fails ends it with its error.
std::vector<std::shared_ptr<Network>> ListAll(const Ctx& ctx);

// ---- registration ----
const objects::Type& TypeMarker();
const objects::Type& TypeExternal();
const objects::Type& TypeMgmt();
const objects::Type& TypeStorage();
const objects::Type& TypeDatalink();
const objects::Type& TypeL2();
const objects::Type& TypeL2C();
const objects::Type& TypeL3();
const objects::Type& TypeBlackhole();
// Registers the package "networks", the six kinds external, mgmt, storage,
// l2, l2c and l3 in that order, and their factories; once.
void Register();

// The bridge name of a network: "ovs-" and the first six characters of its
// id.
std::string BridgeName(const uuid::UUID& id);

}  // namespace corvane::objects::networks
