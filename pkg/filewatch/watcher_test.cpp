/*
 * Tests a directory watcher built on inotify, using a fresh temporary directory for each case.
 * Each case starts a helper thread that writes, opens, deletes or renames something about 50 ms
 * in, while the main thread blocks in Wait. The case then compares the message Wait threw, or an
 * empty string when it returned, against the expected text. Descriptor counts taken from
 * /proc/self/fd before and after show that closing the watcher, or failing to build it, leaves no
 * descriptor open.
 */
#include "pkg/filewatch/watcher.h"

#include <dirent.h>
#include <sys/inotify.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::filewatch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns one directory made by mkdtemp and removes it on destruction, together with the ".moved"
// sibling left by the rename case.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-filewatch-XXXXXX").string();
    // mkdtemp replaces the trailing X's inside tmpl's own buffer and creates the directory, so
    // tmpl must be a writable string, not a literal.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    // Errors go to ec and are ignored, because the directory may already be gone or renamed by the
    // case under test.
    fs::remove_all(path_ + ".moved", ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

void WriteFile(const std::string& path) { std::ofstream(path) << "{}"; }

int OpenDescriptors() {
  // The reader polls the context's wake descriptor, made on first use and
  // kept by the context: make it before counting.
  context::Context::Background().WakeFd();
  // Counting the entries of /proc/self/fd gives the number of open descriptors; only the
  // difference between two counts matters.
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The message of what Wait threw, or "" when it returned.
std::string WaitResult(Watcher& w, const context::Context& ctx, std::chrono::nanoseconds timeout) {
  try {
    w.Wait(ctx, timeout);
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}


// Each case writes the awaited file before the watcher starts, so only a later close-after-write,
// not the file's mere presence, can end the wait.
TEST(Watcher, OutcomesOfAWait) {
  struct Case {
    std::string title;
    std::function<void(const TempDir&)> act;  // runs 50 ms into the wait
    std::chrono::nanoseconds timeout;
    std::string want;
  };
  const Case cases[] = {
      {"awaited file written and closed", [](const TempDir& d) { WriteFile(d / "keepalived.json"); }, 5s, ""},
      {"another file does not end the wait", [](const TempDir& d) { WriteFile(d / "other.json"); }, 300ms,
       "filewatch: timeout"},
      {"opening without writing does not count",
       [](const TempDir& d) { std::ifstream(d / "keepalived.json").close(); }, 300ms, "filewatch: timeout"},
      {"directory deleted", [](const TempDir& d) { fs::remove_all(d.path()); }, 5s,
       "filewatch: watch target is gone (ignored/moved/deleted)"},
      {"directory renamed", [](const TempDir& d) { fs::rename(d.path(), d.path() + ".moved"); }, 5s,
       "filewatch: watch target is gone (ignored/moved/deleted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    WriteFile(dir / "keepalived.json");  // present beforehand, as a stale dump may be
    Watcher w = NewCloseWriteWatcher(context::Context::Background(), dir.path(), "keepalived.json");
    // The thread captures c and dir by reference; the join below must run before dir leaves scope
    // at the end of the iteration.
    std::thread t([&] {
      std::this_thread::sleep_for(50ms);
      c.act(dir);
    });
    EXPECT_EQ(WaitResult(w, context::Context::Background(), c.timeout), c.want);
    t.join();
  }
}

TEST(Watcher, ZeroTimeoutMeansFiveSeconds) {
  TempDir dir;
  Watcher w = NewCloseWriteWatcher(context::Context::Background(), dir.path(), "x");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitResult(w, context::Context::Background(), 0s), "filewatch: timeout");
  // A zero timeout must still block for the five-second default rather than return at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Watcher, ContextEndsTheWaitAndTheReader) {
  TempDir dir;
  Watcher w = NewCloseWriteWatcher(context::Context::Background(), dir.path(), "x");
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), 50ms);
  // The caller's context ends after 50 ms, long before the 5 s timeout, so its deadline error is
  // what Wait reports.
  EXPECT_EQ(WaitResult(w, ctx, 5s), "context deadline exceeded");
  cancel();
  EXPECT_NO_THROW(w.Close());  // already closed by Wait
}

TEST(Watcher, WatcherContextEndingClosesTheEvents) {
  TempDir dir;
  auto [wctx, cancel] = context::WithCancel(context::Context::Background());
  Watcher w = NewCloseWriteWatcher(wctx, dir.path(), "x");
  cancel();
  // Cancelling the watcher's own context before any wait makes Wait report a closed watcher
  // instead of timing out.
  EXPECT_EQ(WaitResult(w, context::Context::Background(), 5s), "filewatch: watcher closed");
}

TEST(Watcher, CloseTwiceAndAbsentWatcher) {
  TempDir dir;
  int before = OpenDescriptors();
  Watcher w = NewWatcher(context::Context::Background(), dir.path(), IN_CLOSE_WRITE, [](const Event&) { return true; });
  EXPECT_NO_THROW(w.Close());
  EXPECT_NO_THROW(w.Close());
  // After two closes the descriptor count is back to where it was before the watcher was built.
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(WaitResult(w, context::Context::Background(), 1s), "filewatch: watcher closed");

  Watcher none;
  EXPECT_NO_THROW(none.Close());
  EXPECT_EQ(WaitResult(none, context::Context::Background(), 1s), "filewatch: watcher is nil");
}

TEST(Watcher, MissingPathFailsWithTheSystemErrorAndLeaksNothing) {
  int before = OpenDescriptors();
  try {
    NewCloseWriteWatcher(context::Context::Background(), "/nonexistent-corvane-dir", "x");
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
  }
  // A failed construction must release whatever descriptors it opened before the error.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Watcher, HandlerSeesEventFields) {
  TempDir dir;
  Event seen;
  Watcher w = NewWatcher(context::Context::Background(), dir.path(), IN_CREATE, [&](const Event& ev) {
    seen = ev;
    return true;
  });
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    WriteFile(dir / "made");
  });
  EXPECT_EQ(WaitResult(w, context::Context::Background(), 5s), "");
  t.join();
  EXPECT_EQ(seen.Name, "made");
  EXPECT_NE(seen.Mask & IN_CREATE, 0u);
  // The handler got a copy of the event: the created name, a mask with IN_CREATE set and a
  // positive watch descriptor.
  EXPECT_GE(seen.WD, 1);
}

}  // namespace
}  // namespace corvane::filewatch
