// Private to the facade: each kind of database row described once, as data
// (its not-found and already-exists errors, the fresh record that names an
// existing row, the fresh record that a may-exist create looks for), and
// the few shapes every operation is made of: read, require, check-then-set,
// check-then-create. The facade's use of the access layer's lookups goes
// through TryRead alone.
#pragma once

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::adapter::ovs::detail {

template <typename R>
struct Kind {
  const errors::Error& (*not_found)();
  const errors::Error& (*already_exists)();
  // A fresh record carrying only what names the row of `r`.
  R (*identity)(const R& r);
  // A fresh record carrying only what a may-exist create looks for.
  R (*create_key)(const R& r);
};

template <typename R>
R ByUUID(const R& r) {
  R fresh;
  fresh.SetUUID(r.GetUUID());
  return fresh;
}

template <typename R>
R ByUUIDAndName(const R& r) {
  R fresh = ByUUID(r);
  fresh.SetName(r.GetName());
  return fresh;
}

// A VRF is named by its routing-table number when it has one.
inline Vrf VrfIdentity(const Vrf& r) {
  Vrf fresh;
  if (r.GetTableID() && *r.GetTableID() > 0) {
    fresh.SetTableID(r.GetTableID());
  } else {
    fresh.SetUUID(r.GetUUID());
  }
  return fresh;
}

inline Vrf VrfByTable(const Vrf& r) {
  Vrf fresh;
  fresh.SetTableID(r.GetTableID());
  return fresh;
}

template <typename R>
inline const Kind<R> kKind;  // only the kinds below exist

// clang-format off
template <> inline const Kind<Bridge> kKind<Bridge>{
    errors::ErrBridgeNotFound, errors::ErrBridgeAlreadyExists, ByUUIDAndName<Bridge>, ByUUIDAndName<Bridge>};
template <> inline const Kind<Port> kKind<Port>{
    errors::ErrPortNotFound, errors::ErrPortAlreadyExists, ByUUIDAndName<Port>, ByUUIDAndName<Port>};
template <> inline const Kind<Interface> kKind<Interface>{
    errors::ErrInterfaceNotFound, errors::ErrInterfaceAlreadyExists, ByUUIDAndName<Interface>, ByUUIDAndName<Interface>};
template <> inline const Kind<Mirror> kKind<Mirror>{
    errors::ErrMirrorNotFound, errors::ErrMirrorAlreadyExists, ByUUIDAndName<Mirror>, ByUUID<Mirror>};
template <> inline const Kind<LogTimestampExport> kKind<LogTimestampExport>{
    errors::ErrLogTimestampExportNotFound, errors::ErrLogTimestampExportAlreadyExists,
    ByUUID<LogTimestampExport>, ByUUID<LogTimestampExport>};
template <> inline const Kind<Queue> kKind<Queue>{
    errors::ErrQueueNotFound, errors::ErrQueueAlreadyExists, ByUUID<Queue>, ByUUID<Queue>};
template <> inline const Kind<Vrf> kKind<Vrf>{
    errors::ErrVrfNotFound, errors::ErrVrfAlreadyExists, VrfIdentity, VrfByTable};
template <> inline const Kind<QoS> kKind<QoS>{
    errors::ErrQoSNotFound, errors::ErrQoSAlreadyExists, ByUUID<QoS>, ByUUID<QoS>};
template <> inline const Kind<QoSIngress> kKind<QoSIngress>{
    errors::ErrQoSIngressNotFound, errors::ErrQoSIngressAlreadyExists, ByUUID<QoSIngress>, ByUUID<QoSIngress>};
// clang-format on

// Reads the row `record` names into it: true when found, false when the row
// is absent. Any other failure is thrown: a lookup that could not be made
// is no proof that a row is missing, and a create must not go on from it.
template <typename R>
bool TryRead(ovsdb::Client& db, const context::Context& ctx, R& record) {
  const errors::Error& not_found = kKind<R>.not_found();
  try {
    if constexpr (std::is_same_v<R, Vrf>) {
      // The VRF table has no index on table_id: find the row by its value.
      if (!record.HasUUID() && record.GetTableID()) {
        Vrf pattern;
        pattern.SetTableID(record.GetTableID());
        auto rows = db.Find(ctx, pattern);
        // Like a lookup: a cache that does not follow the server proves
        // neither the row nor its absence.
        if (!db.Connected()) {
          throw ::corvane::errors::Wrapf(ovsdb::ErrNotConnected(), "Vrf lookup by table_id: the cache is not in step with the database");
        }
        if (rows.empty()) return false;
        record = std::move(rows.front());
        return true;
      }
    }
    db.Get(ctx, record);
    return true;
  } catch (const errors::Error& e) {
    // The access layer throws the kind's value itself for an absent row and
    // wraps it around the cause of any other failure.
    if (errors::Is(e, not_found) && std::string_view(e.what()) == not_found.what()) return false;
    throw;
  }
}

// Reads the row into `record`; absent: the kind's not-found error.
template <typename R>
void Require(ovsdb::Client& db, const context::Context& ctx, R& record) {
  if (!TryRead(db, ctx, record)) throw kKind<R>.not_found();
}

// Requires the row that `record` names, leaving `record` as it is.
template <typename R>
void RequireIdentity(ovsdb::Client& db, const context::Context& ctx, const R& record) {
  R fresh = kKind<R>.identity(record);
  Require(db, ctx, fresh);
}

// The may-exist check of a create: true when the row is to be written;
// false when it exists and may; the kind's already-exists error otherwise.
template <typename R>
bool ShouldCreate(ovsdb::Client& db, const context::Context& ctx, bool may_exist, const R& record) {
  R fresh = kKind<R>.create_key(record);
  if (!TryRead(db, ctx, fresh)) return true;
  if (may_exist) return false;
  throw kKind<R>.already_exists();
}

template <typename R>
void RequireAll(ovsdb::Client& db, const context::Context& ctx, std::vector<R>& records) {
  for (auto& r : records) Require(db, ctx, r);
}

template <typename R>
std::vector<const R*> Pointers(const std::vector<R>& records) {
  std::vector<const R*> out;
  for (const auto& r : records) out.push_back(&r);
  return out;
}

}  // namespace corvane::adapter::ovs::detail
