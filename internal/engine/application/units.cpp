/*
 * Builds each supervised daemon's application with MakeUnitApp, which applies the options and
 * takes a lambda picking that app's entry from the configuration's Apps(). It then attaches the
 * hooks the AppService base runs around the unit's lifecycle: AfterWaitForReady,
 * ActiveStateAfterRestart, BeforeStop, BeforeStart, WaitForDisable and WaitForEnable. Ovs and
 * Keepalived try to set up their client at construction, log a failure there only as a warning,
 * and try again from their hooks. The hooks capture a raw pointer to the app, so they rely on the
 * returned shared_ptr keeping it alive. Dumper and Bird both poll health through the one shared
 * three-try loop.
 */
#include "internal/engine/application/units.h"

#include "internal/adapter/bird/client.h"
#include "internal/adapter/dumper/client.h"
#include "internal/adapter/ovs/client.h"
#include "internal/adapter/ovs/errors/errors.h"
#include "internal/objects/config.h"

namespace corvane::engine::application {

namespace {

// Up to three tries of `check`, a pause after each failure; then the
// application's unit is reported unhealthy.
void healthLoop(AppService& app, const context::Context& ctx, const Hook& check) {
  // Exactly three tries, each failure followed by a pause, including the third. For example, fail,
  // pause, fail, pause, fail, pause, then the throw. A check that passes on its second try returns
  // after a single pause.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      check(ctx);
      return;
    } catch (const errors::Error& e) {
      app.Log().Error("Service health check failed", {{"error", e.Message()}});
    }
    ctx.WaitFor(app.ReadyPause());
  }
  // Only errors::Error failures are caught and retried; any other exception from the check leaves
  // the loop at once.
  throw errors::Errorf("service {}: {}", app.Service().String(), ErrServiceUnhealthy());
}

}  // namespace

// ---- Ovs ----

Ovs::Ovs()
    : AppService(TypeOvs(), "openvswitch-switch.service"),
      vswitchdManager_(dbus::NewServiceManager("ovs-vswitchd.service")) {}

// Reads the shared atomic directly, without taking mu; readPID is the writer and stores under mu.
int64_t Ovs::VswitchdPID() { return vswitchdPID_->load(); }

// The two paths are kept in shared const strings, so every app this option is applied to shares
// the same two strings. Applied to an application that is not an Ovs, the option does nothing.
Option WithSwitchPaths(std::string db_endpoint, std::string run_directory) {
  return [db = std::make_shared<const std::string>(std::move(db_endpoint)),
          dir = std::make_shared<const std::string>(std::move(run_directory))](Application& app) {
    if (auto* ovs = dynamic_cast<Ovs*>(&app)) {
      ovs->dbSocket_ = db;
      ovs->runningDirectory_ = dir;
    }
  };
}

// Creates the process-wide switch client with this app's paths and its shared PID holder, so the
// client sees later PID stores without being recreated. An "already exists" error counts as
// success; any other error is logged and rethrown.
void Ovs::initializeClient(const context::Context& ctx) {
  namespace ovs = adapter::ovs;
  Log().Info("Initializing OVS client.");
  try {
    // The test-only userspace datapath comes from the settings the engine
    // took at start (init.yaml's `testing` section).
    ovs::New(ctx, {ovs::WithDatabaseEndpoint(dbSocket_), ovs::WithRunningDirectory(runningDirectory_),
                   ovs::WithApplicationPID(vswitchdPID_), ovs::WithLogger(log::Default()),
                   ovs::WithNetdevDatapathForTests(objects::TestingSettings().NetdevDatapath)});
  } catch (const errors::Error& e) {
    // Another start made it first: the client is there, which is all we want.
    if (!errors::Is(e, ovs::errors::ErrClientAlreadyExists())) {
      Log().Error("Failed to initialize OVS client.", {{"error", e}});
      throw;
    }
  }
  Log().Info("OVS client has been initialized.");
}

