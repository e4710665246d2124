// The manager against the supervisor's unit control, served by the
// systemd stand-in on a private bus: files on disk, unit actions, dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "internal/adapter/keepalived/check.h"
#include "internal/adapter/keepalived/fixtures_test.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "pkg/dbus/standin_fixture_test.h"
#include "pkg/filewatch/errors.h"

namespace corvane::adapter::keepalived {
namespace {
namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct timespec MTime(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mtim;
}
bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

template <class F>
errors::Error Caught(F&& f) {
  try {
    f();
  } catch (const errors::Error& e) {
    return e;
  }
  return errors::Error("no error");
}

Configuration EngineMainFile(const fs::path& dir) { return EngineConfiguration((dir / "keepalived.conf").string()); }

class ManagerTest : public dbus::testing::StandinTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    Dir();
    actions_ = dir_ / "actions";
    // A stand-in keepalived: runs `before_traps_`, then ignores the dump
    // signals (a daemon that never answers) unless told how to answer the
    // JSON one, writes its pid file and logs each start and reload.
    // As the unit drop-in gives keepalived: the fixture's directory is its $TMPDIR.
    if (exec_prefix_.empty()) exec_prefix_ = "env TMPDIR=" + dir_.string() + " ";
    auto script = dir_ / "fake-keepalived.sh";
    std::ofstream(dir_ / "dump.src") << "[{\"data\":{\"iname\":\"vi1\",\"state\":2,\"vrid\":51}}]\n";
    std::ofstream(script) << before_traps_ << "\n"
                          << fmt::format("trap '' {} {}\n", kSigStats, keepalived_sigstats_clear())
                          << fmt::format("trap '{}' {}\n", json_answer_, keepalived_sigjson())
                          << "echo $$ > " << (dir_ / "keepalived.pid").string() << "\n"
                          << "echo start >> " << actions_.string() << "\n"
                          << "while :; do sleep 0.05; done\n";
    return {{"keepalived.service", fmt::format("ExecStart={}sh {}\nExecReload=sh -c 'echo reload >> {}'\n",
                                               exec_prefix_, script.string(), actions_.string())}};
  }
  void SetUp() override {
    StandinTest::SetUp();
    if (IsSkipped()) return;
    ManagerConfig cfg;
    cfg.ConfPath = (dir_ / "keepalived.conf").string();
    cfg.TmpDir = dir_.string();
    cfg.DumpTimeout = std::chrono::milliseconds(500);
    cfg.KeepalivedPath = "";
    cfg.DumpOwner = geteuid();
    cfg.PidFile = (dir_ / "keepalived.pid").string();
    mgr_ = New(cfg, dbus::NewServiceManager("keepalived.service"));
  }
  void TearDown() override {
    StandinTest::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The unit's actions so far, once they reach `want` (a started unit logs
  // its start a moment after the start job is done).
  std::string Actions(const std::string& want = "") {
    for (int i = 0; i < 100 && Slurp(actions_) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Slurp(actions_);
  }
  bool Active() { return dbus::ServiceActive(ctx_, "keepalived.service"); }
  // A manager of the fixture's files with its own dump time-out, with the
  // main file and one instance written (the unit started).
  std::shared_ptr<Manager> ManagerWithInstance(std::chrono::nanoseconds dump_timeout, const std::string& name) {
    ManagerConfig cfg = mgr_->Config();
    cfg.DumpTimeout = dump_timeout;
    auto mgr = New(cfg, dbus::NewServiceManager("keepalived.service"));
    mgr->WriteConfiguration(EngineMainFile(dir_));
    mgr->CreateInstance(ctx_, testing::DatalinkInstance(name), true);
    return mgr;
  }
  // The test's directory, made on first use.
  const fs::path& Dir() {
    if (dir_.empty()) {
      char t[] = "/tmp/corvane-ka-manager.XXXXXX";
      dir_ = mkdtemp(t);
    }
    return dir_;
  }

  context::Context ctx_ = context::Context::Background();
  fs::path dir_;
  fs::path actions_;
  std::string before_traps_;  // shell commands the stand-in runs first
  std::string json_answer_;   // its answer to the JSON dump signal; empty: ignored
  std::string exec_prefix_;   // put before its command line (an environment of its own)
  std::shared_ptr<Manager> mgr_;
};

TEST_F(ManagerTest, InstanceLifecycleFollowsTheFiles) {
  mode_t old = umask(0077);
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  umask(old);
  auto main = dir_ / "keepalived.conf";
  EXPECT_EQ(fs::status(main).permissions(), fs::perms(0644));
  auto t0 = MTime(main);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  EXPECT_TRUE(SameTime(t0, MTime(main)));
  EXPECT_TRUE(mgr_->ListInstances(ctx_).empty());

  Instance a = testing::DatalinkInstance("dl1");
  mgr_->CreateInstance(ctx_, a, true);
  auto fa = dir_ / "vrrp" / "dl1.conf";
  EXPECT_EQ(Slurp(fa), a.String().substr(0, a.String().size() - 1));  // one line feed at the end
  EXPECT_EQ(fs::status(fa).permissions(), fs::perms(0644));
  EXPECT_EQ(Actions("start\n"), "start\n");
  EXPECT_TRUE(Active());

  // The same instance again, as the VRRP object builds it on every update
  // and replay (its address mask differs from what the file reads back).
  auto t1 = MTime(fa);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mgr_->CreateInstance(ctx_, testing::DatalinkInstance("dl1"), true);
  EXPECT_TRUE(SameTime(t1, MTime(fa)));
  EXPECT_EQ(Actions("start\n"), "start\n");

  EXPECT_TRUE(errors::Is(Caught([&] { mgr_->CreateInstance(ctx_, a, false); }), ErrInstanceAlreadyExists()));

  a.Priority = 50;
  mgr_->CreateInstance(ctx_, a, true);
  EXPECT_EQ(Actions("start\nreload\n"), "start\nreload\n");
  EXPECT_TRUE(mgr_->GetInstanceConfig(ctx_, "dl1").Equals(a));

  mgr_->CreateInstance(ctx_, testing::DatalinkInstance("dl2"), false);
  EXPECT_EQ(Actions("start\nreload\nreload\n"), "start\nreload\nreload\n");
  auto list = mgr_->ListInstances(ctx_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Name, "dl1");
  EXPECT_EQ(list[1]->Name, "dl2");

  mgr_->DeleteInstance(ctx_, "dl1");
  EXPECT_FALSE(fs::exists(fa));
  EXPECT_EQ(Actions("start\nreload\nreload\nreload\n"), "start\nreload\nreload\nreload\n");
  EXPECT_TRUE(errors::Is(Caught([&] { mgr_->DeleteInstance(ctx_, "dl1"); }), ErrInstanceNotFound()));
  EXPECT_TRUE(errors::Is(Caught([&] { mgr_->GetInstanceConfig(ctx_, "dl1"); }), ErrInstanceNotFound()));

  mgr_->DeleteInstance(ctx_, "dl2");
  EXPECT_FALSE(Active());
  EXPECT_TRUE(mgr_->ListInstances(ctx_).empty());
  // Nothing but the two files' directory and the main file is left.
  for (const auto& e : fs::directory_iterator(dir_ / "vrrp")) ADD_FAILURE() << e.path();
}

TEST_F(ManagerTest, RefusedInstancesWriteNothing) {
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  Instance evil = testing::DatalinkInstance("../evil");
  auto err = Caught([&] { mgr_->CreateInstance(ctx_, evil, true); });
  EXPECT_NE(err.Message().find("name may hold only"), std::string::npos) << err.Message();
  Instance inj = testing::DatalinkInstance("dl1");
  inj.Notify->Master->Command = "/bin/true\n}\nvrrp_script x {";
  err = Caught([&] { mgr_->CreateInstance(ctx_, inj, true); });
  EXPECT_NE(err.Message().find("must not contain a control character"), std::string::npos) << err.Message();
  EXPECT_FALSE(fs::exists(dir_ / "vrrp"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "evil.conf"));
  EXPECT_FALSE(fs::exists(actions_));
  // A file of another name that holds an instance named like a path.
  fs::create_directories(dir_ / "vrrp");
  std::ofstream(dir_ / "vrrp" / "odd.conf") << "vrrp_instance ../victim {\n}\n";
  std::ofstream(dir_ / "victim.conf") << "keep";
  EXPECT_TRUE(errors::Is(Caught([&] { mgr_->DeleteInstance(ctx_, "../victim"); }), ErrInstanceNotFound()));
  EXPECT_TRUE(fs::exists(dir_ / "victim.conf"));
}

TEST_F(ManagerTest, MissingMainFileAndUnreadableIncludes) {
  auto err = Caught([&] { mgr_->ListInstances(ctx_); });
  EXPECT_TRUE(errors::Is(err, ErrFileNotExist())) << err.Message();
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  fs::create_directories(dir_ / "vrrp");
  std::ofstream(dir_ / "vrrp" / "bad.conf") << "vrrp_instance x {\n  bogus\n}\n";
  err = Caught([&] { mgr_->ListInstances(ctx_); });
  EXPECT_EQ(err.Message(), "line 2: bogus: unknown vrrp_instance directive: bogus");
  // A main file that does not parse is not overwritten.
  std::ofstream(dir_ / "keepalived.conf") << "bogus\n";
  err = Caught([&] { mgr_->WriteConfiguration(EngineMainFile(dir_)); });
  EXPECT_EQ(Slurp(dir_ / "keepalived.conf"), "bogus\n");
}

TEST_F(ManagerTest, FailedRenameLeavesNoTemporaryFile) {
  auto target = dir_ / "busy.conf";
  fs::create_directories(target);
  std::ofstream(target / "keep") << "old";
  EXPECT_THROW(writeFile(target.string(), "new text", 0755, 0644), errors::Error);
  EXPECT_EQ(Slurp(target / "keep"), "old");
  for (const auto& e : fs::directory_iterator(dir_)) {
    auto n = e.path().filename();
    EXPECT_TRUE(n == "busy.conf" || n == "actions" || n == "fake-keepalived.sh" || n == "dump.src") << e.path();
  }
}

TEST_F(ManagerTest, DumpOfADaemonThatNeverAnswersTimesOut) {
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  mgr_->CreateInstance(ctx_, testing::DatalinkInstance("dl1"), true);
  ASSERT_EQ(Actions("start\n"), "start\n");  // its traps are set
  auto start = std::chrono::steady_clock::now();
  auto err = Caught([&] { mgr_->GetInstanceRuntime(ctx_, "dl1"); });
  EXPECT_TRUE(errors::Is(err, filewatch::ErrWatchTimeout())) << err.Message();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  err = Caught([&] { mgr_->GetInstanceStats(ctx_, "dl1", true); });
  EXPECT_TRUE(errors::Is(err, filewatch::ErrWatchTimeout())) << err.Message();
  // The lock is free again.
  EXPECT_EQ(mgr_->ListInstances(ctx_).size(), 1u);
}

TEST_F(ManagerTest, NoUnitNoSignal) {
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  auto err = Caught([&] { mgr_->GetInstanceRuntime(ctx_, "dl1"); });
  EXPECT_TRUE(errors::Is(err, dbus::ErrEmptyMainPID())) << err.Message();
}

// The manager's own lock is not held through a dump exchange: a
// configuration read answers at once while keepalived keeps a dump waiting.
TEST_F(ManagerTest, ConfigurationCallsDoNotWaitOnADump) {
  auto mgr = ManagerWithInstance(std::chrono::seconds(3), "dl1");
  ASSERT_EQ(Actions("start\n"), "start\n");
  auto dump = std::async(std::launch::async, [&] { return Caught([&] { mgr->GetInstanceRuntime(ctx_, "dl1"); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the exchange is waiting
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mgr->ListInstances(ctx_).size(), 1u);
  EXPECT_TRUE(mgr->GetInstanceConfig(ctx_, "dl1").Equals(testing::DatalinkInstance("dl1")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(errors::Is(dump.get(), filewatch::ErrWatchTimeout()));
}

class AnsweringManagerTest : public ManagerTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    const fs::path& dir = Dir();
    json_answer_ = "cat " + (dir / "dump.src").string() + " > " + (dir / "keepalived.json").string();
    return ManagerTest::Units();
  }
};

TEST_F(AnsweringManagerTest, RuntimeFromTheJSONDump) {
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  mgr_->CreateInstance(ctx_, testing::DatalinkInstance("vi1"), true);
  ASSERT_EQ(Actions("start\n"), "start\n");  // its traps are set
  auto rt = mgr_->GetInstanceRuntime(ctx_, "vi1");
  EXPECT_EQ(rt.State, State::kMaster);
  EXPECT_EQ(rt.VRID, 51u);
  EXPECT_FALSE(fs::exists(dir_ / "keepalived.json"));
  EXPECT_TRUE(errors::Is(Caught([&] { mgr_->GetInstanceRuntime(ctx_, "nope"); }), ErrInstanceNotFound()));
}

// A keepalived started before its unit took our dump directory writes
// where its own environment says: the read follows it there.
class OwnTmpdirManagerTest : public ManagerTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    const fs::path& dir = Dir();
    fs::create_directory(dir / "own");
    fs::permissions(dir / "own", fs::perms::owner_all);
    exec_prefix_ = "env TMPDIR=" + (dir / "own").string() + " ";
    json_answer_ = "cat " + (dir / "dump.src").string() + " > \"$TMPDIR\"/keepalived.json";
    return ManagerTest::Units();
  }
};

TEST_F(OwnTmpdirManagerTest, ReadFollowsTheDirectoryKeepalivedWritesTo) {
  mgr_->WriteConfiguration(EngineMainFile(dir_));
  mgr_->CreateInstance(ctx_, testing::DatalinkInstance("vi1"), true);
  ASSERT_EQ(Actions("start\n"), "start\n");
  auto rt = mgr_->GetInstanceRuntime(ctx_, "vi1");
  EXPECT_EQ(rt.State, State::kMaster);
  EXPECT_FALSE(fs::exists(dir_ / "own" / "keepalived.json"));
}

// A read right after the start: keepalived sets its handlers a moment after
// it runs, and a dump signal before that would end it.
class SlowStartManagerTest : public AnsweringManagerTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    before_traps_ = "sleep 0.5";
    return AnsweringManagerTest::Units();
  }
};

TEST_F(SlowStartManagerTest, ReadRightAfterTheStartWaitsForTheHandler) {
  std::ofstream(dir_ / "keepalived.pid") << "1\n";  // a stale pid file
  auto mgr = ManagerWithInstance(std::chrono::seconds(3), "vi1");
  auto rt = mgr->GetInstanceRuntime(ctx_, "vi1");
  EXPECT_EQ(rt.State, State::kMaster);
  EXPECT_TRUE(Active());
  EXPECT_EQ(Actions("start\n"), "start\n");
}

// Something that keepalived did not write under the dump's name (here a
// file that others may write) is passed over; keepalived's own answer that
// follows is read.
class PlantedDumpManagerTest : public ManagerTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    const fs::path& dir = Dir();
    auto json = (dir / "keepalived.json").string();
    json_answer_ = "(umask 0; echo [] > " + json + "); sleep 0.3; rm -f " + json + "; cat " +
                   (dir / "dump.src").string() + " > " + json + "; sleep 0.2";
    return ManagerTest::Units();
  }
};

