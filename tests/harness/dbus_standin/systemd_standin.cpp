// A small stand-in for the service manager on a private bus.
//
// The engine controls its daemons through the service manager's documented
// D-Bus interface. The machines the tests run on have no service manager we
// may use, so this program owns its well-known name on a private bus and
// implements the part of that interface the engine calls: unit jobs (start,
// stop, reload, restart; job mode "replace") finished by JobRemoved with the
// usual result words, ListUnits, GetUnit/LoadUnit, the unit properties and
// PropertiesChanged for subscribers. Units are small definition files of its
// own that run real processes.
//
// A second interface lets tests inject faults: fail or kill a unit, make the
// next job of a unit end with a chosen result word, or delay its jobs.
//
//   corvane-systemd-standin --address unix:path=... --unit-dir DIR
//                           [--log-dir DIR] [--ready-file FILE]
//
// Unit files (DIR/<name>): "key=value" lines, "#" comments, "[Section]" lines
// ignored. Keys: Description, Names (more names), Requires (started first),
// PartOf (stopped and restarted with that unit), Type (simple | oneshot),
// ExecStart, ExecReload ($MAINPID is replaced), RemainAfterExit (yes|no),
// Restart (no | on-failure | always), RestartSec, TimeoutStopSec (seconds).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Paths and interfaces served under the manager's well-known name; the control interface has its
// own object beside the manager object.
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerIface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";
constexpr const char* kUnitIface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceIface = "org.freedesktop.systemd1.Service";
constexpr const char* kControlPath = "/org/corvane/SystemdStandin1";
constexpr const char* kControlIface = "org.corvane.SystemdStandin1";

using Clock = std::chrono::steady_clock;
using Done = std::function<void(const std::string& result)>;

// Wall-clock time in microseconds, the unit of the timestamp properties: 2 s and 500000 ns give
// 2000500.
uint64_t RealtimeUsec() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
}

// Splits on any run of whitespace: "a  b" gives {"a", "b"}, and an empty string gives nothing.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string Trim(std::string s) {
  auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && ws(s[i])) ++i;
  return s.substr(i);
}

// One queued unit job. `path` is the manager path plus /job/<id>, and `running` is set once
// RunNextJob has acted on it.
struct Job {
  uint32_t id = 0;
  std::string path;
  std::string type;  // start, stop, reload, restart
  bool running = false;
};

// A unit read from a file, or a stub with loaded false for a name that was only asked about. The
// fields after timeout_stop_sec are run-time state, the job queue and the injected faults.
struct Unit {
  std::string name;
  std::vector<std::string> names;
  bool loaded = false;
  std::string description;
  std::vector<std::string> requires_;
  std::vector<std::string> part_of;
  std::string type = "simple";
  std::string exec_start;
  std::string exec_reload;
  bool remain_after_exit = false;
  std::string restart = "no";
  double restart_sec = 0.1;
  double timeout_stop_sec = 5;

  std::string active_state = "inactive";
  std::string sub_state = "dead";
  uint64_t active_enter = 0;
  uint64_t active_exit = 0;
  uint32_t main_pid = 0;
  bool stopping = false;
  // Bumped by each stop; timers capture it to tell whether a stop happened after they were set.
  uint64_t stop_generation = 0;
  std::function<void(int status)> on_main_exit;  // set while a job waits for it

  std::deque<std::shared_ptr<Job>> jobs;  // front is the running one
  std::string next_result;                // fault injection
  double job_delay = 0;                   // fault injection, seconds
};

// The whole manager runs as one single-threaded loop in Run that handles bus calls, timers and
// child exits. Operations chain through `Done` callbacks instead of blocking, so every state
// change happens on that loop.
class Standin {
 public:
  Standin(std::string unit_dir, std::string log_dir) : unit_dir_(std::move(unit_dir)), log_dir_(std::move(log_dir)) {}

  int Run(const std::string& address, const std::string& ready_file);

 private:
  // ---- units ----
  void LoadUnits();
  // Finds a unit by any of its names; stubs are never found here.
  Unit* Find(const std::string& name) {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }
  // Each name not found in any file gets one stub, kept in stubs_ so repeated lookups return the
  // same object. Stubs are outside units_, so ListUnits and child handling skip them, and job
  // calls on them still answer NoSuchUnit.
  Unit* FindOrStub(const std::string& name) {
    if (Unit* u = Find(name)) return u;
    auto& slot = stubs_[name];
    if (!slot) {
      slot = std::make_unique<Unit>();
      slot->name = name;
      slot->names = {name};
    }
    return slot.get();
  }
  std::string UnitPath(const std::string& name) {
    char* p = nullptr;
    sd_bus_path_encode(kUnitPrefix, name.c_str(), &p);
    std::string out = p ? p : "";
    free(p);
    return out;
  }

