/*
 * Reads fixed-size timestamp records from per-CPU relay files and puts each decoded record into
 * the reader ring. Start runs the reader in the caller's task: it looks at the directory shortly
 * after starting and then every look_period until its scope ends. Each look, in Look, matches
 * files by name, retires pollers whose file changed or whose poller ended, opens new files, and
 * starts one Poll task per opened file. A poller reads 40-byte records, decodes them with
 * UnmarshalLogRecord and counts reads, enqueues and drops in the shared counters. The running
 * reader is one process-wide slot guarded by a mutex, and Stop only cancels its scope.
 */
#include "pkg/quillon/internal/reader/reader.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "pkg/quillon/internal/log/log.h"

namespace corvane::quillon::internal::reader {
namespace {

std::mutex opt_mu;  // guards opts
Options opts;

// One opened relay file, shared between the reader's table and its poller task, so that the
// descriptor outlives the table entry until the poller returns.
struct ReaderInstance {
  int id = 0;
  std::string file;
  int fd = -1;
  dev_t dev = 0;  // the file this descriptor reads, so that a file
  ino_t ino = 0;  // re-created under the same name is told apart
  // Set by the look that starts the poller, so that no later look starts a second poller on the
  // same file.
  bool started = false;
  std::atomic<bool> retired{false};  // set by a look: the poller ends
  std::atomic<bool> ended{false};    // the poller has ended
  ~ReaderInstance() {
    if (fd >= 0) ::close(fd);
  }
};

struct Reader {
  Context ctx;
  // Pollers by file path: a look that finds more files than before adds
  // entries instead of indexing past a table sized at the first look.
  std::map<std::string, std::shared_ptr<ReaderInstance>> instances;
};

// Start waits on gone until running is empty, and Start clears running and notifies on its way
// out.
std::mutex mu;  // guards running
std::condition_variable gone;
std::shared_ptr<Reader> running;

errors::Error SysErr(std::string_view what, int err) { return errors::Errorf("{}: {}", what, std::strerror(err)); }

// The id is only used in log fields.
std::shared_ptr<ReaderInstance> newReaderInstance(int id, const std::string& path) {
  log::Logger().Info("Creating reader instance...", {{"instance", id}});
  // O_NONBLOCK lets a FIFO open without a writer present, and keeps reads from blocking so that
  // the poller can check for cancellation.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) throw SysErr(fmt::format("open {}", path), errno);
  auto inst = std::make_shared<ReaderInstance>();
  inst->id = id;
  inst->file = path;
  inst->fd = fd;
  struct stat st {};
  // If fstat fails, dev and ino stay 0, and the next look compares the file against those zeros.
  if (::fstat(fd, &st) == 0) {
    inst->dev = st.st_dev;
    inst->ino = st.st_ino;
  }
  return inst;
}

void Poll(const Context& reader, std::shared_ptr<ReaderInstance> inst) {
  auto lg = log::Logger();
  lg.Info("Reader instance started", {{"instance", inst->id}});
  auto& st = ringbuf::Stats();
  uint8_t buf[kRecordSize];
  pollfd pfd{inst->fd, POLLIN | POLLERR | POLLHUP | POLLNVAL, 0};
  const auto& ctx = reader.Ctx();
  // Sets ended on every way out of the loop, so the next look can replace a poller that stopped on
  // an error.
  struct End {
    ReaderInstance& i;
    ~End() { i.ended = true; }
  } end{*inst};
  while (!ctx.Done() && !inst->retired) {
    ssize_t n = ::read(inst->fd, buf, sizeof(buf));
    // Only a read of exactly kRecordSize bytes is taken as a record, and reader_total counts only
    // these.
    if (n == static_cast<ssize_t>(kRecordSize)) {
      st.reader_total.fetch_add(1, std::memory_order_relaxed);
      ringbuf::LogRecord r;
      try {
        r = UnmarshalLogRecord(buf);
      } catch (const errors::Error& e) {
        lg.Error("Error decoding log record", {{"instance", inst->id}, corvane::log::Err(e)});
        continue;
      }
      (ringbuf::ReaderEnqueue(r) > 0 ? st.reader_enq_drop : st.reader_enq).fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // No data yet, or a read of 0 such as from a FIFO without a writer: wait up to 100 ms for
    // input and then check cancellation and retirement again.
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      pfd.revents = 0;
      int p = ::poll(&pfd, 1, 100);
      if (p < 0) {
        if (errno == EINTR) continue;
        lg.Error("Error polling reader instance", {{"instance", inst->id}, corvane::log::Err(SysErr("poll", errno))});
        break;
      }
      // Hang-up, error or an invalid descriptor with no data left ends the poller; readable data
      // still pending is read first.
      if (p > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (pfd.revents & POLLIN) == 0) {
        // The error is logged only when the scope is still live, since an ending scope is the
        // expected cause.
        if (!ctx.Done()) {
          lg.Error("Error polling reader instance", {{"instance", inst->id}, corvane::log::Err(errors::New("event error"))});
        }
        break;
      }
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      lg.Error("Error reading record", {{"instance", inst->id}, corvane::log::Err(SysErr("read", errno))});
      break;
    }
    // 1 to 39 bytes: not a record; dropped.
  }
  lg.Info("Reader instance stopped", {{"instance", inst->id}});
}

// Removes every occurrence of the prefix and parses the rest as a whole number: with prefix
// "/d/quillrec", "/d/quillrec12" gives 12; any remainder that is not entirely digits gives 0.
int CPUNumber(const std::string& path, const std::string& prefix) {
  std::string rest = path;
  for (size_t at; (at = rest.find(prefix)) != std::string::npos;) rest.erase(at, prefix.size());
  int32_t v = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || p != rest.data() + rest.size()) return 0;
  return v;
}

// One look: opens the relay files not opened yet; once every listed file is
// open, starts the pollers that do not run yet.
void Look(Reader& r, const std::string& dir, const std::regex& pattern, const std::string& prefix) {
  auto lg = log::Logger();
  std::vector<std::string> files;
  try {
    // A non-recursive listing, so relay files in subdirectories are never picked up.
    for (auto& p : ListDir(dir, false)) {
      if (std::regex_search(p, pattern)) files.push_back(std::move(p));
    }
    // An empty match is an error, so a look that finds no relay file logs and returns, leaving the
    // current pollers untouched.
    if (files.empty()) throw errors::New("no relay interface files found");
  } catch (const errors::Error& e) {
    lg.Error("Error listing relay interface directory", {{"dir", dir}, corvane::log::Err(e)});
    return;
  }
  // A poller whose file went away or was re-created under its name (a
  // datapath reload), or that ended on an error, gives way to a new one on
  // the file that is there now.
  for (auto it = r.instances.begin(); it != r.instances.end();) {
    auto& inst = *it->second;
    struct stat st {};
    // A file is the same only if it still exists and has the dev and ino recorded when it was
    // opened; a failed stat counts as changed.
    bool same = ::stat(it->first.c_str(), &st) == 0 && st.st_dev == inst.dev && st.st_ino == inst.ino;
    if (same && !inst.ended) {
      ++it;
      continue;
    }
    lg.Info("Reopening relay interface file", {{"instance", inst.id}, {"file", inst.file}});
    // The retired poller leaves its loop at its next check; its shared pointer keeps the
    // descriptor open until then, even though the entry is erased here.
    inst.retired = true;
    it = r.instances.erase(it);
  }
  bool all = true;
  for (const auto& f : files) {
    if (r.instances.count(f) != 0) continue;
    int id = CPUNumber(f, prefix);
    try {
      // A file that already has an entry is skipped above, so each path has at most one open
      // instance.
      r.instances[f] = newReaderInstance(id, f);
    } catch (const errors::Error& e) {
      lg.Error("Error creating reader instance", {{"dir", dir}, {"instance", id}, corvane::log::Err(e)});
      all = false;
    }
  }
  // If any open failed, no poller starts in this look; files opened now stay in the table and
  // start once a later look opens all of them.
  if (!all) return;
  for (auto& [_, inst] : r.instances) {
    if (inst->started) continue;
    inst->started = true;
    // The task holds its own copies of the scope and the instance, so it keeps working after the
    // table drops the entry.
    r.ctx.Go([ctx = r.ctx, inst] { Poll(ctx, inst); });
  }
}

}  // namespace

