// The pipeline registry, the switch's pipeline binding and resolution, the
// Pipeline row operations and Topology.
#include "internal/adapter/ovs/pipeline.h"

#include <map>
#include <shared_mutex>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"

namespace corvane::adapter::ovs {

namespace oe = ovs::errors;

namespace {

// Keys are (type, version) pairs, so two versions of one kind have separate factories.
struct Registry {
  std::shared_mutex mu;  // guards factories: written at start, read after
  std::map<std::pair<std::string, int64_t>, PipelineFactory> factories;
};

Registry& TheRegistry() {
  // A function-local static is built on first use, so registering does not depend on the order of
  // static initialization across files.
  static Registry r;
  return r;
}

bool IsPipelineNotFound(const errors::Error& e) { return errors::Is(e, oe::ErrPipelineNotFound()); }

}  // namespace

void RegisterPipeline(const PipelineRow& row, PipelineFactory factory) {
  auto& r = TheRegistry();
  std::unique_lock lock(r.mu);
  r.factories[{row.GetType(), row.GetVersion()}] = std::move(factory);
}

PipelinePtr buildPipeline(const PipelineRow& row) {
  PipelineFactory factory;
  {
    auto& r = TheRegistry();
    std::shared_lock lock(r.mu);
    auto it = r.factories.find({row.GetType(), row.GetVersion()});
    // The factory is copied out and called only after the shared lock is released, so a factory
    // that registers or builds another pipeline cannot deadlock on mu.
    if (it != r.factories.end()) factory = it->second;
  }
  if (!factory) {
    throw errors::New(fmt::format("ovs: pipeline \"{}\" version {} is not registered", row.GetType(), row.GetVersion()));
  }
  // The factory gets a deep copy, so the pipeline's row is independent of the caller's.
  return factory(row.DeepCopy());
}

// ---- Client: rows ----

void Client::GetPipeline(const Ctx& ctx, PipelineRow& row) { db_->GetPipeline(ctx, row); }

void Client::CreatePipeline(const Ctx& ctx, bool may_exist, Bridge& bridge, const PipelineRow& row) {
  PipelineRow fresh;
  fresh.SetUUID(row.GetUUID());
  try {
    GetPipeline(ctx, fresh);
  } catch (const errors::Error& e) {
    // Only a not-found read leads to creation, after the bridge is reread. Other errors propagate,
    // and an existing row passes only with may_exist.
    if (!IsPipelineNotFound(e)) throw;
    GetBridge(ctx, bridge);
    db_->CreatePipeline(ctx, bridge, row);
    return;
  }
  if (!may_exist) throw oe::ErrPipelineAlreadyExists();
}

bool Client::UpdatePipeline(const Ctx& ctx, Bridge& bridge, const PipelineRow& row) {
  GetBridge(ctx, bridge);
  // bound means the freshly read bridge already references this pipeline's UUID.
  const bool bound = bridge.GetPipeline() && *bridge.GetPipeline() == row.GetUUID();
  PipelineRow stored;
  stored.SetUUID(row.GetUUID());
  try {
    GetPipeline(ctx, stored);
  } catch (const errors::Error& e) {
    if (!IsPipelineNotFound(e)) throw;
    db_->CreatePipeline(ctx, bridge, row);
    return true;
  }
  // Column by column: the stored row carries the server's own fields too.
  const bool same = stored.ToRow() == row.ToRow();
  // Returns false only when nothing needs writing. Otherwise a changed row is rewritten and an
  // unbound bridge is repointed, possibly both, and true is returned.
  if (bound && same) return false;
  if (!same) db_->SetPipeline(ctx, row);
  if (!bound) db_->AttachPipeline(ctx, bridge, row);
  return true;
}

void Client::SetPipeline(const Ctx& ctx, const PipelineRow& row) {
  PipelineRow fresh;
  fresh.SetUUID(row.GetUUID());
  // The read makes a missing row fail with its not-found error before any write.
  GetPipeline(ctx, fresh);
  db_->SetPipeline(ctx, row);
}

void SetPipeline(const Ctx& ctx, const PipelineRow& row) {
  Frame(ctx, [&](Client& c, const Ctx& x) { c.SetPipeline(x, row); });
}

// ---- Switch ----

void Switch::ApplyPipeline(const Ctx& ctx, PipelinePtr pipeline) {
  pipeline_ = std::move(pipeline);
  if (pipeline_) pipeline_->Apply(ctx, *this);
}

void Switch::resolvePipelineLocked(Client& c, const Ctx& ctx) {
  c.GetBridge(ctx, bridge_);
  if (!bridge_.GetPipeline()) throw oe::ErrPipelineNotFound();
  PipelineRow row;
  row.SetUUID(*bridge_.GetPipeline());
  c.GetPipeline(ctx, row);
  // Clearing first means a failed build leaves pipeline_ empty rather than holding the previous
  // pipeline.
  pipeline_.reset();
  pipeline_ = buildPipeline(row);
  pipeline_->Apply(ctx, *this);
}

void Switch::ResolvePipeline(const Ctx& ctx) {
  Frame(ctx, [&](Client& c, const Ctx& x) { resolvePipelineLocked(c, x); });
}

// ---- Topology ----

void Topology::AddTable(uint8_t index, const std::string& name) {
  // Indices 254 and 255 have no slot.
  if (index >= kSlots) throw oe::ErrTableNotFound();
  // An existing table is renamed in place, keeping the object a switch may already hold.
  if (tables_[index]) {
    tables_[index]->SetName(name);
    return;
  }
  tables_[index] = vswitchd::NewTable(index, name, sw_);
}

std::shared_ptr<vswitchd::Table> Topology::Table(uint8_t index) const {
  return index < kSlots ? tables_[index] : nullptr;
}

void Topology::Tables(const std::function<bool(uint8_t, const std::shared_ptr<vswitchd::Table>&)>& visit) const {
  // The walk runs over a copy of the slots; a visitor returning false stops it early.
  const auto slots = tables_;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] && !visit(static_cast<uint8_t>(i), slots[i])) return;
  }
}

void Topology::Apply(const Ctx&, ovs::Switch* sw) {
  if (sw == nullptr) throw oe::ErrNotFound();
  sw_ = sw;
  // Each table is set into the switch and is given the switch, linking them in both directions.
  Tables([&](uint8_t, const std::shared_ptr<vswitchd::Table>& t) {
    sw->SetTable(t);
    t->SetSwitch(sw);
    return true;
  });
}

}  // namespace corvane::adapter::ovs