  // `entering` and `leaving` are computed before the state is overwritten. Reloading counts as
  // active, so active -> reloading -> active leaves both timestamps unchanged. PropertiesChanged
  // goes out only while someone is subscribed.
  void SetState(Unit& u, const std::string& active, const std::string& sub) {
    bool entering = active == "active" && u.active_state != "active" && u.active_state != "reloading";
    bool leaving = (u.active_state == "active" || u.active_state == "reloading") && active != "active" &&
                   active != "reloading";
    u.active_state = active;
    u.sub_state = sub;
    if (entering) u.active_enter = RealtimeUsec();
    if (leaving) u.active_exit = RealtimeUsec();
    std::fprintf(stderr, "standin: %s is %s/%s\n", u.name.c_str(), active.c_str(), sub.c_str());
    if (subscribers_ > 0 || track_count()) {
      std::string path = UnitPath(u.name);
      sd_bus_emit_properties_changed(bus_, path.c_str(), kUnitIface, "ActiveState", "SubState",
                                     "ActiveEnterTimestamp", "ActiveExitTimestamp", nullptr);
      sd_bus_emit_properties_changed(bus_, path.c_str(), kServiceIface, "MainPID", nullptr);
    }
  }
  bool track_count() { return track_ != nullptr && sd_bus_track_count(track_) > 0; }

  // ---- processes ----
  pid_t Spawn(const Unit& u, const std::string& cmd, const std::string& what);
  void OnChildExit(pid_t pid, int status);

  // ---- operations (asynchronous; `done` gets a job result word) ----
  void StartOp(Unit& u, Done done, int depth = 0);
  void StopOp(Unit& u, Done done);
  void ReloadOp(Unit& u, Done done);
  void StartDeps(Unit& u, size_t i, Done done, int depth);
  void StopPartOf(Unit& u, std::vector<Unit*> deps, size_t i, Done done);
  void AfterMainExit(Unit& u, int status);

  // ---- jobs ----
  int Enqueue(sd_bus_message* m, const std::string& type, sd_bus_error* err);
  void RunNextJob(Unit& u);
  void FinishJob(Unit& u, const std::shared_ptr<Job>& job, const std::string& result);

