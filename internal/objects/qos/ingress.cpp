// The ingress policy, and the lookups over both policy kinds.
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/internal.h"
#include "internal/objects/qos/qos.h"

namespace corvane::objects::qos {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;
using detail::Decimal;
using detail::FailGet;

// The name comes from the type registered as "ingress", so it matches the registry's name for this
// kind.
std::string Ingress::Type() const { return TypeIngress().GetName(); }

// SetMaxRate derives the burst from the rate, so a later SetCBS overrides it. For example, rate
// 1,000,000 gives cir 1,000,000 and cbs 1,000,000 x 1.5 x 0.125 = 187,500.
void Ingress::SetMaxRate(uint64_t rate) {
  cir_ = rate;
  cbs_ = BurstSize(rate);
}

// Row builds the full row under the policy's id, with cir, cbs and the default flag as decimal
// strings in other_config.
QoSIngressRow Ingress::Row() const {
  QoSIngressRow row;
  row.SetUUID(attrs_.ID.String());
  row.SetType("linux-htb");
  row.SetOtherConfig(std::map<std::string, std::string>{
      {"cir", Decimal(cir_)}, {"cbs", Decimal(cbs_)}, {"default", attrs_.is_default ? "true" : "false"}});
  return row;
}

// With may_exist, a policy that is already stored is read into this object and nothing is written.
// Only an ErrObjectNotFound from that read falls through to the write. Get runs inside its own
// handled, so a set rollback also runs for that not-found.
void Ingress::Create(const Ctx& ctx, bool may_exist) {
  if (may_exist) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  handled(ctx, [&] {
    logger().Info("Creating QoS");
    QoSIngressRow row = Row();
    try {
      // may_exist is also passed to the facade. Any facade failure becomes a CreateError prefixed
      // "create QoS", and handled runs the rollback before rethrowing it.
      ovs::CreateQoS(ctx, may_exist, row, {});
    } catch (const errors::Error& e) {
      throw CreateError(e);
    }
  });
}

void Ingress::Get(const Ctx& ctx) {
  handled(ctx, [&] {
    logger().Debug("Getting QoS");
    QoSIngressRow row;
    // The lookup is by id alone, so only the UUID is set on the row.
    row.SetUUID(attrs_.ID.String());
    try {
      ovs::GetQoS(ctx, row);
      // Any stored type is accepted.
      attrs_.ID = uuid::UUID::Parse(row.GetUUID());
      // A key that is missing leaves the field at its current value. A value that does not parse
      // throws, and FailGet then reports it as "get qos: parsing ...".
      if (const auto& oc = row.GetOtherConfig()) {
        if (auto it = oc->find("cir"); it != oc->end()) SetCIR(detail::ParseUint(it->second));
        if (auto it = oc->find("cbs"); it != oc->end()) SetCBS(detail::ParseUint(it->second));
        if (auto it = oc->find("default"); it != oc->end()) SetDefault(detail::ParseBool(it->second));
      }
    } catch (const errors::Error& e) {
      throw FailGet(e);
    }
  });
}

void Ingress::Delete(const Ctx& ctx, bool) {
  handled(ctx, [&] {
    logger().Info("Deleting QoS");
    // The full row is sent, not just its id. Failures become DeleteError with the "delete qos"
    // prefix.
    QoSIngressRow row = Row();
    try {
      ovs::DeleteQoS(ctx, row, {});
    } catch (const errors::Error& e) {
      throw DeleteError(e);
    }
  });
}

// ---- lookups ----

template <typename T, typename R>
std::vector<std::shared_ptr<T>> ListQoS(const Ctx& ctx, const R& pattern) {
  std::vector<R> rows;
  try {
    // A switch-side ErrQoSNotFound from the search gives an empty list rather than an error. Any
    // other search failure propagates.
    rows = ovs::FindQoS(ctx, pattern);
  } catch (const errors::Error& e) {
    if (errors::Is(e, oe::ErrQoSNotFound())) return {};
    throw;
  }
  std::vector<std::shared_ptr<T>> out;
  for (const auto& row : rows) {
    std::shared_ptr<T> q;
    try {
      // Each matching row is read again through Get<T>, which yields null when the read fails. A
      // row whose id does not parse is skipped. Either way the row is dropped from the result, and
      // the output follows the order of the search results.
      q = Get<T>(ctx, {WithID(uuid::UUID::Parse(row.GetUUID()))});
    } catch (const errors::Error&) {
      continue;
    }
    if (q) out.push_back(std::move(q));
  }
  return out;
}

template <typename T, typename R>
std::shared_ptr<T> ResolveQoS(const Ctx& ctx, const R& pattern) {
  // Unlike ListQoS, a failed search is not caught here and reaches the caller.
  std::vector<R> rows = ovs::FindQoS(ctx, pattern);
  for (const auto& row : rows) {
    std::shared_ptr<T> q;
    try {
      q = New<T>(ctx, {WithID(uuid::UUID::Parse(row.GetUUID()))});
    } catch (const errors::Error&) {
      continue;
    }
    // The object is built from the row alone, without reading it back. If the cir parses but the
    // cbs does not, that half-set object is discarded and the next row is tried. A row with no cbs
    // returns with cbs 0; for example, cir "5" and no cbs resolve to CIR 5, CBS 0.
    const auto& oc = row.GetOtherConfig();
    try {
      if (oc && oc->contains("cir")) q->SetCIR(detail::ParseUint(oc->at("cir")));
      if (!oc || !oc->contains("cbs")) return q;
      q->SetCBS(detail::ParseUint(oc->at("cbs")));
      return q;
    } catch (const errors::Error&) {
      continue;
    }
  }
  throw ErrQoSObjectNotFound();
}

template <typename T>
std::shared_ptr<T> GetQoSByID(const Ctx& ctx, const uuid::UUID& id) {
  // Get<T> only yields null on failure, so the cause is lost here and is visible only in the debug
  // log.
  if (auto q = Get<T>(ctx, {WithID(id)})) return q;
  throw errors::Errorf("qos {}", ErrObjectNotFound());
}

// Only these kind and row pairs are instantiated, so other files can use no other combination.
template std::vector<std::shared_ptr<Egress>> ListQoS<Egress, QoSRow>(const Ctx&, const QoSRow&);
template std::vector<std::shared_ptr<Ingress>> ListQoS<Ingress, QoSIngressRow>(const Ctx&, const QoSIngressRow&);
template std::shared_ptr<Egress> ResolveQoS<Egress, QoSRow>(const Ctx&, const QoSRow&);
template std::shared_ptr<Ingress> ResolveQoS<Ingress, QoSIngressRow>(const Ctx&, const QoSIngressRow&);
template std::shared_ptr<Egress> GetQoSByID<Egress>(const Ctx&, const uuid::UUID&);
template std::shared_ptr<Ingress> GetQoSByID<Ingress>(const Ctx&, const uuid::UUID&);

}  // namespace corvane::objects::qos
