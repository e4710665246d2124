// The QoS record facade: each operation written once over the egress (QoS,
// with queue rows) and ingress (QoSIngress) kinds, picking the kind's
// `Client` method.
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/kinds.h"

#include <set>

namespace corvane::adapter::ovs {

using detail::Require;
using detail::ShouldCreate;
using detail::TryRead;

// Client methods check the database before each QoS change and then pass the write to the database
// layer. The package-level templates run each operation in the facade frame and pick the egress or
// ingress Client method at compile time. Creates go through ShouldCreate, and a false answer skips
// the write. Set and delete first Require the policy and its queues. The Users helper finds the
// bridges or ports whose QoS column holds the policy's UUID. The macro at the end instantiates
// every template for QoS and QoSIngress, and for no other kind.
void Client::CreateQoS(const Ctx& ctx, bool may_exist, QoS& qos, const std::vector<Queue>& queues) {
  if (!ShouldCreate(*db_, ctx, may_exist, qos)) return;
  // Queues that exist already: without may-exist the create fails; with it
  // the policy does not reference them, and they are left out of the
  // insert too (inserting a row again fails the whole transaction on its
  // duplicate _uuid).
  std::set<std::string> existing;
  // The queue map is taken by reference, so erasing from it changes the caller's qos. Example: map
  // {1→A, 2→B}, with queue B already stored and may_exist true, leaves {1→A} and puts B in
  // existing.
  if (auto& map = qos.GetQueues()) {
    for (auto it = map->begin(); it != map->end();) {
      Queue q;
      q.SetUUID(it->second);
      // An absent queue stays in the policy. The iterator advances by hand only here, because
      // erase below already returns the next position.
      if (!TryRead(*db_, ctx, q)) {
        ++it;
        continue;
      }
      // Without may-exist, one stored queue aborts the whole create before any write, and it does
      // so with the QoS-exists error.
      if (!may_exist) throw ovs::errors::ErrQoSAlreadyExists();
      existing.insert(it->second);
      it = map->erase(it);
    }
  }
  // Every passed queue row whose UUID was found stored is dropped. All other rows are inserted,
  // whether or not the map names them.
  std::vector<Queue> to_insert;
  for (const auto& q : queues) {
    if (!existing.contains(q.GetUUID())) to_insert.push_back(q);
  }
  db_->CreateQoS(ctx, qos, to_insert);
}

void Client::CreateQoSIngress(const Ctx& ctx, bool may_exist, const QoSIngress& qos) {
  if (ShouldCreate(*db_, ctx, may_exist, qos)) db_->CreateQoSIngress(ctx, qos);
}

void Client::SetQoS(const Ctx& ctx, const QoS& qos, const std::vector<Queue>& queues) {
  // The policy must be identifiable, and each queue the new map names must be Required in turn,
  // before the database write runs.
  detail::RequireIdentity(*db_, ctx, qos);
  if (const auto& map = qos.GetQueues()) {
    for (const auto& [number, id] : *map) {
      Queue q;
      q.SetUUID(id);
      Require(*db_, ctx, q);
    }
  }
  db_->SetQoS(ctx, qos, queues);
}

// Each listed queue is read into a copy, so the database receives the caller's queue list exactly
// as it was given.
void Client::DeleteQoS(const Ctx& ctx, QoS& qos, const std::vector<Queue>& queues) {
  Require(*db_, ctx, qos);
  for (const auto& queue : queues) {
    Queue q = queue;
    GetQueue(ctx, q);
  }
  db_->DeleteQoS(ctx, qos, queues);
}

void Client::DeleteQoSIngress(const Ctx& ctx, QoSIngress& qos) {
  Require(*db_, ctx, qos);
  db_->DeleteQoSIngress(ctx, qos);
}

namespace {

// The bridges or ports whose `qos` (egress) or `qos_ingress` (ingress)
// column references the policy.
template <typename Row, typename R>
std::vector<Row> Users(Client& c, const Ctx& ctx, R& qos) {
  // The policy must exist. Its UUID is the only field set in the pattern, so matching is on that
  // one column. Bridges are found through the Client's FindBridge, while ports go straight to the
  // database.
  Require(c.DB(), ctx, qos);
  Row pattern;
  if constexpr (std::is_same_v<R, QoS>) {
    pattern.SetQOS(qos.GetUUID());
  } else {
    pattern.SetQOSIngress(qos.GetUUID());
  }
  if constexpr (std::is_same_v<Row, Bridge>) {
    return c.FindBridge(ctx, pattern);
  } else {
    return c.DB().FindPort(ctx, pattern);
  }
}

}  // namespace

std::vector<Bridge> Client::QoSToBridge(const Ctx& ctx, QoS& qos) { return Users<Bridge>(*this, ctx, qos); }
std::vector<Bridge> Client::QoSIngressToBridge(const Ctx& ctx, QoSIngress& qos) {
  return Users<Bridge>(*this, ctx, qos);
}
std::vector<Port> Client::QoSToPort(const Ctx& ctx, QoS& qos) { return Users<Port>(*this, ctx, qos); }
std::vector<Port> Client::QoSIngressToPort(const Ctx& ctx, QoSIngress& qos) { return Users<Port>(*this, ctx, qos); }

// ---- package level ----

template <typename R>
constexpr bool kEgress = std::is_same_v<R, QoS>;

template <typename R>
void CreateQoS(const Ctx& ctx, bool may_exist, R& qos, const std::vector<Queue>& queues) {
  // Frame supplies the client and context. The ingress branch ignores the queues argument.
  Frame(ctx, [&](Client& c, const Ctx& x) {
    if constexpr (kEgress<R>) {
      c.CreateQoS(x, may_exist, qos, queues);
    } else {
      c.CreateQoSIngress(x, may_exist, qos);
    }
  });
}

template <typename R>
void GetQoS(const Ctx& ctx, R& qos) {
  Frame(ctx, [&](Client& c, const Ctx& x) { c.DB().Get(x, qos); });
}

template <typename R>
void SetQoS(const Ctx& ctx, const R& qos, const std::vector<Queue>& queues) {
  Frame(ctx, [&](Client& c, const Ctx& x) {
    if constexpr (kEgress<R>) {
      c.SetQoS(x, qos, queues);
    } else {
      // Set exists only for egress. The ingress instantiation still compiles but throws
      // ErrUnexpectedType inside the frame.
      throw ovs::errors::ErrUnexpectedType();
    }
  });
}

template <typename R>
void DeleteQoS(const Ctx& ctx, R& qos, const std::vector<Queue>& queues) {
  Frame(ctx, [&](Client& c, const Ctx& x) {
    if constexpr (kEgress<R>) {
      c.DeleteQoS(x, qos, queues);
    } else {
      // Ingress deletion takes no queues, so the list is ignored here.
      c.DeleteQoSIngress(x, qos);
    }
  });
}

template <typename R>
std::vector<R> FindQoS(const Ctx& ctx, const R& pattern) {
  // Find and List read the database directly, with no Require step.
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.DB().Find(x, pattern); });
}

