// The interface objects: every port and link the engine manages on the
// host. This header gives what all kinds share: the operation set, the
// common attributes, the base object `Entry`, the port operations of a
// bridge (`OvsBridge`), the registered kinds and the generic factories.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/interfaces/bridge_ops.h"
#include "internal/objects/interfaces/error.h"
#include "internal/objects/interfaces/vlan.h"
#include "internal/objects/switches/seams.h"
#include "internal/objects/type.h"
#include "pkg/log/logger.h"

namespace corvane::objects::interfaces {

enum InterfaceLinkStateID : uint8_t { kAdminDown = 0, kAdminUp = 1 };

struct InterfaceAdminState {
  InterfaceLinkStateID State = kAdminDown;
  std::string Name;
};

// The bridge of a port. A bridge owns the ports of its table, so while this
// port is in the table of the bridge named here the link is weak (a strong
// one both ways would keep bridge and port alive after the request); a
// bridge that does not hold this port is owned, so a caller that keeps only
// the port keeps its bridge too. Whoever keeps a port past the bridge that
// holds it keeps that bridge as well.
class SwitchLink {
 public:
  SwitchLink() = default;
  SwitchLink(std::nullptr_t) {}                                  // NOLINT: as a shared_ptr
  SwitchLink(std::shared_ptr<objects::Switch> sw) { set(std::move(sw)); }  // NOLINT: as a shared_ptr
  SwitchLink& operator=(std::shared_ptr<objects::Switch> sw) {
    set(std::move(sw));
    return *this;
  }
  SwitchLink& operator=(std::nullptr_t) {
    set(nullptr);
    return *this;
  }

  std::shared_ptr<objects::Switch> lock() const { return owned_ ? owned_ : seen_.lock(); }
  // Valid while someone holds the bridge; a port held by its bridge is
  // used while that bridge lives.
  objects::Switch* get() const { return owned_ ? owned_.get() : seen_.lock().get(); }
  objects::Switch* operator->() const { return get(); }
  objects::Switch& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  operator std::shared_ptr<objects::Switch>() const { return lock(); }  // NOLINT: as a shared_ptr
  friend bool operator==(const SwitchLink& l, std::nullptr_t) { return !l; }
  friend bool operator==(const SwitchLink& l, const std::shared_ptr<objects::Switch>& r) { return l.get() == r.get(); }
  // Whether this port owns its bridge (it is in no table of that bridge).
  bool Owns() const { return owned_ != nullptr; }

  // `bridge` took this port into its table (held) or dropped it.
  void HeldBy(const std::shared_ptr<objects::Switch>& bridge, bool held) {
    if (held) {
      holder_ = bridge;
    } else if (holder_.lock() == bridge) {
      holder_.reset();
    }
    set(lock());
  }

 private:
  void set(std::shared_ptr<objects::Switch> sw) {
    const auto holder = holder_.lock();
    if (sw && sw == holder) {
      owned_.reset();
      seen_ = sw;
    } else {
      owned_ = std::move(sw);
      seen_.reset();
    }
  }

