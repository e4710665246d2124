/*
 * Exercises the relay configuration reader and writer, and the pid file, against real files in a
 * fresh temporary directory for each test. The configuration tests write relay.yaml text and read
 * it back through GetConfigurationDeferredInterface. They rewrite it through ChangeConfiguration
 * and check exact file text, error messages and the order of checks. One test checks that a
 * separate reader process never sees a half-written file. The pid tests check that WritePid
 * overwrites ids that do not name a live copy of this program and refuses ids that do, using /proc
 * to tell the two apart.
 */
#include "pkg/dhcp/relay/pkg/configuration/configuration.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/errors/error.h"

namespace corvane::dhcp::relay::configuration {
namespace {

namespace fs = std::filesystem;

// Owns a directory made by mkdtemp and removes it with everything in it when the test ends, so
// each test starts with an empty directory.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/relay-config-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so `tmpl` must be a
    // writable array rather than a string literal.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns a thrown errors::Error into its message; an empty result means `f` returned normally,
// which the tests compare against "" to mean success.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

TEST(RelayConfigurationTest, ReadsAllKeysAndDefaults) {
  TempDir dir;
  std::string path = dir.File("relay.yaml");
  // The `extra` key checks that unknown keys are ignored. The uppercase uuid checks that parsing
  // accepts it and that String() prints it lowercase. `gateway: ""` checks that an empty string
  // reads as an empty IP.
  Write(path,
        "server: 10.0.0.1\nuplink: mgmt\ngiaddr: 10.0.0.2\nextra: ignored\ndownlink:\n"
        "  bvi-a:\n    uuid: 6BA7B810-9DAD-11D1-80B4-00C04FD430C8\n    gateway: 10.1.0.1\n"
        "  bvi-b:\n    gateway: \"\"\n");
  Configuration c = GetConfigurationDeferredInterface(path);
  EXPECT_EQ(c.Server.String(), "10.0.0.1");
  EXPECT_EQ(c.Uplink, "mgmt");
  EXPECT_EQ(c.Giaddr.String(), "10.0.0.2");
  ASSERT_EQ(c.Downlink.size(), 2u);
  EXPECT_EQ(c.Downlink["bvi-a"].Uuid.String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(c.Downlink["bvi-a"].Gateway.String(), "10.1.0.1");
  EXPECT_TRUE(c.Downlink["bvi-b"].Uuid.IsNil()) << "absent uuid reads as all zero";
  EXPECT_TRUE(c.Downlink["bvi-b"].Gateway.empty());

  // The uplink here names no real interface, which shows that the reader does not look it up.
  Write(path, "server: 10.0.0.1\nuplink: nosuchif0\ngiaddr: 10.0.0.2\n");
  EXPECT_TRUE(GetConfigurationDeferredInterface(path).Downlink.empty())
      << "no downlink key, and an uplink that does not exist, still read";
}

TEST(RelayConfigurationTest, ReadErrorsNameTheFileAndComeInOrder) {
  TempDir dir;
  std::string path = dir.File("relay.yaml");
  // Error messages name the file in double quotes, as Quote renders it.
  std::string q = "\"" + path + "\"";
  struct Case {
    const char* text;
    std::string error_prefix;
  } cases[] = {
      {"", "no DHCP server defined in config file " + q},
      {"uplink: \"\"\n", "no DHCP server defined in config file " + q},
      {"server: 10.0.0.1\ngiaddr: 10.0.0.2\n", "no uplink interface defined in config file " + q},
      {"server: 10.0.0.1\nuplink: eth0\ngiaddr: \"\"\n", "no GIADDR defined in config file " + q},
      {"server: 10.0.0.300\nuplink: eth0\ngiaddr: 10.0.0.2\n", "failed to parse config file " + q + ": "},
      {"server: [1, 2]\n", "failed to parse config file " + q + ": "},
      {"server: 10.0.0.1\nuplink: eth0\ngiaddr: 10.0.0.2\ndownlink:\n  d0:\n    uuid: nope\n",
       "failed to parse config file " + q + ": "},
      {"server: 10.0.0.1\nuplink: eth0\ngiaddr: 10.0.0.2\ndownlink: [a]\n", "failed to parse config file " + q + ": "},
      {"- a\n- b\n", "failed to parse config file " + q + ": "},
      {"server: 10.0.0.1\n  uplink: : :\n", "failed to parse config file " + q + ": "},
  };
  for (const auto& c : cases) {
    Write(path, c.text);
    std::string err = ErrorOf([&] { GetConfigurationDeferredInterface(path); });
    EXPECT_EQ(err.substr(0, c.error_prefix.size()), c.error_prefix) << c.text << " -> " << err;
  }
  std::string missing = dir.File("missing.yaml");
  // A missing file gives the read error with the system's strerror text, not a parse error.
  EXPECT_EQ(ErrorOf([&] { GetConfigurationDeferredInterface(missing); }),
            "failed to read config file \"" + missing + "\": No such file or directory");
}

TEST(RelayConfigurationTest, ChangeWritesSortedEntriesAndRemovesQuietly) {
  TempDir dir;
  std::string path = dir.File("relay.yaml");
  Write(path, "server: 10.0.0.1\nuplink: mgmt\ngiaddr: 10.0.0.2\n");
  DownlinkConfiguration a{uuid::UUID::Parse("11111111-2222-3333-4444-555555555555"), *net::ParseIP("10.1.0.1")};
  DownlinkConfiguration b{uuid::UUID::Parse("aaaaaaaa-2222-3333-4444-555555555555"), *net::ParseIP("10.2.0.1")};
  // Entries are added in the order bvi10 then bvi2 but must come out as bvi2 then bvi10, because
  // NaturalLess compares the digit runs 2 and 10 by value. The writer indents nested keys by four
  // spaces.
  ChangeConfiguration("bvi10", a, path);
  ChangeConfiguration("bvi2", b, path);
  EXPECT_EQ(Read(path),
            "server: 10.0.0.1\nuplink: mgmt\ngiaddr: 10.0.0.2\ndownlink:\n"
            "    bvi2:\n        uuid: aaaaaaaa-2222-3333-4444-555555555555\n        gateway: 10.2.0.1\n"
            "    bvi10:\n        uuid: 11111111-2222-3333-4444-555555555555\n        gateway: 10.1.0.1\n");
  // Replacing an entry replaces both fields; what was written reads back.
  ChangeConfiguration("bvi2", DownlinkConfiguration{a.Uuid, net::IP()}, path);
  Configuration c = GetConfigurationDeferredInterface(path);
  EXPECT_EQ(c.Downlink["bvi2"], (DownlinkConfiguration{a.Uuid, net::IP()}));
  std::string before = Read(path);
  // Removing a name that has no entry must leave the file byte-for-byte the same.
  ChangeConfiguration("absent", std::nullopt, path);
  EXPECT_EQ(Read(path), before);
  ChangeConfiguration("bvi2", std::nullopt, path);
  ChangeConfiguration("bvi10", std::nullopt, path);
  // With every entry removed, the key stays as an empty flow map instead of disappearing.
  EXPECT_EQ(Read(path), "server: 10.0.0.1\nuplink: mgmt\ngiaddr: 10.0.0.2\ndownlink: {}\n");
  // A broken file is never rewritten.
  Write(path, "server: 10.0.0.1\n");
  // The file lacks uplink and giaddr, so ChangeConfiguration must fail while reading and leave the
  // text untouched.
  EXPECT_NE(ErrorOf([&] { ChangeConfiguration("x", a, path); }), "");
  EXPECT_EQ(Read(path), "server: 10.0.0.1\n");
}

// brantle reads relay.yaml in its own process whenever it likes: another
// process reading while the engine changes the file must always find a whole
// configuration, and the file keeps its mode.
TEST(RelayConfigurationTest, ReaderProcessNeverSeesAPartialFile) {
  TempDir dir;
  std::string path = dir.File("relay.yaml");
  Write(path, "server: 10.0.0.1\nuplink: mgmt\ngiaddr: 10.0.0.2\n");
  ::chmod(path.c_str(), 0640);
  int stop[2], result[2];
  ASSERT_EQ(::pipe(stop), 0);
  ASSERT_EQ(::pipe(result), 0);
  // The child reads in a loop until the parent closes its end of the `stop` pipe, while the parent
  // rewrites the file 300 times. A failure is a read that throws or that returns an uplink other
  // than "mgmt".
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(stop[1]);
    ::close(result[0]);
    long reads = 0, failures = 0;
    for (;;) {
      pollfd p{stop[0], POLLIN, 0};
      // poll with a zero timeout returns non-zero once the write end is closed (POLLHUP), ending
      // the loop without blocking a read.
      if (::poll(&p, 1, 0) != 0) break;
      ++reads;
      try {
        if (GetConfigurationDeferredInterface(path).Uplink != "mgmt") ++failures;
      } catch (const errors::Error&) {
        ++failures;
      }
    }
    std::string out = std::to_string(reads) + " " + std::to_string(failures);
    (void)!::write(result[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(stop[0]);
  ::close(result[1]);
  DownlinkConfiguration a{uuid::UUID::Parse("11111111-2222-3333-4444-555555555555"), *net::ParseIP("10.1.0.1")};
  for (int i = 0; i < 300; ++i) {
    // This cycles through bvi0 to bvi49. The first 50 calls of each hundred add an entry and the
    // next 50 remove it, so the downlink map keeps growing and shrinking while the child reads.
    ChangeConfiguration(fmt::format("bvi{}", i % 50), i % 100 < 50 ? std::optional(a) : std::nullopt, path);
  }
  ::close(stop[1]);
  // The read blocks until the child writes "reads failures" and exits, since closing `stop` is
  // what ends the child's loop.
  char buf[64] = {};
  ssize_t n = ::read(result[0], buf, sizeof buf - 1);
  ::close(result[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(n, 0);
  long reads = 0, failures = 0;
  std::istringstream(buf) >> reads >> failures;
  // At least 100 reads makes sure the child's reads overlapped the writes rather than finishing
  // before them.
  EXPECT_GT(reads, 100);
  EXPECT_EQ(failures, 0) << "of " << reads << " reads";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode set before the writes must survive every rewrite, so the replacement file has to take
  // the old mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(RelayPidFileTest, StaleOrForeignIdsAreOverwritten) {
  TempDir dir;
  std::string path = dir.File("brantle.pid");
  // A live process running another program (a reused pid) must not hold the
  // file, and nothing may be signalled to find out.
  pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  // Until it has exec'd the child is still this program, and rightly holds
  // the file.
  const auto exe = [](const std::string& pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).string();
  };
  // This polls /proc/<pid>/exe for up to 500 × 10 ms until the child's executable differs from
  // this program's, which happens once exec has completed.
  for (int i = 0; i < 500 && exe(std::to_string(other)) == exe("self"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(exe(std::to_string(other)), exe("self"));
  // These cases are an empty file, non-numeric text, zero, a negative id, an id far above normal
  // pid ranges, and the live foreign pid with a trailing newline. Each must be replaced by this
  // process's id with no newline.
  for (std::string text : {std::string(""), std::string("abc"), std::string("0"), std::string("-5"),
                           std::string("999999999"), std::to_string(other) + "\n"}) {
    Write(path, text);
    EXPECT_NO_THROW(WritePid(path)) << text;
    EXPECT_EQ(Read(path), std::to_string(::getpid())) << text;
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  // A pid file that does not exist yet is simply created.
  EXPECT_NO_THROW(WritePid(dir.File("new.pid")));
  EXPECT_EQ(Read(dir.File("new.pid")), std::to_string(::getpid()));
}

TEST(RelayPidFileTest, LiveRelayRefusesAndKeepsTheFile) {
  TempDir dir;
  std::string path = dir.File("brantle.pid");
  // Surrounding whitespace is accepted, and this process itself counts as a live relay.
  Write(path, " " + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(GetPid(path), ::getpid());
  EXPECT_EQ(ErrorOf([&] { WritePid(path); }), "process already running");
  EXPECT_EQ(Read(path), " " + std::to_string(::getpid()) + "\n");

  // A forked copy of this program is another live relay.
  pid_t twin = ::fork();
  // The forked twin shares this program's executable and waits in pause until killed, so its pid
  // names another live relay.
  if (twin == 0) {
    ::pause();
    ::_exit(0);
  }
  Write(path, std::to_string(twin));
  EXPECT_EQ(ErrorOf([&] { WritePid(path); }), "process already running");
  ::kill(twin, SIGKILL);
  ::waitpid(twin, nullptr, 0);
  // After SIGKILL and waitpid the twin is gone, so GetPid reports the pid as not alive.
  EXPECT_EQ(ErrorOf([&] { GetPid(path); }), "process with PID " + std::to_string(twin) + " is not alive");

  // A pid path inside a directory that does not exist must give the write error.
  EXPECT_NE(ErrorOf([&] { WritePid(dir.File("no/such/dir/brantle.pid")); }), "");
  Write(path, "x1");
  EXPECT_EQ(ErrorOf([&] { GetPid(path); }),
            "failed to parse PID file \"" + path + "\": strconv.Atoi: parsing \"x1\": invalid syntax");
}

}  // namespace
}  // namespace corvane::dhcp::relay::configuration
