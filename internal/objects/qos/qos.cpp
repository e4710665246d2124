// The common part of the QoS objects, their options, factories, rate
// helpers and registration.
#include "internal/objects/qos/qos.h"

#include <charconv>
#include <mutex>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/objects.h"
#include "internal/objects/qos/internal.h"

namespace corvane::objects::qos {

namespace oe = adapter::ovs::errors;

const errors::Error& ErrQoSObjectNotFound() {
  // One shared instance, so errors::Is can match it by identity. Its text reads "qos not found".
  static const errors::Error e = errors::Errorf("qos {}", ErrObjectNotFound());
  return e;
}

namespace {
// Go-style float to unsigned conversion for the rate arithmetic: truncation
// toward zero; values beyond the 64-bit range (unreachable for real rates)
// are held at the maximum instead of being undefined.
uint64_t truncate(double v) {
  // Zero and negative inputs give 0.
  if (v <= 0) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}
}  // namespace

// Fifth truncates 0.2 x rate. For example, rate 10,000,000,000 gives 2,000,000,000.
uint64_t Fifth(uint64_t rate) { return truncate(0.2 * static_cast<double>(rate)); }
// BurstSize truncates rate x 1.5 x 0.125. For example, rate 10,000,000,000 gives 1,875,000,000.
uint64_t BurstSize(uint64_t rate) { return truncate(static_cast<double>(rate) * 1.5 * 0.125); }

namespace detail {

uint64_t ParseUint(std::string_view text, uint64_t max) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Signs, spaces, an empty string and trailing characters are all rejected as syntax errors; for
  // example, "12a" stops early and fails. Syntax is checked before range, so
  // "99999999999999999999x" reports invalid syntax rather than out of range.
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    throw errors::Errorf("parsing \"{}\": invalid syntax", text);
  }
  if (ec == std::errc::result_out_of_range || v > max) {
    throw errors::Errorf("parsing \"{}\": value out of range", text);
  }
  return v;
}

bool ParseBool(std::string_view text) {
  // Only these exact spellings are accepted, so for example "yes" or "tRUE" throw.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  throw errors::Errorf("parsing \"{}\": invalid syntax", text);
}

GetError FailGet(const errors::Error& cause) {
  // Both switch-side not-found kinds map to the single ErrObjectNotFound, so callers test one
  // value. The message then reads "get qos: not found" with no inner text.
  if (errors::Is(cause, oe::ErrQoSNotFound()) || errors::Is(cause, oe::ErrQoSIngressNotFound())) {
    return GetError(ErrObjectNotFound());
  }
  return GetError(cause);
}

std::string Decimal(uint64_t v) { return std::to_string(v); }

}  // namespace detail

// ---- the common part ----

void Entry::Create(const Ctx&, bool) { throw errors::New("not implemented"); }
void Entry::Delete(const Ctx&, bool) { throw errors::New("not implemented"); }
void Entry::Update(const Ctx&, const objects::QoS&) { throw errors::New("not implemented"); }
std::string Entry::Type() const { return TypeMarker().GetName(); }

// Only errors::Error triggers the rollback. Other exception types pass through without it. In both
// cases the original exception is rethrown unchanged.
void Entry::handled(const Ctx& ctx, const std::function<void()>& fn) const {
  try {
    fn();
  } catch (const errors::Error& e) {
    if (rollback) rollback(ctx, e);
    throw;
  }
}

log::Logger Entry::logger() const {
  // Each log line carries the kind's name and the policy id.
  return log::Default().With({{"qos_type", Type()}, {"qos_id", attrs_.ID.String()}});
}

// ---- factories ----

namespace {
template <typename T>
std::shared_ptr<T> build(const std::vector<Option>& options) {
  auto q = std::make_shared<T>();
  // Options are applied in order, so a later one overrides an earlier one. For example,
  // WithMaxRate followed by WithQoS replaces the derived cbs.
  for (const auto& opt : options) opt(*q);
  return q;
}
template <typename T>
std::shared_ptr<T> readBack(const Ctx& ctx, const std::vector<Option>& options) {
  // readBack builds the object from the options, then fills it from the stored row.
  auto q = build<T>(options);
  try {
    q->Get(ctx);
  } catch (const errors::Error& e) {
    log::Default().Debug("QoS not read back", {{"qos_type", q->Type()}, {"qos_id", q->QoSID().String()}, log::Err(e)});
    return nullptr;
  }
  return q;
}
}  // namespace

template <>
std::shared_ptr<Entry> New<Entry>(const Ctx&, const std::vector<Option>& options) {
  // None of the New factories contact the switch. There is no Get<Entry> specialisation.
  return build<Entry>(options);
}
template <>
std::shared_ptr<Egress> New<Egress>(const Ctx&, const std::vector<Option>& options) {
  return build<Egress>(options);
}
template <>
std::shared_ptr<Ingress> New<Ingress>(const Ctx&, const std::vector<Option>& options) {
  return build<Ingress>(options);
}
template <>
std::shared_ptr<Queue> New<Queue>(const Ctx&, const std::vector<Option>& options) {
  return build<Queue>(options);
}
template <>
std::shared_ptr<Egress> Get<Egress>(const Ctx& ctx, const std::vector<Option>& options) {
  return readBack<Egress>(ctx, options);
}
template <>
std::shared_ptr<Ingress> Get<Ingress>(const Ctx& ctx, const std::vector<Option>& options) {
  return readBack<Ingress>(ctx, options);
}
template <>
std::shared_ptr<Queue> Get<Queue>(const Ctx& ctx, const std::vector<Option>& options) {
  return readBack<Queue>(ctx, options);
}