void SetOptions(Options options) {
  std::lock_guard lock(opt_mu);
  opts = std::move(options);
}

uuid::UUID UUIDBinarySwap(std::span<const uint8_t, 16> field) {
  uuid::UUID::Bytes b;
  // Reverses the bytes within each 4-byte word: k = 0..3 take field bytes 3, 2, 1, 0 and k = 4
  // takes byte 7, so 01 02 03 04 becomes 04 03 02 01.
  for (size_t k = 0; k < 16; ++k) b[k] = field[4 * (k / 4) + 3 - (k % 4)];
  return uuid::UUID(b);
}

ringbuf::LogRecord UnmarshalLogRecord(std::span<const uint8_t> bytes) {
  if (bytes.size() != kRecordSize) {
    throw errors::Errorf("invalid log record: expected 40 bytes, got {}", bytes.size());
  }
  ringbuf::LogRecord r;
  r.UUID = UUIDBinarySwap(bytes.subspan<0, 16>());
  r.BridgeUUID = UUIDBinarySwap(bytes.subspan<16, 16>());
  // The timestamp is the last 8 bytes, copied as they are in host byte order.
  std::memcpy(&r.Timestamp, bytes.data() + 32, 8);
  return r;
}

std::vector<std::string> ListDir(const std::string& dir, bool recursive) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw SysErr(fmt::format("open {}", dir), errno);
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  for (;;) {
    // readdir returns null both at the end and on an error, so errno is cleared first to tell the
    // two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) throw SysErr(fmt::format("readdir {}", dir), errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat sb;
    // When the entry type is unknown the code falls back to stat; a failed stat leaves the entry
    // counted as a file.
    bool is_dir = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode));
    if (!is_dir) {
      out.push_back(std::move(path));
    } else if (recursive) {
      for (auto& p : ListDir(path, true)) out.push_back(std::move(p));
    }
  }
  return out;
}

