// A bundle of flow, group, meter, port, table and packet-out messages that the switch
// applies as one: all or none (ATOMIC), in the order given (ORDERED).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"
#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"

namespace corvane::adapter::ovs::vswitchd::controller {

class Bundle {
 public:
  uint32_t ID() const { return id_; }
  uint16_t Flags() const { return flags_; }
  bool IsEmpty() const { return messages_.empty(); }
  std::size_t Size() const { return messages_.size(); }
  Bundle& WithFlags(uint16_t flags) {
    flags_ = flags;
    return *this;
  }
  Bundle& EnableAtomic() { return WithFlags(flags_ | quarnel::openflow15::kBundleFlagAtomic); }
  Bundle& EnableOrdered() { return WithFlags(flags_ | quarnel::openflow15::kBundleFlagOrdered); }

  // Each throws errors::Error for an absent message.
  Bundle& AddFlow(std::shared_ptr<quarnel::openflow15::FlowMod> message);
  Bundle& AddGroup(std::shared_ptr<quarnel::openflow15::GroupMod> message);
  Bundle& AddMeter(std::shared_ptr<quarnel::openflow15::MeterMod> message);
  Bundle& AddPort(std::shared_ptr<quarnel::openflow15::PortMod> message);
  Bundle& AddTable(std::shared_ptr<quarnel::openflow15::TableMod> message);
  Bundle& AddPacketOut(std::shared_ptr<quarnel::openflow15::PacketOut> message);

  const std::vector<std::shared_ptr<quarnel::openflow15::BndleAdd>>& messages() const { return messages_; }
  const std::unordered_set<uint32_t>& xids() const { return xids_; }

  // ---- used by the bundle transaction ----
  void add(const MessagePtr& message);
  // Whether a failed request sent back in a switch error is this bundle's.
  bool ownsMessage(const MessagePtr& message) const;
  std::shared_ptr<quarnel::openflow15::BundleCtrl> newMessage(uint16_t type) const;
  void assignID(uint32_t id);

  static uint32_t ensureMessageXID(Message& message);
  static uint32_t messageXID(Message& message);

 private:
  uint32_t id_ = 0;
  uint16_t flags_ = 0;
  std::vector<std::shared_ptr<quarnel::openflow15::BndleAdd>> messages_;
  std::unordered_set<uint32_t> xids_;
};

inline Bundle NewBundle() { return Bundle(); }

// An error made of several: one text per line, matching every member in
// identity tests. Absent members are dropped; nothing when none is left.
std::optional<errors::Error> JoinErrors(const std::vector<std::optional<errors::Error>>& errs);

}  // namespace corvane::adapter::ovs::vswitchd::controller