void Ovs::readPID(const context::Context& ctx) {
  // The main PID of the ovs-vswitchd unit, asked of the D-Bus service manager made in the
  // constructor.
  uint32_t pid = vswitchdManager_->MainPID(ctx);
  std::unique_lock lock(mu);
  vswitchdPID_->store(pid);
}

std::shared_ptr<Ovs> Ovs::Construct(const context::Context& ctx, const std::vector<Option>& options) {
  auto app = MakeUnitApp<Ovs>(options, [](const objects::Config& c) { return c.Apps().Ovs; });
  // A failure here is only a warning, because the client is tried again after every wait for
  // readiness.
  try {
    app->initializeClient(ctx);
  } catch (const errors::Error& e) {
    app->Log().Warn("Failed to initialize OvS client during construction", {{"error", e}});
  }
  // The hooks below hold this raw pointer, so they are valid only while the returned shared_ptr
  // keeps the app alive.
  Ovs* self = app.get();
  app->AfterWaitForReady = [self](const context::Context& ctx) {
    self->readPID(ctx);
    // The PID is read first, so a client created here, or the existing one through the shared
    // holder, reaches the current daemon.
    self->initializeClient(ctx);
  };
  app->ActiveStateAfterRestart = [self](const context::Context& ctx) {
    // The daemon came back on its own: a new process id, then the journal
    // is replayed into it.
    self->readPID(ctx);
    self->Log().Info("Attempting to recovery");
    auto seams = CurrentSeams();
    try {
      // A build without the recovery seam goes through the same failure path and is logged as a
      // failed recovery.
      if (!seams.RecoveryRestore) throw errors::New("recovery is not part of this build");
      seams.RecoveryRestore(ctx);
      self->Log().Info("Recovery completed");
    } catch (const errors::Error& e) {
      // Recovery failures are logged here and not rethrown out of the hook.
      self->Log().Error("Recovery failed", {{"error", e.Message()}});
    }
  };
  // Closing waits for the switch operations under way. With no client in
  // place (it was never made) the stop reports it.
  app->BeforeStop = [](const context::Context& ctx) { adapter::ovs::Del(ctx); };
  return app;
}

// ---- Keepalived ----

void Keepalived::initializeClient(const context::Context& ctx) {
  {
    std::unique_lock lock(mu);
    // Returns early once the manager has been made. The flag is read and written under mu, but the
    // init call itself runs outside the lock.
    if (managerMade_) return;
  }
  auto seams = CurrentSeams();
  // Without the seam this throws before the flag is set, so a later call tries again.
  if (!seams.KeepalivedInit) throw errors::New("keepalived manager is not part of this build");
  {
    std::unique_lock lock(mu);
    managerMade_ = true;
  }
  seams.KeepalivedInit(ctx, manager());
}

std::shared_ptr<Keepalived> Keepalived::Construct(const context::Context& ctx, const std::vector<Option>& options) {
  auto app = MakeUnitApp<Keepalived>(options, [](const objects::Config& c) { return c.Apps().Keepalived; });
  try {
    app->initializeClient(ctx);
  } catch (const errors::Error& e) {
    app->Log().Warn("Failed to initialize keepalived client during construction", {{"error", e}});
  }
  Keepalived* self = app.get();
  // Runs before each start. It makes sure the manager exists, then refuses zero VRRP instances.
  // Every failure is logged and rethrown to the hook's caller.
  app->BeforeStart = [self](const context::Context& ctx) {
    self->initializeClient(ctx);
    auto seams = CurrentSeams();
    size_t n = 0;
    try {
      if (!seams.KeepalivedInstances) throw errors::New("keepalived manager is not part of this build");
      n = seams.KeepalivedInstances(ctx);
    } catch (const errors::Error& e) {
      self->Log().Error("Failed to get VRRP instances", {{"error", e}});
      throw;
    }
    if (n == 0) {
      auto e = errors::New("no VRRP instances found");
      self->Log().Error("Starting service not impossible", {{"service", self->Service().String()}, {"error", e}});
      throw e;
    }
  };
  return app;
}

