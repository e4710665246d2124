/*
 * Implements the three in-process applications and the engine's fallback records for the libvirt
 * settings and the journal. Each Construct applies its options, gives a fresh ID, wants the
 * enabled mode and sets a logger; Grpc refuses to build at all when the GrpcServe seam is unset.
 * The Libvirt and Recovery Start methods pick the seam function when one is set, else the local
 * record function. They install, mark the state enabled, block until the context ends, then
 * remove. The records are globals guarded by a single mutex: an optional set of libvirt settings
 * and the journal path, where empty means none.
 */
#include "internal/engine/application/inprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace corvane::engine::application {

using namespace std::chrono_literals;

namespace {

void NotBuilt(const char* owner, const char* what) {
  log::Default().SetOwner(owner).Warn(fmt::format("{} is not part of this build; the application is not run", what));
}
}  // namespace

// ---- Grpc ----

std::shared_ptr<Grpc> Grpc::Construct(const context::Context&, const std::vector<Option>& options) {
  // Checked at construction, so a missing server yields no application (null); New then files
  // nothing and the agent does not schedule it.
  if (!CurrentSeams().GrpcServe) {
    NotBuilt("grpc", "The gRPC server");
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<Grpc> app(new Grpc());
  for (const auto& opt : options) {
    if (opt) opt(*app);
  }
  app->entity_.SetID(uuid::UUID::New());
  // The wanted mode is set through InitMode; the tests expect no "Mode has been changed" record
  // from this.
  app->entity_.InitMode(objects::kModeEnabled);
  app->log_ = log::Default().SetOwner("grpc");
  return app;
}

void Grpc::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  // Copied once, so a later InstallSeams does not swap the server mid-run.
  auto serve = CurrentSeams().GrpcServe;
  log_.Info("Application has been started.");
  // The state is enabled before serve runs, so the application reports started even if serving
  // then fails at once.
  SetState(objects::kModeEnabled);
  std::optional<errors::Error> result;
  // Only errors::Error is caught; any other exception leaves Start directly, without the stop
  // line.
  try {
    serve(ctx, host_, port_, maxRecvMsgSize_, maxSendMsgSize_);
  } catch (const errors::Error& e) {
    result = e;
  }
  // A failed serve waits 100 ms before the stop line is logged and the error is raised again.
  if (result) std::this_thread::sleep_for(100ms);
  log_.Info("Application has been stopped.");
  if (result) result->Raise();
}

// ---- the engine's own records ----

namespace {
std::mutex g_records_mu;
std::optional<LibvirtOptions> g_libvirt;
std::string g_journal;
}  // namespace

const errors::Error& ErrLibvirtAlreadyExists() {
  static const errors::Error e = errors::New("already exists");
  return e;
}
const errors::Error& ErrLibvirtNotInitialized() {
  static const errors::Error e = errors::New("not initialized");
  return e;
}

void NewLibvirtClient(const context::Context&, const LibvirtOptions& options) {
  std::lock_guard lock(g_records_mu);
  // A second install never overwrites; the formatted message reads "client already exists".
  if (g_libvirt) throw errors::Errorf("client {}", ErrLibvirtAlreadyExists());
  g_libvirt = options;
}

void DelLibvirtClient(const context::Context&) {
  std::lock_guard lock(g_records_mu);
  // Removing when nothing is installed throws "client not initialized"; Libvirt::Start lets that
  // escape at stop.
  if (!g_libvirt) throw errors::Errorf("client {}", ErrLibvirtNotInitialized());
  g_libvirt.reset();
}

std::optional<LibvirtOptions> InstalledLibvirtClient() {
  std::lock_guard lock(g_records_mu);
  return g_libvirt;
}

void NewJournalManager(const context::Context&, const std::string& file) {
  struct stat st;
  // Only ENOENT leads to creation; any other stat failure is thrown.
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      throw errors::Errorf("failed to check file existence: stat {}: {}", file, std::strerror(errno));
    }
    // O_EXCL with EEXIST tolerated: a file that appears between stat and open is left as it is. A
    // new file is empty, created with 0644 before the umask, and closed at once; a missing parent
    // directory makes open fail with ENOENT and throw.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      throw errors::Errorf("failed to create file: open {}: {}", file, std::strerror(errno));
    }
    if (fd >= 0) ::close(fd);
  }
  // The lock covers only the record; the file work above runs without it.
  std::lock_guard lock(g_records_mu);
  g_journal = file;
}

void DelJournalManager() {
  std::lock_guard lock(g_records_mu);
  g_journal.clear();
}

std::string InstalledJournal() {
  std::lock_guard lock(g_records_mu);
  return g_journal;
}

// ---- Libvirt ----

std::shared_ptr<Libvirt> Libvirt::Construct(const context::Context&, const std::vector<Option>& options) {
  // Options run before the defaults below, so the defaults are the values installed; AddDir
  // appends to whatever dir already holds.
  std::shared_ptr<Libvirt> app(new Libvirt());
  for (const auto& opt : options) {
    if (opt) opt(*app);
  }
  app->entity_.SetID(uuid::UUID::New());
  app->entity_.InitMode(objects::kModeEnabled);
  // This logger carries an application_type field instead of an owner.
  app->log_ = log::Default().With({{"application_type", "libvirt"}});
  app->options_.SetSocket("qemu:///system");
  app->options_.SetModel("virtio");
  app->options_.AddDir("/var/lib/kesto-zelvor/node/domains/");
  app->options_.SetExtension("xml");
  return app;
}

void Libvirt::Start(const context::Context& ctx) {
  log_.Info("Application is starting");
  auto seams = CurrentSeams();
  auto install = seams.LibvirtNew ? seams.LibvirtNew : NewLibvirtClient;
  auto remove = seams.LibvirtDel ? seams.LibvirtDel : DelLibvirtClient;
  try {
    install(ctx, options_);
  } catch (const errors::Error& e) {
    log_.Error("Application start failed", {{"error", e}});
    throw;
  }
  log_.Info("Application has been started");
  SetState(objects::kModeEnabled);
  ctx.Wait();
  // The context is already done, so removal gets a background one; an error from it escapes Start
  // and skips the stop line.
  remove(context::Context::Background());
  log_.Info("Application has been stopped");
}

// ---- Recovery ----

std::shared_ptr<Recovery> Recovery::Construct(const context::Context&, const std::vector<Option>& options) {
  std::shared_ptr<Recovery> app(new Recovery());
  for (const auto& opt : options) {
    if (opt) opt(*app);
  }
  app->entity_.SetID(uuid::UUID::New());
  app->entity_.InitMode(objects::kModeEnabled);
  app->log_ = log::Default().SetOwner("recovery");
  return app;
}

void Recovery::Start(const context::Context& ctx) {
  log_.Info("Application is starting.");
  auto seams = CurrentSeams();
  auto install = seams.JournalNew ? seams.JournalNew : NewJournalManager;
  // JournalDel takes no context, so its fallback only clears the record.
  auto remove = seams.JournalDel ? seams.JournalDel : DelJournalManager;
  try {
    install(ctx, fileName_);
  } catch (const errors::Error& e) {
    log_.Error("Application started failed.");
    log_.Error(e.Message());
    throw;
  }
  log_.Info("Application has been started.");
  SetState(objects::kModeEnabled);
  ctx.Wait();
  remove();
  log_.Info("Application has been stopped.");
}

}  // namespace corvane::engine::application
