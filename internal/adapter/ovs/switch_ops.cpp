// The switch's OpenFlow operations: every change runs in one session and is
// followed, in that session, by a new snapshot of the bridge, so the file on
// disk always holds the state right after the last successful change.
#include "internal/adapter/ovs/switch.h"

namespace corvane::adapter::ovs {

using Change = std::function<void(vswitchd::Session&, const context::Context&)>;

// This file runs each flow, group and meter change of a Switch through changeAndSave. That means
// one frame and one session from sessionForChange, then the change, then a snapshot to
// runRuleFileName in that same session, and finally Close. When the client reports that the bridge
// needs a replay, sessionForChange first restores the snapshot. If that fails, it adds every flow
// of the switch's own tables instead. In both cases it marks the bridge replayed before the change
// runs. Reads and flow-file saves run in a frame with no snapshot, and DumpMeters opens and closes
// its own session.
std::unique_ptr<vswitchd::Session> Switch::sessionForChange(Client& c, const context::Context& ctx) {
  auto session = c.Vswitchd().NewSession(ctx, *this);
  // The replay check is keyed by bridge name. MarkReplayed runs after either path, so the next
  // change on this bridge skips the whole block.
  if (c.NeedsReplay(bridge_.GetName())) {
    if (!restoreSnapshot(c, *session, ctx)) {
      const FlowList own = allFlows();
      // An empty switch, such as one read back without flows, sends nothing here.
      if (!own.empty()) session->AddFlow(ctx, own);
    }
    c.MarkReplayed(bridge_.GetName());
  }
  return session;
}

void Switch::changeAndSave(const context::Context& ctx, const Change& change) {
  Frame(ctx, [&](Client& c, const context::Context& x) {
    auto session = sessionForChange(c, x);
    // If the change throws, SaveSnapshot is skipped. The file then keeps the state after the last
    // successful change, as a refused DelFlows shows in the tests.
    change(*session, x);
    session->SaveSnapshot(x, runRuleFileName());
    session->Close();
  });
}

void Switch::AddFlows(const context::Context& ctx, const FlowList* flows) {
  // A null list means every flow of every table, collected before the frame opens.
  const FlowList list = flows != nullptr ? *flows : allFlows();
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.AddFlow(x, list); });
}

void Switch::ModFlows(const context::Context& ctx, const FlowList& flows) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.ModFlows(x, flows); });
}

void Switch::ReplaceFlows(const context::Context& ctx, const std::string& path) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.ReplaceFlows(x, path); });
}

void Switch::ReplaceFlowsScoped(const context::Context& ctx, const std::string& path,
                                const FlowPredicate* predicate) {
  changeAndSave(ctx,
                [&](vswitchd::Session& s, const context::Context& x) { s.ReplaceFlowsScoped(x, path, predicate); });
}

void Switch::BundleFlows(const context::Context& ctx, const FlowList& deletes, const FlowList& modifies,
                         const FlowList& adds) {
  changeAndSave(ctx,
                [&](vswitchd::Session& s, const context::Context& x) { s.BundleFlows(x, deletes, modifies, adds); });
}

void Switch::ReplaceFlow(const context::Context& ctx, const FlowList& flows, const FlowPredicate* predicate) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.ReplaceFlow(x, flows, predicate); });
}

void Switch::DelFlows(const context::Context& ctx, uint8_t command, const FlowList* flows) {
  // The command and the possibly null list are passed to the session unchanged.
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.DelFlows(x, command, flows); });
}

void Switch::AddGroup(const context::Context& ctx, option::AddGroup opt, const GroupPtr& group) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.AddGroup(x, opt.MayExist, group); });
}

void Switch::AddGroups(const context::Context& ctx, const vswitchd::Seq<GroupPtr>& groups) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.AddGroups(x, groups); });
}

void Switch::DelGroups(const context::Context& ctx, const vswitchd::Seq<GroupPtr>& groups) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.DelGroups(x, groups); });
}

void Switch::ModGroups(const context::Context& ctx, const vswitchd::Seq<GroupPtr>& groups) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.ModGroups(x, groups); });
}

void Switch::AddMeter(const context::Context& ctx, option::AddMeter opt, const MeterPtr& meter) {
  changeAndSave(ctx, [&](vswitchd::Session& s, const context::Context& x) { s.AddMeter(x, opt.MayExist, meter); });
}

void Switch::AddMeters(const context::Context& ctx, option::AddMeter opt, const vswitchd::Seq<MeterPtr>& meters) {
  changeAndSave(ctx,
                [&](vswitchd::Session& s, const context::Context& x) { s.AddMeters(x, opt.MayExist, meters); });
}

FlowList Switch::DumpFlows(const context::Context& ctx, const FlowList* templates) {
  // Dumps go through the vswitchd client directly, with no session and no snapshot.
  return Frame(ctx, [&](Client& c, const context::Context& x) { return c.Vswitchd().DumpFlows(x, *this, templates); });
}

std::vector<GroupPtr> Switch::DumpGroups(const context::Context& ctx, uint32_t group_id) {
  return Frame(ctx,
               [&](Client& c, const context::Context& x) { return c.Vswitchd().DumpGroups(x, *this, group_id); });
}

std::vector<MeterPtr> Switch::DumpMeters(const context::Context& ctx, uint32_t meter_id) {
  return Frame(ctx, [&](Client& c, const context::Context& x) {
    auto session = c.Vswitchd().NewSession(x, *this);
    auto meters = session->DumpMeters(x, meter_id);
    // Close runs before the result leaves the frame. A throwing dump skips it.
    session->Close();
    return meters;
  });
}

void Switch::SaveFlows(const context::Context& ctx, const std::string& path) {
  Frame(ctx, [&](Client& c, const context::Context& x) { c.Vswitchd().SaveFlows(x, *this, path); });
}

void Switch::SaveFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate) {
  Frame(ctx,
        [&](Client& c, const context::Context& x) { c.Vswitchd().SaveFlowsScoped(x, *this, path, predicate); });
}

}  // namespace corvane::adapter::ovs
