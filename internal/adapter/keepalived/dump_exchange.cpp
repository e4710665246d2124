// The dump exchange: make sure keepalived's dump directory is root-only,
// wait until keepalived can take the signal, watch the directory, signal
// keepalived's main process, wait for the file to be written and closed,
// read it (only when it is a regular root-owned file that nobody else may
// write; any other is removed and the wait goes on) and remove it. Exchanges take their own lock, so configuration
// calls never wait on a daemon that is slow to answer.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "internal/adapter/keepalived/keepalived.h"
#include "pkg/filewatch/watcher.h"
#include "pkg/log/logger.h"

namespace corvane::adapter::keepalived {
// The dump directory is world-writable: another user may plant a file or a
// link under the dump's name. Trust only what keepalived (root) wrote.
std::string readDumpFile(const std::string& path, uid_t owner, struct stat* seen) {
  struct stat st {};
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) {
      if (seen) lstat(path.c_str(), seen);
      throw errors::Errorf("{}: {} is a symbolic link", ErrUntrustedDumpFile(), path);
    }
    throw errors::New(fmt::format("open {}: {}", path, std::strerror(err)));
  }
  std::string why;
  int stat_rc = fstat(fd, &st);
  if (seen && stat_rc == 0) *seen = st;
  if (stat_rc != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != owner) {
    why = fmt::format("owned by uid {}, not {}", st.st_uid, owner);
  } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = fmt::format("writable by group or others (mode {:o})", st.st_mode & 07777);
  }
  if (!why.empty()) {
    close(fd);
    throw errors::Errorf("{} {}: {}", ErrUntrustedDumpFile(), path, why);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      throw errors::New(fmt::format("read {}: {}", path, std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// The bit of `signal` in a signal mask line of /proc/PID/status.
bool maskHas(const std::string& hex, int signal) {
  // The mask is hexadecimal, highest signals first; signal N is bit N-1.
  int bit = signal - 1;
  size_t digit = static_cast<size_t>(bit / 4);
  if (digit >= hex.size()) return false;
  char c = hex[hex.size() - 1 - digit];
  int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
  return (v >> (bit % 4)) & 1;
}

// Whether the process has a handler for `signal`, ignores it, or blocks it
// (keepalived blocks its signals and reads them from a signalfd): a signal
// that arrives while its disposition is still the default ends the process.
bool handlesSignal(uint32_t pid, int signal) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  bool handled = false;
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"SigCgt:", "SigIgn:", "SigBlk:"}) {
      if (line.rfind(key, 0) != 0) continue;
      std::string hex = line.substr(std::strlen(key));
      hex.erase(0, hex.find_first_not_of(" \t"));
      handled = handled || maskHas(hex, signal);
    }
  }
  return handled;
}

// The pid file keepalived writes: the one its command line names ("-p F",
// "-pF", "--pid F", "--pid=F"), else `fallback` (its default).
std::string pidFileOf(uint32_t pid, const std::string& fallback) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-p" || a == "--pid") && i + 1 < args.size()) return args[i + 1];
    if (a.rfind("--pid=", 0) == 0) return a.substr(6);
    if (a.size() > 2 && a.rfind("-p", 0) == 0) return a.substr(2);
  }
  return fallback;
}

std::string pidFileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string t = ss.str();
  size_t e = t.find_last_not_of(" \t\r\n");
  return e == std::string::npos ? "" : t.substr(0, e + 1);
}

}  // namespace

void ensureDumpDir(const std::string& dir, uid_t owner) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw errors::New(fmt::format("keepalived: dump directory {}: {}", dir, std::strerror(errno)));
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    throw errors::New(fmt::format("keepalived: dump directory {}: {}", dir, std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) throw errors::New(fmt::format("keepalived: dump directory {} is not a directory", dir));
  if (st.st_uid != owner) {
    throw errors::New(fmt::format("keepalived: dump directory {} is owned by uid {}, not {}", dir, st.st_uid, owner));
  }
  // Nobody but keepalived's user may place a file under the dump's name.
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), st.st_mode & 0700) != 0) {
    throw errors::New(fmt::format("keepalived: dump directory {}: chmod: {}", dir, std::strerror(errno)));
  }
}

// Where the running keepalived writes its dumps: its own $TMPDIR, else the
// shared temporary directory. The unit drop-in that names our root-only
// directory only takes effect once the service manager has re-read its
// units and keepalived has been started again; until then keepalived writes
// where its environment says, and a reader that only looked in the
// configured directory would time out on every read.
std::string dumpDirOf(uint32_t pid) {
  std::ifstream in(fmt::format("/proc/{}/environ", pid), std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.rfind("TMPDIR=", 0) == 0 && entry.size() > 7) return entry.substr(7);
  }
  return "/tmp";
}

