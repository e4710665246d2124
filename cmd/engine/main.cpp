// corvane: the node networking engine.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "internal/adapter/keepalived/keepalived.h"
#include "internal/adapter/libvirt/client/client.h"
#include "internal/adapter/recovery/journal.h"
#include "internal/engine/application/application.h"
#include "internal/engine/engine.h"
#include "internal/engine/wiring/wiring.h"
#include "internal/handler/grpc/server.h"
#include "internal/usecase/recovery/gate.h"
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

constexpr const char* kUsage = "usage: corvane [--help | --version]\n";

// The engine is configured by its configuration file only. Any argument is
// refused before anything starts: a mistyped flag must not bring up a second
// engine on the host.
int Arguments(int argc, char** argv) {
  if (argc <= 1) return -1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs("\nThe node networking engine. It takes no arguments: it reads /etc/corvane/init.yaml,\n"
               "serves its API on 127.0.0.1:30666 and runs until SIGINT or SIGTERM; SIGHUP re-reads\n"
               "the configuration.\n\n"
               "  --help     print this help and exit\n"
               "  --version  print the version banner and exit\n",
               stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fprintf(stdout, "%s\n", version::Detail().c_str());
    return 0;
  }
  std::fprintf(stderr, "corvane: unexpected argument \"%s\"\n%s", argv[1], kUsage);
  return 2;
}

// The text of whatever Start threw: our error or any other.
std::string FailureText() {
  try {
    throw;
  } catch (const errors::Error& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = Arguments(argc, argv); status >= 0) return status;
  // Before any thread exists: every thread inherits the mask, and only the
  // dispatcher receives these signals.
  signals::Block({SIGINT, SIGTERM, SIGHUP});
  dbus::InitDefaultConnectionPool();
  engine::application::RegisterTypes();
  engine::wiring::RegisterDomain();
  {
    // The bootstrap and the switch application ask for the journal replay
    // through the runner; their replay waits for the runs under way rather
    // than being skipped.
    auto seams = engine::application::CurrentSeams();
    if (!seams.RecoveryRestore) {
      seams.RecoveryRestore = [](const context::Context& ctx) {
        usecase::Run(usecase::recovery::WithReplayWait(ctx), usecase::types::RecoveryRestore());
      };
    }
    seams.JournalNew = [](const context::Context& ctx, const std::string& file) {
      adapter::recovery::NewManager(ctx, file);
    };
    seams.JournalDel = [] { adapter::recovery::DelManager(); };
    seams.GrpcServe = ServeAPI;
    // The libvirt application owns the settings; the process-wide client is
    // made from them.
    seams.LibvirtNew = [](const context::Context& ctx, const engine::application::LibvirtOptions& settings) {
      namespace lv = adapter::libvirt::client;
      lv::Options options;
      options.SetSocket(settings.socket).SetModel(settings.model).SetExtension(settings.extension);
      for (const auto& dir : settings.dir) options.AddDir(dir);
      lv::New(ctx, options);
    };
    seams.LibvirtDel = [](const context::Context& ctx) { adapter::libvirt::client::Del(ctx); };
    seams.KeepalivedInit = [](const context::Context&, std::shared_ptr<dbus::ServiceManager> unit) {
      adapter::keepalived::InitEngineManager(std::move(unit));
    };
    seams.KeepalivedInstances = [](const context::Context& ctx) {
      return adapter::keepalived::ListInstances(ctx).size();
    };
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
  } catch (...) {
    log::Default().Error("failed to start engine", {{"error", FailureText()}});
  }
  // The applications stop their units through the pool: close it only once
  // every application has returned.
  engine->Wait();
  if (auto pooler = dbus::ConnectionPool()) pooler->CloseAll();
  return 0;
}
