/*
 * Tests the in-process applications by running each Start on its own thread through Launch. Each
 * test waits with Eventually for the enabled state, then cancels and reads Start's error text from
 * the future. Every test clears the seams so the engine's own records are used, and works in a
 * fresh temporary directory removed afterwards. The cases cover libvirt install, duplicate and
 * removal failures, journal creation and preservation, a journal that cannot be made, and
 * construction writing no mode-change record.
 */
#include "internal/engine/application/inprocess.h"
#include "internal/engine/application/units.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace corvane::engine::application {
namespace {

using namespace std::chrono_literals;
using Ctx = context::Context;
namespace fs = std::filesystem;

template <typename Pred>
bool Eventually(Pred p) {
  // Polls up to 500 times at 10 ms (about five seconds), then returns the predicate's final value.
  for (int i = 0; i < 500 && !p(); ++i) std::this_thread::sleep_for(10ms);
  return p();
}

// Runs an application's Start in a task; the future holds its error text.
struct Run {
  context::CancelFunc cancel;
  std::future<std::string> done;
  // Cancelling first lets Start return. The future from std::async, destroyed after this body,
  // then waits for it, so a test that fails early still ends its task.
  ~Run() {
    if (cancel) cancel();
  }
};
template <typename App>
std::unique_ptr<Run> Launch(const std::shared_ptr<App>& app) {
  auto [ctx, cancel] = context::WithCancel(Ctx::Background());
  auto r = std::make_unique<Run>();
  r->cancel = cancel;
  // The context is captured by value so it outlives Launch. An errors::Error becomes its message
  // and success becomes ""; any other exception is stored in the future and rethrown by get.
  r->done = std::async(std::launch::async, [app, ctx = ctx]() -> std::string {
    try {
      app->Start(ctx);
      return "";
    } catch (const errors::Error& e) {
      return e.Message();
    }
  });
  return r;
}

std::string Slurp(const std::string& path) {
  // A missing file gives an empty string.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears every seam, so the fallback records are used and Grpc cannot be built.
    InstallSeams({});
    char tmpl[] = "/tmp/corvane-inprocess-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, making a unique directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(InProcess, LibvirtInstallsItsSettingsWhileItRuns) {
  auto app = Libvirt::Construct(Ctx::Background(), {});
  EXPECT_EQ(app->GetMode(), objects::kModeEnabled);
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  auto installed = InstalledLibvirtClient();
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->socket, "qemu:///system");
  EXPECT_EQ(installed->model, "virtio");
  EXPECT_EQ(installed->dir, std::vector<std::string>{"/var/lib/kesto-zelvor/node/domains/"});
  EXPECT_EQ(installed->extension, "xml");
  // A second one finds the client in place and fails.
  auto second = Libvirt::Construct(Ctx::Background(), {});
  // The second install hits the first's record and throws, so its Start returns at once and never
  // reaches the enabled state.
  auto r2 = Launch(second);
  EXPECT_EQ(r2->done.get(), "client already exists");
  // Only the first run is still waiting; its removal at stop empties the record.
  r->cancel();
  EXPECT_EQ(r->done.get(), "");
  EXPECT_FALSE(InstalledLibvirtClient().has_value());
}

TEST_F(InProcess, LibvirtReportsAClientGoneAtStop) {
  auto app = Libvirt::Construct(Ctx::Background(), {});
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  // Removing the record under the running application makes its own removal at stop fail, and that
  // error becomes Start's result.
  DelLibvirtClient(Ctx::Background());
  r->cancel();
  EXPECT_EQ(r->done.get(), "client not initialized");
}

TEST_F(InProcess, RecoveryMakesAMissingJournalAndLeavesAnExistingOne) {
  const std::string file = dir_ + "/startup.conf";
  auto app = Recovery::Construct(Ctx::Background(), {});
  app->SetFileName(file);
  auto r = Launch(app);
  ASSERT_TRUE(Eventually([&] { return app->GetState() == objects::kModeEnabled; }));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(InstalledJournal(), file);
  r->cancel();
  EXPECT_EQ(r->done.get(), "");
  // Stopping clears the record but leaves the file on disk.
  EXPECT_EQ(InstalledJournal(), "");
  EXPECT_TRUE(fs::exists(file));

  const std::string journal = "{\"kind\":\"network\"}\n";
  std::ofstream(file) << journal;
  // 0600 differs from the 0644 used at creation, so an unchanged mode shows the existing file was
  // not made again.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  auto again = Recovery::Construct(Ctx::Background(), {});
  again->SetFileName(file);
  auto r2 = Launch(again);
  ASSERT_TRUE(Eventually([&] { return again->GetState() == objects::kModeEnabled; }));
  r2->cancel();
  EXPECT_EQ(r2->done.get(), "");
  EXPECT_EQ(Slurp(file), journal);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InProcess, RecoveryFailsWhenTheJournalCannotBeMade) {
  auto app = Recovery::Construct(Ctx::Background(), {});
  // The parent directory is missing, so open fails with ENOENT; install throws before any wait and
  // Start returns without a cancel.
  app->SetFileName(dir_ + "/missing/startup.conf");
  auto r = Launch(app);
  std::string err = r->done.get();
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(err.rfind("failed to create file: ", 0), 0u) << err;
  EXPECT_EQ(InstalledJournal(), "");
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

// Building an application sets its wanted mode without a record: nothing
// has changed yet.
TEST_F(InProcess, ConstructionSetsTheModeWithoutARecord) {
  const std::string log_file = dir_ + "/log";
  const std::string config_file = dir_ + "/init.yaml";
  // A config enabling quillon, so its wanted mode comes from the file.
  std::ofstream(config_file) << "apps:\n  quillon:\n    enabled: true\n";
  auto config = objects::Config::New(Ctx::Background(), config_file);
  log::Default().Update({log::WithSeverity(log::kLevelDebug), log::WithOutput({log_file})});
  auto quillon = Quillon::Construct(Ctx::Background(), {WithConfig(config)});
  auto libvirt = Libvirt::Construct(Ctx::Background(), {});
  auto recovery = Recovery::Construct(Ctx::Background(), {});
  // This is the only real mode change, so exactly one record is expected and the three
  // constructions wrote none.
  quillon->SetMode(objects::kModeDisabled);  // a real change is recorded
  // Logging is sent away from dir_, which TearDown removes.
  log::Default().Update({log::WithOutput({"/dev/null"})});
  EXPECT_EQ(quillon->GetMode(), objects::kModeDisabled);
  EXPECT_EQ(libvirt->GetMode(), objects::kModeEnabled);
  EXPECT_EQ(recovery->GetMode(), objects::kModeEnabled);
  std::string out = Slurp(log_file);
  size_t n = 0;
  // Searching again from p + 1 counts every occurrence.
  for (size_t p = out.find("Mode has been changed"); p != std::string::npos; p = out.find("Mode has been changed", p + 1)) ++n;
  EXPECT_EQ(n, 1u) << out;
}

}  // namespace
}  // namespace corvane::engine::application
