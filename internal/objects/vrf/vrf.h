// The VRF object: one row of the extension table `Vrf`, whose table_id is
// the kernel routing table the VRF routes in. It chooses a free table number
// (Generate, from 1001 up), creates, reads back and deletes the row through
// the switch facade, and records which bridge objects use it. It lives for
// one request and caches nothing.
//
// A number is unique where it is stored: the row is inserted only while no
// row holds its table_id, checked by the database in the insert's own
// transaction. A number that Generate chose and another writer took first
// is chosen again inside Create, so no lock is held between the two and
// nothing depends on the thread that drops the object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/interfaces.h"
#include "internal/objects/op_error.h"
#include "internal/objects/type.h"

namespace corvane::objects::vrf {

using Ctx = context::Context;
using VrfRow = adapter::ovs::ovsdb::models::Vrf;

struct CreateTag {
  static constexpr std::string_view kPrefix = "create vrf";
};
struct GetTag {
  static constexpr std::string_view kPrefix = "get vrf";
};
struct DeleteTag {
  static constexpr std::string_view kPrefix = "delete vrf";
};
using CreateError = OpError<CreateTag>;
using GetError = OpError<GetTag>;
using DeleteError = OpError<DeleteTag>;

// The lowest free routing table number: table_ids up to 1000 are not ours.
inline constexpr uint32_t kFirstTableID = 1001;

struct VrfAttrs {
  std::string Name;
  // The routing table number; 0 until chosen.
  uint32_t VrfID = 0;
};

// The package's VRF: the system-wide one plus its attributes.
class Vrf : public objects::Vrf {
 public:
  virtual VrfAttrs& Attrs() = 0;
};
using Option = objects::Option<Vrf>;

// A VRF that does nothing: no row, never in use.
class Entry : public Vrf {
 public:
  VrfAttrs& Attrs() override { return attrs_; }
  void Create(const Ctx&, bool) override {}
  void Delete(const Ctx&, bool) override {}
  virtual void Update(const Ctx&, const objects::Vrf&) {}
  bool InUse(const Ctx&) const override { return false; }
  uint32_t Index() const override { return attrs_.VrfID; }
  void SetSwitch(std::shared_ptr<objects::Switch>) override {}
  void UnsetSwitch(std::shared_ptr<objects::Switch>) override {}
  std::string Type() const override;
  uuid::UUID VrfID() const override { return {}; }

  // Run when an operation fails, with the failure; nothing here sets it.
  std::function<void(const Ctx&, const errors::Error&)> rollback;

 protected:
  VrfAttrs attrs_;
};

// The one VRF kind, "ovs": a Vrf row.
class OvS final : public Entry {
 public:
  OvS();
  ~OvS() override;

  // The may-exist flag is the argument or, when false, the object's own.
  void Create(const Ctx& ctx, bool may_exist) override;
  // Deletes the row unless a bridge object is registered; refuses when the
  // database cannot tell whether bridges still reference the row.
  void Delete(const Ctx& ctx, bool force) override;
  // True when bridge rows reference the VRF, false when none do or the row
  // does not exist. Throws a GetError when it cannot tell (the database
  // unreachable, or a cache not in step with it).
  bool InUse(const Ctx& ctx) const override;
  void SetSwitch(std::shared_ptr<objects::Switch> sw) override;
  void UnsetSwitch(std::shared_ptr<objects::Switch> sw) override;
  std::string Type() const override;
  uuid::UUID VrfID() const override { return id_; }

  // Chooses the lowest free table number from 1001 up into VrfID; the row
  // is not written. Create then takes a fresh number when another writer
  // stored this one first (and never shares that writer's row).
  void Generate(const Ctx& ctx);
  // Reads the row (by table_id when VrfID is set, else by id) into the
  // object; a missing row is ErrObjectNotFound behind "get vrf: ".
  void Get(const Ctx& ctx);
  // The object's Vrf row (named Row: C++ forbids a method named like its
  // class).
  VrfRow Row() const;

  void SetID(const uuid::UUID& id) { id_ = id; }
  void SetMayExist(bool may_exist) { may_exist_ = may_exist; }
  size_t Users() const { return bridges_.size(); }

 private:
  log::Logger logger() const;

  uuid::UUID id_;
  bool may_exist_ = false;
  // Bridge objects using this VRF, by bridge UUID. Not owning: a bridge
  // holds its VRF, and the VRF only needs to know that users exist.
  std::map<uuid::UUID, std::weak_ptr<objects::Switch>> bridges_;
  // VrfID was chosen by Generate, not asked for: a number that is taken
  // by the time of the insert is chosen again.
  bool generated_ = false;
};

// ---- factories ----
template <typename T>
std::shared_ptr<T> New(const Ctx& ctx, const std::vector<Option>& options = {});
template <>
std::shared_ptr<Entry> New<Entry>(const Ctx& ctx, const std::vector<Option>& options);
template <>
std::shared_ptr<OvS> New<OvS>(const Ctx& ctx, const std::vector<Option>& options);
// Builds as New does, then reads the row back; none when that fails (the
// cause is logged at debug level).
template <typename T>
std::shared_ptr<T> Get(const Ctx& ctx, const std::vector<Option>& options = {});
template <>
std::shared_ptr<OvS> Get<OvS>(const Ctx& ctx, const std::vector<Option>& options);

// ---- options ----
Option WithID(const uuid::UUID& id);           // OvS only
Option WithVrfID(uint32_t table_id);           // any kind
Option WithName(const std::string& name);      // any kind
Option WithMayExist(bool may_exist);           // OvS only
Option WithSwitch(std::shared_ptr<objects::Switch> sw);  // OvS only

// The table number Generate chooses given the table_ids in use.
uint32_t NextTableID(std::vector<uint32_t> in_use);

// ---- registration ----
const objects::Type& TypeMarker();
const objects::Type& TypeOvS();
// Registers the package, "ovs" and its factory, once per process.
void Register();

}  // namespace corvane::objects::vrf
