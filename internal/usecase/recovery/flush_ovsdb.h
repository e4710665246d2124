// What the flush finds in the switch database: network bridges and their
// storage interfaces, virtual machine ports, QoS policies, mirrors and
// flow-log collectors; the engine's source adds the virtual routers.
#pragma once

#include "internal/adapter/ovs/ovsdb/client.h"
#include "internal/objects/router/router_types.h"
#include "internal/usecase/recovery/flush.h"

namespace corvane::usecase::recovery {

class OvsdbFlushSource : public FlushSource {
 public:
  // The client must outlive the source.
  explicit OvsdbFlushSource(adapter::ovs::ovsdb::Client& client) : client_(client) {}
  void Resolve(const context::Context& ctx, const log::Logger& log, FlushResolved& found) override;

 private:
  adapter::ovs::ovsdb::Client& client_;
};

// The engine's source: the database of the process-wide switch client,
// whichever client is in place when a flush runs. The client cannot be
// closed while the flush reads it; without one the flush fails with
// ErrNoFlushSource().
// The virtual routers come from their configuration tree (`routers`).
class SwitchFlushSource : public FlushSource {
 public:
  explicit SwitchFlushSource(objects::router::Settings routers = {}) : routers_(std::move(routers)) {}
  void Resolve(const context::Context& ctx, const log::Logger& log, FlushResolved& found) override;

 private:
  objects::router::Settings routers_;
};

}  // namespace corvane::usecase::recovery
