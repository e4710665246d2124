// Table statistics, features and their modification over a session.
#include <fmt/format.h>

#include "internal/adapter/ovs/vswitchd/controller/controller.h"
#include "internal/adapter/ovs/vswitchd/session_frame.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/table.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {
// 16 + 1023 * 64 = 65488 bytes: the most features records without
// properties that one request carries.
constexpr size_t kMaxTablesPerRequest = 1023;
}  // namespace

// Sends one table-statistics request and applies each reply body, by table number, to the table
// tableFor returns. A body of another type throws midway, and tables updated before it keep their
// new counters.
void Session::dumpTables(const context::Context& ctx) {
  // All reply bodies are collected first, so the loop sees the complete multipart reply.
  auto bodies = ctrl_->SendMultipartMessage(ctx, of::NewMpRequest(of::kMultipartTableStats));
  for (const auto& body : bodies) {
    const auto* stats = dynamic_cast<const of::TableStats*>(body.get());
    if (stats == nullptr) throw errors::Errorf("expected table stats, got {}", controller::TypeName(body.get()));
    tableFor(stats->TableId, "")->WithStats(*stats);
  }
}

void Session::DumpTables(const context::Context& ctx) {
  frame("Fetching table stats", [&] { dumpTables(ctx); });
}

void Session::dumpTableFeatures(const context::Context& ctx) {
  // Asks for the features of every table in one multipart request.
  auto bodies = ctrl_->SendMultipartMessage(ctx, of::NewMpRequest(of::kMultipartTableFeatures));
  for (const auto& body : bodies) {
    const auto* features = dynamic_cast<const of::TableFeatures*>(body.get());
    if (features == nullptr) {
      throw errors::Errorf("expected table features, got {}", controller::TypeName(body.get()));
    }
    // A new record takes the 32 name bytes; WithFeatures cuts them at the
    // first zero byte.
    tableFor(features->TableID, std::string(features->Name.begin(), features->Name.end()))->WithFeatures(*features);
  }
}

void Session::DumpTableFeatures(const context::Context& ctx) {
  frame("Fetching table features", [&] { dumpTableFeatures(ctx); });
}

// Builds one multipart request with each table's features and command 1 (modify), in the order of
// the vector. More than 1023 tables throws before anything is built.
std::shared_ptr<of::MultipartRequest> tableFeaturesRequest(const std::vector<std::shared_ptr<Table>>& tables) {
  // A bridge has at most 255 tables, far below what one request holds, so
  // a request is never split.
  if (tables.size() > kMaxTablesPerRequest) {
    throw errors::Errorf("too many tables for one table-features request: {} (at most {})", tables.size(),
                         kMaxTablesPerRequest);
  }
  auto request = of::NewMpRequest(of::kMultipartTableFeatures);
  for (const auto& t : tables) {
    auto features = t->TableFeatures();
    features->Command = 1;  // modify
    request->Body.push_back(features);
  }
  return request;
}

void Session::modTables(const context::Context& ctx, const std::vector<std::shared_ptr<Table>>& tables) {
  // An empty list sends nothing and changes no table.
  if (tables.empty()) return;
  auto request = tableFeaturesRequest(tables);
  std::vector<quarnel::util::MessagePtr> bodies;
  try {
    // Only errors::Error is rewrapped with context; other exception types propagate unchanged.
    bodies = ctrl_->SendMultipartMessage(ctx, request);
  } catch (const errors::Error& e) {
    throw errors::Errorf("failed to send multipart message: {}", e);
  }
  // The reply carries the switch's own view of the tables after the change.
  for (const auto& body : bodies) {
    const auto* features = dynamic_cast<const of::TableFeatures*>(body.get());
    if (features == nullptr) throw errors::Errorf("reply mismatch, expected TableFeatures reply");
    // WithFeatures overwrites number, flags, name and flow limit, so the local tables take what
    // the switch reports rather than what was requested.
    tableFor(features->TableID, "")->WithFeatures(*features);
  }
}

void Session::ModTables(const context::Context& ctx, const std::vector<std::shared_ptr<Table>>& tables) {
  frame("Modifying table features", [&] { modTables(ctx, tables); });
}

}  // namespace corvane::adapter::ovs::vswitchd
