// The configurator: follows the switch database (bridges of the switch,
// collectors of each bridge, the collector rows) and runs the reader, the
// router and one sender per collector accordingly.
#pragma once

#include <memory>

#include "pkg/quillon/internal/context.h"
#include "pkg/quillon/internal/ovsdb/client.h"

namespace corvane::quillon::internal::configurator {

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
  explicit Configurator(const Context& process) : ctx_(process) {}
  void receive();
  void apply(const ovsdb::Event& event);

  Context ctx_;
  ovsdb::Client client_;
  Context receiver_;
};

}  // namespace corvane::quillon::internal::configurator
