// The generic factories and lookups over the eight kinds, the resolution of
// a network from its id alone and the listing of all networks.
//
// A database that cannot answer never reads as "no network": the facade's
// lookups answer from the cache as it stands, so an empty answer (or a
// bridge whose read-back fails) while the cache is not in step with the
// server is reported as the outage it is.
#include <map>
#include <type_traits>

#include <fmt/format.h>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/networks/internal.h"
#include "internal/objects/networks/network.h"

namespace corvane::objects::networks {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

void requireAnswer(const Ctx& ctx) {
  const bool connected = ovs::Frame(ctx, [](ovs::Client& c, const Ctx&) { return c.DB().Connected(); });
  if (!connected) throw errors::Errorf("switch database cannot answer: {}", adapter::ovs::ovsdb::ErrNotConnected());
}

void SetBridgeMTUKey(const Ctx& ctx, const std::string& bridge, uint16_t mtu) {
  ovs::Bridge row;
  row.SetName(bridge);
  ovs::GetBridge(ctx, row);
  auto ids = row.GetExternalIDs().value_or(std::map<std::string, std::string>{});
  ids["mtu"] = std::to_string(mtu);
  ovs::Bridge change;
  change.SetUUID(row.GetUUID());
  change.SetName(row.GetName());
  change.SetExternalIDs(std::move(ids));
  ovs::SetBridge(ctx, change);
}

namespace {

// The bridges whose external_ids hold every pair of `ids`; an absence is
// an empty list, an outage an error.
std::vector<ovs::Bridge> findBridges(const Ctx& ctx, std::map<std::string, std::string> ids) {
  ovs::Bridge pattern;
  pattern.SetExternalIDs(std::move(ids));
  std::vector<ovs::Bridge> found;
  try {
    found = ovs::FindBridge(ctx, pattern);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, oe::ErrBridgeNotFound())) throw;
  }
  if (found.empty()) requireAnswer(ctx);
  return found;
}

std::optional<std::string> externalID(const ovs::Bridge& b, const std::string& key) {
  const auto& ids = b.GetExternalIDs();
  if (!ids) return std::nullopt;
  auto it = ids->find(key);
  if (it == ids->end()) return std::nullopt;
  return it->second;
}

// The datalink networks one listing has read back. Every overlay network's
// read-back reads its datalink whole (its VRRP instance through a keepalived
// dump, its virtual router with BIRD's sessions, its BVIs and patches), so
// without this a datalink carrying n overlay networks is read n + 1 times
// per listing. A listing's networks are one snapshot and may share one
// read of their datalink. Per thread: a listing runs on its caller's thread.
thread_local std::map<uuid::UUID, std::shared_ptr<Datalink>>* listed_datalinks = nullptr;

// Opens the listing's table of datalinks unless an enclosing listing has.
class ListingScope {
 public:
  ListingScope() : owner_(listed_datalinks == nullptr) {
    if (owner_) listed_datalinks = &datalinks_;
  }
  ~ListingScope() {
    if (owner_) listed_datalinks = nullptr;
  }
  ListingScope(const ListingScope&) = delete;
  ListingScope& operator=(const ListingScope&) = delete;

 private:
  bool owner_;
  std::map<uuid::UUID, std::shared_ptr<Datalink>> datalinks_;
};

template <NetworkKind T>
std::shared_ptr<T> make(const std::vector<Option>& options) {
  auto n = std::make_shared<T>();
  for (const auto& opt : options) opt(*n);
  return n;
}

}  // namespace

// ---- factories ----

template <NetworkKind T>
std::shared_ptr<T> New(const Ctx&, const std::vector<Option>& options) {
  return make<T>(options);
}

template <NetworkKind T>
std::shared_ptr<T> Get(const Ctx& ctx, const std::vector<Option>& options) {
  auto n = make<T>(options);
  try {
    n->Get(ctx);
  } catch (const errors::Error& e) {
    log::Default().Debug("Network not read back", {{"network_type", std::string(KindTraits<T>::kType)},
                                                   {"network_id", n->NetworkID().String()},
                                                   log::Err(e)});
    return nullptr;
  }
  return n;
}

