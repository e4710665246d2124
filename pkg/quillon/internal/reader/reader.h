// The timestamp record reader: finds the datapath's per-CPU relay files,
// runs one poller per file and puts every decoded record into the reader
// ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pkg/quillon/internal/context.h"
#include "pkg/quillon/internal/ringbuf/ringbuf.h"

namespace corvane::quillon::internal::reader {

inline constexpr size_t kRecordSize = 40;

struct Options {
  std::string dir = "/sys/kernel/debug/openvswitch";
  std::chrono::milliseconds look_period{5000};  // after the first look at 10 ms
};
// Set before the first Start.
void SetOptions(Options options);

// The 16 UUID bytes of a field of four host-order 32-bit words.
uuid::UUID UUIDBinarySwap(std::span<const uint8_t, 16> field);
// Throws "invalid log record: expected 40 bytes, got %d" for another length.
ringbuf::LogRecord UnmarshalLogRecord(std::span<const uint8_t> bytes);
// The paths of the directory's entries that are not directories, in the
// order the system returns them.
std::vector<std::string> ListDir(const std::string& dir, bool recursive);

// Runs the reader in the calling task until its scope ends; a reader that
// runs already is left alone, one still stopping is waited for first.
void Start(const Context& parent);
// Ends the running reader's scope (does not wait).
void Stop();

}  // namespace corvane::quillon::internal::reader
