// Ports and patch ports of a switch: database rows first, then the switch's
// read-back of each interface (its `error` column), then a session for the
// new snapshot; and the forwarding switch of one OpenFlow port.
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/kinds.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/database.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::ovs {

namespace oe = ovs::errors;
using detail::Require;

namespace {

constexpr uint32_t kNoForward = 0x20;  // OFPPC_NO_FWD

// The switch could not create the interface: its error column, one line a
// cause, joined with "; ".
void CheckInterfaceError(const Interface& iface) {
  const auto& err = iface.GetError();
  // An absent error column means the switch created the interface.
  if (!err) return;
  std::string text;
  size_t start = 0;
  for (;;) {
    size_t end = err->find('\n', start);
    // A separator precedes every piece but the first. An error of a, newline, b gives "a; b", and
    // a trailing newline leaves "a; ".
    if (!text.empty() || start > 0) text += "; ";
    text += err->substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw errors::New(text);
}

}  // namespace

// ---- Client ----

void Client::AddPort(const Ctx& ctx, bool may_exist, const Bridge& bridge, Port& port,
                     std::vector<Interface>& interfaces) {
  db_->AddPort(ctx, may_exist, bridge, port, interfaces);
}

void Client::AddPatch(const Ctx& ctx, bool may_exist, Bridge& bridge_a, Port& port_a, Interface& iface_a,
                      Bridge& bridge_b, Port& port_b, Interface& iface_b) {
  db_->AddPatch(ctx, may_exist, &bridge_a, &port_a, &iface_a, &bridge_b, &port_b, &iface_b);
}

std::vector<Port> Client::ListPorts(const Ctx& ctx, Bridge& bridge) {
  // The bridge is reread first, then each referenced port is read in the order of its ports
  // column; a bridge without that column gives an empty list.
  GetBridge(ctx, bridge);
  std::vector<Port> out;
  if (!bridge.GetPorts()) return out;
  for (const auto& id : *bridge.GetPorts()) {
    Port p;
    p.SetUUID(id);
    db_->GetPort(ctx, p);
    out.push_back(std::move(p));
  }
  return out;
}

void Client::GetPort(const Ctx& ctx, Port& port) { db_->GetPort(ctx, port); }
std::vector<Port> Client::FindPort(const Ctx& ctx, const Port& pattern) { return db_->FindPort(ctx, pattern); }

void Client::SetPort(const Ctx& ctx, const Port& port, const std::vector<std::string>& columns) {
  // RequireIdentity runs before the write, so the named columns are written only for a port that
  // passes it.
  detail::RequireIdentity(*db_, ctx, port);
  db_->SetPort(ctx, port, columns);
}

void Client::DelPort(const Ctx& ctx, Bridge& bridge, Port& port) {
  // DelPort is reached only after every Require call returns, so a failed check removes nothing.
  Require(*db_, ctx, bridge);
  Require(*db_, ctx, port);
  db_->DelPort(ctx, bridge, port);
}

void Client::UnsetQoS(const Ctx& ctx, Port& port, std::vector<Interface>& interfaces) {
  Require(*db_, ctx, port);
  for (auto& iface : interfaces) Require(*db_, ctx, iface);
  db_->UnsetQoS(ctx, port, interfaces);
}

void Client::DelPatch(const Ctx& ctx, Bridge& bridge_a, Port& port_a, Bridge& bridge_b, Port& port_b) {
  Require(*db_, ctx, bridge_a);
  Require(*db_, ctx, port_a);
  Require(*db_, ctx, bridge_b);
  Require(*db_, ctx, port_b);
  db_->DelPatch(ctx, bridge_a, port_a, bridge_b, port_b);
}

Bridge Client::PortToBridge(const Ctx& ctx, Port& port) { return db_->PortToBridge(ctx, port); }

std::pair<uint32_t, std::vector<uint8_t>> Client::resolveModPortTarget(const Ctx& ctx, Interface* iface) {
  if (iface == nullptr) throw oe::ErrInterfaceNotFound();
  // The caller's values are used as they stand when ofport is positive and the MAC in use is
  // non-empty. Only otherwise is the row reread, which needs a name or a UUID.
  auto resolved = [&] {
    return iface->GetOfport() && *iface->GetOfport() > 0 && iface->GetMACInUse() && !iface->GetMACInUse()->empty();
  };
  if (!resolved()) {
    if (iface->GetName().empty() && !iface->HasUUID()) {
      throw errors::Wrapf(oe::ErrInterfaceNotFound(), "interface target and identity are empty");
    }
    GetInterface(ctx, *iface);
  }
  // These are checked again after the reread, since the stored row may lack them too.
  if (!iface->GetOfport() || *iface->GetOfport() <= 0) {
    throw errors::Wrapf(oe::ErrInterfaceNotFound(), "cannot resolve ofport for interface");
  }
  if (!iface->GetMACInUse() || iface->GetMACInUse()->empty()) {
    throw errors::Wrapf(oe::ErrInterfaceNotFound(), "cannot resolve MAC for interface");
  }
  auto mac = net::ParseMAC(*iface->GetMACInUse());
  if (!mac) throw errors::Wrapf(oe::ErrInterfaceNotFound(), "address {}: invalid MAC address", *iface->GetMACInUse());
  // Returns the OpenFlow port number and the MAC's bytes for the port modification.
  return {static_cast<uint32_t>(*iface->GetOfport()), mac->bytes()};
}

// ---- Switch ----

void Switch::AddPort(const Ctx& ctx, bool may_exist, Port& port, std::vector<Interface>& interfaces) {
  // Rows are written first, then each interface is reread so the switch's error column is seen.
  // Only if none failed is a session opened, the hook run and the snapshot saved.
  Frame(ctx, [&](Client& c, const Ctx& x) {
    c.AddPort(x, may_exist, bridge_, port, interfaces);
    for (auto& iface : interfaces) {
      c.GetInterface(x, iface);
      CheckInterfaceError(iface);
    }
    auto session = sessionForChange(c, x);
    // Only a pipeline that also derives from HookOnPortCreate runs the hook; the session is opened
    // and the snapshot saved either way.
    if (auto* hook = dynamic_cast<HookOnPortCreate*>(pipeline_.get())) hook->OnPortCreate(x, *session, port, interfaces);
    session->SaveSnapshot(x, runRuleFileName());
    session->Close();
  });
}

void Switch::AddPatch(const Ctx& ctx, bool may_exist, Port& port, Interface& iface, Switch& peer, Port& peer_port,
                      Interface& peer_iface) {
  Frame(ctx, [&](Client& c, const Ctx& x) {
    // Both ends are written in one call, then both interfaces are checked before any hook runs.
    c.AddPatch(x, may_exist, bridge_, port, iface, peer.bridge_, peer_port, peer_iface);
    c.GetInterface(x, iface);
    CheckInterfaceError(iface);
    c.GetInterface(x, peer_iface);
    CheckInterfaceError(peer_iface);
    // An end whose pipeline offers no hook gets no session and no new
    // snapshot; this end's session stays open while the peer is handled.
    std::unique_ptr<vswitchd::Session> mine;
    if (auto* hook = dynamic_cast<HookOnPatchCreate*>(pipeline_.get())) {
      mine = sessionForChange(c, x);
      hook->OnPatchCreate(x, *mine, port, iface, peer_port, peer_iface);
      mine->SaveSnapshot(x, runRuleFileName());
    }
    if (auto* hook = dynamic_cast<HookOnPatchCreate*>(peer.pipeline_.get())) {
      // The peer's own session and rule file name are used, so each switch saves its own snapshot.
      auto theirs = peer.sessionForChange(c, x);
      hook->OnPatchCreate(x, *theirs, peer_port, peer_iface, port, iface);
      theirs->SaveSnapshot(x, peer.runRuleFileName());
      theirs->Close();
    }
    // This end's session is closed last, after the peer's.
    if (mine) mine->Close();
  });
}

void Switch::DelPort(const Ctx& ctx, Port& port, std::vector<Interface>& interfaces) {
  Frame(ctx, [&](Client& c, const Ctx& x) {
    // Interfaces are reread while their rows still exist, before QoS is unset and the port
    // deleted; the hook later sees them as read here.
    for (auto& iface : interfaces) c.GetInterface(x, iface);
    c.UnsetQoS(x, port, interfaces);
    c.DelPort(x, bridge_, port);
    auto session = sessionForChange(c, x);
    if (auto* hook = dynamic_cast<HookOnPortDelete*>(pipeline_.get())) hook->OnPortDelete(x, *session, port, interfaces);
    session->SaveSnapshot(x, runRuleFileName());
    session->Close();
  });
}

void Switch::DelPatch(const Ctx& ctx, Port& port, Switch& peer, Port& peer_port) {
  // Deleting a patch changes only the database: there is no session, hook or snapshot.
  Frame(ctx, [&](Client& c, const Ctx& x) { c.DelPatch(x, bridge_, port, peer.bridge_, peer_port); });
}

std::vector<Port> Switch::ListPorts(const Ctx& ctx) {
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.ListPorts(x, bridge_); });
}

