// The flow-log timestamp exporter as a whole: the configurator, the
// statistics loop and the orderly stop.
#pragma once

#include <chrono>

#include "pkg/context/context.h"
#include "pkg/quillon/internal/ovsdb/client.h"
#include "pkg/quillon/internal/reader/reader.h"

namespace corvane::quillon {

struct Options {
  internal::ovsdb::Options db;
  internal::reader::Options reader;
  std::chrono::milliseconds tick{5000};  // the statistics loop
};

// Runs the exporter until `ctx` ends (the signal context); returns the exit
// status: 0 after the orderly stop, 1 when the configurator cannot be made
// or started (so that the service manager restarts the unit).
int Execute(const context::Context& ctx, const Options& options = {});

}  // namespace corvane::quillon
