// Pipelines: the object that gives a bridge its table layout and system
// flows, stored as a `Pipeline` row that the bridge references. A registry
// maps a row's type and version back to the kind's factory, so that a bridge
// read back from the database gets its live pipeline again. The kinds
// register from the program's start-up (explicit calls, no static
// registration), before any request.
//
// `Topology` is the set of named tables (0 to 253) that a pipeline declares
// and binds into a switch's slots.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/vswitchd/client.h"

namespace corvane::adapter::ovs {

class Switch;
using PipelineRow = ovsdb::models::Pipeline;

class Pipeline {
 public:
  virtual ~Pipeline() = default;
  // Defines the pipeline's tables and system flows on the switch.
  virtual void Apply(const context::Context& ctx, Switch& sw) = 0;
  virtual uuid::UUID ID() const = 0;
  virtual PipelineRow Model() const = 0;
  virtual std::string Type() const = 0;
  virtual int64_t Version() const = 0;
};

// Optional hooks: a pipeline offers one by also deriving from its interface.
class HookOnPortCreate {
 public:
  virtual ~HookOnPortCreate() = default;
  virtual void OnPortCreate(const context::Context& ctx, vswitchd::Session& session, const Port& port,
                            const std::vector<Interface>& interfaces) = 0;
};
class HookOnPatchCreate {
 public:
  virtual ~HookOnPatchCreate() = default;
  virtual void OnPatchCreate(const context::Context& ctx, vswitchd::Session& session, const Port& port,
                             const Interface& iface, const Port& peer_port, const Interface& peer_iface) = 0;
};
class HookOnPortDelete {
 public:
  virtual ~HookOnPortDelete() = default;
  virtual void OnPortDelete(const context::Context& ctx, vswitchd::Session& session, const Port& port,
                            const std::vector<Interface>& interfaces) = 0;
};

using PipelinePtr = std::shared_ptr<Pipeline>;
// Makes a fresh pipeline of its kind from a row (its own copy).
using PipelineFactory = std::function<PipelinePtr(PipelineRow row)>;

// Stores the factory under the row's type and version (a later one
// replaces an earlier one).
void RegisterPipeline(const PipelineRow& row, PipelineFactory factory);
// The pipeline of a stored row; "ovs: pipeline \"T\" version V is not
// registered" for an unknown kind.
PipelinePtr buildPipeline(const PipelineRow& row);

// Writes the row (every column) after checking that it exists.
void SetPipeline(const context::Context& ctx, const PipelineRow& row);

class Topology {
 public:
  static constexpr size_t kSlots = 254;

  // Names the table at `index`, making it when the slot is empty.
  void AddTable(uint8_t index, const std::string& name);
  std::shared_ptr<vswitchd::Table> Table(uint8_t index) const;
  ovs::Switch* Switch() const { return sw_; }
  void Tables(const std::function<bool(uint8_t, const std::shared_ptr<vswitchd::Table>&)>& visit) const;
  // Puts every table into the switch's slot of its number and makes the
  // switch its owner; ErrNotFound without a switch.
  void Apply(const context::Context& ctx, ovs::Switch* sw);

 private:
  std::array<std::shared_ptr<vswitchd::Table>, kSlots> tables_{};
  ovs::Switch* sw_ = nullptr;
};

}  // namespace corvane::adapter::ovs
