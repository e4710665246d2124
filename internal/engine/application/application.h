// The frame every supervised application shares: the Application interface,
// Entry (the entity and logger a role or in-process application embeds),
// the registry of built applications (New, Get), the option WithConfig, the
// package's types and errors, and the seams through which subsystems that
// the engine is built with plug into their applications.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "internal/common/parallel/scheduler.h"
#include "internal/objects/config.h"
#include "internal/objects/entity.h"
#include "internal/objects/objects.h"
#include "internal/objects/type.h"
#include "pkg/dbus/unit.h"
#include "pkg/log/logger.h"

namespace corvane::engine::application {

using objects::Mode;

// An application: a scheduler entity with a type name. Start returns when
// its context ends (the only way it is stopped), or throws its failure.
class Application : public common::parallel::Entity {
 public:
  virtual std::string Type() const = 0;
};

using Option = objects::Option<Application>;

// Entry: the entity and logger of a role or in-process application, and the
// entity operations every application answers with.
class Entry : public Application {
 public:
  explicit Entry(const objects::Type& type) : entity_(type) {}

  bool Completed() override { return entity_.GetState() == objects::kModeDisabled; }
  uuid::UUID GetID() override { return entity_.GetID(); }
  bool MayStart() override { return mayStart(objects::kModeEnabled); }
  bool MayStop() override { return mayStop(objects::kModeEnabled); }
  bool Ok() override { return entity_.Ok(); }
  void SetMode(Mode m) override { entity_.SetMode(m); }
  void SetState(Mode s) override { entity_.SetState(s); }
  std::string Type() const override { return entity_.Type(); }
  void Update(const context::Context&) override {}

  Mode GetMode() const { return entity_.GetMode(); }
  Mode GetState() const { return entity_.GetState(); }
  const log::Logger& Log() const { return log_; }

 protected:
  // Every bit of `b` is wanted and not yet achieved.
  bool mayStart(Mode b) const {
    return Mode(static_cast<uint8_t>(entity_.GetMode().value() & ~entity_.GetState().value())).IsPermitted(b);
  }
  // Every bit of `b` is achieved and no longer wanted.
  bool mayStop(Mode b) const {
    return Mode(static_cast<uint8_t>(entity_.GetState().value() & ~entity_.GetMode().value())).IsPermitted(b);
  }

  objects::Entity entity_;
  log::Logger log_;
};

// Takes the engine's configuration (an AppService, the agent, the controller).
class ConfigHolder {
 public:
  virtual ~ConfigHolder() = default;
  virtual void setConfig(std::shared_ptr<objects::Config> config) = 0;
};
Option WithConfig(std::shared_ptr<objects::Config> config);

// ---- types ----
const objects::Type& TypeAgent();
const objects::Type& TypeAmqp();
const objects::Type& TypeGrpc();
const objects::Type& TypeDhcp();
const objects::Type& TypeOvs();
const objects::Type& TypeKeepalived();
const objects::Type& TypeController();
const objects::Type& TypeLibvirt();
const objects::Type& TypeBird();
const objects::Type& TypeRecovery();
const objects::Type& TypeDhcpClient();
const objects::Type& TypeDhcpServer();
const objects::Type& TypeBrantle();
const objects::Type& TypeDumper();
const objects::Type& TypeQuillon();
// Registers the package and its eleven registered types, once per process.
void RegisterTypes();

// ---- errors ----
const errors::Error& ErrServiceUnhealthy();          // "service unhealthy"
const errors::Error& ErrHealthCheckTimeout();        // "health check timeout"
const errors::Error& ErrInvalidHealthCheckRequest();  // "invalid health check request"
const errors::Error& ErrNotFound();                  // "not found"

// ---- registry ----
namespace detail {
std::mutex& RegistryMutex();
std::unordered_map<std::type_index, std::shared_ptr<Application>>& Registry();
}  // namespace detail

// Builds an application of kind T (T::Construct) and files it under T,
// replacing an earlier one; null when the constructor yields none.
template <typename T>
std::shared_ptr<T> New(const context::Context& ctx, const std::vector<Option>& options = {}) {
  std::shared_ptr<T> app = T::Construct(ctx, options);
  if (!app) return nullptr;
  std::lock_guard lock(detail::RegistryMutex());
  detail::Registry()[std::type_index(typeid(T))] = app;
  return app;
}

// The application of kind T that New built last, or null.
template <typename T>
std::shared_ptr<T> Get() {
  std::lock_guard lock(detail::RegistryMutex());
  auto it = detail::Registry().find(std::type_index(typeid(T)));
  if (it == detail::Registry().end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

// Forgets every built application (tests).
void ResetRegistry();

// ---- seams: what the engine is built with ----
//
// The subsystems below install their part at start-up. An application whose
// subsystem is missing says so: an in-process application is then not built
// (and logs why), a hook fails with an error naming what is missing. None of
// them reports a success that did not happen.
// The libvirt client's settings: the connection URI, the default NIC
// model, the directories of the domain files and their file ending.
struct LibvirtOptions {
  std::string socket;
  std::string model;
  std::vector<std::string> dir;
  std::string extension;
  void SetSocket(std::string s) { socket = std::move(s); }
  void SetModel(std::string m) { model = std::move(m); }
  void AddDir(std::string d) { dir.push_back(std::move(d)); }
  void SetExtension(std::string e) { extension = std::move(e); }
  bool operator==(const LibvirtOptions&) const = default;
};

struct Seams {
  // The journal replay, run when the switch daemon came back.
  std::function<void(const context::Context&)> RecoveryRestore;

  // The keepalived manager: makes the manager for the unit control, makes
  // it the process-wide client and writes the default configuration.
  std::function<void(const context::Context&, std::shared_ptr<dbus::ServiceManager>)> KeepalivedInit;
  // The number of VRRP instances the current configuration holds.
  std::function<size_t(const context::Context&)> KeepalivedInstances;

  // In-process applications. GrpcServe serves on host:port until the
  // context ends (graceful stop) or serving fails (throws).
  std::function<void(const context::Context&, const std::string& host, uint16_t port, int64_t max_recv,
                     int64_t max_send)>
      GrpcServe;
  // The libvirt client and the journal manager: installed process-wide at
  // start, removed at stop. Unset, the engine's own records are used (the
  // client's settings; the journal file, made empty when missing).
  std::function<void(const context::Context&, const LibvirtOptions&)> LibvirtNew;
  std::function<void(const context::Context&)> LibvirtDel;
  std::function<void(const context::Context&, const std::string& file)> JournalNew;
  std::function<void()> JournalDel;
};
void InstallSeams(Seams seams);
Seams CurrentSeams();

}  // namespace corvane::engine::application