  std::shared_ptr<objects::Switch> owned_;
  std::weak_ptr<objects::Switch> seen_;
  std::weak_ptr<objects::Switch> holder_;  // the bridge whose table holds this port
};

struct InterfaceAttrs {
  uuid::UUID ID;
  uint32_t Index = 0;
  std::string Name;
  std::string Alias;
  std::string Description;
  net::HardwareAddr HardwareAddr;
  InterfaceLinkStateID AdminLinkState = kAdminDown;
  uint8_t LinkOperState = 0;
  SwitchLink Switch;
  net::IPNet Address;
  std::shared_ptr<objects::Vrf> Vrf;
  std::shared_ptr<objects::Vrrp> Vrrp;
  std::optional<int> Namespace;  // a network namespace file descriptor
  // Held weakly: a network owns its interfaces, so a strong reference
  // here would keep both alive after the request.
  std::weak_ptr<objects::Network> Network;
  std::shared_ptr<objects::QoS> QoSEgress;
  std::shared_ptr<objects::QoS> QoSIngress;
};

// A fresh random ID and the address 0.0.0.0/0.
InterfaceAttrs newInterfaceAttrs();

// The operation set of every kind.
class Interface : public objects::Interface {
 public:
  virtual void ApplyMTU(uint16_t mtu) = 0;
  virtual InterfaceAttrs& Attrs() = 0;
  virtual void Get(const Ctx& ctx) = 0;
};

// The kinds that may be a mirror's source or destination.
class MirrorInterface {
 public:
  virtual ~MirrorInterface() = default;
  virtual void mayMirror() const = 0;
};

// The base object: attributes, the default of every operation, and the
// error handle (its rollback, installed by the kinds that have one).
class Entry : public Interface,
              public switches::HardwareAddrSetter,
              public switches::HeldPort,
              public std::enable_shared_from_this<Entry> {
 public:
  Entry() : attrs_(newInterfaceAttrs()) {}

  // Interface
  void ApplyMTU(uint16_t) override {}
  void Attach(const Ctx&, bool) override {}
  InterfaceAttrs& Attrs() override { return attrs_; }
  void Create(const Ctx&, bool) override {}
  void Delete(const Ctx&, bool) override {}
  void Detach(const Ctx&) override {}
  void Disable(const Ctx&) override {}
  void DisableIPv6() override;
  void Enable(const Ctx&) override {}
  void Get(const Ctx&) override {}
  std::optional<net::IPNet> GetAddress() const override { return attrs_.Address; }
  std::string GetName() const override { return attrs_.Name; }
  std::shared_ptr<objects::Vrf> GetVrf() const override { return attrs_.Vrf; }
  std::shared_ptr<objects::Vrrp> GetVrrp() const override { return attrs_.Vrrp; }
  uuid::UUID ID() const override { return attrs_.ID; }
  uuid::UUID InterfaceID() const override { return attrs_.ID; }
  uint16_t MTU() const override { return 1500; }
  ProtoMessage Proto() const override;
  std::shared_ptr<objects::QoS> QoSEgress() const override { return attrs_.QoSEgress; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return attrs_.QoSIngress; }
  void SetSwitch(std::shared_ptr<objects::Switch> sw) override { attrs_.Switch = std::move(sw); }
  // The bridge gives its SVI the bridge's hardware address; nothing is
  // written to the system.
  void SetHardwareAddr(const net::HardwareAddr& addr) override { Attrs().HardwareAddr = addr; }
  // Through Attrs(): a kind that keeps its attributes elsewhere (a VM
  // interface's tap) is told as well.
  void HeldByBridge(const std::shared_ptr<objects::Switch>& bridge, bool held) override {
    Attrs().Switch.HeldBy(bridge, held);
  }
  std::string Type() const override { return ""; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return nullptr; }

  // Not part of the operation set.
  uint32_t Index() const { return attrs_.Index; }
  net::HardwareAddr& GetHwAddress() { return attrs_.HardwareAddr; }
  void SetNetwork(std::shared_ptr<objects::Network> n) { attrs_.Network = std::move(n); }
  void AddVrrp(std::shared_ptr<objects::Vrrp> v) { attrs_.Vrrp = std::move(v); }
  virtual void Update(const Ctx&, objects::Interface&) {}
  InterfaceAdminState AdminState() const;
  void SetAdminState(std::string_view state);
  void SetOperState(std::string_view state);
  unsigned Flags() const;

 protected:
  // The switch's port operations, or nullptr.
  OvsBridge* bridge() const { return dynamic_cast<OvsBridge*>(attrs_.Switch.get()); }
  // This object as a shared Interface (the options ran after make_shared).
  std::shared_ptr<objects::Interface> self() { return shared_from_this(); }
  // The guard of the handle: with the kind's rollback when it set one.
  void guard(const Ctx& ctx, const std::function<void()>& body) { HandleError(ctx, rollback_, body); }
  // A child of the default logger with the kind and the name.
  log::Logger logger() const;

  // The kinds that are one port with its interfaces on the bridge add and
  // remove it the same way: under the guard, with the kind's own log line,
  // and nothing at all without a bridge. The rows are built only then.
  struct PortRows {
    PortRow port;
    std::vector<IfaceRow> ifaces;
  };
  void addOwnPort(const Ctx& ctx, bool may_exist, std::string_view message, const std::function<PortRows()>& rows);
  // A refused removal is the failure unless forced.
  void delOwnPort(const Ctx& ctx, bool force, std::string_view message, const std::function<PortRows()>& rows);
  // A may-exist create read a port `found` under the name this ID derives
  // for `type`: when it is another ID's, creating would take that port.
  void refuseNameOfAnother(std::string_view type, const uuid::UUID& found) const;

  InterfaceAttrs attrs_;
  Rollback rollback_;  // empty: this kind undoes nothing
};

using Option = objects::Option<Interface>;

// ---- the registered kinds ----
const objects::Type& PackageType();
const objects::Type& DeviceType();
const objects::Type& BondType();
const objects::Type& VethType();
const objects::Type& InternalType();
const objects::Type& VxlanType();
const objects::Type& TapType();
const objects::Type& LibvirtType();
const objects::Type& PatchType();
const objects::Type& ErspanType();

// Registers the package and its nine kinds in their fixed order, then the
// factories. Called once at start-up (a second call stops the process).
void Register();

// ---- factories ----
// A kind's constructor (fresh object, its defaults, the options in order)
// and whether Get serves it. Specialised by each kind built by New.
template <typename T>
struct Kind {
  static constexpr bool kNew = false;
  static constexpr bool kGet = false;
};

template <typename T>
std::shared_ptr<T> New(const Ctx& ctx, const std::vector<Option>& options = {}) {
  if constexpr (Kind<T>::kNew) {
    return Kind<T>::Make(ctx, options);
  } else {
    return nullptr;
  }
}

// Reads the kind back; none when the read fails, for any reason.
template <typename T>
std::shared_ptr<T> Get(const Ctx& ctx, const std::vector<Option>& options = {}) {
  if constexpr (Kind<T>::kGet) {
    auto obj = Kind<T>::MakeForGet(ctx, options);
    try {
      obj->Get(ctx);
    } catch (const errors::Error&) {
      return nullptr;
    }
    return obj;
  } else {
    return nullptr;
  }
}

// Applies the options to `obj` in order.
void ApplyOptions(Interface& obj, const std::vector<Option>& options);

// "interface not found" over ErrObjectNotFound when Get gives none.
template <typename T>
std::shared_ptr<T> GetInterfaceByID(const Ctx& ctx, const uuid::UUID& id);

template <>
struct Kind<Entry> {
  static constexpr bool kNew = true;
  static constexpr bool kGet = false;
  static std::shared_ptr<Entry> Make(const Ctx&, const std::vector<Option>& options) {
    auto e = std::make_shared<Entry>();
    ApplyOptions(*e, options);
    return e;
  }
};

}  // namespace corvane::objects::interfaces
