#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/filewatch/watcher.h"

namespace corvane::filewatch {

namespace {

// Room for 16 events with a name of 256 bytes each.
constexpr size_t kReadBuffer = 16 * (16 + 256);

errors::Error SystemError(std::string_view what, int err) {
  return errors::Errorf("{}: {}", what, std::strerror(err));
}

uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// What the reader hands to Wait: an event, an error, or both.
struct EventMessage {
  std::optional<Event> event;
  std::optional<errors::Error> err;
};

struct Watcher::State {
  int fd = -1;       // the inotify descriptor; -1 once closed
  int wd = -1;       // the watch; -1 once removed
  int done_fd = -1;  // readable once the watcher is closed: wakes the reader's poll
  EventHandler handle_event;
  context::Context ctx = context::Context::Background();
  std::atomic<bool> close_once = false;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  bool done = false;
  std::optional<EventMessage> slot;  // the message being handed over
  bool events_closed = false;        // the reader has stopped

  std::thread reader;
  std::unique_ptr<context::Context::Registration> ctx_reg;

  ~State() { CloseOnce(); }

  bool Stopping() {
    std::lock_guard lock(mu);
    return done || ctx.Done();
  }

  // Hands `m` over and waits until Wait takes it; false when the watcher is
  // closed or the context ends first.
  bool Send(EventMessage m) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !slot || done || ctx.Done(); });
    if (done || ctx.Done()) return false;
    slot = std::move(m);
    cv.notify_all();
    cv.wait(lock, [&] { return !slot || done || ctx.Done(); });
    return !slot;
  }

  void Read() {
    unsigned char buf[kReadBuffer];
    std::optional<errors::Error> failure;
    while (!failure) {
      if (Stopping()) break;
      pollfd fds[3] = {{fd, POLLIN, 0}, {done_fd, POLLIN, 0}, {ctx.WakeFd(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        failure = SystemError("poll", errno);
        break;
      }
      if (Stopping()) break;
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        failure = SystemError("read", errno);
        break;
      }
      if (Stopping()) break;
      bool stop = false;
      for (size_t off = 0; off + 16 <= static_cast<size_t>(n) && !stop;) {
        Event ev;
        ev.WD = static_cast<int32_t>(U32(buf + off));
        ev.Mask = U32(buf + off + 4);
        ev.Cookie = U32(buf + off + 8);
        uint32_t len = U32(buf + off + 12);
        size_t name_end = std::min(off + 16 + len, static_cast<size_t>(n));
        const char* name = reinterpret_cast<const char*>(buf + off + 16);
        ev.Name.assign(name, ::strnlen(name, name_end - (off + 16)));
        off += 16 + len;

        std::optional<errors::Error> err;
        if ((ev.Mask & IN_Q_OVERFLOW) != 0 && ev.WD == -1) err = ErrQueueOverflow();
        if ((ev.Mask & IN_IGNORED) != 0) continue;
        if ((ev.Mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) err = ErrTargetGone();
        stop = !Send(EventMessage{std::move(ev), std::move(err)});
      }
      if (stop) break;
    }
    if (failure) Send(EventMessage{std::nullopt, std::move(failure)});
    std::lock_guard lock(mu);
    events_closed = true;
    cv.notify_all();
  }

  // Raises done, stops the reader, removes the watch and closes the
  // descriptor; the close's error on the first call, none later.
  std::optional<errors::Error> CloseOnce() {
    if (close_once.exchange(true)) return std::nullopt;
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    if (done_fd >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(done_fd, &one, sizeof one);
    }
    // The reader polls the done descriptor and ends at once; it must be gone
    // before the inotify descriptor is released and its number reused.
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id()) reader.join();
    ctx_reg.reset();
    std::optional<errors::Error> err;
    if (fd >= 0) {
      if (wd >= 0) ::inotify_rm_watch(fd, wd);
      wd = -1;
      if (::close(fd) != 0) err = SystemError("close", errno);
      fd = -1;
    }
    if (done_fd >= 0) ::close(done_fd);
    done_fd = -1;
    return err;
  }
};

Watcher NewWatcher(const context::Context& ctx, const std::string& path, uint32_t mask, EventHandler handler) {
  auto s = std::make_shared<Watcher::State>();
  s->close_once = true;  // nothing to close until the watcher is complete
  s->fd = ::inotify_init1(IN_CLOEXEC);
  if (s->fd < 0) throw SystemError("inotify_init1", errno);
  // The removal or move of the watched path ends every wait on it, so those
  // two are always asked for, together with the queue overflow.
  s->wd = ::inotify_add_watch(s->fd, path.c_str(), mask | IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF);
  if (s->wd < 0) {
    int err = errno;
    ::close(s->fd);
    s->fd = -1;
    throw SystemError("inotify_add_watch " + path, err);
  }
  s->done_fd = ::eventfd(0, EFD_CLOEXEC);
  if (s->done_fd < 0) {
    int err = errno;
    ::close(s->fd);
    s->fd = -1;
    throw SystemError("eventfd", err);
  }
  s->handle_event = std::move(handler);
  s->ctx = ctx;
  s->ctx_reg = ctx.OnDone([weak = std::weak_ptr<Watcher::State>(s)] {
    if (auto st = weak.lock()) {
      std::lock_guard lock(st->mu);
      st->cv.notify_all();
    }
  });
  s->close_once = false;
  s->reader = std::thread([st = s.get()] { st->Read(); });
  return Watcher(std::move(s));
}

Watcher NewCloseWriteWatcher(const context::Context& ctx, const std::string& dir, const std::string& file) {
  return NewWatcher(ctx, dir, IN_CLOSE_WRITE,
                    [file](const Event& ev) { return (ev.Mask & IN_CLOSE_WRITE) != 0 && ev.Name == file; });
}

void Watcher::Wait(const context::Context& ctx, std::chrono::nanoseconds timeout) {
  if (s_ == nullptr) throw errors::New("filewatch: watcher is nil");
  struct Closer {
    Watcher* w;
    ~Closer() {
      try {
        w->Close();
      } catch (const errors::Error&) {
        // the wait's own outcome is what the caller learns
      }
    }
  } closer{this};
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = std::chrono::seconds(5);
  auto deadline = context::Clock::now() + timeout;
  auto reg = ctx.OnDone([weak = std::weak_ptr<State>(s_)] {
    if (auto st = weak.lock()) {
      std::lock_guard lock(st->mu);
      st->cv.notify_all();
    }
  });
  State& s = *s_;
  std::unique_lock lock(s.mu);
  while (true) {
    if (s.slot) {
      EventMessage m = std::move(*s.slot);
      s.slot.reset();
      s.cv.notify_all();
      if (m.err) throw *m.err;
      if (m.event) {
        lock.unlock();
        bool wanted = s.handle_event && s.handle_event(*m.event);
        lock.lock();
        if (wanted) return;
      }
      continue;
    }
    if (ctx.Done()) throw *ctx.Err();
    if (s.events_closed) throw ErrWatcherClosed();
    if (context::Clock::now() >= deadline) throw ErrWatchTimeout();
    s.cv.wait_until(lock, deadline);
  }
}

void Watcher::Close() {
  if (s_ == nullptr) return;
  if (auto err = s_->CloseOnce()) throw *err;
}

}  // namespace corvane::filewatch
