// The manager against the supervisor's unit control, served by the
// systemd stand-in on a private bus: files on disk, unit actions, dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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
    char t[] = "/tmp/corvane-ka-manager.XXXXXX";
    dir_ = mkdtemp(t);
    actions_ = dir_ / "actions";
    // A stand-in keepalived: logs each start and reload, ignores the dump
    // signals (a daemon that never answers) unless told to answer the JSON
    // one by writing a dump.
    auto script = dir_ / "fake-keepalived.sh";
    std::ofstream(script) << fmt::format("trap '' {} {} {}\n", kSigStats, keepalived_sigstats_clear(),
                                         keepalived_sigjson())
                          << (answer_json_ ? "trap 'echo \"[{\\\"data\\\":{\\\"iname\\\":\\\"vi1\\\",\\\"state\\\":2,"
                                             "\\\"vrid\\\":51}}]\" > " + dir_.string() + "/keepalived.json' " +
                                                 std::to_string(keepalived_sigjson()) + "\n"
                                           : "")
                          << "echo start >> " << actions_.string() << "\n"
                          << "while :; do sleep 0.05; done\n";
    return {{"keepalived.service", fmt::format("ExecStart=sh {}\nExecReload=sh -c 'echo reload >> {}'\n",
                                               script.string(), actions_.string())}};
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

  context::Context ctx_ = context::Context::Background();
  fs::path dir_;
  fs::path actions_;
  bool answer_json_ = false;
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
    EXPECT_TRUE(n == "busy.conf" || n == "actions" || n == "fake-keepalived.sh") << e.path();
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

class AnsweringManagerTest : public ManagerTest {
 protected:
  tests::harness::SystemdStandin::Units Units() override {
    answer_json_ = true;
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
  a.Notify.reset();  // no script user on a test host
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
