// A bridge's life: Create (rows, meters, then the snapshot replayed or every
// flow installed and a new snapshot written), Get (rebuilt from the
// database) and Delete (row, then snapshot file); and the replay of a
// bridge's snapshot, which a corrupt file cannot turn into an empty bridge.
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"
#include "internal/adapter/ovs/switch.h"
#include "internal/adapter/ovs/vswitchd/snapshot.h"

namespace corvane::adapter::ovs {

namespace oe = ovs::errors;

void Switch::Create(const context::Context& ctx, bool may_exist) {
  Frame(ctx, [&](Client& c, const context::Context& x) {
    if (c.options().netdevDatapathForTests && !bridge_.HasDatapathType()) bridge_.SetDatapathType("netdev");
    c.AddBridge(x, may_exist, bridge_, port_ ? &*port_ : nullptr, iface_ ? &*iface_ : nullptr);
    bool pipeline_changed = false;
    if (pipeline_) {
      if (may_exist) {
        pipeline_changed = c.UpdatePipeline(x, bridge_, pipeline_->Model());
      } else {
        try {
          c.CreatePipeline(x, false, bridge_, pipeline_->Model());
        } catch (const errors::Error& e) {
          if (!errors::Is(e, oe::ErrPipelineAlreadyExists())) throw;
        }
      }
    }
    c.CreateTables(x, may_exist, bridge_, IterTables());

    auto session = c.Vswitchd().NewSession(x, *this);
    if (!meters_.empty()) {
      std::vector<MeterPtr> meters;
      for (const auto& [id, m] : meters_) meters.push_back(m);
      session->AddMeters(x, may_exist, vswitchd::SeqOf(meters));
    }
    if (may_exist) {
      if (pipeline_changed) {
        session->DelFlows(x, 3, nullptr);
      } else if (restoreSnapshot(c, *session, x)) {
        session->Close();
        c.MarkReplayed(bridge_.GetName());
        return;
      }
    }
    session->AddFlow(x, allFlows());
    session->SaveSnapshot(x, runRuleFileName());
    session->Close();
    c.MarkReplayed(bridge_.GetName());
  });
}

bool Switch::restoreSnapshot(Client& c, vswitchd::Session& session, const context::Context& ctx) {
  const std::string path = runRuleFileName();
  // A file that holds none of the pipeline's own flows cannot be this
  // bridge's state: replaying it would leave the bridge without them.
  const FlowList own = allFlows();
  vswitchd::SnapshotCheck plausible = [&](const vswitchd::Snapshot& snapshot) {
    if (own.empty()) return;
    for (const auto& flow : own) {
      if (snapshot.Flows.contains(flow->Key())) return;
    }
    throw errors::Wrap(oe::ErrSnapshotCorrupt(),
                       errors::Error(fmt::format("{}: none of the pipeline's {} flows", path, own.size())));
  };
  try {
    session.OfpReplace(ctx, path, &plausible);
    return true;
  } catch (const errors::Error& e) {
    if (errors::Is(e, oe::ErrNothingToReplace())) return true;
    if (vswitchd::IsNotExist(e)) return false;
    if (!errors::Is(e, oe::ErrSnapshotCorrupt())) throw;
    // Kept for a person to look at, out of the way of the next replay.
    const std::string aside = path + ".corrupt";
    c.Log(ctx).Error("Moving corrupt openflow snapshot aside", {{"path", path}, {"moved_to", aside}, {"error", e}});
    if (std::rename(path.c_str(), aside.c_str()) != 0) throw vswitchd::PathError("rename", path, errno);
    return false;
  }
}

void Switch::getLocked(Client& c, const context::Context& ctx) {
  c.GetBridge(ctx, bridge_);
  resolveTablesLocked(c, ctx);
  resolvePipelineLocked(c, ctx);
}

void Switch::Get(const context::Context& ctx) {
  Frame(ctx, [&](Client& c, const context::Context& x) { getLocked(c, x); });
}

void Switch::Delete(const context::Context& ctx) {
  Frame(ctx, [&](Client& c, const context::Context& x) {
    c.DelBridge(x, bridge_);
    // A snapshot that is already gone is no failure: the bridge is deleted,
    // and reporting it would have the delete retried or rolled back.
    const std::string path = runRuleFileName();
    c.ForgetReplayed(bridge_.GetName());
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) throw vswitchd::PathError("remove", path, errno);
  });
}

}  // namespace corvane::adapter::ovs
