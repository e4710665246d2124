// The sd-bus implementation of Conn.
//
// sd-bus objects are not thread-safe, so a connection holds two buses: one
// for method calls, used only by whoever borrowed the connection, and one
// for signals, owned by a thread of its own. Job results (JobRemoved) and
// unit property changes arrive on the signal bus, so a job can finish after
// its connection went back to the pool.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "pkg/dbus/conn.h"

namespace corvane::dbus {
namespace {

constexpr const char* kDest = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerIface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";
constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";
// 25 s in microseconds, the call timeout used when ctx gives no remaining time of its own.
constexpr uint64_t kDefaultCallUsec = 25'000'000;

errors::Error BusError(int r, const char* what) {
  // sd-bus returns negative errno values, so -r is the errno that strerror describes.
  return errors::New(fmt::format("{}: {}", what, std::strerror(-r)));
}

// Unwraps a variant at the read position (already peeked as 'v').
Value ReadVariant(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  // Anything other than a readable variant is skipped, so the caller's read position still moves
  // past one element.
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || contents == nullptr) {
    sd_bus_message_skip(m, nullptr);
    return std::monostate{};
  }
  std::string sig = contents;
  if (sd_bus_message_enter_container(m, 'v', contents) < 0) return std::monostate{};
  Value out = std::monostate{};
  auto read = [&](char t, auto* p) { return sd_bus_message_read_basic(m, t, p) >= 0; };
  // Object paths and signatures are read as plain strings.
  if (sig == "s" || sig == "o" || sig == "g") {
    const char* s = nullptr;
    if (read(sig[0], &s)) out = std::string(s ? s : "");
  } else if (sig == "b") {
    int b = 0;
    if (read('b', &b)) out = b != 0;
  } else if (sig == "y") {
    uint8_t v = 0;
    if (read('y', &v)) out = v;
  } else if (sig == "n") {
    int16_t v = 0;
    if (read('n', &v)) out = v;
  } else if (sig == "q") {
    uint16_t v = 0;
    if (read('q', &v)) out = v;
  } else if (sig == "i") {
    int32_t v = 0;
    if (read('i', &v)) out = v;
  } else if (sig == "u") {
    uint32_t v = 0;
    if (read('u', &v)) out = v;
  } else if (sig == "x") {
    int64_t v = 0;
    if (read('x', &v)) out = v;
  } else if (sig == "t") {
    uint64_t v = 0;
    if (read('t', &v)) out = v;
  } else if (sig == "d") {
    double v = 0;
    if (read('d', &v)) out = v;
  } else if (sig == "as" || sig == "ao") {
    char** strv = nullptr;
    // sd-bus allocates the array and each string, so both are freed here after copying.
    if (sd_bus_message_read_strv(m, &strv) >= 0) {
      std::vector<std::string> list;
      for (char** p = strv; p && *p; ++p) {
        list.emplace_back(*p);
        free(*p);
      }
      free(strv);
      out = std::move(list);
    }
  } else if (sig.size() > 2 && sig.front() == '(' && sig.back() == ')' &&
             sig.find_first_not_of("s", 1) == sig.size() - 1) {
    std::string inner = sig.substr(1, sig.size() - 2);
    if (sd_bus_message_enter_container(m, 'r', inner.c_str()) >= 0) {
      std::vector<std::string> list;
      // One string read per 's' in the signature.
      for (size_t i = 0; i < inner.size(); ++i) {
        const char* s = nullptr;
        if (read('s', &s)) list.emplace_back(s ? s : "");
      }
      sd_bus_message_exit_container(m);
      out = std::move(list);
    }
  } else {
    // Any other type is skipped and the value stays monostate.
    sd_bus_message_skip(m, contents);
  }
  // Leaves the variant container on every path that entered it.
  sd_bus_message_exit_container(m);
  return out;
}

Properties ReadPropertyMap(sd_bus_message* m) {
  Properties props;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return props;
  // Returns 1 for each dict entry and 0 at the end of the array. A failed name read stops the loop
  // and keeps the entries read so far.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) break;
    props[name] = ReadVariant(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return props;
}

std::string UnitPath(const std::string& unit) {
  char* p = nullptr;
  // sd_bus_path_encode escapes the unit name into a single path label, so "foo.service" becomes a
  // label with '.' written as "_2e". On failure the bare prefix is returned.
  if (sd_bus_path_encode(kUnitPrefix, unit.c_str(), &p) < 0 || p == nullptr) return kUnitPrefix;
  std::string out = p;
  free(p);
  return out;
}

// weak_from_this in Open needs the object to be owned by a shared_ptr, which OpenSystemBus
// provides.
class SdBusConn : public Conn, public std::enable_shared_from_this<SdBusConn> {
 public:
  SdBusConn() = default;
  ~SdBusConn() override {
    // Close stops the signal thread, which must be joined before sig_ is released because only
    // that thread uses it.
    Close();
    if (thread_.joinable()) thread_.join();
    sd_bus_flush_close_unref(sig_);
    sd_bus_flush_close_unref(sys_);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void Open(const context::Context& ctx, bool watch_properties) {
    // Written by Close to wake the polls in Call and SignalLoop.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int r = sd_bus_open_system(&sys_);
    if (r < 0) throw BusError(r, "connect to the system bus");
    r = sd_bus_open_system(&sig_);
    if (r < 0) throw BusError(r, "connect to the system bus");
    // Match JobRemoved on the signal bus so Job results can be delivered to their channels by
    // OnJobRemoved.
    r = sd_bus_match_signal(sig_, nullptr, kDest, kManagerPath, kManagerIface, "JobRemoved", &SdBusConn::OnJobRemoved,
                            this);
    if (r < 0) throw BusError(r, "watch job results");
    if (watch_properties) {
      r = sd_bus_add_match(sig_, nullptr,
                           "type='signal',sender='org.freedesktop.systemd1',"
                           "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                           "path_namespace='/org/freedesktop/systemd1/unit'",
                           &SdBusConn::OnPropertiesChanged, this);
      if (r < 0) throw BusError(r, "watch unit changes");
    }
    // The manager announces jobs and changes only to subscribed clients.
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // Sent on sig_, the bus on which the announced signals must arrive.
    r = sd_bus_call_method(sig_, kDest, kManagerPath, kManagerIface, "Subscribe", &err, nullptr, "");
    std::string text = ErrText(r, err);
    sd_bus_error_free(&err);
    if (r < 0) throw errors::New(text);
    auto [life, cancel] = context::WithCancel(context::Context::Background());
    life_ = life;
    life_cancel_ = cancel;
    // Started only after every step that can throw, so a failed Open leaves no thread to join.
    thread_ = std::thread([this] { SignalLoop(); });
    std::weak_ptr<SdBusConn> weak = weak_from_this();
    // The weak pointer keeps this registration from holding the connection alive; when ctx ends, a
    // connection that still exists is closed.
    bound_ = ctx.OnDone([weak] {
      if (auto self = weak.lock()) self->Close();
    });
  }

  void Close() override {
    // exchange lets only the first call cancel life_ and write the eventfd.
    bool was = closed_.exchange(true);
    if (was) return;
    if (life_cancel_) life_cancel_();
    uint64_t one = 1;
    // The eventfd is never read back, so it stays readable and every later poll on it returns at
    // once, letting the loops see closed_.
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  // broken_ is set once a bus or poll error has ended the call loop or the signal thread.
  bool Connected() override { return !closed_ && !broken_ && sys_ != nullptr && sd_bus_is_open(sys_) > 0; }

  std::vector<UnitListEntry> ListUnitsContext(const context::Context& ctx) override {
    Message reply = Call(ctx, kManagerPath, kManagerIface, "ListUnits", [](sd_bus_message*) {});
    std::vector<UnitListEntry> out;
    sd_bus_message* m = reply.m;
    // Each element is a 10-field struct; the read returns 0 at the end of the array.
    if (sd_bus_message_enter_container(m, 'a', "(ssssssouso)") < 0) throw errors::New("bad unit listing");
    for (;;) {
      UnitListEntry e;
      const char *n, *d, *l, *a, *s, *f, *p, *jt, *jp;
      uint32_t id = 0;
      int r = sd_bus_message_read(m, "(ssssssouso)", &n, &d, &l, &a, &s, &f, &p, &id, &jt, &jp);
      if (r <= 0) break;
      // The strings point into the reply, so they are copied here before the reply is released.
      e.name = n, e.description = d, e.load_state = l, e.active_state = a, e.sub_state = s, e.followed = f;
      e.path = p, e.job_id = id, e.job_type = jt, e.job_path = jp;
      out.push_back(std::move(e));
    }
    return out;
  }

  Properties GetUnitPropertiesContext(const context::Context& ctx, const std::string& unit) override {
    Message reply = Call(ctx, UnitPath(unit), "org.freedesktop.DBus.Properties", "GetAll",
                         [](sd_bus_message* m) { sd_bus_message_append(m, "s", kUnitIface); });
    return ReadPropertyMap(reply.m);
  }

  Property GetUnitPropertyContext(const context::Context& ctx, const std::string& unit,
                                  const std::string& name) override {
    return GetProperty(ctx, unit, kUnitIface, name);
  }

  Property GetUnitTypePropertyContext(const context::Context& ctx, const std::string& unit,
                                      const std::string& unit_type, const std::string& name) override {
    // unit_type picks the type-specific interface, for example "Service" gives
    // "org.freedesktop.systemd1.Service".
    return GetProperty(ctx, unit, "org.freedesktop.systemd1." + unit_type, name);
  }

  uint32_t StartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                            std::shared_ptr<ResultChannel> result) override {
    return Job(ctx, "StartUnit", name, mode, std::move(result));
  }
  uint32_t StopUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                           std::shared_ptr<ResultChannel> result) override {
    return Job(ctx, "StopUnit", name, mode, std::move(result));
  }
  uint32_t ReloadUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                             std::shared_ptr<ResultChannel> result) override {
    return Job(ctx, "ReloadUnit", name, mode, std::move(result));
  }
  uint32_t RestartUnitContext(const context::Context& ctx, const std::string& name, const std::string& mode,
                              std::shared_ptr<ResultChannel> result) override {
    return Job(ctx, "RestartUnit", name, mode, std::move(result));
  }

  void SetPropertiesSubscriber(std::shared_ptr<UpdateChannel> updates, std::shared_ptr<ErrorChannel> errs) override {
    std::lock_guard lock(sub_mu_);
    updates_ = std::move(updates);
    errs_ = std::move(errs);
  }

  void Subscribe() override {
    Call(context::Context::Background(), kManagerPath, kManagerIface, "Subscribe", [](sd_bus_message*) {});
  }
  void Unsubscribe() override {
    Call(context::Context::Background(), kManagerPath, kManagerIface, "Unsubscribe", [](sd_bus_message*) {});
  }

 private:
  // Owns one reference to an sd-bus message and can be moved but not copied.
  struct Message {
    sd_bus_message* m = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message(Message&& o) noexcept : m(o.m) { o.m = nullptr; }
    ~Message() { sd_bus_message_unref(m); }
  };

  static std::string ErrText(int r, const sd_bus_error& err) {
    if (err.message != nullptr && *err.message != '\0') return err.message;
    if (err.name != nullptr) return err.name;
    // r may come with either sign; only its magnitude is passed to strerror.
    return std::strerror(r < 0 ? -r : r);
  }

  // A method call that ends with the context or with Close().
  template <typename Append>
  Message Call(const context::Context& ctx, const std::string& path, const char* iface, const char* member,
               Append append) {
    if (closed_) throw errors::New("connection closed");
    ctx.ThrowIfDone();
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(sys_, &m, kDest, path.c_str(), iface, member);
    if (r < 0) throw BusError(r, member);
    append(m);
    struct State {
      bool done = false;
      Message reply;
      std::string error;
    } st;
    // Runs inside sd_bus_process on this thread, so the stack State is still alive. An error reply
    // is kept as text, a normal reply by taking a reference.
    auto cb = [](sd_bus_message* reply, void* ud, sd_bus_error*) -> int {
      auto* st = static_cast<State*>(ud);
      st->done = true;
      if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
        st->error = ErrText(-EIO, *e);
      } else {
        st->reply.m = sd_bus_message_ref(reply);
      }
      return 1;
    };
    auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
                         ctx.Remaining(std::chrono::microseconds(kDefaultCallUsec)))
                         .count();
    // A time already used up becomes 1 µs so the call expires at once, since sd-bus takes 0 to
    // mean its default timeout.
    uint64_t usec = remaining <= 0 ? 1 : static_cast<uint64_t>(remaining);
    sd_bus_slot* slot = nullptr;
    r = sd_bus_call_async(sys_, &slot, m, cb, &st, usec);
    // The pending call holds its own reference to the message.
    sd_bus_message_unref(m);
    if (r < 0) throw BusError(r, member);
    struct SlotGuard {
      sd_bus_slot* s;
      // Releasing the slot cancels the pending call, so when the loop below throws, the callback
      // can no longer write into the State that is going away.
      ~SlotGuard() { sd_bus_slot_unref(s); }
    } guard{slot};
    while (!st.done) {
      r = sd_bus_process(sys_, nullptr);
      if (r < 0) {
        broken_ = true;
        throw BusError(r, member);
      }
      // Work was done, so process again before waiting.
      if (r > 0) continue;
      uint64_t until = 0;
      int timeout = -1;
      if (sd_bus_get_timeout(sys_, &until) > 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
        // sd-bus gives an absolute monotonic time in microseconds; poll wants milliseconds,
        // rounded up: 1500 µs left gives (1500 + 999) / 1000 = 2 ms.
        timeout = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
      }
      // Waits on the bus, on the caller's context and on Close's eventfd, so either of the last
      // two ends the wait.
      pollfd fds[3] = {{sd_bus_get_fd(sys_), static_cast<short>(sd_bus_get_events(sys_)), 0},
                       {ctx.WakeFd(), POLLIN, 0},
                       {wake_fd_, POLLIN, 0}};
      if (poll(fds, 3, timeout) < 0 && errno != EINTR) throw BusError(-errno, member);
      if (ctx.Done()) throw *ctx.Err();
      if (closed_) throw errors::New("connection closed");
    }
    if (!st.error.empty()) throw errors::New(st.error);
    return std::move(st.reply);
  }

  Property GetProperty(const context::Context& ctx, const std::string& unit, const std::string& iface,
                       const std::string& name) {
    Message reply = Call(ctx, UnitPath(unit), "org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "ss", iface.c_str(), name.c_str());
    });
    return Property{name, ReadVariant(reply.m)};
  }

  uint32_t Job(const context::Context& ctx, const char* member, const std::string& name, const std::string& mode,
               std::shared_ptr<ResultChannel> result) {
    // Held across the call so that a JobRemoved that overtakes the reply
    // waits until the job is known.
    std::lock_guard lock(jobs_mu_);
    // A Job on this connection waits for any other Job on it to finish, because jobs_mu_ is held.
    Message reply = Call(ctx, kManagerPath, kManagerIface, member,
                         [&](sd_bus_message* m) { sd_bus_message_append(m, "ss", name.c_str(), mode.c_str()); });
    const char* path = nullptr;
    if (sd_bus_message_read(reply.m, "o", &path) < 0 || path == nullptr) throw errors::New("bad job reply");
    std::string p = path;
    // With no result channel nothing is registered, and the job's JobRemoved is ignored.
    if (result) jobs_[p] = std::move(result);
    auto slash = p.rfind('/');
    // The job id is the last path segment: ".../job/1234" gives 1234.
    return static_cast<uint32_t>(std::strtoul(p.c_str() + slash + 1, nullptr, 10));
  }

  // Runs on the signal thread. Jobs not in jobs_ are ignored, such as those started without a
  // result channel. The result is sent after the lock is released.
  static int OnJobRemoved(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<SdBusConn*>(ud);
    uint32_t id = 0;
    const char *job = nullptr, *unit = nullptr, *result = nullptr;
    if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) < 0) return 0;
    std::shared_ptr<ResultChannel> ch;
    {
      std::lock_guard lock(self->jobs_mu_);
      auto it = self->jobs_.find(job);
      if (it == self->jobs_.end()) return 0;
      ch = std::move(it->second);
      self->jobs_.erase(it);
    }
    ch->TrySend(result);
    return 0;
  }

  static int OnPropertiesChanged(sd_bus_message* m, void* ud, sd_bus_error*) {
    auto* self = static_cast<SdBusConn*>(ud);
    const char* iface = nullptr;
    if (sd_bus_message_read(m, "s", &iface) < 0 || iface == nullptr || std::string(iface) != kUnitIface) return 0;
    PropertiesUpdate up;
    char* name = nullptr;
    // Decodes the unit name from the object path, the reverse of UnitPath; signals for other paths
    // are dropped.
    if (sd_bus_path_decode(sd_bus_message_get_path(m), kUnitPrefix, &name) <= 0 || name == nullptr) return 0;
    up.unit_name = name;
    free(name);
    up.changed = ReadPropertyMap(m);
    std::shared_ptr<UpdateChannel> updates;
    {
      std::lock_guard lock(self->sub_mu_);
      updates = self->updates_;
    }
    // Sent with life_, which Close cancels.
    if (updates) updates->Send(self->life_, std::move(up));
    return 0;
  }

  // Runs until Close or a bus or poll error; an error marks the connection broken and is reported
  // once before the thread ends.
  void SignalLoop() {
    while (!closed_) {
      int r = sd_bus_process(sig_, nullptr);
      if (r < 0) {
        broken_ = true;
        Report(BusError(r, "system bus"));
        return;
      }
      if (r > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(sig_), static_cast<short>(sd_bus_get_events(sig_)), 0},
                       {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        broken_ = true;
        Report(BusError(-errno, "poll"));
        return;
      }
    }
  }

  void Report(const errors::Error& e) {
    std::shared_ptr<ErrorChannel> errs;
    {
      std::lock_guard lock(sub_mu_);
      errs = errs_;
    }
    // The channel is copied under the lock and sent to outside it; TrySend keeps the signal thread
    // from waiting on the receiver.
    if (errs) errs->TrySend(std::make_shared<errors::Error>(e));
  }

  sd_bus* sys_ = nullptr;  // method calls: used only by the borrower
  sd_bus* sig_ = nullptr;  // signals: used only by thread_
  int wake_fd_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<bool> broken_{false};
  std::thread thread_;
  context::Context life_ = context::Context::Background();
  context::CancelFunc life_cancel_;
  std::unique_ptr<context::Context::Registration> bound_;
  std::mutex jobs_mu_;  // guards jobs_
  // Keyed by job object path, as read from the job reply and from the JobRemoved signal.
  std::map<std::string, std::shared_ptr<ResultChannel>> jobs_;
  std::mutex sub_mu_;  // guards updates_ and errs_
  std::shared_ptr<UpdateChannel> updates_;
  std::shared_ptr<ErrorChannel> errs_;
};

}  // namespace

ConnPtr OpenSystemBus(const context::Context& ctx, bool watch_properties) {
  // make_shared is needed for weak_from_this in Open; if Open throws, releasing conn runs the
  // destructor, which frees what was opened.
  auto conn = std::make_shared<SdBusConn>();
  conn->Open(ctx, watch_properties);
  return conn;
}

}  // namespace corvane::dbus