std::vector<Port> Switch::FindPort(const Ctx& ctx, const Port& pattern) {
  return Frame(ctx, [&](Client& c, const Ctx& x) {
    auto matches = c.FindPort(x, pattern);
    // bridge_ is used as last read, without rereading it. An absent or empty ports list returns
    // every match unfiltered.
    const auto& listed = bridge_.GetPorts();
    if (!listed || listed->empty()) return matches;
    std::vector<Port> out;
    // Otherwise, matches not on this bridge are dropped and the rest keep their order.
    for (auto& p : matches) {
      if (std::find(listed->begin(), listed->end(), p.GetUUID()) != listed->end()) out.push_back(std::move(p));
    }
    return out;
  });
}

std::vector<quarnel::openflow15::Port> Switch::DumpPortsDesc(const Ctx& ctx) {
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.Vswitchd().DumpPortsDesc(x, *this); });
}

void Switch::ModPort(const Ctx& ctx, Interface& iface, uint32_t config, uint32_t mask) {
  Frame(ctx, [&](Client& c, const Ctx& x) {
    // Resolution comes before the session opens, so an unresolvable interface throws before any
    // session exists.
    auto [port, hwaddr] = c.resolveModPortTarget(x, &iface);
    auto session = sessionForChange(c, x);
    // config gives the bit values and mask selects the bits to change.
    session->ModPort(x, port, hwaddr, config, mask);
    session->SaveSnapshot(x, runRuleFileName());
    session->Close();
  });
}

