// The port operations of a bridge as the interface kinds see it. Kept
// apart from interface.h so that the bridge object can offer them without
// taking in the interface kinds.
#pragma once

#include <memory>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/interfaces.h"

namespace corvane::objects::interfaces {

using PortRow = adapter::ovs::ovsdb::Port;
using IfaceRow = adapter::ovs::ovsdb::Interface;
using Ctx = context::Context;

// The may-exist option of a bridge's AddPort and AddPatch.
struct AddPortOption {
  bool MayExist = false;
};

// The port operations of a bridge: what a kind needs of the switch that
// holds it. A kind whose switch does not offer them skips its switch steps.
class OvsBridge {
 public:
  virtual ~OvsBridge() = default;
  virtual void AddPatch(const Ctx& ctx, AddPortOption opt, PortRow& port, IfaceRow& iface, objects::Switch& peer,
                        PortRow& peer_port, IfaceRow& peer_iface) = 0;
  virtual void AddPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, AddPortOption opt, PortRow& port,
                       std::vector<IfaceRow>& ifaces) = 0;
  virtual void DelPatch(const Ctx& ctx, PortRow& port, objects::Switch& peer, PortRow& peer_port) = 0;
  virtual void DelPort(const Ctx& ctx, std::shared_ptr<objects::Interface> iface, PortRow& port,
                       std::vector<IfaceRow>& ifaces) = 0;
  virtual void ModPortForward(const Ctx& ctx, IfaceRow& iface) = 0;
  virtual void ModPortNoForward(const Ctx& ctx, IfaceRow& iface) = 0;
};

// A bridge that gives its Bridge row (the mirrors write into its mirrors).
class BridgeRow {
 public:
  virtual ~BridgeRow() = default;
  virtual adapter::ovs::ovsdb::Bridge GetBridge() const = 0;
};

}  // namespace corvane::objects::interfaces