  // ---- timers ----
  void After(double seconds, std::function<void()> fn) {
    // Fractional seconds become a deadline. A delay of 0 runs `fn` on the next loop pass, after
    // the current bus message is handled, and equal deadlines keep insertion order.
    timers_.emplace(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                    std::move(fn));
  }
  void RunTimers() {
    // Each callback is moved out and erased before it runs, because it may call After and change
    // the map. A zero-delay timer added meanwhile runs in this same pass.
    while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
      auto fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      fn();
    }
  }

  void ShutdownUnits();

  // ---- bus handlers ----
 public:
  static int MethodJob(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int MethodListUnits(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int MethodGetUnit(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int MethodLoadUnit(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int MethodSubscribe(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int MethodUnsubscribe(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int FindUnit(sd_bus* bus, const char* path, const char* iface, void* ud, void** found, sd_bus_error* err);
  static int GetProp(sd_bus* bus, const char* path, const char* iface, const char* prop, sd_bus_message* reply,
                     void* ud, sd_bus_error* err);
  static int CtlFail(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int CtlKill(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int CtlNextResult(sd_bus_message* m, void* ud, sd_bus_error* err);
  static int CtlDelay(sd_bus_message* m, void* ud, sd_bus_error* err);

 private:

  std::string unit_dir_;
  std::string log_dir_;
  sd_bus* bus_ = nullptr;
  sd_bus_track* track_ = nullptr;
  int subscribers_ = 0;
  std::vector<std::unique_ptr<Unit>> units_;
  std::map<std::string, Unit*> by_name_;
  std::map<std::string, std::unique_ptr<Unit>> stubs_;
  // Reload commands by pid, with the unit and the callback that ends the reload job.
  std::map<pid_t, std::pair<Unit*, std::function<void(int)>>> helpers_;  // reload commands
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  // Job ids start at 1 and are never reused.
  uint32_t next_job_ = 1;
};

// Reads each regular file in the unit directory as one unit named after the file, in sorted order
// so loading is repeatable. Lines without "=" and unknown keys are skipped. List keys add each
// whitespace-separated word, and a non-numeric seconds value reads as 0.
void Standin::LoadUnits() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(unit_dir_)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto u = std::make_unique<Unit>();
    u->name = f.filename().string();
    u->names = {u->name};
    u->loaded = true;
    std::ifstream in(f);
    for (std::string line; std::getline(in, line);) {
      line = Trim(line);
      if (line.empty() || line[0] == '#' || line[0] == '[') continue;
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
      if (key == "Description") u->description = value;
      else if (key == "Names") for (auto& w : Words(value)) u->names.push_back(w);
      else if (key == "Requires") for (auto& w : Words(value)) u->requires_.push_back(w);
      else if (key == "PartOf") for (auto& w : Words(value)) u->part_of.push_back(w);
      else if (key == "Type") u->type = value;
      else if (key == "ExecStart") u->exec_start = value;
      else if (key == "ExecReload") u->exec_reload = value;
      else if (key == "RemainAfterExit") u->remain_after_exit = value == "yes" || value == "true";
      else if (key == "Restart") u->restart = value;
      else if (key == "RestartSec") u->restart_sec = std::atof(value.c_str());
      else if (key == "TimeoutStopSec") u->timeout_stop_sec = std::atof(value.c_str());
    }
    // When two files share an alias, it points at the later file in sorted order.
    for (const auto& n : u->names) by_name_[n] = u.get();
    units_.push_back(std::move(u));
  }
}

// setsid makes the child lead its own process group, so kill(-pid) reaches everything it starts.
// The mask is cleared because the parent blocks SIGCHLD, SIGTERM and SIGINT, and a signal mask
// survives exec.
pid_t Standin::Spawn(const Unit& u, const std::string& cmd, const std::string& what) {
  std::string log = log_dir_.empty() ? "/dev/null" : log_dir_ + "/" + u.name + ".log";
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // The "exec" prefix makes the shell replace itself, so the returned pid is the command's own
    // pid, which main_pid and $MAINPID rely on.
    std::string full = "exec " + cmd;
    execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::fprintf(stderr, "standin: %s %s: pid %d\n", u.name.c_str(), what.c_str(), pid);
  return pid;
}

// Reload helpers are matched first, then each file unit's main process. A pid matching neither is
// dropped.
void Standin::OnChildExit(pid_t pid, int status) {
  if (auto it = helpers_.find(pid); it != helpers_.end()) {
    auto fn = std::move(it->second.second);
    helpers_.erase(it);
    fn(status);
    return;
  }
  for (auto& u : units_) {
    if (u->main_pid == static_cast<uint32_t>(pid)) {
      u->main_pid = 0;
      if (u->on_main_exit) {
        // Moved out and cleared before the call, because the callback may start an operation that
        // sets a fresh waiter.
        auto fn = std::move(u->on_main_exit);
        u->on_main_exit = nullptr;
        fn(status);
      } else {
        AfterMainExit(*u, status);
      }
      return;
    }
  }
}

// The main process ended on its own (not by a stop): the unit's end state
// and, when its policy says so, an automatic restart.
void Standin::AfterMainExit(Unit& u, int status) {
  // Only exit code 0 counts as success; death by a signal is a failure.
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok && u.type == "oneshot" && u.remain_after_exit) {
    SetState(u, "active", "exited");
    return;
  }
  if (ok) SetState(u, "inactive", "dead");
  else SetState(u, "failed", "failed");
  // For example, with Restart=on-failure and exit code 1 the unit shows failed, then
  // activating/auto-restart. StartOp runs restart_sec later unless a stop bumped stop_generation
  // or the state moved on meanwhile.
  bool again = u.restart == "always" || (u.restart == "on-failure" && !ok);
  if (again) {
    SetState(u, "activating", "auto-restart");
    uint64_t gen = u.stop_generation;
    Unit* up = &u;
    After(u.restart_sec, [this, up, gen] {
      if (up->stop_generation != gen || up->active_state != "activating") return;
      up->active_state = "inactive";  // let StartOp run from a resting state
      StartOp(*up, [](const std::string&) {});
    });
  }
}

// Starts the Requires entries one at a time, each only after the previous one finished. An unknown
// name or nesting deeper than 8 reports "dependency". If A requires B and B requires A, the calls
// alternate until depth 9 and the whole chain fails.
void Standin::StartDeps(Unit& u, size_t i, Done done, int depth) {
  if (i >= u.requires_.size()) {
    done("done");
    return;
  }
  Unit* dep = Find(u.requires_[i]);
  if (dep == nullptr || depth > 8) {
    done("dependency");
    return;
  }
  Unit* up = &u;
  StartOp(*dep, [this, up, i, done, depth](const std::string& r) {
    if (r != "done") return done("dependency");
    StartDeps(*up, i + 1, done, depth);
  }, depth + 1);
}

void Standin::StartOp(Unit& u, Done done, int depth) {
  // An already active unit finishes at once and is not restarted.
  if (u.active_state == "active" || u.active_state == "reloading") return done("done");
  Unit* up = &u;
  StartDeps(u, 0, [this, up, done](const std::string& r) {
    Unit& u = *up;
    if (r != "done") {
      SetState(u, "failed", "failed");
      return done(r);
    }
    // Dependencies may finish later, and by then another job may have activated this unit.
    if (u.active_state == "active") return done("done");
    // Without ExecStart the unit becomes active with no process.
    if (u.exec_start.empty()) {
      SetState(u, "active", u.type == "oneshot" ? "exited" : "running");
      return done("done");
    }
    pid_t pid = Spawn(u, u.exec_start, "start");
    if (pid < 0) {
      SetState(u, "failed", "failed");
      return done("failed");
    }
    u.main_pid = static_cast<uint32_t>(pid);
    u.stopping = false;
    // A oneshot job ends only when its process exits, whereas a simple unit counts as running as
    // soon as the fork succeeds.
    if (u.type == "oneshot") {
      SetState(u, "activating", "start");
      u.on_main_exit = [this, up, done](int status) {
        bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok) {
          if (up->remain_after_exit) SetState(*up, "active", "exited");
          else SetState(*up, "inactive", "dead");
          done("done");
        } else {
          SetState(*up, "failed", "failed");
          done("failed");
        }
      };
      return;
    }
    SetState(u, "active", "running");
    done("done");
  }, depth);
}

// Stops the dependents in order, ignoring each result, and then calls `done`.
void Standin::StopPartOf(Unit& u, std::vector<Unit*> deps, size_t i, Done done) {
  if (i >= deps.size()) return done("done");
  Unit* up = &u;
  StopOp(*deps[i], [this, up, deps, i, done](const std::string&) { StopPartOf(*up, deps, i + 1, done); });
}

void Standin::StopOp(Unit& u, Done done) {
  ++u.stop_generation;  // cancels a pending automatic restart
  std::vector<Unit*> deps;
  // Collects every unit whose PartOf names resolve to this unit under any of its names.
  for (auto& other : units_) {
    for (const auto& p : other->part_of) {
      if (Find(p) == &u && other.get() != &u) deps.push_back(other.get());
    }
  }
  Unit* up = &u;
  StopPartOf(u, deps, 0, [this, up, done](const std::string&) {
    Unit& u = *up;
    // With no process the stop is only a state change, and it is skipped when the unit is already
    // inactive/dead so no needless signal is sent.
    if (u.main_pid == 0) {
      if (u.active_state != "inactive" || u.sub_state != "dead") SetState(u, "inactive", "dead");
      return done("done");
    }
    pid_t pid = static_cast<pid_t>(u.main_pid);
    u.stopping = true;
    SetState(u, "deactivating", "stop-sigterm");
    uint64_t gen = u.stop_generation;
    // Replaces any waiter, so this exit does not reach AfterMainExit and no automatic restart
    // follows.
    u.on_main_exit = [this, up, done](int) {
      up->stopping = false;
      SetState(*up, "inactive", "dead");
      done("done");
    };
    // Signals both the process group created by setsid and the process itself.
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    // After TimeoutStopSec, escalates to SIGKILL only if the same pid is still the main process
    // and no later stop has begun.
    After(u.timeout_stop_sec, [up, pid, gen] {
      if (up->main_pid == static_cast<uint32_t>(pid) && up->stop_generation == gen) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
      }
    });
  });
}

void Standin::ReloadOp(Unit& u, Done done) {
  // Reload needs an active unit; a unit that is already reloading is refused too.
  if (u.active_state != "active") return done("failed");
  if (u.exec_reload.empty()) return done("done");
  std::string cmd = u.exec_reload;
  // Replaces every $MAINPID (8 characters): "kill -HUP $MAINPID" with main pid 4242 becomes "kill
  // -HUP 4242".
  for (size_t p; (p = cmd.find("$MAINPID")) != std::string::npos;) {
    cmd.replace(p, 8, std::to_string(u.main_pid));
  }
  pid_t pid = Spawn(u, cmd, "reload");
  if (pid < 0) return done("failed");
  SetState(u, "reloading", "reload");
  Unit* up = &u;
  helpers_[pid] = {up, [this, up, done](int status) {
                     bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                     // Goes back to active only if nothing else changed the state during the
                     // reload. The job result comes from the command's exit code.
                     if (up->active_state == "reloading") SetState(*up, "active", up->type == "oneshot" ? "exited" : "running");
                     done(ok ? "done" : "failed");
                   }};
}

// Serves all four job methods, and both accepted modes queue the same way. The front job runs and
// at most one job waits, so a new job cancels the waiting one. For example, with start running and
// stop waiting, a restart turns the queue into start, restart, and the stop ends with "canceled".
int Standin::Enqueue(sd_bus_message* m, const std::string& type, sd_bus_error* err) {
  const char* name = nullptr;
  const char* mode = nullptr;
  int r = sd_bus_message_read(m, "ss", &name, &mode);
  if (r < 0) return r;
  if (std::string(mode) != "replace" && std::string(mode) != "fail") {
    return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "Job mode %s invalid.", mode);
  }
  Unit* u = Find(name);
  if (u == nullptr) {
    return sd_bus_error_setf(err, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
  }
  // Checked here so the caller gets an error reply instead of a job.
  if (type == "reload" && u->exec_reload.empty()) {
    return sd_bus_error_setf(err, "org.freedesktop.systemd1.JobTypeNotApplicable",
                             "Job type reload is not applicable for unit %s.", u->name.c_str());
  }
  auto job = std::make_shared<Job>();
  job->id = next_job_++;
  job->path = std::string(kManagerPath) + "/job/" + std::to_string(job->id);
  job->type = type;
  // "replace": a job that waits (not the running one) is replaced.
  if (u->jobs.size() > 1) {
    auto old = u->jobs.back();
    u->jobs.pop_back();
    FinishJob(*u, old, "canceled");
  }
  u->jobs.push_back(job);
  // The reply and JobNew go out first and the job starts through After(0), so the client knows the
  // job path before any JobRemoved for it.
  r = sd_bus_reply_method_return(m, "o", job->path.c_str());
  sd_bus_emit_signal(bus_, kManagerPath, kManagerIface, "JobNew", "uos", job->id, job->path.c_str(),
                     u->name.c_str());
  // A size of 1 means the queue was empty, so no finishing job will start this one.
  if (u->jobs.size() == 1) {
    // Run after the reply has gone out, as the real manager does.
    After(0, [this, u] { RunNextJob(*u); });
  }
  return r;
}

// Returns when the front job already runs, so two zero-delay schedules cannot start it twice.
void Standin::RunNextJob(Unit& u) {
  if (u.jobs.empty() || u.jobs.front()->running) return;
  auto job = u.jobs.front();
  job->running = true;
  Unit* up = &u;
  auto act = [this, up, job] {
    Unit& u = *up;
    // An injected result word is used once and ends the job without touching the unit.
    if (!u.next_result.empty()) {
      std::string r = u.next_result;
      u.next_result.clear();
      return FinishJob(u, job, r);
    }
    auto done = [this, up, job](const std::string& r) { FinishJob(*up, job, r); };
    // A restart stops the unit, ignores the stop result, and then starts it.
    if (job->type == "start") StartOp(u, done);
    else if (job->type == "stop") StopOp(u, done);
    else if (job->type == "reload") ReloadOp(u, done);
    else StopOp(u, [this, up, done](const std::string&) { StartOp(*up, done); });
  };
  // An injected delay holds each job of this unit before it acts.
  if (u.job_delay > 0) After(u.job_delay, act);
  else act();
}

// A job no longer in the queue is ignored, so a late callback for a canceled job sends nothing.
// Only a job that ran starts the next one; a canceled waiting job does not.
void Standin::FinishJob(Unit& u, const std::shared_ptr<Job>& job, const std::string& result) {
  auto it = std::find(u.jobs.begin(), u.jobs.end(), job);
  if (it == u.jobs.end()) return;
  bool was_running = job->running;
  u.jobs.erase(it);
  std::fprintf(stderr, "standin: job %u %s %s: %s\n", job->id, job->type.c_str(), u.name.c_str(), result.c_str());
  sd_bus_emit_signal(bus_, kManagerPath, kManagerIface, "JobRemoved", "uoss", job->id, job->path.c_str(),
                     u.name.c_str(), result.c_str());
  if (was_running && !u.jobs.empty()) {
    Unit* up = &u;
    After(0, [this, up] { RunNextJob(*up); });
  }
}

int Standin::MethodJob(sd_bus_message* m, void* ud, sd_bus_error* err) {
  auto* self = static_cast<Standin*>(ud);
  std::string member = sd_bus_message_get_member(m);
  // Any other member is RestartUnit, the fourth job method in the vtable.
  std::string type = member == "StartUnit" ? "start" : member == "StopUnit" ? "stop" : member == "ReloadUnit" ? "reload" : "restart";
  return self->Enqueue(m, type, err);
}

// Lists only units read from files. Each entry gives the name, description, "loaded", active and
// sub state, an empty following unit, the object path and the front job. With no job queued, the
// job fields are 0, "" and "/".
int Standin::MethodListUnits(sd_bus_message* m, void* ud, sd_bus_error*) {
  auto* self = static_cast<Standin*>(ud);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  sd_bus_message_open_container(reply, 'a', "(ssssssouso)");
  for (auto& u : self->units_) {
    std::string path = self->UnitPath(u->name);
    uint32_t job_id = 0;
    std::string job_type, job_path = "/";
    if (!u->jobs.empty()) {
      job_id = u->jobs.front()->id;
      job_type = u->jobs.front()->type;
      job_path = u->jobs.front()->path;
    }
    sd_bus_message_append(reply, "(ssssssouso)", u->name.c_str(), u->description.c_str(), "loaded",
                          u->active_state.c_str(), u->sub_state.c_str(), "", path.c_str(), job_id, job_type.c_str(),
                          job_path.c_str());
  }
  sd_bus_message_close_container(reply);
  // A null bus sends the reply on the bus it belongs to.
  r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

// Unlike LoadUnit, an unknown name here is an error and no stub is made.
int Standin::MethodGetUnit(sd_bus_message* m, void* ud, sd_bus_error* err) {
  auto* self = static_cast<Standin*>(ud);
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  Unit* u = self->Find(name);
  if (u == nullptr) return sd_bus_error_setf(err, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", name);
  return sd_bus_reply_method_return(m, "o", self->UnitPath(u->name).c_str());
}

int Standin::MethodLoadUnit(sd_bus_message* m, void* ud, sd_bus_error*) {
  auto* self = static_cast<Standin*>(ud);
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  Unit* u = self->FindOrStub(name);
  return sd_bus_reply_method_return(m, "o", self->UnitPath(u->name).c_str());
}

int Standin::MethodSubscribe(sd_bus_message* m, void* ud, sd_bus_error*) {
  auto* self = static_cast<Standin*>(ud);
  // The tracker is created on first use. It drops a client once that client leaves the bus, which
  // ends PropertiesChanged for it.
  if (self->track_ == nullptr) sd_bus_track_new(self->bus_, &self->track_, nullptr, nullptr);
  sd_bus_track_add_sender(self->track_, m);
  return sd_bus_reply_method_return(m, "");
}

int Standin::MethodUnsubscribe(sd_bus_message* m, void* ud, sd_bus_error*) {
  auto* self = static_cast<Standin*>(ud);
  if (self->track_ != nullptr) sd_bus_track_remove_sender(self->track_, m);
  return sd_bus_reply_method_return(m, "");
}

// Resolves any object path under the unit prefix. The decoded name finds a file unit or gets a
// stub, so reading an unknown unit gives LoadState "not-found". Returning 0 means there is no
// object at that path.
int Standin::FindUnit(sd_bus*, const char* path, const char*, void* ud, void** found, sd_bus_error*) {
  auto* self = static_cast<Standin*>(ud);
  char* name = nullptr;
  if (sd_bus_path_decode(path, kUnitPrefix, &name) <= 0 || name == nullptr) return 0;
  Unit* u = self->FindOrStub(name);
  free(name);
  *found = u;
  return 1;
}

int Standin::GetProp(sd_bus*, const char*, const char*, const char* prop, sd_bus_message* reply, void* ud,
                     sd_bus_error*) {
  // `ud` is the Unit that FindUnit stored in `found`.
  auto* u = static_cast<Unit*>(ud);
  std::string p = prop;
  if (p == "Id") return sd_bus_message_append(reply, "s", u->name.c_str());
  if (p == "Names") {
    sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& n : u->names) sd_bus_message_append(reply, "s", n.c_str());
    return sd_bus_message_close_container(reply);
  }
  if (p == "Description") return sd_bus_message_append(reply, "s", u->description.c_str());
  if (p == "LoadState") return sd_bus_message_append(reply, "s", u->loaded ? "loaded" : "not-found");
  if (p == "LoadError") {
    if (u->loaded) return sd_bus_message_append(reply, "(ss)", "", "");
    std::string msg = "Unit " + u->name + " not found.";
    return sd_bus_message_append(reply, "(ss)", "org.freedesktop.systemd1.NoSuchUnit", msg.c_str());
  }
  if (p == "ActiveState") return sd_bus_message_append(reply, "s", u->active_state.c_str());
  if (p == "SubState") return sd_bus_message_append(reply, "s", u->sub_state.c_str());
  if (p == "ActiveEnterTimestamp") return sd_bus_message_append(reply, "t", u->active_enter);
  if (p == "ActiveExitTimestamp") return sd_bus_message_append(reply, "t", u->active_exit);
  if (p == "MainPID") return sd_bus_message_append(reply, "u", u->main_pid);
  // -ENOENT for any property not handled above.
  return -ENOENT;
}

int Standin::CtlFail(sd_bus_message* m, void* ud, sd_bus_error* err) {
  auto* self = static_cast<Standin*>(ud);
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "s", &name);
  if (r < 0) return r;
  Unit* u = self->Find(name);
  if (u == nullptr) return sd_bus_error_setf(err, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
  // With a process, SIGKILL lets the exit run through OnChildExit as a failure. Without one, the
  // unit fails at once and its restart policy applies.
  if (u->main_pid != 0) {
    kill(-static_cast<pid_t>(u->main_pid), SIGKILL);
    kill(static_cast<pid_t>(u->main_pid), SIGKILL);
  } else {
    self->AfterMainExit(*u, 1 << 8);  // as if it had exited with status 1
  }
  return sd_bus_reply_method_return(m, "");
}

int Standin::CtlKill(sd_bus_message* m, void* ud, sd_bus_error* err) {
  auto* self = static_cast<Standin*>(ud);
  const char* name = nullptr;
  int sig = 0;
  int r = sd_bus_message_read(m, "si", &name, &sig);
  if (r < 0) return r;
  Unit* u = self->Find(name);
  if (u == nullptr) return sd_bus_error_setf(err, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
  // Only the main process gets the signal, not its group; what follows depends on whether it
  // exits.
  if (u->main_pid != 0) kill(static_cast<pid_t>(u->main_pid), sig);
  return sd_bus_reply_method_return(m, "");
}

int Standin::CtlNextResult(sd_bus_message* m, void* ud, sd_bus_error* err) {
  auto* self = static_cast<Standin*>(ud);
  const char* name = nullptr;
  const char* word = nullptr;
  int r = sd_bus_message_read(m, "ss", &name, &word);
  if (r < 0) return r;
  Unit* u = self->Find(name);
  if (u == nullptr) return sd_bus_error_setf(err, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
  // Kept until the unit's next job runs.
  u->next_result = word;
  return sd_bus_reply_method_return(m, "");
}

int Standin::CtlDelay(sd_bus_message* m, void* ud, sd_bus_error* err) {
  auto* self = static_cast<Standin*>(ud);
  const char* name = nullptr;
  uint64_t usec = 0;
  int r = sd_bus_message_read(m, "st", &name, &usec);
  if (r < 0) return r;
  Unit* u = self->Find(name);
  if (u == nullptr) return sd_bus_error_setf(err, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
  // Microseconds become seconds: 1500000 gives 1.5 s. The delay applies to every later job until
  // it is set to 0.
  u->job_delay = static_cast<double>(usec) / 1e6;
  return sd_bus_reply_method_return(m, "");
}


void Standin::ShutdownUnits() {
  // Stop everything that runs, the way a manager going down would, then
  // make sure no process of ours is left behind.
  for (auto& u : units_) {
    if (u->main_pid != 0) {
      kill(-static_cast<pid_t>(u->main_pid), SIGTERM);
      kill(static_cast<pid_t>(u->main_pid), SIGTERM);
    }
  }
  // Polls every 20 ms for up to 5 s; ECHILD means the child was already reaped.
  auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    bool any = false;
    for (auto& u : units_) {
      if (u->main_pid == 0) continue;
      int status = 0;
      pid_t r = waitpid(static_cast<pid_t>(u->main_pid), &status, WNOHANG);
      if (r == static_cast<pid_t>(u->main_pid) || (r < 0 && errno == ECHILD)) u->main_pid = 0;
      else any = true;
    }
    if (!any) break;
    usleep(20000);
  }
  // Any process still alive gets SIGKILL and a blocking wait.
  for (auto& u : units_) {
    if (u->main_pid != 0) {
      kill(-static_cast<pid_t>(u->main_pid), SIGKILL);
      kill(static_cast<pid_t>(u->main_pid), SIGKILL);
      waitpid(static_cast<pid_t>(u->main_pid), nullptr, 0);
    }
  }
}

int Standin::Run(const std::string& address, const std::string& ready_file) {
  static const sd_bus_vtable manager_vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("StartUnit", "ss", "o", Standin::MethodJob, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StopUnit", "ss", "o", Standin::MethodJob, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ReloadUnit", "ss", "o", Standin::MethodJob, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("RestartUnit", "ss", "o", Standin::MethodJob, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ListUnits", "", "a(ssssssouso)", Standin::MethodListUnits, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetUnit", "s", "o", Standin::MethodGetUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("LoadUnit", "s", "o", Standin::MethodLoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Subscribe", "", "", Standin::MethodSubscribe, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Unsubscribe", "", "", Standin::MethodUnsubscribe, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("JobNew", "uos", 0),
      SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
      SD_BUS_VTABLE_END,
  };
  // Served for any path under the unit prefix through FindUnit; only the state properties announce
  // changes.
  static const sd_bus_vtable unit_vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Id", "s", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Names", "as", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Description", "s", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("LoadState", "s", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("LoadError", "(ss)", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ActiveState", "s", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("SubState", "s", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("ActiveEnterTimestamp", "t", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("ActiveExitTimestamp", "t", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_VTABLE_END,
  };
  // MainPID lives on the service interface at the same paths.
  static const sd_bus_vtable service_vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("MainPID", "u", Standin::GetProp, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable control_vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Fail", "s", "", Standin::CtlFail, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Kill", "si", "", Standin::CtlKill, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetNextJobResult", "ss", "", Standin::CtlNextResult, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SetJobDelay", "st", "", Standin::CtlDelay, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  // Units are loaded before the bus comes up, so they exist once the ready file appears.
  LoadUnits();

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGCHLD);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  // Blocked so they arrive only through the signalfd. SIGTERM then leads to ShutdownUnits instead
  // of killing this process, and child exits are reaped in the loop.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

  int r = sd_bus_new(&bus_);
  if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
  if (r >= 0) r = sd_bus_start(bus_);
  if (r < 0) {
    std::fprintf(stderr, "standin: cannot connect to %s: %s\n", address.c_str(), std::strerror(-r));
    return 1;
  }
  sd_bus_add_object_vtable(bus_, nullptr, kManagerPath, kManagerIface, manager_vtable, this);
  sd_bus_add_fallback_vtable(bus_, nullptr, kUnitPrefix, kUnitIface, unit_vtable, Standin::FindUnit, this);
  sd_bus_add_fallback_vtable(bus_, nullptr, kUnitPrefix, kServiceIface, service_vtable, Standin::FindUnit, this);
  sd_bus_add_object_vtable(bus_, nullptr, kControlPath, kControlIface, control_vtable, this);
  // Flags 0 mean no queueing and no replacement, so this fails if another connection already owns
  // the name.
  r = sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0);
  if (r < 0) {
    std::fprintf(stderr, "standin: cannot own org.freedesktop.systemd1: %s\n", std::strerror(-r));
    return 1;
  }
  // Written only after the name is owned, because the harness waits for this file.
  if (!ready_file.empty()) {
    std::ofstream(ready_file) << getpid() << "\n";
  }
  std::fprintf(stderr, "standin: ready with %zu units\n", units_.size());

  for (;;) {
    // Drains every pending bus message before running timers and polling.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) {
      std::fprintf(stderr, "standin: bus lost: %s\n", std::strerror(-r));
      break;
    }
    RunTimers();
    int timeout = -1;
    if (!timers_.empty()) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now()).count();
      // Adds 1 ms so poll does not wake just before the deadline: a timer 2.4 ms away counts as 2
      // ms and waits 3.
      timeout = d < 0 ? 0 : static_cast<int>(d) + 1;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {sfd, POLLIN, 0}};
    uint64_t bus_timeout = 0;
    // The bus timeout is absolute CLOCK_MONOTONIC microseconds, and the shorter of it and the
    // timer wait wins.
    if (sd_bus_get_timeout(bus_, &bus_timeout) > 0 && bus_timeout != UINT64_MAX) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
      int ms = bus_timeout > now ? static_cast<int>((bus_timeout - now) / 1000) + 1 : 0;
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo si{};
      bool quit = false;
      // Drains the signalfd, then reaps in a loop, because several exits may arrive as one
      // SIGCHLD.
      while (read(sfd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) quit = true;
      }
      for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        OnChildExit(pid, status);
      }
      // Quits only after reaping, so exits already reported still reach their jobs.
      if (quit) break;
    }
  }
  // Units are stopped before the bus is flushed and closed.
  ShutdownUnits();
  sd_bus_flush_close_unref(bus_);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, unit_dir, log_dir, ready_file;
  // Options come in flag-value pairs; unknown flags and a trailing lone word are ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--address") address = argv[i + 1];
    else if (a == "--unit-dir") unit_dir = argv[i + 1];
    else if (a == "--log-dir") log_dir = argv[i + 1];
    else if (a == "--ready-file") ready_file = argv[i + 1];
  }
  if (address.empty()) {
    // Falls back to the system bus address from the environment.
    if (const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) address = env;
  }
  if (address.empty() || unit_dir.empty()) {
    std::fprintf(stderr,
                 "usage: corvane-systemd-standin --address BUS --unit-dir DIR [--log-dir DIR] [--ready-file FILE]\n");
    return 2;
  }
  // Line-buffered so each log line from here stays whole when stderr is a file.
  setvbuf(stderr, nullptr, _IOLBF, 0);
  Standin s(unit_dir, log_dir);
  return s.Run(address, ready_file);
}
