// brantle: the DHCP relay agent.
#include <CLI/CLI.hpp>

#include "pkg/context/context.h"
#include "pkg/dhcp/relay/internal/log/log.h"
#include "pkg/dhcp/relay/relay.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread leaves these signals to
  // the service's own watchers.
  corvane::dhcp::relay::BlockServiceSignals();

  corvane::dhcp::relay::Options options;
  std::string log_path = corvane::dhcp::relay::log::kLogPath;
  CLI::App app{"brantle: DHCP relay agent with option 82"};
  app.add_option("--config", options.config_path, "relay configuration file")->capture_default_str();
  app.add_option("--pid-file", options.pid_path, "pid file")->capture_default_str();
  app.add_option("--log-file", log_path, "log file")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  corvane::dhcp::relay::log::Init(log_path);
  return corvane::dhcp::relay::Execute(corvane::context::Context::Background(), options);
}