template <typename R>
std::vector<R> ListQoS(const Ctx& ctx) {
  return Frame(ctx, [&](Client& c, const Ctx& x) { return c.DB().template List<R>(x); });
}

template <typename R>
std::vector<Bridge> ListBridgeByQoS(const Ctx& ctx, R& qos) {
  return Frame(ctx, [&](Client& c, const Ctx& x) {
    if constexpr (kEgress<R>) {
      return c.QoSToBridge(x, qos);
    } else {
      return c.QoSIngressToBridge(x, qos);
    }
  });
}

template <typename R>
std::vector<Port> ListPortByQoS(const Ctx& ctx, R& qos) {
  return Frame(ctx, [&](Client& c, const Ctx& x) {
    if constexpr (kEgress<R>) {
      return c.QoSToPort(x, qos);
    } else {
      return c.QoSIngressToPort(x, qos);
    }
  });
}

// These explicit instantiations let other files link the templates defined only in this source
// file.
#define CORVANE_QOS_KIND(R)                                                                   \
  template void CreateQoS<R>(const Ctx&, bool, R&, const std::vector<Queue>&);               \
  template void GetQoS<R>(const Ctx&, R&);                                                   \
  template void SetQoS<R>(const Ctx&, const R&, const std::vector<Queue>&);                  \
  template void DeleteQoS<R>(const Ctx&, R&, const std::vector<Queue>&);                     \
  template std::vector<R> FindQoS<R>(const Ctx&, const R&);                                  \
  template std::vector<R> ListQoS<R>(const Ctx&);                                            \
  template std::vector<Bridge> ListBridgeByQoS<R>(const Ctx&, R&);                           \
  template std::vector<Port> ListPortByQoS<R>(const Ctx&, R&);
CORVANE_QOS_KIND(QoS)
CORVANE_QOS_KIND(QoSIngress)
#undef CORVANE_QOS_KIND

}  // namespace corvane::adapter::ovs