// ---- the plain ones ----

std::shared_ptr<Quillon> Quillon::Construct(const context::Context&, const std::vector<Option>& options) {
  return MakeUnitApp<Quillon>(options, [](const objects::Config& c) { return c.Apps().Quillon; });
}

std::shared_ptr<DhcpRelay> DhcpRelay::Construct(const context::Context&, const std::vector<Option>& options) {
  return MakeUnitApp<DhcpRelay>(options, [](const objects::Config& c) { return c.Apps().DhcpRelay; });
}

std::shared_ptr<DhcpClient> DhcpClient::Construct(const context::Context&, const std::vector<Option>& options) {
  auto app = MakeUnitApp<DhcpClient>(options, [](const objects::Config& c) { return c.Apps().DhcpClient; });
  DhcpClient* self = app.get();
  // Up to three looks at whether the unit is still active, with a ReadyPause after each active
  // look. For example, active, active, inactive returns after two pauses, while three active looks
  // end in the throw.
  app->WaitForDisable = [self](const context::Context& ctx) {
    for (int look = 0; look < 3; ++look) {
      if (!self->isServiceActive(ctx)) return;
      self->Log().Warn("Service is still active",
                       {{"service", self->Service().String()}, {"error", "service is active"}});
      ctx.WaitFor(self->ReadyPause());
    }
    throw errors::Errorf("service {} is still active", self->Service().String());
  };
  return app;
}

std::shared_ptr<DhcpServer> DhcpServer::Construct(const context::Context&, const std::vector<Option>& options) {
  return MakeUnitApp<DhcpServer>(options, [](const objects::Config& c) { return c.Apps().DhcpServer; });
}

void DhcpServer::Enable(const context::Context& ctx) {
  AppService::Enable(ctx);
  // The base call runs first, so the flag in the configuration is recorded only if it returns
  // without throwing, and only when a configuration is set.
  if (config()) config()->SetDhcpServerEnabled(true);
}

void DhcpServer::Disable(const context::Context& ctx) {
  AppService::Disable(ctx);
  if (config()) config()->SetDhcpServerEnabled(false);
}

// ---- health-checked ones ----

void Dumper::checkServiceHealth(const context::Context& ctx) {
  // Checks the dumper over its server socket with a one-second limit.
  adapter::dumper::HealthCheck(ctx, serverSocket_, std::chrono::seconds(1));
}

std::shared_ptr<Dumper> Dumper::Construct(const context::Context&, const std::vector<Option>& options) {
  auto app = MakeUnitApp<Dumper>(options, [](const objects::Config& c) { return c.Apps().Dumper; });
  Dumper* self = app.get();
  app->AfterWaitForReady = [self](const context::Context& ctx) {
    healthLoop(*self, ctx, [self](const context::Context& c) { self->checkServiceHealth(c); });
  };
  return app;
}

void Bird::checkServiceHealth(const context::Context& ctx) {
  adapter::bird::Client(controlSocket_).HealthCheck(ctx);
}

std::shared_ptr<Bird> Bird::Construct(const context::Context&, const std::vector<Option>& options) {
  auto app = MakeUnitApp<Bird>(options, [](const objects::Config& c) { return c.Apps().Bird; });
  Bird* self = app.get();
  // A started BIRD that never answers is stopped again; an Enable reports a
  // BIRD that does not answer after the switch.
  Hook check = [self](const context::Context& ctx) {
    healthLoop(*self, ctx, [self](const context::Context& c) { self->checkServiceHealth(c); });
  };
  // The same three-try health hook serves both after a wait for readiness and when waiting for an
  // enable.
  app->AfterWaitForReady = check;
  app->WaitForEnable = check;
  return app;
}

}  // namespace corvane::engine::application
