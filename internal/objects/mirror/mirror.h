// Port mirrors: SPAN (to a local port), RSPAN (to an output VLAN) and
// ERSPAN (to a tunnel port), each one Mirror row listed by its bridge.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/objects/interfaces/interface.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/type.h"

namespace corvane::objects::mirror {

using Ctx = context::Context;
using MirrorRow = adapter::ovs::ovsdb::Mirror;
using IfacePtr = std::shared_ptr<interfaces::Interface>;

enum class Op { kCreate, kGet, kUpdate, kDelete };
// "create mirror: %s" and the like.
class MirrorError : public errors::Error {
 public:
  MirrorError(errors::Error base, Op op) : errors::Error(std::move(base)), op_(op) {}
  Op op() const noexcept { return op_; }
  CORVANE_ERROR_CLONEABLE(MirrorError)

 private:
  Op op_;
};
MirrorError MakeMirrorError(Op op, const errors::Error& cause);

struct Statistics {
  uint64_t TxBytes = 0;
  uint64_t TxPackets = 0;
};

// How a mirror row's bridge becomes a bridge object again; the bridge
// objects of the switches package set it at start-up. Until then the
// facade's bridge with that identifier is read.
using BridgeGetter = std::function<std::shared_ptr<objects::Switch>(const Ctx&, const std::string& id)>;
void SetBridgeGetter(BridgeGetter getter);

class Mirror {
 public:
  virtual ~Mirror() = default;
  void AddDestination(const std::vector<IfacePtr>& ifaces);
  void AddSource(const std::vector<IfacePtr>& ifaces);
  std::shared_ptr<objects::Switch> Bridge() const { return bridge_; }
  void Create(const Ctx& ctx, bool may_exist);
  void Delete(const Ctx& ctx, bool force);
  void Get(const Ctx& ctx);
  void Update(const Ctx& ctx);
  const std::vector<IfacePtr>& Destination() const { return dst_; }
  const std::optional<adapter::ovs::vswitchd::FlowMatch>& Filter() const { return filter_; }
  uuid::UUID ID() const { return id_; }
  const std::string& Name() const { return name_; }
  virtual int ProtoType() const { return 0; }
  void RemoveDestination(const interfaces::Interface& iface);
  void RemoveSource(const interfaces::Interface& iface);
  void SetBridge(std::shared_ptr<objects::Switch> b) { bridge_ = std::move(b); }
  void SetDumperID(const uuid::UUID& id) {
    if (id != uuid::UUID()) dumper_ = id;
  }
  uuid::UUID DumperID() const { return dumper_; }
  void SetFilter(std::optional<adapter::ovs::vswitchd::FlowMatch> f) { filter_ = std::move(f); }
  void SetID(const uuid::UUID& id) { id_ = id; }
  void SetName(std::string n) { name_ = std::move(n); }
  const std::vector<IfacePtr>& Source() const { return src_; }
  Statistics GetStatistics() const { return stats_; }
  virtual std::string Type() const = 0;
  // The API message of the kind (span, rspan or erspan Mirror).
  virtual std::shared_ptr<google::protobuf::Message> Proto() const = 0;

  // The row record of the mirror, and the mirror read back from a row.
  virtual MirrorRow ovsModel() const;
  virtual void applyModel(const Ctx& ctx, const MirrorRow& row);

 protected:
  void applyCommon(const Ctx& ctx, const MirrorRow& row);
  log::Logger logger() const;

  uuid::UUID id_;
  std::string name_;
  std::shared_ptr<objects::Switch> bridge_;
  std::vector<IfacePtr> src_;
  std::vector<IfacePtr> dst_;
  std::optional<adapter::ovs::vswitchd::FlowMatch> filter_;
  uuid::UUID dumper_;
  Statistics stats_;
};

class Span : public Mirror {
 public:
  std::string Type() const override { return "span"; }
  int ProtoType() const override { return 1; }
  IfacePtr Output() const { return output_; }
  void SetOutput(IfacePtr o) { output_ = std::move(o); }
  MirrorRow ovsModel() const override;
  void applyModel(const Ctx& ctx, const MirrorRow& row) override;
  std::shared_ptr<google::protobuf::Message> Proto() const override;

 private:
  IfacePtr output_;
};

class Rspan : public Mirror {
 public:
  std::string Type() const override { return "rspan"; }
  int ProtoType() const override { return 2; }
  std::optional<uint16_t> VLAN() const { return vlan_; }
  void SetVLAN(std::optional<uint16_t> v) { vlan_ = v; }
  MirrorRow ovsModel() const override;
  void applyModel(const Ctx& ctx, const MirrorRow& row) override;
  std::shared_ptr<google::protobuf::Message> Proto() const override;

 private:
  std::optional<uint16_t> vlan_;
};

class Erspan : public Mirror {
 public:
  std::string Type() const override { return "erspan"; }
  int ProtoType() const override { return 3; }
  std::shared_ptr<interfaces::Erspan> Output() const { return output_; }
  void SetOutput(std::shared_ptr<interfaces::Erspan> o) { output_ = std::move(o); }
  MirrorRow ovsModel() const override;
  void applyModel(const Ctx& ctx, const MirrorRow& row) override;
  std::shared_ptr<google::protobuf::Message> Proto() const override;

 private:
  std::shared_ptr<interfaces::Erspan> output_;
};

using Option = objects::Option<Mirror>;
Option WithID(const uuid::UUID& id);
Option WithName(std::string name);
Option WithBridge(std::shared_ptr<objects::Switch> bridge);
Option WithFilter(std::optional<adapter::ovs::vswitchd::FlowMatch> filter);
Option WithDumperID(const uuid::UUID& id);
Option WithVLAN(uint16_t vlan);

std::shared_ptr<Span> NewSpan(const Ctx& ctx, const std::vector<Option>& options = {});
std::shared_ptr<Rspan> NewRspan(const Ctx& ctx, const std::vector<Option>& options = {});
std::shared_ptr<Erspan> NewErspan(const Ctx& ctx, const std::vector<Option>& options = {});
std::shared_ptr<Span> GetSpanByID(const Ctx& ctx, const uuid::UUID& id);
std::shared_ptr<Rspan> GetRspanByID(const Ctx& ctx, const uuid::UUID& id);
std::shared_ptr<Erspan> GetErspanByID(const Ctx& ctx, const uuid::UUID& id);
std::shared_ptr<Span> GetSpanByDumperID(const Ctx& ctx, const uuid::UUID& dumper);
std::vector<std::shared_ptr<Span>> ListSpan(const Ctx& ctx);
std::vector<std::shared_ptr<Rspan>> ListRspan(const Ctx& ctx);
std::vector<std::shared_ptr<Erspan>> ListErspan(const Ctx& ctx);

// The mirrors that select the interface (or, SPAN, output to it); a list
// that cannot be read is passed over.
std::vector<std::shared_ptr<Mirror>> ListByInterface(const Ctx& ctx, const interfaces::Interface& iface);
bool mirrorHasInterface(const Mirror& m, const interfaces::Interface& iface);
// The interface's mirrors as API Info messages, ordered by mirror ID text.
std::vector<std::shared_ptr<google::protobuf::Message>> BuildInterfaceMirrorRelations(
    const Ctx& ctx, const interfaces::Interface& iface);

const objects::Type& PackageType();
const objects::Type& SpanType();
const objects::Type& RspanType();
const objects::Type& ErspanType();
// Registers the package and its three kinds; once, at start-up.
void Register();

}  // namespace corvane::objects::mirror