// ---- options ----

Option WithDPDK() {
  return [](QoS& q) {
    // On any kind other than Egress this option does nothing, without reporting anything.
    if (auto* e = dynamic_cast<Egress*>(&q)) e->SetDPDK();
  };
}

Option WithID(const uuid::UUID& id) {
  return [id](QoS& q) { q.Attrs().ID = id; };
}

Option WithQoS(uint64_t cir, uint64_t cbs) {
  return [cir, cbs](QoS& q) {
    q.SetCIR(cir);
    q.SetCBS(cbs);
  };
}

Option WithMaxRate(uint64_t rate) {
  return [rate](QoS& q) { q.SetMaxRate(rate); };
}

Option WithMinRate(uint64_t rate) {
  return [rate](QoS& q) { q.SetMinRate(rate); };
}

Option WithQueuePriority(uint32_t priority) {
  return [priority](QoS& q) { q.SetPriority(priority); };
}

Option WithDefaultFlag(bool is_default) {
  return [is_default](QoS& q) { q.SetDefault(is_default); };
}

Option WithQueue(int64_t number, QueuePtr queue) {
  return [number, queue = std::move(queue)](QoS& q) {
    // The option replaces any queue already stored under that number.
    if (auto* e = dynamic_cast<Egress*>(&q)) e->Queues()[number] = queue;
  };
}

Option WithScheduler(const Ctx& ctx, QoSScheduler scheduler, uint64_t rate) {
  // The context is captured by value, since the option may run after the caller's context
  // reference is gone.
  return [ctx, scheduler, rate](QoS& q) {
    q.SetScheduler(scheduler);
    auto* e = dynamic_cast<Egress*>(&q);
    if (!e) return;
    // Every scheduler kind gets the same three queues.
    e->Queues()[0] = New<Queue>(ctx, {WithQueuePriority(2), WithMinRate(0), WithMaxRate(0)});
    // Queue 1 gets Fifth(rate) as both its minimum and maximum. For example, rate 10,000,000,000
    // gives 2,000,000,000, which the system test reads back as the queue's max-rate.
    e->Queues()[1] = New<Queue>(ctx, {WithQueuePriority(1), WithMinRate(Fifth(rate)), WithMaxRate(Fifth(rate))});
    e->Queues()[2] = New<Queue>(ctx, {WithQueuePriority(0), WithMinRate(GetDefaultQoSSchedulerMinRatePriority0(rate)),
                                      WithMaxRate(GetDefaultQoSSchedulerMaxRatePriority0(rate))});
  };
}

Option WithSchedulerFromQoS(std::shared_ptr<Egress> source) {
  return [source = std::move(source)](QoS& q) {
    auto* e = dynamic_cast<Egress*>(&q);
    if (!e || !source) return;
    // Only the pointers are copied, so both policies share the same Queue objects. A change made
    // through one policy is seen by the other.
    for (const auto& [number, queue] : source->Queues()) e->Queues()[number] = queue;
  };
}

// ---- registration ----

const objects::Type& TypeMarker() {
  // Each type is created once, on the first call, and later calls reuse it.
  static objects::Type& t = objects::NewType("");
  return t;
}
const objects::Type& TypeEgress() {
  static objects::Type& t = objects::NewType("egress");
  return t;
}
const objects::Type& TypeIngress() {
  static objects::Type& t = objects::NewType("ingress");
  return t;
}
const objects::Type& TypeQueue() {
  static objects::Type& t = objects::NewType("queue");
  return t;
}

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each accessor is touched in this order, so any type not yet created is created in marker,
    // egress, ingress, queue order before registration.
    for (auto* fn : {&TypeMarker, &TypeEgress, &TypeIngress, &TypeQueue}) (void)fn();
    objects::RegisterPackage(TypeMarker());
    objects::RegisterType(TypeEgress());
    objects::RegisterType(TypeIngress());
    objects::RegisterType(TypeQueue());
    // Each kind's factory is its New, so objects built through the registry are never read back
    // from the switch.
    objects::RegisterFactory<Egress, QoS>(TypeEgress(), objects::Factory<Egress, QoS>(&New<Egress>));
    objects::RegisterFactory<Ingress, QoS>(TypeIngress(), objects::Factory<Ingress, QoS>(&New<Ingress>));
    objects::RegisterFactory<Queue, QoS>(TypeQueue(), objects::Factory<Queue, QoS>(&New<Queue>));
  });
}

}  // namespace corvane::objects::qos
