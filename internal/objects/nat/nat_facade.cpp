/*
 * Adapts the facade's adapter::ovs::Switch to the OfSwitch interface that the NAT objects use.
 * Every method forwards to the held switch. Flow lists are passed by address, group lists are
 * wrapped with SeqOf, and the pipeline is reported by type word and, when it is the datalink kind,
 * as that pipeline.
 */
#include "internal/objects/nat/nat_facade.h"

#include "internal/adapter/ovs/vswitchd/sequence.h"

namespace corvane::objects::nat {

namespace {

class FacadeSwitch final : public OfSwitch {
 public:
  explicit FacadeSwitch(std::shared_ptr<adapter::ovs::Switch> sw) : sw_(std::move(sw)) {}

  std::optional<std::string> PipelineType() const override {
    const auto& p = sw_->GetPipeline();
    // A bridge with no pipeline gives nullopt. The NAT objects' validation turns that into the
    // failure to resolve a pipeline.
    if (!p) return std::nullopt;
    return p->Type();
  }
  const pipelines::datalink::Pipeline* Datalink() const override {
    // dynamic_cast yields nullptr for any other pipeline kind, so Datalink and PipelineType can
    // disagree: a pipeline of another kind has a type word but no datalink view.
    return dynamic_cast<const pipelines::datalink::Pipeline*>(sw_->GetPipeline().get());
  }

  void AddFlows(const context::Context& ctx, const FlowList& flows) override { sw_->AddFlows(ctx, &flows); }
  void DelFlows(const context::Context& ctx, uint8_t command, const FlowList& flows) override {
    sw_->DelFlows(ctx, command, &flows);
  }
  void BundleFlows(const context::Context& ctx, const FlowList& deletes, const FlowList& modifies,
                   const FlowList& adds) override {
    sw_->BundleFlows(ctx, deletes, modifies, adds);
  }
  std::vector<GroupPtr> DumpGroups(const context::Context& ctx, uint32_t group_id) override {
    return sw_->DumpGroups(ctx, group_id);
  }
  void AddGroups(const context::Context& ctx, const std::vector<GroupPtr>& groups) override {
    sw_->AddGroups(ctx, vswitchd::SeqOf(groups));
  }
  void DelGroups(const context::Context& ctx, const std::vector<GroupPtr>& groups) override {
    sw_->DelGroups(ctx, vswitchd::SeqOf(groups));
  }
  void ModGroups(const context::Context& ctx, const std::vector<GroupPtr>& groups) override {
    sw_->ModGroups(ctx, vswitchd::SeqOf(groups));
  }

  FlowList DumpFlows(const context::Context& ctx, const FlowList& filters) override {
    return sw_->DumpFlows(ctx, &filters);
  }

 private:
  std::shared_ptr<adapter::ovs::Switch> sw_;
};

}  // namespace

// The switch is shared, not copied, so a pipeline applied to it later is seen by the returned
// object.
std::shared_ptr<OfSwitch> FromFacade(std::shared_ptr<adapter::ovs::Switch> sw) {
  return std::make_shared<FacadeSwitch>(std::move(sw));
}

}  // namespace corvane::objects::nat
