// The dump exchange: watch the dump directory, signal keepalived's main
// process, wait for the file to be written and closed, read it (only when
// it is a regular root-owned file that nobody else may write) and remove it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "internal/adapter/keepalived/keepalived.h"
#include "pkg/filewatch/watcher.h"

namespace corvane::adapter::keepalived {
// The dump directory is world-writable: another user may plant a file or a
// link under the dump's name. Trust only what keepalived (root) wrote.
std::string readDumpFile(const std::string& path, uid_t owner) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) throw errors::New(fmt::format("keepalived: dump file {} is a symbolic link", path));
    throw errors::New(fmt::format("open {}: {}", path, std::strerror(err)));
  }
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) {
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
    throw errors::New(fmt::format("keepalived: untrusted dump file {}: {}", path, why));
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

std::string Manager::dumpExchange(const context::Context& ctx, const std::string& file, int signal) {
  std::string path = (std::filesystem::path(cfg_.TmpDir) / file).string();
  auto watcher = filewatch::NewCloseWriteWatcher(ctx, cfg_.TmpDir, file);
  struct CloseWatcher {
    filewatch::Watcher& w;
    ~CloseWatcher() {
      try {
        w.Close();
      } catch (const errors::Error&) {
      }
    }
  } closer{watcher};
  uint32_t pid = service_->MainPID(ctx);
  if (kill(static_cast<pid_t>(pid), signal) != 0) {
    throw errors::New(fmt::format("signal {} to keepalived ({}): {}", signal, pid, std::strerror(errno)));
  }
  watcher.Wait(ctx, cfg_.DumpTimeout);
  struct Remove {
    const std::string& p;
    ~Remove() { unlink(p.c_str()); }
  } remove{path};
  return readDumpFile(path, cfg_.DumpOwner);
}

InstanceRuntime Manager::GetInstanceRuntime(const context::Context& ctx, const std::string& name) {
  std::unique_lock lock(mu_);
  jsonDump d;
  d.UnmarshalJSON(dumpExchange(ctx, "keepalived.json", keepalived_sigjson()));
  return d.FindInstance(name).data;
}

InstanceStats Manager::GetInstanceStats(const context::Context& ctx, const std::string& name, bool clear) {
  std::unique_lock lock(mu_);
  StatsDump d;
  d.UnmarshalText(dumpExchange(ctx, "keepalived.stats", clear ? keepalived_sigstats_clear() : kSigStats));
  return d.FindInstance(name);
}

}  // namespace corvane::adapter::keepalived
