// What the flush finds in the switch database: network bridges and their
// storage interfaces, virtual machine ports, QoS policies, mirrors and
// flow-log collectors.
#pragma once

#include "internal/adapter/ovs/ovsdb/client.h"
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

}  // namespace corvane::usecase::recovery
