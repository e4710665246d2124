// Reading and changing a bridge's flows over a session: every change is one
// bundle, every read a flow-description exchange.
#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/controller/bundle.h"
#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {

controller::Bundle atomicOrdered() {
  auto bundle = controller::NewBundle();
  bundle.EnableAtomic().EnableOrdered();
  return bundle;
}

}  // namespace

void Session::modFlows(const context::Context& ctx, uint8_t command, const FlowList* entries) {
  if (entries == nullptr || entries->empty()) return;
  auto bundle = atomicOrdered();
  for (const auto& e : *entries) bundle.AddFlow(e->genFlowModMessage(command));
  ctrl_->BundleTransact(ctx, bundle);
}

void Session::AddFlow(const context::Context& ctx, const FlowList& entries) {
  frame("Adding flows", [&] { modFlows(ctx, of::kFlowModAdd, &entries); });
}

void Session::ModFlows(const context::Context& ctx, const FlowList& entries) {
  frame("Modifying flows", [&] { modFlows(ctx, of::kFlowModModify, &entries); });
}

void Session::DelFlows(const context::Context& ctx, uint8_t command, const FlowList* entries) {
  frame("Deleting flows", [&] {
    if (command != of::kFlowModDelete && command != of::kFlowModDeleteStrict) {
      throw errors::New("invalid command for deleting flows");
    }
    if (entries != nullptr) {
      modFlows(ctx, command, entries);
      return;
    }
    // Every flow of every table: a non-strict delete of an empty entry
    // (table 255, no match, cookie 0 under mask 0).
    auto bundle = atomicOrdered();
    bundle.AddFlow(FlowTableEntry{}.genFlowModMessage(of::kFlowModDelete));
    ctrl_->BundleTransact(ctx, bundle);
  });
}

void Session::BundleFlows(const context::Context& ctx, const FlowList& deletes, const FlowList& modifies,
                          const FlowList& adds) {
  frame("Bundling flows", [&] {
    if (deletes.empty() && modifies.empty() && adds.empty()) return;
    auto bundle = atomicOrdered();
    for (const auto& e : deletes) bundle.AddFlow(e->genFlowModMessage(of::kFlowModDeleteStrict));
    for (const auto& e : modifies) bundle.AddFlow(e->genFlowModMessage(of::kFlowModModify));
    for (const auto& e : adds) bundle.AddFlow(e->genFlowModMessage(of::kFlowModAdd));
    ctrl_->BundleTransact(ctx, bundle);
  });
}

FlowList Session::dumpFlows(const context::Context& ctx, const FlowTableEntry& templ) {
  auto request = of::NewMpRequest(of::kMultipartFlowDesc);
  request->Body.push_back(std::make_shared<of::FlowStatsRequest>(templ.genFlowStatsRequest()));
  auto bodies = ctrl_->SendMultipartMessage(ctx, request);
  FlowList out;
  out.reserve(bodies.size());
  for (const auto& body : bodies) {
    const auto* desc = dynamic_cast<const of::FlowDesc*>(body.get());
    if (desc == nullptr) throw errors::Errorf("unknown flow type: {}", controller::TypeName(body.get()));
    std::shared_ptr<Table> table = templ.GetTable();
    if (table == nullptr) table = tableFor(desc->TableId, "");
    auto entry = std::make_shared<FlowTableEntry>();
    entry->SetTable(table.get());
    entry->applyDesc(*desc);
    out.push_back(std::move(entry));
  }
  return out;
}

FlowList Session::DumpFlows(const context::Context& ctx, const FlowList* templates) {
  return frame("Dumping flows", [&] {
    if (templates == nullptr) return dumpFlows(ctx, FlowTableEntry{});
    FlowList all;
    for (const auto& t : *templates) {
      auto part = dumpFlows(ctx, *t);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  });
}

}  // namespace corvane::adapter::ovs::vswitchd
