// corvane: the node networking engine.
#include <signal.h>

#include <cstdio>

#include "internal/adapter/libvirt/client/client.h"
#include "internal/engine/application/application.h"
#include "internal/engine/engine.h"
#include "internal/handler/grpc/server.h"
#include "internal/usecase/updating/updating.h"
#include "internal/usecase/usecase.h"
#include "pkg/dbus/pool.h"
#include "pkg/profiler/profiler.h"
#include "pkg/signals/signals.h"
#include "pkg/version/version.h"

using namespace corvane;

namespace {

// The gRPC application's server: serves until its context ends (then stops
// gracefully, letting running calls reply) or serving fails (thrown).
void ServeAPI(const context::Context& ctx, const std::string& host, uint16_t port, int64_t max_recv,
              int64_t max_send) {
  namespace api = handler::grpc;
  auto server = api::GRPCServer::New({api::WithPort(port), api::WithHost(host),
                                      api::WithMaxRecvMsgSize(max_recv), api::WithMaxSendMsgSize(max_send)});
  auto done = server->Start();
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (ctx.Done()) {
      server->GracefulStop();
      break;
    }
  }
  if (auto err = done.get()) err->Raise();
}

}  // namespace

int main() {
  // Before any thread exists: every thread inherits the mask, and only the
  // dispatcher receives these signals.
  signals::Block({SIGINT, SIGTERM, SIGHUP});
  dbus::InitDefaultConnectionPool();
  engine::application::RegisterTypes();
  usecase::Init();
  usecase::updating::Register();
  {
    // The switch application asks for the journal replay through the runner.
    auto seams = engine::application::CurrentSeams();
    if (!seams.RecoveryRestore) {
      seams.RecoveryRestore = [](const context::Context& ctx) { usecase::Run(ctx, usecase::types::RecoveryRestore()); };
    }
    seams.GrpcServe = ServeAPI;
    seams.LibvirtNew = [](const context::Context& ctx) {
      namespace lv = adapter::libvirt::client;
      lv::New(ctx, lv::Options()
                       .SetSocket(lv::kDefaultSocket)
                       .SetModel(lv::kDefaultModel)
                       .AddDir(lv::DefaultLibvirtDomainDirectory)
                       .SetExtension(lv::kDefaultExtension));
    };
    seams.LibvirtDel = [] { adapter::libvirt::client::Del(context::Context::Background()); };
    engine::application::InstallSeams(seams);
  }

  profiler::Profile();
  std::fprintf(stderr, "%s\n", version::Detail().c_str());

  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  signals::Notify(SIGINT, cancel);
  signals::Notify(SIGTERM, cancel);

  auto engine = engine::Engine::New(ctx);
  try {
    engine->Start(ctx);
  } catch (const errors::Error& e) {
    log::Default().Error("failed to start engine", {{"error", e.Message()}});
  }
  // The applications stop their units through the pool: close it only once
  // every application has returned.
  engine->Wait();
  if (auto pooler = dbus::ConnectionPool()) pooler->CloseAll();
  return 0;
}
