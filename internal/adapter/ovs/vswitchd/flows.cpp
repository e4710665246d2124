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

// Builds the whole bundle in memory before anything is sent; it serves the one-message delete of
// every flow, while the streamed bundles get the same two flags through kAtomicOrdered.
controller::Bundle atomicOrdered() {
  auto bundle = controller::NewBundle();
  bundle.EnableAtomic().EnableOrdered();
  return bundle;
}

}  // namespace

constexpr uint16_t kAtomicOrdered = of::kBundleFlagAtomic | of::kBundleFlagOrdered;

void Session::modFlows(const context::Context& ctx, uint8_t command, const FlowList* entries) {
  // A null or empty list opens no bundle and sends nothing.
  if (entries == nullptr || entries->empty()) return;
  // Each flow goes out as soon as it is encoded: the switch takes the
  // bundle in while the rest is encoded. A failure on our side leaves the
  // stream uncommitted, and so discarded.
  auto bundle = ctrl_->OpenBundle(ctx, kAtomicOrdered, entries->size());
  for (const auto& e : *entries) {
    // A false return from AddFlow ends the loop, so the entries after the failed one are never
    // encoded.
    if (!bundle->AddFlow(e->genFlowModMessage(command))) break;
  }
  bundle->Commit();
}

void Session::AddFlow(const context::Context& ctx, const FlowList& entries) {
  frame("Adding flows", [&] { modFlows(ctx, of::kFlowModAdd, &entries); });
}

void Session::ModFlows(const context::Context& ctx, const FlowList& entries) {
  frame("Modifying flows", [&] { modFlows(ctx, of::kFlowModModify, &entries); });
}

void Session::DelFlows(const context::Context& ctx, uint8_t command, const FlowList* entries) {
  frame("Deleting flows", [&] {
    // The command is checked inside the frame, so a wrong one throws before any message is built.
    if (command != of::kFlowModDelete && command != of::kFlowModDeleteStrict) {
      throw errors::New("invalid command for deleting flows");
    }
    // A given list goes through modFlows even when it is empty, and an empty list then sends
    // nothing; only a null list deletes every flow.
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
    // The size hint is the sum of the three lists: for example, 2 deletes, 1 modify and 3 adds
    // announce 6 messages.
    auto bundle = ctrl_->OpenBundle(ctx, kAtomicOrdered, deletes.size() + modifies.size() + adds.size());
    // Strict deletes go first, then modifies, then adds. With the ordered flag the switch applies
    // them in that sequence, so an entry that is deleted and re-added under the same match ends up
    // present.
    for (const auto& [list, command] : {std::pair{&deletes, of::kFlowModDeleteStrict},
                                        std::pair{&modifies, of::kFlowModModify}, std::pair{&adds, of::kFlowModAdd}}) {
      for (const auto& e : *list) {
        // The break leaves only the inner loop, so the next list's entries are still encoded after
        // a failure.
        if (!bundle->AddFlow(e->genFlowModMessage(command))) break;
      }
    }
    bundle->Commit();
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
    // Any reply body that is not a flow description aborts the whole dump, and the entries built
    // so far are dropped.
    if (desc == nullptr) throw errors::Errorf("unknown flow type: {}", controller::TypeName(body.get()));
    std::shared_ptr<Table> table = templ.GetTable();
    // When the template has no table, each entry gets the table that tableFor gives for the
    // reply's table id, with an empty name.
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
    // A null list dumps once with a blank template. A list runs one request per template and joins
    // the results in list order; an empty list sends no request and returns nothing.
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
