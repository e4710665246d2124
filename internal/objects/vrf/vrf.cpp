#include "internal/objects/vrf/vrf.h"

#include <algorithm>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/database.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/ovsdb/connection.h"
#include "internal/common/utils/slices.h"
#include "internal/objects/objects.h"

namespace corvane::objects::vrf {

namespace ovs = adapter::ovs;
namespace oe = adapter::ovs::errors;

namespace {

// Guards the step from choosing a table number to writing its row, across
// every VRF object of the process. Recursive: a request that generates two
// VRFs before creating either must not wait for itself.
std::recursive_mutex& generateMutex() {
  static std::recursive_mutex mu;
  return mu;
}

// The switch side's "vrf not found" becomes the objects' not-found.
errors::Error notFoundAsObject(const errors::Error& e) {
  if (errors::Is(e, oe::ErrVrfNotFound())) return ErrObjectNotFound();
  return e;
}

// Runs `fn`; a failure runs the rollback (when set) and goes on unchanged.
template <typename Fn>
void handled(const Entry& entry, const Ctx& ctx, Fn&& fn) {
  try {
    fn();
  } catch (const errors::Error& e) {
    if (entry.rollback) entry.rollback(ctx, e);
    throw;
  }
}

}  // namespace

std::string Entry::Type() const { return TypeMarker().GetName(); }

OvS::OvS() : id_(uuid::UUID::New()) {}

OvS::~OvS() = default;

std::string OvS::Type() const { return TypeOvS().GetName(); }

log::Logger OvS::logger() const {
  return log::Default().With({{"vrf_type", Type()}, {"vrf_id", static_cast<uint64_t>(attrs_.VrfID)}});
}

VrfRow OvS::Row() const {
  VrfRow row;
  row.SetUUID(id_.String());
  if (attrs_.VrfID != 0) row.SetTableID(static_cast<int64_t>(attrs_.VrfID));
  return row;
}

uint32_t NextTableID(std::vector<uint32_t> in_use) {
  std::erase_if(in_use, [](uint32_t id) { return id < kFirstTableID; });
  if (in_use.empty()) return kFirstTableID;
  if (in_use.size() == 1) return in_use[0] == kFirstTableID ? kFirstTableID + 1 : kFirstTableID;
  std::sort(in_use.begin(), in_use.end());
  if (in_use.front() > kFirstTableID) return kFirstTableID;
  return common::utils::FindHoleInRange(in_use, true);
}

void OvS::Generate(const Ctx& ctx) {
  if (!generate_lock_.owns_lock()) generate_lock_ = std::unique_lock<std::recursive_mutex>(generateMutex());
  handled(*this, ctx, [&] {
    logger().Info("Generating VRF");
    std::vector<VrfRow> rows;
    try {
      rows = ovs::ListVrf(ctx);
    } catch (const errors::Error& e) {
      generate_lock_ = {};
      throw GetError(notFoundAsObject(e));
    }
    std::vector<uint32_t> ids;
    for (const auto& row : rows) {
      // A row without a table_id holds no number.
      if (row.GetTableID()) ids.push_back(static_cast<uint32_t>(*row.GetTableID()));
    }
    attrs_.VrfID = NextTableID(std::move(ids));
  });
}

void OvS::Get(const Ctx& ctx) {
  handled(*this, ctx, [&] {
    logger().Debug("Getting VRF");
    VrfRow row = Row();
    try {
      ovs::GetVrf(ctx, row);
    } catch (const errors::Error& e) {
      throw GetError(notFoundAsObject(e));
    }
    if (!row.GetTableID()) {
      throw GetError(errors::Errorf("vrf {} has no table_id", row.GetUUID()));
    }
    try {
      id_ = uuid::UUID::Parse(row.GetUUID());
    } catch (const errors::Error& e) {
      throw GetError(e);
    }
    attrs_.VrfID = static_cast<uint32_t>(*row.GetTableID());
    attrs_.Name = "vrf" + std::to_string(attrs_.VrfID);
  });
}

void OvS::Create(const Ctx& ctx, bool may_exist) {
  // The lock taken by Generate ends with the create, whatever its outcome.
  std::unique_lock<std::recursive_mutex> held = std::move(generate_lock_);
  const bool effective = may_exist || may_exist_;
  if (effective) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  handled(*this, ctx, [&] {
    logger().Info("Creating VRF");
    try {
      ovs::CreateVrf(ctx, effective, Row());
    } catch (const errors::Error& e) {
      throw CreateError(e);
    }
  });
}

bool OvS::InUse(const Ctx& ctx) const {
  VrfRow row = Row();
  return ovs::Frame(ctx, [&](ovs::Client& c, const Ctx& x) {
    std::vector<ovs::Bridge> bridges;
    try {
      bridges = c.VrfToBridge(x, row);
    } catch (const errors::Error& e) {
      // No row: nothing can reference it. Anything else: cannot tell.
      if (errors::Is(e, oe::ErrVrfNotFound())) return false;
      throw GetError(e);
    }
    if (!bridges.empty()) return true;
    // An empty answer from a cache that is not in step with the server
    // proves nothing: bridges may reference the row.
    if (!c.DB().Connected()) throw GetError(adapter::ovs::ovsdb::ErrNotConnected());
    return false;
  });
}

void OvS::Delete(const Ctx& ctx, bool) {
  log::Info(this, fmt::format("Deleting {} VRF with name {} (VRF ID: {})", Type(), attrs_.Name, attrs_.VrfID));
  std::erase_if(bridges_, [](const auto& entry) { return entry.second.expired(); });
  if (!bridges_.empty()) return;
  handled(*this, ctx, [&] {
    try {
      // A VRF that bridges may still use stays: Bridge.vrf would dangle.
      (void)InUse(ctx);
      VrfRow row = Row();
      ovs::DeleteVrf(ctx, row);
    } catch (const errors::Error& e) {
      throw DeleteError(e);
    }
  });
}

void OvS::SetSwitch(std::shared_ptr<objects::Switch> sw) {
  if (sw) bridges_[sw->SwitchID()] = sw;
}

void OvS::UnsetSwitch(std::shared_ptr<objects::Switch> sw) {
  if (sw) bridges_.erase(sw->SwitchID());
}

// ---- factories ----

template <>
std::shared_ptr<Entry> New<Entry>(const Ctx&, const std::vector<Option>& options) {
  auto v = std::make_shared<Entry>();
  for (const auto& opt : options) opt(*v);
  return v;
}

template <>
std::shared_ptr<OvS> New<OvS>(const Ctx&, const std::vector<Option>& options) {
  auto v = std::make_shared<OvS>();
  for (const auto& opt : options) opt(*v);
  return v;
}

template <>
std::shared_ptr<OvS> Get<OvS>(const Ctx& ctx, const std::vector<Option>& options) {
  auto v = New<OvS>(ctx, options);
  try {
    v->Get(ctx);
  } catch (const errors::Error& e) {
    log::Default().Debug("VRF not read back", {{"vrf_type", v->Type()}, log::Err(e)});
    return nullptr;
  }
  return v;
}

// ---- options ----

Option WithID(const uuid::UUID& id) {
  return [id](Vrf& v) {
    if (auto* o = dynamic_cast<OvS*>(&v)) o->SetID(id);
  };
}

Option WithVrfID(uint32_t table_id) {
  return [table_id](Vrf& v) { v.Attrs().VrfID = table_id; };
}

Option WithName(const std::string& name) {
  return [name](Vrf& v) { v.Attrs().Name = name; };
}

Option WithMayExist(bool may_exist) {
  return [may_exist](Vrf& v) {
    if (auto* o = dynamic_cast<OvS*>(&v)) o->SetMayExist(may_exist);
  };
}

Option WithSwitch(std::shared_ptr<objects::Switch> sw) {
  return [sw = std::move(sw)](Vrf& v) {
    if (auto* o = dynamic_cast<OvS*>(&v)) o->SetSwitch(sw);
  };
}

// ---- registration ----

const objects::Type& TypeMarker() {
  static objects::Type& t = objects::NewType("");
  return t;
}

const objects::Type& TypeOvS() {
  static objects::Type& t = objects::NewType("ovs");
  return t;
}

void Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)TypeMarker();
    (void)TypeOvS();
    objects::RegisterPackage(TypeMarker());
    objects::RegisterType(TypeOvS());
    objects::RegisterFactory<OvS, Vrf>(TypeOvS(), objects::Factory<OvS, Vrf>(&New<OvS>));
  });
}

}  // namespace corvane::objects::vrf
