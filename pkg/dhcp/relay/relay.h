// The relay service: pid file, configuration reload, one generation of
// listeners per configuration.
#pragma once

#include <string>

#include "pkg/context/context.h"
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

namespace corvane::dhcp::relay {

struct Options {
  std::string config_path = configuration::kConfigPath;
  std::string pid_path = configuration::kPidPath;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; call first in
// main, before any thread starts, so that the service takes them through
// its own watchers.
void BlockServiceSignals();

// The whole service. Returns the exit status: 0 after a stop by SIGINT or
// SIGTERM, 1 when the pid file cannot be taken or the first configuration
// read fails.
int Execute(const context::Context& ctx, const Options& options = {});

// The listener loops of one generation; each returns once `ctx` has ended
// and its packet handler has returned.
void runUplinkListener(const context::Context& ctx, const std::string& name, const net::IP& giaddr);
void runDownlinkListener(const context::Context& ctx, const std::string& name,
                         const configuration::DownlinkConfiguration& downlink);

}  // namespace corvane::dhcp::relay
