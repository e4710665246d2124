// brantle as a process: pid file, first read, reload and stop. Needs no
// root: the interfaces it names do not exist, so its listeners only wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets its own temporary directory holding the config, pid file and log. child_ holds
// the started relay until Wait reaps it, and TearDown kills whatever is still unreaped.
class BrantleProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brantle-proc-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place, and dir_ copies the result before tmpl goes
    // out of scope.
    dir_ = ::mkdtemp(tmpl);
    config_ = dir_ + "/relay.yaml";
    pid_ = dir_ + "/brantle.pid";
    log_ = dir_ + "/brantle.log";
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // Writing a side file and renaming it over the path means a relay reading on start or on SIGHUP
  // sees either the whole old file or the whole new one.
  void Write(const std::string& path, const std::string& text) {
    std::ofstream out(path + ".new");
    out << text;
    out.close();
    fs::rename(path + ".new", path);
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  int Count(const std::string& needle) const {
    std::string log = Log();
    int n = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" in "aaa" counts
    // 2.
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  // Polls every 20 ms for up to 10 s. Counts run over the whole log, which every start in a test
  // appends to, so a later start must ask for a higher count.
  bool WaitLog(const std::string& needle, int times = 1) const {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (Count(needle) >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The parent does not wait for the child. The child's stderr goes to /dev/null, and _exit(127)
  // runs only if execl fails.
  void Start(const std::string& pid_path = "") {
    std::string pid = pid_path.empty() ? pid_ : pid_path;
    child_ = ::fork();
    if (child_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(BRANTLE, "brantle", "--config", config_.c_str(), "--pid-file", pid.c_str(), "--log-file", log_.c_str(),
              nullptr);
      ::_exit(127);
    }
  }
  int Wait() {
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL (9) gives
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string dir_, config_, pid_, log_;
  pid_t child_ = -1;
};

// Gives two listeners to wait for: the downlink brt-nosuch1 and the uplink brt-nosuch0 with giaddr
// 10.0.0.2.
constexpr const char* kConfig =
    "server: 10.0.0.1\nuplink: brt-nosuch0\ngiaddr: 10.0.0.2\ndownlink:\n"
    "    brt-nosuch1:\n        uuid: 6ba7b810-9dad-11d1-80b4-00c04fd430c8\n        gateway: 10.1.0.1\n";

TEST_F(BrantleProcessTest, FailedFirstReadExitsNonZeroWithTheReason) {
  Write(config_, "uplink: eth0\ngiaddr: 10.0.0.2\n");
  Start();
  EXPECT_EQ(Wait(), 1);
  EXPECT_EQ(Count("\"msg\":\"failed to load configuration\""), 1) << Log();
  EXPECT_EQ(Count("no DHCP server defined in config file"), 1);
  EXPECT_EQ(Count("Waiting for interface"), 0) << "no listener ran";
  EXPECT_TRUE(fs::exists(pid_)) << "the pid file stays";
}

TEST_F(BrantleProcessTest, PidFileOfALiveRelayOrNoDirectoryRefusesTheStart) {
  Write(config_, kConfig);
  Write(pid_, std::to_string(::getpid()));  // a live process, but not brantle
  Start();
  ASSERT_TRUE(WaitLog("DHCP relay started")) << "a pid reused by another program is not a relay";
  ::kill(child_, SIGTERM);
  EXPECT_EQ(Wait(), 0);

  // The pid file now names a relay that has gone; start one, then a second.
  Start();
  // Two, because the first run's line is still in the log.
  ASSERT_TRUE(WaitLog("DHCP relay started", 2));
  // The first relay is taken out of child_ so the next Start does not overwrite its only handle;
  // the test stops and reaps it itself.
  pid_t first = child_;
  child_ = -1;
  Start();
  EXPECT_EQ(Wait(), 1);
  EXPECT_TRUE(WaitLog("process already running"));
  std::ifstream in(pid_);
  std::string held;
  in >> held;
  // The refused start left the running relay's pid in the file.
  EXPECT_EQ(held, std::to_string(first));
  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);

  Start(dir_ + "/missing/brantle.pid");
  EXPECT_EQ(Wait(), 1);
  EXPECT_EQ(Count("failed to write pid file"), 2);
}

TEST_F(BrantleProcessTest, ReloadReplacesListenersAndSurvivesABrokenFile) {
  Write(config_, kConfig);
  Start();
  // The log holds JSON, so the quoted interface name appears as \"brt-nosuch1\"; the literal \\\"
  // yields that backslash-quote.
  ASSERT_TRUE(WaitLog("Waiting for interface \\\"brt-nosuch1\\\""));
  ASSERT_TRUE(WaitLog("Waiting for interface \\\"brt-nosuch0\\\" with IP address 10.0.0.2"));

  Write(config_, "server: [\n");
  ::kill(child_, SIGHUP);
  ASSERT_TRUE(WaitLog("failed to reload configuration"));
  // A count of one means the failed reload started no second listener.
  EXPECT_EQ(Count("Waiting for interface \\\"brt-nosuch1\\\""), 1) << "the running generation goes on";

  // No downlink key and a new giaddr, so the line expected next is the uplink one with 10.0.0.3.
  Write(config_, "server: 10.0.0.1\nuplink: brt-nosuch0\ngiaddr: 10.0.0.3\n");
  ::kill(child_, SIGHUP);
  ASSERT_TRUE(WaitLog("Waiting for interface \\\"brt-nosuch0\\\" with IP address 10.0.0.3"));
  // Two, because the failed reload logs it as well.
  EXPECT_EQ(Count("Reloading configuration..."), 2);
  EXPECT_EQ(Count("Waiting for interface \\\"brt-nosuch1\\\""), 1) << "no downlink key: the uplink listener alone";

  auto start = std::chrono::steady_clock::now();
  ::kill(child_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waits end at once; then a 1 s pause";
}

}  // namespace
