// What a NAT object needs of the datalink bridge: its pipeline (which must
// be the datalink kind) and the flow and group operations of the switch
// facade, each one atomic bundle on the bridge after which the facade saves
// the bridge's snapshot.
//
// The engine binds a facade bridge through FromFacade; tests bind a peer of
// their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/vswitchd/client.h"
#include "internal/adapter/ovs/vswitchd/group.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "pkg/context/context.h"

namespace corvane::objects::nat {

namespace vswitchd = adapter::ovs::vswitchd;
namespace pipelines = usecase::networks::pipelines;

using FlowPtr = std::shared_ptr<vswitchd::FlowTableEntry>;
using FlowList = std::vector<FlowPtr>;
using GroupPtr = vswitchd::GroupPtr;

class OfSwitch {
 public:
  virtual ~OfSwitch() = default;
  // The type word of the bridge's pipeline; nullopt when it has none.
  virtual std::optional<std::string> PipelineType() const = 0;
  // The pipeline when it is the datalink kind, else nullptr.
  virtual const pipelines::datalink::Pipeline* Datalink() const = 0;
  // The bridge's flows that match the filters (table and exact cookie).
  virtual FlowList DumpFlows(const context::Context& ctx, const FlowList& filters) = 0;

  virtual void AddFlows(const context::Context& ctx, const FlowList& flows) = 0;
  // Command 3 (delete) or 4 (delete strict).
  virtual void DelFlows(const context::Context& ctx, uint8_t command, const FlowList& flows) = 0;
  virtual void BundleFlows(const context::Context& ctx, const FlowList& deletes, const FlowList& modifies,
                           const FlowList& adds) = 0;
  virtual std::vector<GroupPtr> DumpGroups(const context::Context& ctx, uint32_t group_id) = 0;
  virtual void AddGroups(const context::Context& ctx, const std::vector<GroupPtr>& groups) = 0;
  virtual void DelGroups(const context::Context& ctx, const std::vector<GroupPtr>& groups) = 0;
  virtual void ModGroups(const context::Context& ctx, const std::vector<GroupPtr>& groups) = 0;
};

}  // namespace corvane::objects::nat
