// Unit actions and status over the process-wide connection pool.
//
// These functions report failures as errors and never log: the callers
// (the unit applications, the keepalived manager, the DNS settings, ...)
// decide what a failure means.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pkg/dbus/pool.h"

namespace corvane::dbus {

// A unit's name with its suffix ("openvswitch-switch.service").
class Service {
 public:
  Service() = default;
  Service(std::string name) : name_(std::move(name)) {}  // NOLINT: a unit name is a Service
  Service(const char* name) : name_(name) {}             // NOLINT
  const std::string& String() const { return name_; }
  bool operator==(const Service&) const = default;
  auto operator<=>(const Service&) const = default;

 private:
  std::string name_;
};

enum class ActionType : uint8_t { kStart = 0, kStop = 1, kReload = 2, kRestart = 3 };
std::string String(ActionType a);

const errors::Error& ErrPoolNotInitialized();  // "connection pool is not initialized"
const errors::Error& ErrEmptyMainPID();        // "empty MainPID"
const errors::Error& ErrInvalidMainPIDType();  // "invalid MainPID type"

// A property read as text: a text as it is, a list of texts joined with
// blanks, anything else (or nothing) the empty text.
std::string getProperty(const Properties& props, const std::string& name);

class UnitStatus {
 public:
  virtual ~UnitStatus() = default;
  virtual std::string GetActiveState() const = 0;
  virtual std::string GetDescription() const = 0;
  virtual std::string GetLoadState() const = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetSubState() const = 0;
};

struct unitStatus : UnitStatus {
  std::string Name, Description, LoadState, ActiveState, SubState, Followed, Path;
  uint32_t JobId = 0;
  std::string JobType, JobPath;
  std::string GetActiveState() const override { return ActiveState; }
  std::string GetDescription() const override { return Description; }
  std::string GetLoadState() const override { return LoadState; }
  std::string GetName() const override { return Name; }
  std::string GetSubState() const override { return SubState; }
};

// Runs the job with mode "replace" and waits (at most 60 s) for its result.
void ServiceAction(const context::Context& ctx, const Service& unit, ActionType action);
std::shared_ptr<UnitStatus> ServiceStatus(const context::Context& ctx, const Service& unit);
bool ServiceActive(const context::Context& ctx, const Service& unit);
uint32_t ServiceMainPID(const context::Context& ctx, const Service& unit);
// All properties of the unit as the manager reports them.
Properties ServiceProperties(const context::Context& ctx, const Service& unit);

// The same with a given pooler (tests, and callers with a pool of their own).
void serviceActionWithPool(const context::Context& ctx, const Service& unit, ActionType action,
                           const std::shared_ptr<ConnectionPooler>& pooler);
std::shared_ptr<UnitStatus> serviceStatusWithPool(const context::Context& ctx, const Service& unit,
                                                  const std::shared_ptr<ConnectionPooler>& pooler);

// Control of one unit; calls through one manager never overlap.
class ServiceManager {
 public:
  explicit ServiceManager(Service unit) : unit_(std::move(unit)) {}
  Service GetService();
  void Start(const context::Context& ctx);
  void Stop(const context::Context& ctx);
  void Reload(const context::Context& ctx);
  void Restart(const context::Context& ctx);
  // Reload when active, start otherwise (two calls, not atomic).
  void StartOrReload(const context::Context& ctx);
  std::shared_ptr<UnitStatus> Status(const context::Context& ctx);
  bool Active(const context::Context& ctx);
  uint32_t MainPID(const context::Context& ctx);

 private:
  std::mutex mu_;  // serialises every call for unit_
  const Service unit_;
};

std::shared_ptr<ServiceManager> NewServiceManager(Service unit);

}  // namespace corvane::dbus
