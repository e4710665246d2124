/*
 * Manages a kernel veth pair as one object. The factory makes the main end and its peer, pairs
 * them so that the main end owns the peer, and then applies the options. Create adds the pair
 * through netlink from Link(), reads back each end's index and MAC, and turns offloads off on both
 * ends. Get reads a link and can find an unnamed peer through the kernel. Attach, Detach and
 * Enable walk both ends, while Delete removes only the link named by the main end; each runs its
 * work as Step calls inside guard or HandleErrorPackage.
 */
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "internal/objects/interfaces/interface_utils.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/objects.h"
#include "pkg/ethtool/ethtool.h"

namespace corvane::objects::interfaces {

namespace {
// Named pairs share the first four characters of the main end's ID string: an ID starting "3f9a"
// gives "veth-3f9a" and "vethPeer-3f9a". Unnamed pairs are left for options or Get to name.
std::shared_ptr<Veth> MakePair(bool named) {
  auto main = std::make_shared<Veth>();
  auto peer = std::make_shared<Veth>();
  if (named) {
    main->Attrs().Name = nameForType("veth", main->ID());
    peer->Attrs().Name = "vethPeer-" + main->ID().String().substr(0, 4);
  }
  // PairWith calls shared_from_this on both ends, which works because both are already held by
  // shared_ptrs. After return, the main end's peer_owned_ keeps the peer alive.
  main->PairWith(*peer);
  return main;
}
}  // namespace

std::shared_ptr<Veth> Kind<Veth>::Make(const Ctx&, const std::vector<Option>& options) {
  auto v = MakePair(true);
  ApplyOptions(*v, options);
  return v;
}

// Both names stay empty, so Get, once an option has named the main end, can find the peer through
// the kernel link's peer index.
std::shared_ptr<Veth> Kind<Veth>::MakeForGet(const Ctx&, const std::vector<Option>& options) {
  auto v = MakePair(false);
  ApplyOptions(*v, options);
  return v;
}

// Clamps to the range 1 to the CPU count, with 0 taken as 1; 16 on an 8-CPU host gives 8.
// hardware_concurrency can report 0, so the CPU count is floored at 1.
void Veth::SetQueues(uint32_t queues) {
  const uint32_t cpus = std::max(1u, std::thread::hardware_concurrency());
  queues_ = queues == 0 ? 1 : std::min(queues, cpus);
}

// This end owns the peer strongly and the peer gets only a weak link back, so the two never own
// each other. Any ownership the peer held and any weak link this end held are dropped. A non-Veth
// argument returns false with nothing changed.
bool Veth::PairWith(Interface& other) {
  auto* peer = dynamic_cast<Veth*>(&other);
  if (peer == nullptr) return false;
  peer_owned_ = std::static_pointer_cast<Veth>(peer->shared_from_this());
  peer_.reset();
  peer->peer_owned_.reset();
  peer->peer_ = std::static_pointer_cast<Veth>(shared_from_this());
  return true;
}

// The peer's queue count and MTU fall back to this end's values when they are 0: MTU 1500 here and
// 0 on the peer gives peer_mtu 1500. Without a peer, the peer fields keep their defaults.
netlink::VethSpec Veth::Link() const {
  netlink::VethSpec s;
  s.name = attrs_.Name;
  s.mtu = mtu_;
  s.mac = attrs_.HardwareAddr;
  s.up = (Flags() & IFF_UP) != 0;
  s.queues = queues_;
  if (auto peer = Peer()) {
    s.peer_name = peer->attrs_.Name;
    s.peer_mac = peer->attrs_.HardwareAddr;
    s.peer_queues = peer->queues_ != 0 ? peer->queues_ : queues_;
    s.peer_mtu = peer->mtu_ != 0 ? peer->mtu_ : mtu_;
  }
  return s;
}

PortRow Veth::ovsPort() const {
  PortRow p;
  p.SetUUID(attrs_.ID.String()).SetName(attrs_.Name);
  p.SetExternalIDs(std::map<std::string, std::string>{{"type", "veth"}});
  return p;
}

IfaceRow Veth::ovsInterface() const {
  IfaceRow i;
  // The Interface row UUID is the MD5 of the name, so one name always maps to one row ID; the Port
  // row uses the object's own ID.
  i.SetUUID(UUIDbyName(attrs_.Name).String()).SetName(attrs_.Name).SetType("system");
  i.SetExternalIDs(std::map<std::string, std::string>{{"type", "veth"}});
  return i;
}

void disableOffloadingFeatures(std::string_view name) {
  static const char* const kOff[] = {
      "tx-checksum-ipv4",         "tx-checksum-ip-generic",     "tx-checksum-ipv6",
      "tx-tcp-segmentation",      "tx-tcp-ecn-segmentation",    "tx-tcp-mangleid-segmentation",
      "tx-tcp6-segmentation",     "tx-checksum-fcoe-crc",       "tx-checksum-sctp",
      "rx-checksum",              "tx-generic-segmentation",    "tx-gso-list",
      "rx-gro",                   "tx-gre-segmentation",        "tx-gre-csum-segmentation",
      "tx-ipxip4-segmentation",   "tx-ipxip6-segmentation",     "tx-udp_tnl-segmentation",
      "tx-udp_tnl-csum-segmentation", "tx-sctp-segmentation",   "tx-udp-segmentation"};
  std::unique_ptr<ethtool::Ethtool> et;
  try {
    et = ethtool::NewEthtool();
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to initialize ethtool: {}", e);
  }
  std::map<std::string, bool> features;
  std::map<std::string, ethtool::FeatureState> with_state;
  try {
    features = et->GetFeatures(name);
    // An interface that reports no features is left unchanged.
    if (features.empty()) return;
    with_state = et->GetFeaturesWithState(name);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to get offloading features for interface {:?}: {}", std::string(name), e);
  }
  // Both reads must list the same number of features; a difference is an error raised before
  // anything is changed.
  if (features.size() != with_state.size()) {
    throw errors::Errorf("features mismatch: {} with state {}: <nil>", features.size(), with_state.size());
  }
  std::map<std::string, bool> wanted;
  // Every listed feature is requested off in one Change call.
  for (const char* f : kOff) wanted[f] = false;
  try {
    et->Change(name, wanted);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to change offloading features on interface {:?}: {}", std::string(name), e);
  }
}

void Veth::Create(const Ctx& ctx, bool may_exist) {
  // An existing link is adopted through Get. Only a not-found error falls through to creation; any
  // other error propagates.
  if (may_exist) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  guard(ctx, [&] {
    logger().Info("Creating interface");
    auto peer = Peer();
    Step(Op::kCreate, [&] {
      // The later steps dereference peer, so they depend on this check.
      if (!peer) throw errors::New("veth has no peer");
      netlink::AddVeth(Link());
    });
    // The kernel assigns the index and MAC when it creates the link, so each end reads them back
    // after AddVeth.
    for (Veth* end : {this, peer.get()}) {
      Step(Op::kCreate, [&] {
        auto l = netlink::LinkByName(end->attrs_.Name);
        end->attrs_.Index = static_cast<uint32_t>(l.index);
        end->attrs_.HardwareAddr = l.mac;
      });
    }
    // Offloads are changed only after both links exist and have been read back.
    Step(Op::kCreate, [&] { disableOffloadingFeatures(attrs_.Name); });
    Step(Op::kCreate, [&] { disableOffloadingFeatures(peer->attrs_.Name); });
  });
}

void Veth::Parse(const netlink::Link& link) {
  if (link.kind != "veth") throw errors::Errorf("Parsing is not implemented for the `{}` type.", "netlink.Link");
  attrs_.Index = static_cast<uint32_t>(link.index);
  attrs_.Name = link.name;
  attrs_.HardwareAddr = link.mac;
  ApplyMTU(static_cast<uint16_t>(link.mtu));
}

void Veth::Get(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Debug("Getting interface");
    auto link = Step(Op::kGet, [&] { return netlink::LinkByName(attrs_.Name); });
    auto peer = Peer();
    // An unnamed peer, as MakeForGet leaves it, is found through the link's peer index. A failed
    // lookup is ignored and the peer stays unnamed.
    if (peer && peer->attrs_.Name.empty() && link.kind == "veth" && link.link > 0) {
      std::optional<netlink::Link> other;
      try {
        other = netlink::LinkByIndex(link.link);
      } catch (const errors::Error&) {
      }
      if (other) {
        peer->attrs_.Name = other->name;
        // The peer's own Get does not come back here, because this end already has a name.
        Step(Op::kGet, [&] { peer->Get(ctx); });
      }
    }
    Step(Op::kGet, [&] { Parse(link); });
  });
}

