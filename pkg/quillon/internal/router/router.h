// The router: one task that moves each record of the reader ring into the
// ring of every collector attached to the record's bridge.
#pragma once

#include "pkg/quillon/internal/context.h"
#include "pkg/quillon/internal/ringbuf/ringbuf.h"

namespace corvane::quillon::internal::router {

// Runs the router in the calling task until its scope ends. A router that
// runs already is left alone; one that is still stopping is waited for
// first, so that a quick stop-start never leaves the process without one.
void Start(const Context& parent);
// Ends the running router's scope (does not wait); nothing when none runs.
void Stop();
// One record through the table (for tests and the loop).
void Route(const ringbuf::LogRecord& r);

}  // namespace corvane::quillon::internal::router
