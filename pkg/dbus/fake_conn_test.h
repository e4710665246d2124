// A connection of the tests' own, for the pool and the monitor.
#pragma once

#include <atomic>

#include "pkg/dbus/conn.h"

namespace corvane::dbus::testing {

// FakeConn answers every call without a bus: reads give empty results or the asked name with an
// empty value, and each job call gives job number 1 and never offers a result word.
class FakeConn : public Conn {
 public:
  // Setting healthy to false makes ListUnitsContext throw, which the monitor's connection loop
  // treats as a failed probe.
  std::atomic<bool> healthy{true};
  std::atomic<bool> closed{false};
  // These two hold the channels passed to SetPropertiesSubscriber; tests wait until they are
  // non-null to know the monitor has subscribed, then send updates and errors through them.
  std::shared_ptr<UpdateChannel> updates;
  std::shared_ptr<ErrorChannel> errs;

  // Only sets the flag; Connected gives its negation.
  void Close() override { closed = true; }
  bool Connected() override { return !closed; }
  std::vector<UnitListEntry> ListUnitsContext(const context::Context&) override {
    if (!healthy) throw errors::New("unhealthy");
    return {};
  }
  Properties GetUnitPropertiesContext(const context::Context&, const std::string&) override { return {}; }
  Property GetUnitPropertyContext(const context::Context&, const std::string&, const std::string& n) override {
    return {n, {}};
  }
  Property GetUnitTypePropertyContext(const context::Context&, const std::string&, const std::string&,
                                      const std::string& n) override {
    return {n, {}};
  }
  uint32_t StartUnitContext(const context::Context&, const std::string&, const std::string&,
                            std::shared_ptr<ResultChannel>) override {
    return 1;
  }
  uint32_t StopUnitContext(const context::Context&, const std::string&, const std::string&,
                           std::shared_ptr<ResultChannel>) override {
    return 1;
  }
  uint32_t ReloadUnitContext(const context::Context&, const std::string&, const std::string&,
                             std::shared_ptr<ResultChannel>) override {
    return 1;
  }
  uint32_t RestartUnitContext(const context::Context&, const std::string&, const std::string&,
                              std::shared_ptr<ResultChannel>) override {
    return 1;
  }
  void SetPropertiesSubscriber(std::shared_ptr<UpdateChannel> u, std::shared_ptr<ErrorChannel> e) override {
    updates = std::move(u);
    errs = std::move(e);
  }
  // Subscription and unsubscription do nothing, so subscribing never fails.
  void Subscribe() override {}
  void Unsubscribe() override {}
};

}  // namespace corvane::dbus::testing
