// A bundle of flow, group, meter, port, table and packet-out messages that the switch
// applies as one: all or none (ATOMIC), in the order given (ORDERED).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"
#include "pkg/context/context.h"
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

class Controller;

// A bundle sent while it is being built (Controller::OpenBundle): OPEN has
// gone out when the stream is made and each member goes out as it is added,
// so the switch takes the bundle in while the caller builds the rest. Commit
// sends a barrier and then COMMIT, or DISCARD when the switch refused a
// member or a send failed, and throws what went wrong, as BundleTransact
// does. A stream destroyed before Commit discards its bundle.
//
// One thread adds and commits; the connection's reader reports the switch's
// errors to the stream meanwhile.
class BundleStream {
 public:
  ~BundleStream();
  BundleStream(const BundleStream&) = delete;
  BundleStream& operator=(const BundleStream&) = delete;

  uint32_t ID() const { return id_; }
  // The members sent so far.
  std::size_t Size() const { return sent_; }

  // Sends the next member. False once the bundle has failed (the switch
  // refused a member, or a send failed): nothing more is sent and Commit
  // throws why. Each throws errors::Error for an absent message.
  bool AddFlow(std::shared_ptr<quarnel::openflow15::FlowMod> message);
  bool AddGroup(std::shared_ptr<quarnel::openflow15::GroupMod> message);
  bool AddMeter(std::shared_ptr<quarnel::openflow15::MeterMod> message);

  // The barrier, then COMMIT or DISCARD; throws the switch's errors for the
  // members, joined, or the step's own error. Once only.
  void Commit();

 private:
  friend class Controller;
  // `ctx` carries the operation's hint and ends with the stream.
  BundleStream(Controller& ctrl, const context::Context& ctx, uint32_t id, uint16_t flags);
  void open();
  bool add(const MessagePtr& message);
  bool send(quarnel::openflow15::BndleAdd& wrapper);
  bool failed();
  bool ownsMessageLocked(const MessagePtr& message) const;
  void discard();

  Controller& ctrl_;
  // The caller's context, ended with the stream.
  std::pair<context::Context, context::CancelFunc> ctx_;
  const uint32_t id_;
  const uint16_t flags_;
  const int64_t hint_;  // the operation hint it was opened with
  std::size_t sent_ = 0;
  bool opened_ = false;
  bool finished_ = false;
  std::optional<errors::Error> result_;  // the first failed step of ours

  std::mutex mu_;  // guards xids_ and collected_, which the reader reads and fills
  std::unordered_set<uint32_t> xids_;
  std::vector<std::optional<errors::Error>> collected_;
  std::function<void()> unsubscribe_;
};

// An error made of several: one text per line, matching every member in
// identity tests. Absent members are dropped; nothing when none is left.
std::optional<errors::Error> JoinErrors(const std::vector<std::optional<errors::Error>>& errs);

}  // namespace corvane::adapter::ovs::vswitchd::controller
