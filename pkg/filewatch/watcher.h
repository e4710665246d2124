// Waiting, with a time-out, until a file of a directory has been written and
// closed (inotify). One reader thread per watcher; a watcher serves one Wait.
//
//   auto w = filewatch::NewCloseWriteWatcher(ctx, "/run/keepalived", "keepalived.json");
//   SendDumpSignal();
//   w.Wait(ctx, std::chrono::seconds(3));  // throws ErrWatchTimeout, ErrTargetGone, ...
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pkg/context/context.h"
#include "pkg/filewatch/errors.h"

namespace corvane::filewatch {

// One inotify event as the kernel gives it.
struct Event {
  int32_t WD = 0;       // watch descriptor; -1 for a queue overflow
  uint32_t Mask = 0;    // IN_* bits
  uint32_t Cookie = 0;  // pairs the two halves of a rename
  std::string Name;     // file inside the watched directory; empty for the directory itself
};

// True for the event the caller waits for.
using EventHandler = std::function<bool(const Event&)>;

class Watcher {
 public:
  // An absent watcher.
  Watcher() = default;

  // Waits for the handler's event, for `timeout` (5 s when zero or less) and
  // at most until `ctx` ends. Returns on the event; throws ErrWatchTimeout,
  // the context's error, ErrQueueOverflow, ErrTargetGone, ErrWatcherClosed
  // or a read error. Closes the watcher whatever the outcome.
  void Wait(const context::Context& ctx, std::chrono::nanoseconds timeout);

  // Stops the reader and releases the descriptor. Acts on its first call
  // only (later calls and an absent watcher do nothing); throws when closing
  // the descriptor fails.
  void Close();

  explicit operator bool() const { return s_ != nullptr; }

  struct State;

 private:
  friend Watcher NewWatcher(const context::Context&, const std::string&, uint32_t, EventHandler);
  explicit Watcher(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Watches `path` for the events of `mask` (queue overflow and the removal or
// move of the path itself are always reported). Throws the system's error
// when the instance or the watch cannot be made.
Watcher NewWatcher(const context::Context& ctx, const std::string& path, uint32_t mask, EventHandler handler);

// Watches `dir` for a close after writing of the file named `file`.
Watcher NewCloseWriteWatcher(const context::Context& ctx, const std::string& dir, const std::string& file);

}  // namespace corvane::filewatch
