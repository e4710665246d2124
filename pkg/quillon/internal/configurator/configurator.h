// The configurator: follows the switch database (bridges of the switch,
// collectors of each bridge, the collector rows) and runs the reader, the
// router and one sender per collector accordingly.
#pragma once

#include <memory>

#include "pkg/quillon/internal/configurator/follower.h"
#include "pkg/quillon/internal/context.h"
#include "pkg/quillon/internal/ovsdb/client.h"

namespace corvane::adapter::ovs::ovsdb::models {
class LogTimestampExport;
}
namespace corvane::quillon::internal::sender {
class Sender;
}

namespace corvane::quillon::internal::configurator {

// The sender of a collector row, its columns checked against their
// documented ranges first (throws naming the column).
std::shared_ptr<sender::Sender> initSender(const Context& receiver,
                                           const adapter::ovs::ovsdb::models::LogTimestampExport& row);

class Configurator {
 public:
  // The process-wide configurator, made with its database client on first
  // call; throws when the database cannot be reached.
  static Configurator& NewConfigurator(const Context& process, const ovsdb::Options& options = {});
  // Subscribes and starts the event receiver; throws "Failed to subscribe to
  // ovs db table: ..." when a subscription fails.
  void Start();
  // Closes the database client and forgets the configurator.
  void Stop();
  // Writes one collector's statistics into its row.
  void UpdateStatistic(const Statistic& statistic);

 private:
  explicit Configurator(const Context& process);
  void receive();
  void apply(const ovsdb::Event& event);

  Context ctx_;
  ovsdb::Client client_;
  Context receiver_;
  // The reader and the router run while the switch has bridges.
  Follower reader_;
  Follower router_;
};

}  // namespace corvane::quillon::internal::configurator
