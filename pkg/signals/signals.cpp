/*
 * Routes blocked signals to registered functions on one detached thread. Block adds signals to the
 * shared set and blocks that set on the calling thread. Notify registers a function and starts the
 * dispatcher on its first call; the dispatcher waits on the set and runs each function registered
 * for the signal that arrived.
 */
#include "pkg/signals/signals.h"

#include <pthread.h>
#include <signal.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::signals {
namespace {
std::mutex g_mu;  // guards g_handlers and g_started
std::map<int, std::vector<std::function<void()>>> g_handlers;
sigset_t g_set;
bool g_started = false;
bool g_set_made = false;

void Dispatch() {
  for (;;) {
    siginfo_t info{};
    int sig = sigwaitinfo(&g_set, &info);
    // A failed wait, such as an interrupted one, just waits again.
    if (sig < 0) continue;
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(g_mu);
      // The functions are copied under the lock and run after it is released, so a handler may
      // call Notify without deadlock.
      if (auto it = g_handlers.find(sig); it != g_handlers.end()) fns = it->second;
    }
    for (auto& fn : fns) fn();
  }
}
}  // namespace

void Block(std::initializer_list<int> signals) {
  std::lock_guard lock(g_mu);
  if (!g_set_made) {
    sigemptyset(&g_set);
    g_set_made = true;
  }
  for (int s : signals) sigaddset(&g_set, s);
  // Blocks the whole accumulated set on the calling thread only; threads created afterwards
  // inherit this mask.
  pthread_sigmask(SIG_BLOCK, &g_set, nullptr);
}

void Notify(int signal, std::function<void()> fn) {
  std::lock_guard lock(g_mu);
  g_handlers[signal].push_back(std::move(fn));
  if (!g_started) {
    g_started = true;
    std::thread(Dispatch).detach();
  }
}

}  // namespace corvane::signals