template <NetworkKind T>
std::vector<std::shared_ptr<T>> List(const Ctx& ctx) {
  ListingScope scope;
  auto bridges = findBridges(ctx, {{"type", std::string(KindTraits<T>::kUnderlay)},
                                   {"overlay", std::string(KindTraits<T>::kType)}});
  std::vector<std::shared_ptr<T>> out;
  bool dropped = false;
  for (const auto& b : bridges) {
    auto id = externalID(b, "network");
    if (!id) continue;
    uuid::UUID uid;
    try {
      uid = uuid::UUID::Parse(*id);
    } catch (const errors::Error&) {
      continue;
    }
    std::shared_ptr<T> n;
    if constexpr (std::is_same_v<T, Datalink>) {
      n = ReadDatalink(ctx, uid);
    } else {
      n = Get<T>(ctx, {WithID(uid)});
    }
    if (n) {
      out.push_back(std::move(n));
    } else {
      dropped = true;
    }
  }
  // A network that could not be read back is left out, unless the reason
  // may be that the database went away.
  if (dropped) requireAnswer(ctx);
  return out;
}

std::shared_ptr<Datalink> ReadDatalink(const Ctx& ctx, const uuid::UUID& id) {
  if (listed_datalinks) {
    if (auto it = listed_datalinks->find(id); it != listed_datalinks->end()) return it->second;
  }
  auto d = Get<Datalink>(ctx, {WithID(id)});
  // A datalink that could not be read is asked again: its overlay
  // network's read-back reports the failure as its own.
  if (d && listed_datalinks) listed_datalinks->emplace(id, d);
  return d;
}

template <NetworkKind T>
std::shared_ptr<T> GetNetworkByID(const Ctx& ctx, const uuid::UUID& id) {
  if (auto n = Get<T>(ctx, {WithID(id)})) return n;
  // A network that could not be read while the database cannot answer may
  // well exist: that is the outage, not an absence.
  requireAnswer(ctx);
  throw errors::Errorf("network {}", objects::ErrObjectNotFound());
}

#define CORVANE_NETWORK_INSTANCES(T)                                                          \
  template std::shared_ptr<T> New<T>(const Ctx&, const std::vector<Option>&);                \
  template std::shared_ptr<T> Get<T>(const Ctx&, const std::vector<Option>&);                \
  template std::vector<std::shared_ptr<T>> List<T>(const Ctx&);                               \
  template std::shared_ptr<T> GetNetworkByID<T>(const Ctx&, const uuid::UUID&);
CORVANE_NETWORK_INSTANCES(External)
CORVANE_NETWORK_INSTANCES(Mgmt)
CORVANE_NETWORK_INSTANCES(Storage)
CORVANE_NETWORK_INSTANCES(Datalink)
CORVANE_NETWORK_INSTANCES(L2)
CORVANE_NETWORK_INSTANCES(L2C)
CORVANE_NETWORK_INSTANCES(L3)
CORVANE_NETWORK_INSTANCES(Blackhole)
#undef CORVANE_NETWORK_INSTANCES

// ---- resolution and listing ----

namespace {

// The read-back constructor of the kind a type name names, in the frame's
// order of comparison; none for any other name or a failed read-back.
template <NetworkKind... Ts>
std::shared_ptr<Network> resolveAmong(const Ctx& ctx, std::string_view type, const std::vector<Option>& options) {
  std::shared_ptr<Network> out;
  bool matched = false;
  auto one = [&]<typename T>() {
    if (matched || KindTraits<T>::kType != type) return;
    matched = true;
    out = Get<T>(ctx, options);
  };
  (one.template operator()<Ts>(), ...);
  return out;
}

std::shared_ptr<Network> resolve(const Ctx& ctx, std::string_view type, const std::vector<Option>& options) {
  return resolveAmong<Mgmt, Datalink, Storage, External, L2, L2C, L3, Blackhole>(ctx, type, options);
}

template <NetworkKind... Ts>
std::vector<std::shared_ptr<Network>> listAll(const Ctx& ctx) {
  std::vector<std::shared_ptr<Network>> out;
  auto one = [&]<typename T>() {
    for (auto& n : List<T>(ctx)) out.push_back(std::move(n));
  };
  (one.template operator()<Ts>(), ...);
  return out;
}

}  // namespace

std::shared_ptr<Network> ResolveNetworkByID(const Ctx& ctx, const uuid::UUID& id) {
  auto bridges = findBridges(ctx, {{"network", id.String()}});
  if (bridges.empty()) return nullptr;
  bool dropped = false;
  for (const auto& b : bridges) {
    auto overlay = externalID(b, "overlay");
    if (!overlay) continue;
    if (auto n = resolve(ctx, *overlay, {WithID(id)})) return n;
    dropped = true;
  }
  if (dropped) requireAnswer(ctx);
  throw errors::Errorf("network {}", objects::ErrObjectNotFound());
}

std::vector<std::shared_ptr<Network>> ListAll(const Ctx& ctx) {
  ListingScope scope;
  return listAll<Mgmt, Storage, External, Datalink, L2, L2C, L3, Blackhole>(ctx);
}

}  // namespace corvane::objects::networks
