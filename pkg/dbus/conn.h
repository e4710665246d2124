// One connection to the service manager over the D-Bus system bus: the
// client the pool lends out and the monitor keeps for itself.
//
// Conn is abstract so that the pool can be tested with connections of a
// test's own; OpenSystemBus makes the real one (sd-bus).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pkg/channel/channel.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::dbus {

// A property value as read from the bus. Arrays of texts and structures of
// texts (such as LoadError) both read as a list of texts; values of other
// shapes read as std::monostate.
using Value = std::variant<std::monostate, bool, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t,
                           double, std::string, std::vector<std::string>>;
using Properties = std::map<std::string, Value>;

struct Property {
  std::string name;
  Value value;
};

// One entry of the manager's unit listing.
struct UnitListEntry {
  std::string name, description, load_state, active_state, sub_state, followed, path;
  uint32_t job_id = 0;
  std::string job_type, job_path;
};

// A change of a unit's properties, as the manager announced it.
struct PropertiesUpdate {
  std::string unit_name;
  Properties changed;
};

using ResultChannel = channel::Channel<std::string>;
using UpdateChannel = channel::Channel<PropertiesUpdate>;
using ErrorChannel = channel::Channel<errors::ErrorPtr>;

class Conn {
 public:
  virtual ~Conn() = default;
  // Ends the connection; calls in progress fail. Safe from any thread.
  virtual void Close() = 0;
  virtual bool Connected() = 0;

  virtual std::vector<UnitListEntry> ListUnitsContext(const context::Context& ctx) = 0;
  // All properties of the unit's "org.freedesktop.systemd1.Unit" interface.
  virtual Properties GetUnitPropertiesContext(const context::Context& ctx, const std::string& unit) = 0;
  virtual Property GetUnitPropertyContext(const context::Context& ctx, const std::string& unit,
                                          const std::string& name) = 0;
  // One property of the unit-type interface ("Service" reads
  // "org.freedesktop.systemd1.Service").
  virtual Property GetUnitTypePropertyContext(const context::Context& ctx, const std::string& unit,
                                              const std::string& unit_type, const std::string& name) = 0;

  // Queue a job; give its number. The job's result word ("done", "failed",
  // "canceled", ...) is offered to `result` when the manager reports it.
  virtual uint32_t StartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                    std::shared_ptr<ResultChannel> result) = 0;
  virtual uint32_t StopUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                   std::shared_ptr<ResultChannel> result) = 0;
  virtual uint32_t ReloadUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                     std::shared_ptr<ResultChannel> result) = 0;
  virtual uint32_t RestartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                                      std::shared_ptr<ResultChannel> result) = 0;

  // Unit property changes go to `updates`; failures of the connection (a
  // lost bus included) to `errs`.
  virtual void SetPropertiesSubscriber(std::shared_ptr<UpdateChannel> updates, std::shared_ptr<ErrorChannel> errs) = 0;
  virtual void Subscribe() = 0;
  virtual void Unsubscribe() = 0;
};

using ConnPtr = std::shared_ptr<Conn>;

// Opens a connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS or the
// standard socket). The connection closes itself when `ctx` ends. With
// `watch_properties`, unit property changes are received for
// SetPropertiesSubscriber; pooled connections leave them out.
ConnPtr OpenSystemBus(const context::Context& ctx, bool watch_properties = false);

}  // namespace corvane::dbus
