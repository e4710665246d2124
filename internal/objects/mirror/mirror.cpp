/*
 * Maps span, rspan and erspan mirrors onto OVSDB Mirror rows. ovsModel builds a row from the
 * object, and applyModel fills the object back from a row. applyCommon resolves the bridge through
 * a replaceable getter and each selected port through the interface lookups. Create, Get, Update
 * and Delete run their database calls in Step, which wraps a failure into a MirrorError naming the
 * operation. Guard then logs that error once and raises it again. Lists find rows by their "type"
 * external id.
 */
#include "internal/objects/mirror/mirror.h"

#include <mutex>

#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/objects/interfaces/bridge_view.h"
#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/resolve.h"
#include "internal/objects/objects.h"

namespace corvane::objects::mirror {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

namespace {

// An Op outside the four named ones gives an empty verb.
const char* Verb(Op op) {
  switch (op) {
    case Op::kCreate: return "create";
    case Op::kGet: return "get";
    case Op::kUpdate: return "update";
    case Op::kDelete: return "delete";
  }
  return "";
}

// Raised is not an errors::Error, so a handler for that type, an enclosing Step included, lets it
// pass and each failure is wrapped only once.
struct Raised {
  std::shared_ptr<const errors::Error> err;
};

[[noreturn]] void Fail(Op op, const errors::Error& cause) {
  throw Raised{std::make_shared<MirrorError>(MakeMirrorError(op, cause))};
}

// Returns whatever fn returns. Only errors::Error becomes a MirrorError for op; other exception
// types pass through unchanged.
template <typename Fn>
decltype(auto) Step(Op op, Fn&& fn) {
  try {
    return fn();
  } catch (const errors::Error& e) {
    Fail(op, e);
  }
}

// The guard of a lifecycle operation: the raised error is the result and
// one error record on the operation's logger.
void Guard(const log::Logger& op_log, const std::function<void()>& body) {
  // A Raised carries an already-wrapped error. An errors::Error thrown outside any Step is cloned
  // as it is. Other exception types leave without the log record.
  std::shared_ptr<const errors::Error> err;
  try {
    body();
    return;
  } catch (const Raised& r) {
    err = r.err;
  } catch (const errors::Error& e) {
    err = e.Clone();
  }
  op_log.Error("error", {log::Err(*err)});
  err->Raise();
}

std::mutex getter_mu;  // guards bridge_getter, set once at start-up
// The default getter reads the Bridge row by UUID and wraps a switch built from it in a
// FacadeBridge. A missing bridge becomes "sw not found"; other read errors are rethrown.
BridgeGetter bridge_getter = [](const Ctx& ctx, const std::string& id) -> std::shared_ptr<objects::Switch> {
  adapter::ovs::ovsdb::Bridge row;
  row.SetUUID(uuid::UUID::Parse(id).String());
  try {
    ovs::GetBridge(ctx, row);
  } catch (const errors::Error& e) {
    if (errors::Is(e, oe::ErrBridgeNotFound())) throw errors::New("sw not found");
    throw;
  }
  return std::make_shared<interfaces::FacadeBridge>(std::shared_ptr<ovs::Switch>(ovs::NewSwitch(row)));
};

std::shared_ptr<objects::Switch> ResolveBridge(const Ctx& ctx, MirrorRow row) {
  // When several bridges list the mirror, the first one returned is used.
  auto bridges = ovs::ListBridgeByMirror(ctx, row);
  if (bridges.empty()) throw errors::New("mirror is not assigned to any bridge");
  BridgeGetter g;
  {
    // The getter is copied under the lock and called outside it, so the database read does not
    // hold getter_mu.
    std::lock_guard lock(getter_mu);
    g = bridge_getter;
  }
  return g(ctx, bridges.front().GetUUID());
}

adapter::ovs::ovsdb::Bridge BridgeRowOf(const std::shared_ptr<objects::Switch>& b) {
  // dynamic_cast of an unset bridge_ also yields null, so a mirror without a bridge fails here
  // too.
  auto* view = dynamic_cast<interfaces::BridgeRow*>(b.get());
  if (view == nullptr) throw errors::New("mirror has no bridge");
  return view->GetBridge();
}

std::vector<std::string> IDs(const std::vector<IfacePtr>& l) {
  std::vector<std::string> out;
  for (const auto& i : l) out.push_back(i->InterfaceID().String());
  return out;
}

}  // namespace

MirrorError MakeMirrorError(Op op, const errors::Error& cause) {
  // Only this case is remapped, which is what Create with may_exist checks for. Any other failure
  // reads as, for example, "update mirror: <cause>".
  if (op == Op::kGet && errors::Is(cause, oe::ErrMirrorNotFound())) {
    return MirrorError(errors::Errorf("get mirror: {}", ErrObjectNotFound()), op);
  }
  return MirrorError(errors::Errorf("{} mirror: {}", Verb(op), cause), op);
}

void SetBridgeGetter(BridgeGetter getter) {
  std::lock_guard lock(getter_mu);
  bridge_getter = std::move(getter);
}

// Appends without checking for duplicates, so RemoveFirst takes out one copy per call.
void Mirror::AddDestination(const std::vector<IfacePtr>& ifaces) { dst_.insert(dst_.end(), ifaces.begin(), ifaces.end()); }
void Mirror::AddSource(const std::vector<IfacePtr>& ifaces) { src_.insert(src_.end(), ifaces.begin(), ifaces.end()); }

namespace {
void RemoveFirst(std::vector<IfacePtr>& l, const interfaces::Interface& iface) {
  // Matches by InterfaceID, not by object. An interface that is not in the list leaves it
  // unchanged.
  auto it = std::find_if(l.begin(), l.end(), [&](const IfacePtr& i) { return i->InterfaceID() == iface.InterfaceID(); });
  if (it != l.end()) l.erase(it);
}
}  // namespace
void Mirror::RemoveDestination(const interfaces::Interface& iface) { RemoveFirst(dst_, iface); }
void Mirror::RemoveSource(const interfaces::Interface& iface) { RemoveFirst(src_, iface); }

log::Logger Mirror::logger() const {
  return log::Default().With({{"mirror_id", id_.String()}, {"mirror_type", Type()}});
}

MirrorRow Mirror::ovsModel() const {
  MirrorRow r;
  r.SetUUID(id_.String()).SetName(name_);
  if (filter_) r.SetFilter(filter_->String());
  r.SetSelectSrcPort(IDs(src_));
  r.SetSelectDstPort(IDs(dst_));
  // external_ids holds only the kind's "type" key; Span adds its dumper key after this.
  r.SetExternalIDs(std::map<std::string, std::string>{{"type", Type()}});
  return r;
}

void Mirror::applyCommon(const Ctx& ctx, const MirrorRow& row) {
  id_ = uuid::UUID::Parse(row.GetUUID());
  name_ = row.GetName();
  // Cleared first so that a row without a filter removes one read earlier. The result of Normalize
  // is ignored.
  filter_.reset();
  if (row.GetFilter()) {
    auto m = ovs::NewMatch();
    m.Parse(*row.GetFilter());
    (void)m.Normalize();
    filter_ = std::move(m);
  }
  // Throws when no bridge lists this mirror; id_, name_ and filter_ are already overwritten by
  // then.
  bridge_ = ResolveBridge(ctx, row);
  std::map<std::string, IfacePtr> seen;
  // An id selected as both source and destination is resolved once, and both lists share the
  // object.
  auto resolve = [&](const std::string& id) -> IfacePtr {
    if (auto it = seen.find(id); it != seen.end()) return it->second;
    auto iface = interfaces::ResolveInterfaceByIDString(ctx, id);
    if (dynamic_cast<interfaces::MirrorInterface*>(iface.get()) == nullptr) {
      throw errors::Errorf("interface {} is not mirror-capable", id);
    }
    seen[id] = iface;
    return iface;
  };
  // Built in locals, so a port that fails to resolve leaves the previous source and destination
  // lists in place.
  std::vector<IfacePtr> src, dst;
  for (const auto& id : row.GetSelectSrcPort().value_or(std::vector<std::string>{})) src.push_back(resolve(id));
  for (const auto& id : row.GetSelectDstPort().value_or(std::vector<std::string>{})) dst.push_back(resolve(id));
  src_ = std::move(src);
  dst_ = std::move(dst);
  // Only counters present in the row are copied; a missing one keeps its earlier value.
  if (const auto& s = row.GetStatistics()) {
    if (auto it = s->find("tx_bytes"); it != s->end()) stats_.TxBytes = static_cast<uint64_t>(it->second);
    if (auto it = s->find("tx_packets"); it != s->end()) stats_.TxPackets = static_cast<uint64_t>(it->second);
  }
}

void Mirror::applyModel(const Ctx& ctx, const MirrorRow& row) { applyCommon(ctx, row); }

void Mirror::Create(const Ctx& ctx, bool may_exist) {
  // If the mirror is found, Get fills this object from the row and nothing is written. Only a
  // not-found error falls through to creation; any other is rethrown.
  if (may_exist) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  Guard(logger().With({{"op", "create"}}), [&] {
    logger().Info("Creating mirror");
    MirrorRow row = ovsModel();
    Step(Op::kCreate, [&] {
      auto bridge = BridgeRowOf(bridge_);
      ovs::CreateMirror(ctx, may_exist, bridge, row);
    });
  });
}

void Mirror::Get(const Ctx& ctx) {
  Guard(logger().With({{"op", "get"}}), [&] {
    logger().Debug("Getting mirror");
    MirrorRow row = ovsModel();
    // Failures in the read and in resolving the row are both wrapped as get errors.
    Step(Op::kGet, [&] { ovs::GetMirror(ctx, row); });
    Step(Op::kGet, [&] { applyModel(ctx, row); });
  });
}

void Mirror::Update(const Ctx& ctx) {
  Guard(logger().With({{"op", "update"}}), [&] {
    logger().Info("Updating mirror");
    // Writes the whole row built from the object. Unlike create and delete, it needs no bridge.
    Step(Op::kUpdate, [&] { ovs::SetMirror(ctx, ovsModel()); });
  });
}

void Mirror::Delete(const Ctx& ctx, bool force) {
  Guard(logger().With({{"op", "delete"}}), [&] {
    logger().Info("Deleting mirror");
    MirrorRow row = ovsModel();
    try {
      auto bridge = BridgeRowOf(bridge_);
      ovs::DeleteMirror(ctx, bridge, row);
    } catch (const errors::Error& e) {
      // With force, an errors::Error from resolving the bridge or from deleting is dropped and the
      // delete succeeds.
      if (!force) Fail(Op::kDelete, e);
    }
  });
}

// ---- kinds ----

MirrorRow Span::ovsModel() const {
  MirrorRow r = Mirror::ovsModel();
  // The dumper key is written only when the dumper differs from the default UUID.
  if (dumper_ != uuid::UUID()) r.GetExternalIDs()->insert_or_assign("dumper", dumper_.String());
  if (output_) r.SetOutputPort(output_->InterfaceID().String());
  return r;
}

void Span::applyModel(const Ctx& ctx, const MirrorRow& row) {
  // Common fields come first because bridge_ must be resolved before the output port is attached
  // to it.
  applyCommon(ctx, row);
  output_.reset();
  if (row.GetOutputPort()) {
    output_ = interfaces::ResolveInterfaceByIDString(ctx, *row.GetOutputPort());
    output_->SetSwitch(bridge_);
  }
  dumper_ = uuid::UUID();
  if (const auto& ext = row.GetExternalIDs()) {
    if (auto it = ext->find("dumper"); it != ext->end()) {
      try {
        // An unparsable dumper value leaves the dumper at the default UUID without an error.
        dumper_ = uuid::UUID::Parse(it->second);
      } catch (const errors::Error&) {
      }
    }
  }
}

MirrorRow Rspan::ovsModel() const {
  MirrorRow r = Mirror::ovsModel();
  if (vlan_) r.SetOutputVLAN(*vlan_);
  return r;
}

void Rspan::applyModel(const Ctx& ctx, const MirrorRow& row) {
  vlan_.reset();
  // Only the low 16 bits are kept: 0x10064 becomes 0x64. The VLAN is set before applyCommon, so it
  // stays even when that call throws.
  if (row.GetOutputVLAN()) vlan_ = static_cast<uint16_t>(*row.GetOutputVLAN() & 0xffff);
  applyCommon(ctx, row);
}

MirrorRow Erspan::ovsModel() const {
  MirrorRow r = Mirror::ovsModel();
  if (output_) r.SetOutputPort(output_->InterfaceID().String());
  return r;
}

void Erspan::applyModel(const Ctx& ctx, const MirrorRow& row) {
  applyCommon(ctx, row);
  output_.reset();
  if (row.GetOutputPort()) {
    auto id = uuid::UUID::Parse(*row.GetOutputPort());
    // The output port must be an Erspan interface; a missing one is reported as not found. A
    // malformed UUID throws from Parse.
    output_ = interfaces::Get<interfaces::Erspan>(ctx, {interfaces::WithID(id)});
    if (!output_) throw errors::Errorf("output port {} {}", *row.GetOutputPort(), ErrObjectNotFound());
    output_->SetSwitch(bridge_);
  }
}

// ---- options, constructors, lookups, lists ----

Option WithID(const uuid::UUID& id) {
  return [id](Mirror& m) { m.SetID(id); };
}
Option WithName(std::string name) {
  return [name = std::move(name)](Mirror& m) { m.SetName(name); };
}
Option WithBridge(std::shared_ptr<objects::Switch> bridge) {
  return [bridge = std::move(bridge)](Mirror& m) { m.SetBridge(bridge); };
}
Option WithFilter(std::optional<adapter::ovs::vswitchd::FlowMatch> filter) {
  return [filter = std::move(filter)](Mirror& m) { m.SetFilter(filter); };
}
Option WithDumperID(const uuid::UUID& id) {
  return [id](Mirror& m) { m.SetDumperID(id); };
}
Option WithVLAN(uint16_t vlan) {
  return [vlan](Mirror& m) {
    // Kinds other than Rspan ignore this option.
    if (auto* r = dynamic_cast<Rspan*>(&m)) r->SetVLAN(vlan);
  };
}

namespace {
template <typename T>
std::shared_ptr<T> Make(const std::vector<Option>& options) {
  auto m = std::make_shared<T>();
  for (const auto& o : options) o(*m);
  return m;
}
template <typename T>
std::shared_ptr<T> ByID(const Ctx& ctx, const uuid::UUID& id) {
  auto m = Make<T>({WithID(id)});
  // Throws through Get's Guard when no row matches.
  m->Get(ctx);
  return m;
}
template <typename T>
std::vector<std::shared_ptr<T>> List(const Ctx& ctx, const std::string& kind, bool skip_dumpers) {
  MirrorRow pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", kind}});
  std::vector<std::shared_ptr<T>> out;
  for (const auto& row : ovs::FindMirror(ctx, pattern)) {
    // Span lists skip dumper-owned mirrors, which GetSpanByDumperID reads instead. An error while
    // applying any one row aborts the whole list.
    if (skip_dumpers && row.GetExternalIDs() && row.GetExternalIDs()->count("dumper")) continue;
    auto m = std::make_shared<T>();
    m->applyModel(ctx, row);
    out.push_back(m);
  }
  return out;
}
}  // namespace

std::shared_ptr<Span> NewSpan(const Ctx&, const std::vector<Option>& options) { return Make<Span>(options); }
std::shared_ptr<Rspan> NewRspan(const Ctx&, const std::vector<Option>& options) { return Make<Rspan>(options); }
std::shared_ptr<Erspan> NewErspan(const Ctx&, const std::vector<Option>& options) { return Make<Erspan>(options); }
std::shared_ptr<Span> GetSpanByID(const Ctx& ctx, const uuid::UUID& id) { return ByID<Span>(ctx, id); }
std::shared_ptr<Rspan> GetRspanByID(const Ctx& ctx, const uuid::UUID& id) { return ByID<Rspan>(ctx, id); }
std::shared_ptr<Erspan> GetErspanByID(const Ctx& ctx, const uuid::UUID& id) { return ByID<Erspan>(ctx, id); }
std::vector<std::shared_ptr<Span>> ListSpan(const Ctx& ctx) { return List<Span>(ctx, "span", true); }
std::vector<std::shared_ptr<Rspan>> ListRspan(const Ctx& ctx) { return List<Rspan>(ctx, "rspan", false); }
std::vector<std::shared_ptr<Erspan>> ListErspan(const Ctx& ctx) { return List<Erspan>(ctx, "erspan", false); }

std::shared_ptr<Span> GetSpanByDumperID(const Ctx& ctx, const uuid::UUID& dumper) {
  MirrorRow pattern;
  pattern.SetExternalIDs(std::map<std::string, std::string>{{"type", "span"}, {"dumper", dumper.String()}});
  auto rows = ovs::FindMirror(ctx, pattern);
  // Thrown directly, not wrapped in a MirrorError. With several matching rows, the first is used.
  if (rows.empty()) throw ErrObjectNotFound();
  auto m = std::make_shared<Span>();
  m->applyModel(ctx, rows.front());
  return m;
}

// clang-format off
const objects::Type& PackageType() { static const auto& t = NewTypeInPackage("", "mirror"); return t; }
const objects::Type& SpanType() { static const auto& t = NewTypeInPackage("span", "mirror"); return t; }
const objects::Type& RspanType() { static const auto& t = NewTypeInPackage("rspan", "mirror"); return t; }
const objects::Type& ErspanType() { static const auto& t = NewTypeInPackage("erspan", "mirror"); return t; }
// clang-format on

void Register() {
  RegisterPackage(PackageType());
  RegisterType(SpanType());
  RegisterType(RspanType());
  RegisterType(ErspanType());
  using F = objects::Factory<Mirror, Mirror>;
  // Each factory builds its kind through the matching New function and returns it as a Mirror. The
  // Ctx is passed on, but those functions do not use it.
  RegisterFactory<Mirror, Mirror>(SpanType(), F([](const Ctx& c, const std::vector<Option>& o) -> std::shared_ptr<Mirror> {
                                    return NewSpan(c, o);
                                  }));
  RegisterFactory<Mirror, Mirror>(RspanType(), F([](const Ctx& c, const std::vector<Option>& o) -> std::shared_ptr<Mirror> {
                                     return NewRspan(c, o);
                                   }));
  RegisterFactory<Mirror, Mirror>(ErspanType(), F([](const Ctx& c, const std::vector<Option>& o) -> std::shared_ptr<Mirror> {
                                      return NewErspan(c, o);
                                    }));
}

}  // namespace corvane::objects::mirror