void Veth::Attach(const Ctx& ctx, bool may_exist) {
  guard(ctx, [&] {
    auto peer = Peer();
    for (Veth* end : {this, peer.get()}) {
      if (end == nullptr) continue;
      if (end->attrs_.Namespace) {
        log::Default().SetOwner("veth").Info(fmt::format("Attaching {}-interface {} to namespace {}", Type(),
                                                         end->attrs_.Name, *end->attrs_.Namespace));
        Step(Op::kAttach, [&] {
          // Looking the link up first makes a missing link fail before the namespace move.
          netlink::LinkByName(end->attrs_.Name);
          netlink::SetNsFd(end->attrs_.Name, *end->attrs_.Namespace);
        });
      }
      // For each end, the switch step runs after the namespace move; an end whose bridge() is null
      // is skipped without a step.
      if (end->attrs_.Switch) {
        logger().Info("Attaching interface to switch", {{"switch_id", end->attrs_.Switch->SwitchID().String()}});
        if (auto* br = end->bridge()) {
          PortRow port = end->ovsPort();
          std::vector<IfaceRow> ifaces{end->ovsInterface()};
          Step(Op::kAttach, [&] { br->AddPort(ctx, end->self(), AddPortOption{may_exist}, port, ifaces); });
        }
      }
    }
  });
}