uint32_t Manager::signalTarget(const context::Context& ctx, int signal, Clock::time_point deadline) {
  for (;;) {
    // A unit that is not running has no main process: that error stands.
    uint32_t pid = service_->MainPID(ctx);
    std::string why;
    auto props = dbus::ServiceProperties(ctx, service_->GetService());
    std::string active = dbus::getProperty(props, "ActiveState"), sub = dbus::getProperty(props, "SubState");
    if ((active != "active" && active != "reloading") || sub != "running") {
      why = fmt::format("unit is {}/{}", active, sub);
    } else if (std::string file = pidFileOf(pid, cfg_.PidFile), named = pidFileText(file);
               named != std::to_string(pid)) {
      why = fmt::format("pid file {} names {:?}", file, named);
    } else if (!handlesSignal(pid, signal)) {
      why = fmt::format("no handler for signal {} yet", signal);
    }
    if (why.empty()) return pid;
    if (Clock::now() >= deadline) {
      throw errors::New(fmt::format("keepalived (pid {}) is not ready for signals: {}", pid, why));
    }
    if (ctx.WaitFor(std::chrono::milliseconds(20))) throw *ctx.Err();
  }
}

std::string Manager::dumpExchange(const context::Context& ctx, const std::string& file, int signal) {
  std::lock_guard lock(dump_mu_);
  ensureDumpDir(cfg_.TmpDir, cfg_.DumpOwner);
  const auto timeout = cfg_.DumpTimeout > std::chrono::nanoseconds::zero() ? cfg_.DumpTimeout : std::chrono::seconds(5);
  const auto deadline = Clock::now() + timeout;
  uint32_t pid = signalTarget(ctx, signal, deadline);
  const std::string dir = dumpDirOf(pid);
  if (dir != cfg_.TmpDir && !shared_dir_said_.exchange(true)) {
    log::Warn(this, "keepalived writes its dumps into a directory of its own environment until it is started again "
                    "with the unit drop-in",
              {{"dir", dir}, {"want", cfg_.TmpDir}});
  }
  std::string path = (std::filesystem::path(dir) / file).string();
  // The watch is in place before the signal, and the next one before a file
  // is read, so no write of keepalived's goes unseen.
  auto watcher = filewatch::NewCloseWriteWatcher(ctx, dir, file);
  struct CloseWatcher {
    filewatch::Watcher& w;
    ~CloseWatcher() {
      try {
        w.Close();
      } catch (const errors::Error&) {
      }
    }
  } closer{watcher};
  if (kill(static_cast<pid_t>(pid), signal) != 0) {
    throw errors::New(fmt::format("signal {} to keepalived ({}): {}", signal, pid, std::strerror(errno)));
  }
  for (;;) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) throw filewatch::ErrWatchTimeout();
    watcher.Wait(ctx, left);
    auto next = filewatch::NewCloseWriteWatcher(ctx, dir, file);
    // Removes the file that was read, and only that one: keepalived's own
    // may already stand under the name when a planted one is ignored.
    struct Remove {
      const std::string& p;
      struct stat seen {};
      ~Remove() {
        struct stat now {};
        // (An inode number alone may already belong to a newer file.)
        if (seen.st_ino != 0 && lstat(p.c_str(), &now) == 0 && now.st_dev == seen.st_dev &&
            now.st_ino == seen.st_ino && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
            now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec) {
          unlink(p.c_str());
        }
      }
    } remove{path};
    try {
      return readDumpFile(path, cfg_.DumpOwner, &remove.seen);
    } catch (const errors::Error& e) {
      if (!errors::Is(e, ErrUntrustedDumpFile())) throw;
      // Not keepalived's file: removed, and the wait goes on for keepalived's.
      log::Warn(this, "Ignoring a keepalived dump file that keepalived did not write", {log::Err(e)});
    }
    watcher = std::move(next);
  }
}

InstanceRuntime Manager::GetInstanceRuntime(const context::Context& ctx, const std::string& name) {
  jsonDump d;
  d.UnmarshalJSON(dumpExchange(ctx, "keepalived.json", keepalived_sigjson()));
  return d.FindInstance(name).data;
}

InstanceStats Manager::GetInstanceStats(const context::Context& ctx, const std::string& name, bool clear) {
  StatsDump d;
  d.UnmarshalText(dumpExchange(ctx, "keepalived.stats", clear ? keepalived_sigstats_clear() : kSigStats));
  return d.FindInstance(name);
}

}  // namespace corvane::adapter::keepalived
