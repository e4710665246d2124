/*
 * Puts each network pipeline kind into the adapter's registry under its type and version. Each
 * entry holds a factory that rebuilds a live pipeline from a stored database row.
 */
#include "internal/usecase/networks/pipelines/register.h"

#include "internal/adapter/ovs/pipeline.h"
#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/mgmt_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"

namespace corvane::usecase::networks::pipelines {

namespace {

// The key is a row with only type and version set. The factory is moved into the registry.
void Register(std::string_view type, int64_t version, adapter::ovs::PipelineFactory factory) {
  adapter::ovs::PipelineRow key;
  key.SetType(std::string(type)).SetVersion(version);
  adapter::ovs::RegisterPipeline(key, std::move(factory));
}

}  // namespace

void RegisterPipelines() {
  using adapter::ovs::PipelinePtr;
  using adapter::ovs::PipelineRow;
  Register(defaults::Pipeline::kType, defaults::Pipeline::kVersion,
           [](PipelineRow row) -> PipelinePtr { return defaults::restorePipeline(row); });
  Register(datalink::Pipeline::kType, datalink::Pipeline::kVersion,
           [](PipelineRow row) -> PipelinePtr { return datalink::restorePipeline(row); });
  Register(mgmt::Pipeline::kType, 1, [](PipelineRow row) -> PipelinePtr { return mgmt::restorePipeline(row); });
  // The lambda captures the kind pointer. Each SmallKind is a function-local static, so the
  // pointer stays valid for as long as the program runs.
  for (const SmallKind* kind : {&StorageKind(), &ExternalKind(), &BlackholeKind()}) {
    // Version 1 is the value SmallPipeline::Version returns. A stored row of this kind therefore
    // passes applyModel's type and version check.
    Register(kind->type, 1, [kind](PipelineRow row) -> PipelinePtr { return restoreSmallPipeline(*kind, row); });
  }
}

}  // namespace corvane::usecase::networks::pipelines