void Veth::Detach(const Ctx& ctx) {
  HandleErrorPackage(ctx, *this, [&] {
    auto peer = Peer();
    for (Veth* end : {this, peer.get()}) {
      // Ends without a switch are skipped.
      if (end == nullptr || !end->attrs_.Switch) continue;
      log::Default().SetOwner("veth").Info(fmt::format("Detaching {}-interface {} to {}-bridge {}", Type(),
                                                       end->attrs_.Name, end->attrs_.Switch->Type(),
                                                       end->attrs_.Switch->GetName()));
      Step(Op::kDetach, [&] { end->attrs_.Switch->Detach(ctx, end->self()); });
    }
  });
}

void Veth::Enable(const Ctx& ctx) {
  guard(ctx, [&] {
    logger().Info("Enabling interface");
    auto peer = Peer();
    for (Veth* end : {this, peer.get()}) {
      if (end == nullptr) continue;
      Step(Op::kGet, [&] { netlink::LinkByName(end->attrs_.Name); });
      Step(Op::kEnable, [&] { netlink::SetUp(end->attrs_.Name); });
      end->attrs_.AdminLinkState = kAdminUp;
    }
  });
}

// force is not used. Only this end's link is deleted, and the kernel removes a veth's peer
// together with it.
void Veth::Delete(const Ctx& ctx, bool) {
  log::Default().SetOwner("veth").Info(fmt::format("Deleting {}-interface {}", Type(), attrs_.Name));
  HandleErrorPackage(ctx, *this, [&] {
    Step(Op::kDelete, [&] {
      netlink::LinkByName(attrs_.Name);
      netlink::DelLink(attrs_.Name);
    });
  });
}

}  // namespace corvane::objects::interfaces