TEST_F(PlantedDumpManagerTest, UntrustedFilesAreIgnoredUntilTheTimeOut) {
  auto mgr = ManagerWithInstance(std::chrono::seconds(3), "vi1");
  ASSERT_EQ(Actions("start\n"), "start\n");
  auto rt = mgr->GetInstanceRuntime(ctx_, "vi1");
  EXPECT_EQ(rt.VRID, 51u);
}

TEST(DumpDirectory, MadeRootOnlyAndCheckedBeforeUse) {
  char t[] = "/tmp/corvane-ka-dumpdir.XXXXXX";
  fs::path base = mkdtemp(t);
  auto dir = base / "run" / "keepalived";
  ensureDumpDir(dir.string(), geteuid());
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  fs::permissions(dir, fs::perms::all);
  ensureDumpDir(dir.string(), geteuid());
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  EXPECT_THROW(ensureDumpDir(dir.string(), geteuid() + 1), errors::Error);
  fs::create_directory_symlink(dir, base / "link");
  EXPECT_THROW(ensureDumpDir((base / "link").string(), geteuid()), errors::Error);
  fs::remove_all(base);
}

TEST(PackageClient, SetAndGet) {
  SetClient(nullptr);
  EXPECT_TRUE(errors::Is(Caught([] { GetClient(); }), ErrManagerNotInitialized()));
  EXPECT_TRUE(errors::Is(Caught([] { ListInstances(context::Context::Background()); }), ErrManagerNotInitialized()));
  auto m1 = New({}, nullptr);
  auto m2 = New({}, nullptr);
  SetClient(m1);
  EXPECT_TRUE(errors::Is(Caught([&] { SetClient(m2); }), ErrManagerAlreadyInitialized()));
  EXPECT_EQ(GetClient(), m1);
  SetClient(nullptr);
  SetClient(m2);
  EXPECT_EQ(GetClient(), m2);
  SetClient(nullptr);
}

