#include "internal/engine/application/inprocess.h"

#include <thread>

namespace corvane::engine::application {

using namespace std::chrono_literals;

namespace {

void NotBuilt(const char* owner, const char* what) {
  log::Default().SetOwner(owner).Warn(fmt::format("{} is not part of this build; the application is not run", what));
}
}  // namespace

// ---- Grpc ----

std::shared_ptr<Grpc> Grpc::Construct(const context::Context&, const std::vector<Option>& options) {
  if (!CurrentSeams().GrpcServe) {
    NotBuilt("grpc", "The gRPC server");
    return nullptr;
  }
  std::shared_ptr<Grpc> app(new Grpc());
  for (const auto& opt : options) {
    if (opt) opt(*app);
  }
  app->entity_.SetID(uuid::UUID::New());
  app->entity_.SetMode(objects::kModeEnabled);
  app->log_ = log::Default().SetOwner("grpc");
  return app;
}

void Grpc::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  auto serve = CurrentSeams().GrpcServe;
  log_.Info("Application has been started.");
  SetState(objects::kModeEnabled);
  std::optional<errors::Error> result;
  try {
    serve(ctx, host_, port_, maxRecvMsgSize_, maxSendMsgSize_);
  } catch (const errors::Error& e) {
    result = e;
  }
  if (result) std::this_thread::sleep_for(100ms);
  log_.Info("Application has been stopped.");
  if (result) result->Raise();
}

// ---- Libvirt ----

std::shared_ptr<Libvirt> Libvirt::Construct(const context::Context&, const std::vector<Option>& options) {
  if (!CurrentSeams().LibvirtNew) {
    NotBuilt("libvirt", "The libvirt client");
    return nullptr;
  }
  std::shared_ptr<Libvirt> app(new Libvirt());
  for (const auto& opt : options) {
    if (opt) opt(*app);
  }
  app->entity_.SetID(uuid::UUID::New());
  app->entity_.SetMode(objects::kModeEnabled);
  app->log_ = log::Default().With({{"application_type", "libvirt"}});
  return app;
}

void Libvirt::Start(const context::Context& ctx) {
  log_.Info("Application is starting");
  auto seams = CurrentSeams();
  try {
    seams.LibvirtNew(ctx);
  } catch (const errors::Error& e) {
    log_.Error("Application start failed", {{"error", e}});
    throw;
  }
  log_.Info("Application has been started");
  SetState(objects::kModeEnabled);
  ctx.Wait();
  if (seams.LibvirtDel) seams.LibvirtDel();
  log_.Info("Application has been stopped");
}

// ---- Recovery ----

std::shared_ptr<Recovery> Recovery::Construct(const context::Context&, const std::vector<Option>& options) {
  if (!CurrentSeams().JournalNew) {
    NotBuilt("recovery", "The recovery journal");
    return nullptr;
  }
  std::shared_ptr<Recovery> app(new Recovery());
  for (const auto& opt : options) {
    if (opt) opt(*app);
  }
  app->entity_.SetID(uuid::UUID::New());
  app->entity_.SetMode(objects::kModeEnabled);
  app->log_ = log::Default().SetOwner("recovery");
  return app;
}

void Recovery::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  auto seams = CurrentSeams();
  try {
    seams.JournalNew(ctx, fileName_);
  } catch (const errors::Error& e) {
    log_.Error("Application started failed.");
    log_.Error(e.Message());
    throw;
  }
  log_.Info("Application has been started.");
  SetState(objects::kModeEnabled);
  ctx.Wait();
  if (seams.JournalDel) seams.JournalDel();
  log_.Info("Application has been stopped.");
}

}  // namespace corvane::engine::application
