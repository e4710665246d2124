// A private Open vSwitch for tests: ovsdb-server on the project's merged
// schema and ovs-vswitchd with its userspace dummy datapath, both in a
// temporary run directory that the harness owns. The host's own
// /var/run/openvswitch is never touched.
//
// In a GoogleTest:
//   #include "tests/harness/ovs_harness.h"
//   TEST(Foo, Bar) {
//     CORVANE_REQUIRE_OVS(ovs);            // skips with the reason if missing
//     ovs->Vsctl({"add-br", "br0"});
//     Client c(ovs->DbEndpoint());         // "unix:<dir>/db.sock"
//   }                                      // daemons stop, directory removed
// Link the target `tests_harness`. Shell tests use ovs_harness.sh instead.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tests::harness {

// What a finished child process left.
struct CommandResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with the extra "KEY=VALUE" entries added
// to this process's environment, and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env = {});

class OvsHarness {
 public:
  // Why the harness cannot run here (a missing program or schema), or
  // nothing when it can.
  static std::optional<std::string> SkipReason();

  struct Options {
    // Start ovs-vswitchd too (otherwise ovsdb-server alone).
    bool switch_daemon = true;
    // Mark every table a root table, so that rows no other row refers to
    // survive their commit (for tests of single rows of any table).
    bool all_tables_root = false;
    // Start ovs-vswitchd without the dummy override: ports of "netdev"
    // bridges are then the host's real links, and QoS on them reaches tc.
    // Bridges must be made "netdev" (the default "system" type needs the
    // kernel module).
    bool kernel_links = false;
  };

  // Creates the run directory and starts the daemons, waiting until
  // ovs-vswitchd has applied the database. Throws errors::Error on failure,
  // with the daemons' own messages.
  OvsHarness() : OvsHarness(Options{}) {}
  explicit OvsHarness(Options options);
  // Stops both daemons and removes the run directory.
  ~OvsHarness();
  OvsHarness(const OvsHarness&) = delete;
  OvsHarness& operator=(const OvsHarness&) = delete;

  const std::string& Dir() const { return dir_; }
  // The database endpoint for clients: "unix:<dir>/db.sock".
  std::string DbEndpoint() const { return "unix:" + DbSocket(); }
  std::string DbSocket() const { return dir_ + "/db.sock"; }
  // The merged schema the database was created from.
  std::string SchemaPath() const { return dir_ + "/vswitch.ovsschema"; }
  // The OVS_* settings that point the command-line tools at this switch.
  std::vector<std::string> Env() const;

  // ovs-vsctl / ovsdb-client / ovs-appctl against this switch; throws
  // errors::Error with the tool's stderr when it exits non-zero.
  std::string Vsctl(const std::vector<std::string>& args) const;
  std::string OvsdbClient(const std::vector<std::string>& args) const;
  std::string Appctl(const std::vector<std::string>& args) const;
  // Like Vsctl but returns the result instead of throwing.
  CommandResult TryVsctl(const std::vector<std::string>& args) const;

  // Stops and restarts ovsdb-server alone (the database file stays), for
  // reconnection tests.
  void StopDb();
  void StartDb();
  // Kills ovs-vswitchd at once (as a crash would) and starts it again,
  // waiting until it has applied the database.
  void KillSwitch();
  void StartSwitch();

 private:
  void Script(const std::string& command) const;
  std::string Checked(std::vector<std::string> argv) const;

  std::string dir_;
  Options options_;
};

}  // namespace corvane::tests::harness

// Declares `std::unique_ptr<OvsHarness> var` started for this test, or skips
// the test with the reason the harness cannot run.
#define CORVANE_REQUIRE_OVS(var)                                                      \
  std::unique_ptr<::corvane::tests::harness::OvsHarness> var;                         \
  if (auto reason_ = ::corvane::tests::harness::OvsHarness::SkipReason()) {           \
    GTEST_SKIP() << *reason_;                                                         \
  }                                                                                   \
  var = std::make_unique<::corvane::tests::harness::OvsHarness>()