// Debian 12's keepalived refuses the word; the manager finds out and
// writes instances that it accepts.
TEST_F(ManagerTest, NetlinkNotifyMsgLeftOutWhereKeepalivedRefusesIt) {
  if (!fs::exists("/usr/sbin/keepalived")) GTEST_SKIP() << "keepalived is not installed";
  ManagerConfig cfg = mgr_->Config();
  cfg.KeepalivedPath = "/usr/sbin/keepalived";
  auto mgr = New(cfg, dbus::NewServiceManager("keepalived.service"));
  bool accepts = AcceptsNetlinkNotifyMsg(cfg.KeepalivedPath);
  if (KeepalivedVersion(cfg.KeepalivedPath).rfind("Keepalived v2.2.7", 0) == 0) {
    EXPECT_FALSE(accepts);
  }
  mgr->WriteConfiguration(EngineMainFile(dir_));
  Instance a = testing::DatalinkInstance("dl1");
  if (geteuid() != 0) a.Notify.reset();  // only root may name root as the script user
  mgr->CreateInstance(ctx_, a, true);
  auto fa = dir_ / "vrrp" / "dl1.conf";
  std::string text = Slurp(fa);
  EXPECT_EQ(text.find("netlink_notify_msg") == std::string::npos, !accepts) << text;
  auto check = CheckConfigFile(cfg.KeepalivedPath, (dir_ / "keepalived.conf").string());
  EXPECT_EQ(check.status, 0) << check.output;
  auto t = MTime(fa);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mgr->CreateInstance(ctx_, a, true);  // the flag is still set: not a change
  EXPECT_TRUE(SameTime(t, MTime(fa)));
  EXPECT_EQ(Actions("start\n"), "start\n");
}

}  // namespace
}  // namespace corvane::adapter::keepalived
