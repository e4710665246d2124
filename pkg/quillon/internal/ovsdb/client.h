// The exporter's switch-database client: subscriptions that turn row
// changes of chosen columns into events in one bounded queue, and the
// write-back of a collector's statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/adapter/ovs/ovsdb/connection.h"
#include "pkg/channel/channel.h"
#include "pkg/context/context.h"

namespace corvane::quillon::internal::ovsdb {

namespace adapter = corvane::adapter::ovs::ovsdb;

enum EventType : uint8_t { kEventAdd = 1, kEventUpdate = 2, kEventDelete = 3 };

struct Event {
  uint8_t EventType = 0;
  std::string TableName;
  std::shared_ptr<const adapter::Model> Old;  // update and delete
  std::shared_ptr<const adapter::Model> New;  // add and update
};

using EventQueue = channel::Channel<Event>;
inline constexpr size_t kEventQueueSize = 128;

struct Options {
  std::string endpoint = "unix:/var/run/openvswitch/db.sock";
  std::chrono::milliseconds reconnect_backoff{10000};
};

class Client {
 public:
  Client();
  ~Client();
  // The process-wide client.
  static Client& Default();

  // Opens the client once (an open one is kept); the first connection is
  // tried once.
  void InitOvsDBClient(const context::Context& ctx, const Options& options = {});
  // Monitors the columns of the record's table; the existing rows arrive
  // first, as add events.
  void Subscribe(const adapter::Model& record, const std::vector<std::string>& columns);
  // The queue current now; the receiver takes it anew before every wait.
  std::shared_ptr<EventQueue> EventChannel();
  void UnsubscribeAll();
  void Close();
  bool Open();

  // Replaces the row's `statistics` with the map; the row must be known.
  void UpdateStatistic(adapter::models::LogTimestampExport record, const std::map<std::string, int64_t>& statistics);

 private:
  struct Subscription;
  void Watch(Subscription& s);

  context::Context ctx_ = context::Context::Background();
  Options options_;
  std::unique_ptr<adapter::Connection> c_;
  // Guards c_: writes and Close take it exclusively, reads shared.
  std::shared_mutex mu_;
  std::mutex sub_mu_;  // guards subs_ and events_
  std::vector<std::unique_ptr<Subscription>> subs_;
  std::shared_ptr<EventQueue> events_;
};

// One "update" of `statistics` by _uuid, committed without waiting for the
// switch daemon.
void UpdateStatisticLogTimestampExport(adapter::Connection& c, const context::Context& ctx,
                                       const adapter::models::LogTimestampExport& record);

}  // namespace corvane::quillon::internal::ovsdb
