/*
 * Checks output classification and RotateFile behavior against real temporary directories, sockets
 * and descriptors. Rotation tests mostly use a size limit of 1, so every write to a non-empty file
 * rotates, and they check both the surviving names and each file's contents to see where data
 * moved. UdpReceiver gives the remote tests a loopback endpoint; the concurrency test reads every
 * old file oldest first to prove no record was lost or interleaved.
 */
#include "pkg/log/rotate_file.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pkg/log/logger.h"
#include "pkg/log/test_util.h"

namespace corvane::log {
namespace {

namespace fs = std::filesystem;

using testing::ReadFile;
using testing::TempDir;

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::trunc);
  out << content;
}

// Names in `dir` that start with `base`.
std::set<std::string> Names(const TempDir& dir, std::string_view base) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    if (n.starts_with(base)) out.insert(n);
  }
  return out;
}

TEST(ClassifyOutput, NamesAreTreatedByKind) {
  struct Case {
    std::string name;
    OutputKind kind;
    std::string address;  // for remote outputs
  };
  // Remote names need exactly four dotted digit groups and digits after any colon; anything else,
  // including a path ending in an address, is a file.
  const Case cases[] = {
      {"/dev/stdout", OutputKind::kBuiltin, ""},
      {"/dev/stderr", OutputKind::kBuiltin, ""},
      {"/dev/null", OutputKind::kFile, ""},
      {"stdout", OutputKind::kFile, ""},
      {"10.0.0.5", OutputKind::kRemote, "10.0.0.5:514"},
      {"10.0.0.5:6514", OutputKind::kRemote, "10.0.0.5:6514"},
      {"10.0.0.5:", OutputKind::kFile, ""},
      {"host:514", OutputKind::kFile, ""},
      {"1.2.3", OutputKind::kFile, ""},
      {"1.2.3.4.5", OutputKind::kFile, ""},
      {"/var/log/10.0.0.5", OutputKind::kFile, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyOutput(c.name), c.kind);
    if (c.kind == OutputKind::kRemote) {
      EXPECT_EQ(RemoteAddress(c.name), c.address);
    }
  }
}

TEST(RotateFile, StandardStreamNamedTwiceIsOneOutput) {
  RotateFile rf({"/dev/stdout", "/dev/stdout"}, kDefaultMaxSize, kDefaultMaxNumber);
  EXPECT_EQ(rf.Builtins(), std::vector<std::string>{"/dev/stdout"});
  EXPECT_EQ(rf.Connections(), 0u);
  EXPECT_TRUE(rf.Files().empty());
}

TEST(RotateFile, OutputsThatCannotOpenFallBackToStderrOnce) {
  // Unopenable paths, an unresolvable octet and an out-of-range port each fall back to standard
  // error, which appears only once.
  RotateFile rf({"/nonexistent-dir/a.log", "999.1.1.1", "/nonexistent-dir/b.log", "1.2.3.4:99999"},
                kDefaultMaxSize, kDefaultMaxNumber);
  EXPECT_EQ(rf.Builtins(), std::vector<std::string>{"/dev/stderr"});
  EXPECT_EQ(rf.Connections(), 0u);
  EXPECT_TRUE(rf.Files().empty());
}

TEST(RotateFile, OldFileCountIsCappedAtHundred) {
  TempDir dir;
  RotateFile rf({dir / "x.log"}, kDefaultMaxSize, 250);
  EXPECT_EQ(rf.MaxNumber(), 100);
}

