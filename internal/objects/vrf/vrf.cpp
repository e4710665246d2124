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

namespace {

// The table numbers of the stored rows. The cache answers; while it is not
// in step with the server an answer could hand out a number in use, so
// that is an outage, not a list.
std::vector<uint32_t> storedTableIDs(const Ctx& ctx) {
  return ovs::Frame(ctx, [&](ovs::Client& c, const Ctx& x) {
    std::vector<VrfRow> rows = c.ListVrf(x);
    if (!c.DB().Connected()) throw adapter::ovs::ovsdb::ErrNotConnected();
    std::vector<uint32_t> ids;
    for (const auto& row : rows) {
      // A row without a table_id holds no number.
      if (row.GetTableID()) ids.push_back(static_cast<uint32_t>(*row.GetTableID()));
    }
    return ids;
  });
}

// How often Create chooses again before it gives up: each round loses only
// to a writer that stored a row meanwhile.
constexpr int kCreateRounds = 64;

}  // namespace

void OvS::Generate(const Ctx& ctx) {
  handled(*this, ctx, [&] {
    logger().Info("Generating VRF");
    std::vector<uint32_t> ids;
    try {
      ids = storedTableIDs(ctx);
    } catch (const errors::Error& e) {
      throw GetError(notFoundAsObject(e));
    }
    attrs_.VrfID = NextTableID(std::move(ids));
    generated_ = true;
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
  const bool effective = may_exist || may_exist_;
  // A generated number names no existing VRF: may-exist then means this
  // object's own row (a replay), never another VRF that holds the number.
  if (effective && !generated_) {
    try {
      Get(ctx);
      return;
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrObjectNotFound())) throw;
    }
  }
  handled(*this, ctx, [&] {
    logger().Info("Creating VRF");
    std::vector<uint32_t> tried;
    for (int round = 0;; ++round) {
      try {
        ovs::CreateVrf(ctx, false, Row());
        return;
      } catch (const errors::Error& e) {
        if (!generated_ || !errors::Is(e, oe::ErrVrfAlreadyExists()) || round + 1 >= kCreateRounds) {
          throw CreateError(e);
        }
      }
      // Another writer stored this number first: choose again, past every
      // number this object has lost (the cache may not show the winner's
      // row yet).
      if (auto err = ctx.Err()) throw CreateError(*err);
      tried.push_back(attrs_.VrfID);
      std::vector<uint32_t> ids;
      try {
        ids = storedTableIDs(ctx);
      } catch (const errors::Error& e) {
        throw CreateError(e);
      }
      ids.insert(ids.end(), tried.begin(), tried.end());
      const std::string old_name = "vrf" + std::to_string(attrs_.VrfID);
      attrs_.VrfID = NextTableID(std::move(ids));
      // The name made from the lost number follows the new one.
      if (attrs_.Name == old_name) attrs_.Name = "vrf" + std::to_string(attrs_.VrfID);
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