void Start(const Context& parent) {
  log::Logger().Info("Starting reader...");
  Options o;
  {
    std::lock_guard lock(opt_mu);
    // A copy taken under the lock, so a later SetOptions does not change a reader that is running.
    o = opts;
  }
  std::shared_ptr<Reader> self;
  {
    std::unique_lock lock(mu);
    // A reader whose scope is still live is left alone and this call returns at once.
    if (running && !running->ctx.Ctx().Done()) return;
    // One still stopping is waited for rather than taken for a running one.
    gone.wait(lock, [] { return !running; });
    self = std::make_shared<Reader>();
    self->ctx = NewContext(parent.Ctx());
    running = self;
  }
  const std::string prefix = o.dir + "/quillrec";
  // Special regex characters in the prefix are escaped and one or more digits appended, so a
  // directory name containing "." or "+" matches literally.
  const std::regex pattern(std::regex_replace(prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "[0-9]+");
  const auto& ctx = self->ctx.Ctx();
  // The first look comes 10 ms after start and each later one look_period after the end of the
  // previous look.
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
  // The loop goes on while WaitUntil returns false and ends when it returns true.
  while (ctx.WaitUntil(next) == false) {
    Look(*self, o.dir, pattern, prefix);
    next = std::chrono::steady_clock::now() + o.look_period;
  }
  // Waits for every poller task to return before the table is cleared, so no poller still uses an
  // instance when its table entry goes.
  self->ctx.Wait();
  self->instances.clear();
  {
    std::lock_guard lock(mu);
    // Cleared only if still this reader, so a slot that holds another reader is left alone.
    if (running == self) running.reset();
  }
  gone.notify_all();
  log::Logger().Info("Reader stopped");
}

void Stop() {
  std::lock_guard lock(mu);
  if (running) running->ctx.Cancel();
}

}  // namespace corvane::quillon::internal::reader