TEST(RotateFile, CreatesFilesWithMode0644AndAppends) {
  TempDir dir;
  WriteFile(dir / "x.log", "old\n");
  // With umask fixed at 022 the created mode is exactly 0644, whatever the runner's own mask.
  mode_t old_mask = ::umask(022);
  {
    RotateFile rf({dir / "x.log", dir / "y.log"}, kDefaultMaxSize, kDefaultMaxNumber);
    EXPECT_EQ(rf.Write("rec\n"), 4u);
  }
  ::umask(old_mask);
  EXPECT_EQ(ReadFile(dir / "x.log"), "old\nrec\n");
  EXPECT_EQ(ReadFile(dir / "y.log"), "rec\n");
  EXPECT_EQ(fs::status(dir / "y.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(RotateFile, RotatesOnTheRecordThatFindsTheFileAtTheLimit) {
  TempDir dir;
  std::string live = dir / "x.log";
  {
    std::ofstream out(live);
  }
  // One byte below the limit: the first record is appended without rotating, leaving 999,999 + 6 =
  // 1,000,005 bytes.
  fs::resize_file(live, kDefaultMaxSize - 1);
  RotateFile rf({live}, kDefaultMaxSize, kDefaultMaxNumber);
  rf.Write("first\n");  // 999,999 bytes: below the limit
  EXPECT_EQ(Names(dir, "x.log"), std::set<std::string>{"x.log"});
  EXPECT_EQ(fs::file_size(live), static_cast<uintmax_t>(kDefaultMaxSize + 5));
  // This record finds the file over the limit, so it rotates first and lands alone in the fresh
  // live file.
  rf.Write("second\n");
  EXPECT_EQ(Names(dir, "x.log"), (std::set<std::string>{"x.log", "x.log.01"}));
  EXPECT_EQ(ReadFile(live), "second\n");
  EXPECT_EQ(fs::file_size(dir / "x.log.01"), static_cast<uintmax_t>(kDefaultMaxSize + 5));
  rf.Write("third\n");
  EXPECT_EQ(ReadFile(live), "second\nthird\n");
}

// Each old file holds its own name, so a test can see where it moved.
TEST(RotateFile, ShiftsOldFiles) {
  struct Case {
    std::string title;
    std::vector<std::string> present;  // suffixes of old files before the rotation
    int kept;
    std::map<std::string, std::string> after;  // suffix -> former suffix ("" = the live file)
  };
  std::vector<Case> cases = {
      {"full set: oldest dropped",
       {"01", "02", "03", "04", "05", "06", "07"},
       7,
       {{"01", ""}, {"02", "01"}, {"03", "02"}, {"04", "03"}, {"05", "04"}, {"06", "05"}, {"07", "06"}}},
      {"gaps close up", {"01", "02", "05"}, 7, {{"01", ""}, {"02", "01"}, {"03", "02"}, {"04", "05"}}},
      {"none yet", {}, 7, {{"01", ""}}},
      {"fewer kept", {"01", "02", "03"}, 2, {{"01", ""}, {"02", "01"}, {"03", "03"}}},
  };
  // With 100 kept the hundredth old file is N.100 and is overwritten by
  // every later rotation.
  Case hundred{"hundred kept", {}, 100, {}};
  // With N.01..N.100 present, the renamed live file makes N.00, but N.100 is never listed;
  // N.00..N.99 shift to N.01..N.100 and the former N.100 is overwritten.
  for (int i = 1; i <= 100; ++i) hundred.present.push_back(fmt::format("{:02d}", i));
  hundred.after["01"] = "";
  for (int i = 2; i <= 100; ++i) hundred.after[fmt::format("{:02d}", i)] = fmt::format("{:02d}", i - 1);
  cases.push_back(hundred);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    std::string live = dir / "n.log";
    WriteFile(live, "live");
    for (const auto& s : c.present) WriteFile(live + "." + s, s);
    // A limit of 1 means the live file, already holding "live", rotates before "new" is written.
    RotateFile rf({live}, 1, c.kept);
    rf.Write("new");
    std::set<std::string> want{"n.log"};
    for (const auto& [suffix, former] : c.after) {
      want.insert("n.log." + suffix);
      EXPECT_EQ(ReadFile(live + "." + suffix), former.empty() ? "live" : former) << suffix;
    }
    EXPECT_EQ(Names(dir, "n.log"), want);
    EXPECT_EQ(ReadFile(live), "new");
  }
}

TEST(RotateFile, RelativeNameRotatesBesideTheWorkingDirectory) {
  TempDir dir;
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    // The first write goes to an empty file and does not rotate; the second does, and stores the
    // absolute name.
    RotateFile rf({"rel.log"}, 1, 7);
    rf.Write("a");
    rf.Write("b");
    // canonical resolves any symlink in the temporary path, matching what getcwd reports.
    EXPECT_EQ(rf.Files(), std::vector<std::string>{fs::canonical(dir.path()).string() + "/rel.log"});
  }
  fs::current_path(cwd);
  EXPECT_EQ(ReadFile(dir / "rel.log"), "b");
  EXPECT_EQ(ReadFile(dir / "rel.log.01"), "a");
}

TEST(RotateFile, UnwritableDirectoryKeepsWritingToTheLiveFile) {
  // Root can rename inside a read-only directory, so the rotation would succeed and the
  // expectations would not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root renames in a read-only directory";
  TempDir dir;
  std::string live = dir / "x.log";
  RotateFile rf({live}, 1, 7);
  rf.Write("a");
  // With the directory read-only, renaming the live file fails, Rotate keeps the old descriptor
  // and records are still appended.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  rf.Write("b");
  rf.Write("c");
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(ReadFile(live), "abc");
  EXPECT_EQ(Names(dir, "x.log"), std::set<std::string>{"x.log"});
}

TEST(RotateFile, FailedRenameKeepsWritingToTheLiveFileAndRetries) {
  TempDir dir;
  std::string live = dir / "x.log";
  // A non-empty directory at N.00 makes renaming the live file onto it fail.
  fs::create_directories(dir / "x.log.00/blocker");  // the live file cannot move there
  RotateFile rf({live}, 1, 7);
  rf.Write("a");
  rf.Write("b");  // the rotation fails: the record still lands
  rf.Write("c");
  EXPECT_EQ(ReadFile(live), "abc");
  fs::remove_all(dir / "x.log.00");
  // With the obstacle gone, "abc" rotates to N.01 by way of N.00 and "d" starts the new live file.
  rf.Write("d");
  EXPECT_EQ(ReadFile(live), "d");
  EXPECT_EQ(ReadFile(dir / "x.log.01"), "abc");
}