// Forward clears the no-forward bit (value 0 under mask kNoForward) and NoForward sets it; other
// config bits lie outside the mask.
void Switch::ModPortForward(const Ctx& ctx, Interface& iface) { ModPort(ctx, iface, 0, kNoForward); }
void Switch::ModPortNoForward(const Ctx& ctx, Interface& iface) { ModPort(ctx, iface, kNoForward, kNoForward); }

// ---- package level ----

std::vector<Port> ListPorts(const Ctx& ctx, Bridge& bridge) {
  // The package-level forms run the same Client methods inside Frame, with no switch involved.
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.ListPorts(x, bridge); });
}
void GetPort(const Ctx& ctx, Port& port) {
  Frame(ctx, [&](Client& c, const Ctx& x) { c.GetPort(x, port); });
}
std::vector<Port> FindPort(const Ctx& ctx, const Port& pattern) {
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.FindPort(x, pattern); });
}
void SetPort(const Ctx& ctx, const Port& port, const std::vector<std::string>& columns) {
  Frame(ctx, [&](Client& c, const Ctx& x) { c.SetPort(x, port, columns); });
}
Bridge PortToBridge(const Ctx& ctx, Port& port) {
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.PortToBridge(x, port); });
}

}  // namespace corvane::adapter::ovs
