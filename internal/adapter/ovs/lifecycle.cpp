// A bridge's life: Create (rows, meters, then the snapshot replayed or every
// flow installed and a new snapshot written), Get (rebuilt from the
// database) and Delete (row, then snapshot file).
#include <cerrno>
#include <cstdio>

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
      } else {
        try {
          session->OfpReplace(x, runRuleFileName());
          session->Close();
          return;
        } catch (const errors::Error& e) {
          if (errors::Is(e, oe::ErrNothingToReplace())) {
            session->Close();
            return;
          }
          if (!vswitchd::IsNotExist(e)) throw;
        }
      }
    }
    session->AddFlow(x, allFlows());
    session->SaveSnapshot(x, runRuleFileName());
    session->Close();
  });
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
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) throw vswitchd::PathError("remove", path, errno);
  });
}

}  // namespace corvane::adapter::ovs