// Records from many threads are written and rotated one at a time: none is
// lost, torn or interleaved, across many rotations.
TEST(RotateFile, ConcurrentWritersAcrossRotations) {
  TempDir dir;
  std::string live = dir / "c.log";
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  {
    // Each line is 62 bytes; a file rotates after 67 of them (4,154 bytes), so 4,000 records fill
    // about 60 files, fewer than the 100 kept, and none is dropped.
    RotateFile rf({live}, 4096, kMaxOldFiles);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&rf, t] {
        for (int i = 0; i < kEach; ++i) rf.Write(fmt::format("thread={} record={:04d} {}\n", t, i, std::string(40, 'x')));
      });
    }
    for (auto& th : threads) th.join();
  }
  std::map<int, int> next;  // per thread, the next record expected
  std::vector<std::string> files{live};
  for (int i = 1; i <= kMaxOldFiles; ++i) files.push_back(fmt::format("{}.{:02d}", live, i));
  // Oldest file first, so each thread's records read in order.
  int lines = 0;
  // Reverse order visits N.100 first and the live file last, so the oldest records come first.
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (!fs::exists(*it)) continue;
    std::istringstream in(ReadFile(*it));
    for (std::string line; std::getline(in, line); ++lines) {
      int t = -1, r = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "thread=%d record=%d", &t, &r), 2) << line;
      ASSERT_EQ(line.size(), std::string("thread=0 record=0000 ").size() + 40) << line;
      // Each thread's record numbers must continue exactly across file boundaries, which fails on
      // any lost or reordered record.
      EXPECT_EQ(r, next[t]++) << line;
    }
  }
  EXPECT_EQ(lines, kThreads * kEach);
}

TEST(RotateFile, CloseLeavesStandardStreamsOpen) {
  TempDir dir;
  RotateFile rf({"/dev/stdout", "/dev/stderr", dir / "x.log"}, kDefaultMaxSize, kDefaultMaxNumber);
  rf.Close();
  EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_NE(::fcntl(STDERR_FILENO, F_GETFD), -1);
  EXPECT_TRUE(rf.Files().empty());
}

// A UDP socket bound on 127.0.0.1 with a port chosen by the system.
class UdpReceiver {
 public:
  // The port is left zero by value initialization, so bind lets the system choose one and
  // getsockname reads it back.
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~UdpReceiver() { ::close(fd_); }
  std::string name() const { return fmt::format("127.0.0.1:{}", port_); }
  // One datagram, or "" after a second without one.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    // A one-second poll keeps a missing datagram from hanging the test.
    if (::poll(&p, 1, 1000) != 1) return "";
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(RotateFile, RemoteOutputGetsOneDatagramPerRecordSameAsTheFile) {
  UdpReceiver rx;
  TempDir dir;
  Logger logger = New({WithOutput({rx.name(), dir / "x.log"})});
  EXPECT_EQ(logger.Writer()->Connections(), 1u);
  logger.Info("one", {{"k", 1}});
  logger.Info("two");
  std::string first = rx.Receive();
  std::string second = rx.Receive();
  // The file holds both records back to back, so the two datagrams joined must equal it byte for
  // byte.
  EXPECT_EQ(first + second, ReadFile(dir / "x.log"));
  EXPECT_TRUE(first.ends_with("\"msg\":\"one\",\"k\":1}\n")) << first;
  EXPECT_TRUE(second.ends_with("\"msg\":\"two\"}\n")) << second;
}

TEST(RotateFile, DownReceiverDoesNotHideRecordsFromLaterOutputs) {
  int port;
  {
    UdpReceiver gone;  // its port is closed once it goes
    // The port is read before the socket closes, leaving a loopback port with no listener.
    port = std::stoi(gone.name().substr(gone.name().rfind(':') + 1));
  }
  TempDir dir;
  RotateFile rf({fmt::format("127.0.0.1:{}", port), dir / "x.log"}, kDefaultMaxSize, kDefaultMaxNumber);
  // A send to the closed port may be reported as refused on a later send; the pause between writes
  // gives that report time to arrive, and the file must still get all four records.
  for (int i = 0; i < 4; ++i) {
    try {
      rf.Write("r\n");
    } catch (const errors::Error&) {
      // refused by the closed port: reported, but the file still gets it
    }
    ::usleep(20'000);
  }
  EXPECT_EQ(ReadFile(dir / "x.log"), "r\nr\nr\nr\n");
}

}  // namespace
}  // namespace corvane::log
