// Flow files (the snapshot format, flow modifications only) and replacing
// a bridge's flows by difference.
#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/flowmod.h"

namespace corvane::adapter::ovs::vswitchd {

namespace ovserr = ovs::errors;

// Reads the file's messages into one atomic, ordered bundle, forcing each FlowMod's command to
// add. The first read error or non-FlowMod stops reading, because the callback returns false. That
// failure is raised before anything is sent, so a bad file installs no flows.
void Session::addFlows(const context::Context& ctx, const std::string& path) {
  auto bundle = controller::NewBundle();
  bundle.EnableAtomic().EnableOrdered();
  ::corvane::errors::ErrorPtr failure;
  readMessages(path, [&](const quarnel::util::MessagePtr& message, const errors::Error* err) {
    if (err) {
      // err is valid only during the callback, so it is cloned to survive until after readMessages
      // returns.
      failure = err->Clone();
      return false;
    }
    auto mod = std::dynamic_pointer_cast<of::FlowMod>(message);
    if (!mod) {
      failure = errors::Errorf("{}: expected FlowMod, got {}", path, controller::TypeName(message.get())).Clone();
      return false;
    }
    mod->Command = of::kFlowModAdd;
    bundle.AddFlow(mod);
    return true;
  });
  if (failure) failure->Raise();
  // Also an empty file: the switch opens and commits an empty bundle.
  ctrl_->BundleTransact(ctx, bundle);
}

void Session::AddFlows(const context::Context& ctx, const std::string& path) {
  frame("Adding flows", [&] { addFlows(ctx, path); });
}

FlowMap Session::readFlowsFromSwitch(const context::Context& ctx) {
  FlowMap flows;
  // Flows are keyed by Key(); two dumped flows with the same table, priority and encoded match
  // keep only the later one.
  for (auto& e : dumpFlows(ctx, FlowTableEntry{})) flows[e->Key()] = e;
  return flows;
}

void Session::SaveFlows(const context::Context& ctx, const std::string& path) {
  frame("Saving flows", [&] {
    Snapshot s;
    s.AddFlows(dumpFlows(ctx, FlowTableEntry{}), nullptr);
    s.Write(path);
  });
}

void Session::SaveFlowsScoped(const context::Context& ctx, const std::string& path, const FlowPredicate* predicate) {
  frame(
      "Saving scoped flows",
      [&] {
        // The check runs inside frame, so the missing-predicate error goes through frame's
        // reporting like any other failure.
        if (predicate == nullptr || !*predicate) throw ovserr::ErrPredicateRequired();
        Snapshot s;
        s.AddFlows(dumpFlows(ctx, FlowTableEntry{}), predicate);
        s.Write(path);
      },
      Quiet::kNothingToSave);
}

void Session::replaceFlow(const context::Context& ctx, const FlowList& entries, const FlowPredicate* predicate) {
  // An empty predicate function counts as none, which widens both sides of the comparison to every
  // flow.
  if (predicate != nullptr && !*predicate) predicate = nullptr;
  Snapshot target;
  target.AddFlows(entries, predicate);
  Snapshot current;
  current.AddFlows(dumpFlows(ctx, FlowTableEntry{}), predicate);
  // The bundle holds the difference from the switch's filtered flows to the filtered target. An
  // empty bundle raises ErrNothingToReplace, which the public wrapper passes to frame as its quiet
  // case.
  auto bundle = current.BuildBundleTo(target);
  if (bundle.IsEmpty()) throw ovserr::ErrNothingToReplace();
  ctrl_->BundleTransact(ctx, bundle);
}

void Session::ReplaceFlow(const context::Context& ctx, const FlowList& entries, const FlowPredicate* predicate) {
  frame("Replacing flow", [&] { replaceFlow(ctx, entries, predicate); }, Quiet::kNothingToReplace);
}

void Session::replaceFlowsScoped(const context::Context& ctx, const std::string& path,
                                 const FlowPredicate* predicate) {
  if (predicate == nullptr || !*predicate) throw ovserr::ErrPredicateRequired();
  Snapshot file;
  file.Read(*sw_, path);
  FlowList entries;
  for (const auto& [_, e] : file.Flows) {
    // Only file entries that pass the predicate are kept; replaceFlow then filters both sides
    // again with the same predicate.
    if ((*predicate)(*e)) entries.push_back(e);
  }
  replaceFlow(ctx, entries, predicate);
}

void Session::ReplaceFlowsScoped(const context::Context& ctx, const std::string& path,
                                 const FlowPredicate* predicate) {
  frame("Replacing scoped flows", [&] { replaceFlowsScoped(ctx, path, predicate); }, Quiet::kNothingToReplace);
}

void Session::replaceFlows(const context::Context& ctx, const std::string& path) {
  Snapshot target;
  target.Read(*sw_, path);
  Snapshot current;
  // Unlike replaceFlow, the current side is every flow the switch reports, with no predicate
  // applied.
  current.Flows = readFlowsFromSwitch(ctx);
  auto bundle = controller::NewBundle();
  bundle.EnableAtomic().EnableOrdered();
  current.appendFlowDiffTo(bundle, target);
  if (bundle.IsEmpty()) throw ovserr::ErrNothingToReplace();
  ctrl_->BundleTransact(ctx, bundle);
}

void Session::ReplaceFlows(const context::Context& ctx, const std::string& path) {
  frame("Replacing flows", [&] { replaceFlows(ctx, path); }, Quiet::kNothingToReplace);
}

}  // namespace corvane::adapter::ovs::vswitchd
