// The profiling endpoint: runtime pages of the process on 127.0.0.1:6060.
//
// /debug/vars          counters as JSON (uptime, threads, memory, file descriptors)
// /debug/pprof/        an index of the pages below
// /debug/pprof/threads the process's threads with their states
// /debug/pprof/status  the kernel's status page of the process
#pragma once

#include <cstdint>
#include <string>

namespace corvane::profiler {

// Starts the endpoint in a task of its own and returns at once. A port that
// cannot be bound is ignored.
void Profile(const std::string& host = "127.0.0.1", uint16_t port = 6060);

}  // namespace corvane::profiler
