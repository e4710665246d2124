/*
 * Builds the options that the factories apply to a new router entry. Each option is a function
 * over Entry that changes only the kinds it applies to. For narrows an option with dynamic_cast,
 * so a BGP option given to a VirtualRouter does nothing. WithID and WithSettings act on any entry
 * whose Type is non-empty, and WithVirtualRouter checks both BGP and Static. Each option acts on
 * the entry as it stands when it runs, so WithPeerGroup reads the prefix limit that earlier
 * options set.
 */
#include "internal/objects/router/router_options.h"

#include "internal/objects/router/router_entry_static.h"
#include "internal/objects/router/router_entry_virtual_router.h"

namespace corvane::objects::router {

namespace {

// An option body for the kind K only.
template <typename K, typename F>
Option For(F body) {
  return [body = std::move(body)](Entry& e) {
    // For any other kind the cast yields null and the body is skipped.
    if (auto* k = dynamic_cast<K*>(&e)) body(*k);
  };
}

// A plain Entry has an empty Type, so WithID and WithSettings leave it unchanged.
bool IsKind(const Entry& e) { return !e.Type().empty(); }

}  // namespace

Option WithID(const uuid::UUID& id) {
  return [id](Entry& e) {
    if (IsKind(e)) e.Attrs().ID = id;
  };
}

Option WithSettings(const Settings& settings) {
  return [settings](Entry& e) {
    if (IsKind(e)) e.SetSettings(settings);
  };
}

Option WithDatalinkNetwork(std::shared_ptr<objects::Network> network) {
  // Captured as a shared_ptr, so the router holds the network strongly.
  return For<VirtualRouter>([network](VirtualRouter& vr) { vr.SetDatalinkNetwork(network); });
}

Option WithVirtualRouter(std::shared_ptr<VirtualRouter> router) {
  return [router](Entry& e) {
    // The two checks are independent; an entry that is neither kind is left untouched. Either kind
    // then owns the router.
    if (auto* b = dynamic_cast<BGP*>(&e)) b->SetVirtualRouter(router);
    if (auto* s = dynamic_cast<Static*>(&e)) s->SetVirtualRouter(router);
  };
}

Option WithLocalASN(uint32_t asn) {
  return For<BGP>([asn](BGP& b) { b.LocalASN = asn; });
}
Option WithPrefixLimit(uint32_t limit) {
  return For<BGP>([limit](BGP& b) { b.PrefixLimit = limit; });
}
Option WithMultihop(uint8_t hops) {
  return For<BGP>([hops](BGP& b) { b.Multihop = hops; });
}
Option WithBFDEnabled(bool enabled) {
  return For<BGP>([enabled](BGP& b) { b.BFD.Enabled = enabled; });
}
Option WithBFDMinRxInterval(std::chrono::nanoseconds d) {
  return For<BGP>([d](BGP& b) { b.BFD.MinRxInterval = d; });
}
Option WithBFDMinTxInterval(std::chrono::nanoseconds d) {
  return For<BGP>([d](BGP& b) { b.BFD.MinTxInterval = d; });
}
Option WithBFDIdleTxInterval(std::chrono::nanoseconds d) {
  return For<BGP>([d](BGP& b) { b.BFD.IdleTxInterval = d; });
}
Option WithBFDMultiplier(uint32_t multiplier) {
  return For<BGP>([multiplier](BGP& b) { b.BFD.Multiplier = multiplier; });
}

Option WithPeerGroup(std::vector<PeerGroupSpec> groups) {
  return For<BGP>([groups = std::move(groups)](BGP& b) {
    for (const auto& spec : groups) {
      auto& g = b.AddPeerGroup(spec.Type);
      g.PeerASN = spec.PeerASN;
      // An Uplink group ignores spec.PrefixLimit and takes b.PrefixLimit as it stands now.
      // Example: an Uplink before WithPrefixLimit(100) gets 0, one after it gets 100, and a Mesh
      // group keeps its own 77.
      g.PrefixLimit = spec.Type == PeerGroupType::Uplink ? b.PrefixLimit : spec.PrefixLimit;
      g.LocalAddress = spec.LocalAddress;
      g.RouteReflector = spec.RouteReflector;
      for (const auto& p : spec.Peer) g.AddPeer(p);
    }
  });
}

Option WithStaticRoute(const net::IPNet& prefix, std::vector<net::IP> next_hops) {
  // Each run passes a copy of next_hops to AddRoute, so the same option can be applied to several
  // entries.
  return For<Static>([prefix, next_hops = std::move(next_hops)](Static& s) { s.AddRoute(prefix, next_hops); });
}

}  // namespace corvane::objects::router
