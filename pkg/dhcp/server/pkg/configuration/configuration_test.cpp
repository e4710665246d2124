/*
 * Tests of reading and changing server.yaml: each test writes a file into a temporary directory
 * with Spit, calls GetConfiguration or ChangeConfiguration on it, and compares the result, the
 * error text or the file's exact bytes (Slurp). The shared pieces are kHead (the document keys)
 * and Net1 (one shared network keyed by kNet1). A change is expected to be checked like a read, to
 * touch only what its option82 selects, and to leave the old file whole when refused or when the
 * write fails. The log test replaces the process-wide logger, and the last test needs a mount
 * namespace for a tiny tmpfs.
 */
#include "pkg/dhcp/server/pkg/configuration/configuration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/dhcp/server/internal/log/log.h"
#include "tests/harness/mountns/mountns.h"
#include "tests/harness/tempdir.h"

namespace corvane::dhcp::server::configuration {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory; `d / "name"` yields a path string that the tests store in
// std::string.
struct TmpDir : tests::harness::TmpDir {
  TmpDir() : tests::harness::TmpDir("dhcp-server") {}
};
using tests::harness::Slurp;
using tests::harness::Spit;

// kNet1 is the option82 that Net1 writes; kNet2 is never in a written file at the start, so
// lookups of it fail and changes with it append.
const char* kNet1 = "6f1c3a52-8d0e-4b8e-9a55-0c1d2e3f4a5b";
const char* kNet2 = "0a2b4c6d-1e3f-4a5b-8c7d-9e0f1a2b3c4d";

// "lo" always exists and carries 127.0.0.1.
const std::string kHead = "interface: lo\nlease: 3600\nrenew: 1800\nrebind: 3000\n";

std::string Net1(const std::string& extra = "", const std::string& leases = "    static-leases: []\n") {
  return "shared-network:\n  - name: one\n    option82: " + std::string(kNet1) +
         "\n    subnet:\n      network: 10.0.0.77\n      mask: 255.255.255.0\n    pool:\n      from: 10.0.0.10\n"
         "      to: 10.0.0.20\n" +
         extra + leases;
}

// One read covers subnet normalisation, sorting and defaulting; one append then shows the whole
// file as the writer lays it out (four-space indents, "-   " items, empty options left out).
TEST(DhcpServerConfigTest, ReadNormalisesAndChangeWritesGoldenFile) {
  TmpDir d;
  std::string path = d / "server.yaml";
  Spit(path, kHead + Net1("    option-dns: [10.0.0.1, 10.0.0.2]\n    option-hostname: gone\n"
                          "    option-path-mtu-plateau-table: [1500, 68, 296]\n    option-interface-mtu: 68\n"
                          "    option-routers: [10.0.0.1]\n    option-tcp-keepalive-garbage: true\n"
                          "    option-static-routing-table: [[10.9.0.0, 10.0.0.1]]\n"
                          "    option-classless-static-routes:\n      - prefix: {network: 10.8.0.9, mask: 255.255.0.0}\n"
                          "        router: 10.0.0.1\n    renew: 60\n",
                          "    static-leases:\n      - address: 10.0.0.50\n        hwaddr: 52:54:00:aa:bb:cc\n"
                          "        option-hostname: vm1\n        option-dns: [10.0.0.3]\n"
                          "      - address: 10.0.0.51\n        hwaddr: 52:54:00:aa:bb:cd\n"));
  Configuration c = GetConfiguration(path);
  // The address comes from the "lo" interface named in kHead, not from the file.
  EXPECT_EQ(c.Address().String(), "127.0.0.1");
  ASSERT_EQ(c.SharedNetwork.size(), 1u);
  const auto& s = c.SharedNetwork[0];
  EXPECT_EQ(s.Subnet.Network.String(), "10.0.0.0");
  // The plateau table is sorted on read: [1500, 68, 296] becomes [68, 296, 1500].
  EXPECT_EQ(s.Options.OptionPathMTUPlateauTable, (std::vector<uint16_t>{68, 296, 1500}));
  // The network-level hostname "gone" does not survive the read; only a static lease keeps its own
  // (vm1 below).
  EXPECT_EQ(s.Options.OptionHostname, "");
  // The network sets no `lease`, so it takes the document's 3600; its own renew 60 wins over the
  // document's 1800.
  EXPECT_EQ(s.LeaseTime, 3600u);
  EXPECT_EQ(s.RenewTime, 60u);
  // A lease keeps what it sets and takes the rest from its network.
  EXPECT_EQ(s.LookupOptionsByLeaseAddress(*net::ParseIP("10.0.0.50")).OptionDNS[0].String(), "10.0.0.3");
  // Lease .50 keeps its own DNS and hostname; lease .51 sets no DNS and gets the network's two;
  // .99 is not a lease, so the network's options come back whole.
  EXPECT_EQ(s.LookupOptionsByLeaseAddress(*net::ParseIP("10.0.0.50")).OptionHostname, "vm1");
  EXPECT_EQ(s.LookupOptionsByLeaseAddress(*net::ParseIP("10.0.0.51")).OptionDNS.size(), 2u);
  EXPECT_EQ(s.LookupOptionsByLeaseAddress(*net::ParseIP("10.0.0.99")), s.Options);
  // Only kNet1 is indexed, so kNet2 throws with the text spelled exactly as below.
  EXPECT_EQ(c.LookupSharedNetwork(uuid::UUID::Parse(kNet1))->Name, "one");
  try {
    c.LookupSharedNetwork(uuid::UUID::Parse(kNet2));
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "shared network with DHCP Option 82 does not exists");
  }

  // Only the name, option82, subnet and pool are set; kNet2 is new, so ChangeConfiguration appends
  // this network.
  SharedNetwork two;
  two.Name = "two";
  two.Option82 = uuid::UUID::Parse(kNet2);
  two.Subnet = Subnet{*net::ParseIP("192.168.5.0"), *net::ParseIP("255.255.255.0")};
  two.Pool = Pool{*net::ParseIP("192.168.5.100"), *net::ParseIP("192.168.5.200")};
  ChangeConfiguration(two, two.Option82, path);
  EXPECT_EQ(Slurp(path), R"(interface: lo
lease: 3600
renew: 1800
rebind: 3000
shared-network:
    -   name: one
        option82: 6f1c3a52-8d0e-4b8e-9a55-0c1d2e3f4a5b
        subnet:
            network: 10.0.0.0
            mask: 255.255.255.0
        pool:
            from: 10.0.0.10
            to: 10.0.0.20
        option-routers:
            -   10.0.0.1
        option-dns:
            -   10.0.0.1
            -   10.0.0.2
        option-static-routing-table:
            -
                -   10.9.0.0
                -   10.0.0.1
        option-classless-static-routes:
            -   prefix:
                    network: 10.8.0.9
                    mask: 255.255.0.0
                router: 10.0.0.1
        option-interface-mtu: 68
        option-tcp-keepalive-garbage: true
        option-path-mtu-plateau-table:
            -   68
            -   296
            -   1500
        static-leases:
            -   address: 10.0.0.50
                hwaddr: 52:54:00:aa:bb:cc
                option-routers:
                    -   10.0.0.1
                option-dns:
                    -   10.0.0.3
                option-static-routing-table:
                    -
                        -   10.9.0.0
                        -   10.0.0.1
                option-classless-static-routes:
                    -   prefix:
                            network: 10.8.0.9
                            mask: 255.255.0.0
                        router: 10.0.0.1
                option-hostname: vm1
                option-interface-mtu: 68
                option-tcp-keepalive-garbage: true
                option-path-mtu-plateau-table:
                    -   68
                    -   296
                    -   1500
            -   address: 10.0.0.51
                hwaddr: 52:54:00:aa:bb:cd
                option-routers:
                    -   10.0.0.1
                option-dns:
                    -   10.0.0.1
                    -   10.0.0.2
                option-static-routing-table:
                    -
                        -   10.9.0.0
                        -   10.0.0.1
                option-classless-static-routes:
                    -   prefix:
                            network: 10.8.0.9
                            mask: 255.255.0.0
                        router: 10.0.0.1
                option-interface-mtu: 68
                option-tcp-keepalive-garbage: true
                option-path-mtu-plateau-table:
                    -   68
                    -   296
                    -   1500
        lease: 3600
        renew: 60
        rebind: 3000
    -   name: two
        option82: 0a2b4c6d-1e3f-4a5b-8c7d-9e0f1a2b3c4d
        subnet:
            network: 192.168.5.0
            mask: 255.255.255.0
        pool:
            from: 192.168.5.100
            to: 192.168.5.200
        static-leases: []
)");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The replaced file must have mode 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // What was written reads back to the same configuration.
  Configuration again = GetConfiguration(path);
  // Reading the written file again gives the same network, so resolution does not drift across
  // rewrites.
  EXPECT_EQ(again.SharedNetwork[0], c.SharedNetwork[0]);
}

// A change for an option82 that already exists replaces only the static leases; the new name,
// subnet and NTP option are ignored.
TEST(DhcpServerConfigTest, ChangeReplacesOnlyStaticLeasesAndRemoves) {
  TmpDir d;
  std::string path = d / "server.yaml";
  Spit(path, kHead + Net1("    option-dns: [10.0.0.1]\n"));
  SharedNetwork other;
  other.Name = "renamed";
  other.Option82 = uuid::UUID::Parse(kNet1);
  other.Subnet = Subnet{*net::ParseIP("172.16.0.0"), *net::ParseIP("255.255.0.0")};
  other.Options.OptionNTP = {*net::ParseIP("172.16.0.1")};
  other.StaticLeases = {Lease{*net::ParseIP("10.0.0.60"), "52:54:00:00:00:01", {}}};
  ChangeConfiguration(other, other.Option82, path);
  auto c = GetConfiguration(path);
  ASSERT_EQ(c.SharedNetwork.size(), 1u);
  EXPECT_EQ(c.SharedNetwork[0].Name, "one");
  EXPECT_TRUE(c.SharedNetwork[0].Options.OptionNTP.empty());
  ASSERT_EQ(c.SharedNetwork[0].StaticLeases.size(), 1u);
  EXPECT_EQ(c.SharedNetwork[0].StaticLeases[0].Options.OptionDNS.size(), 1u);

  std::string before = Slurp(path);
  try {
    // Removing an option82 that is absent throws ErrNoReconfigRequired and must leave the file
    // byte for byte as it was.
    ChangeConfiguration(std::nullopt, uuid::UUID::Parse(kNet2), path);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNoReconfigRequired()));
  }
  EXPECT_EQ(Slurp(path), before);
  ChangeConfiguration(std::nullopt, uuid::UUID::Parse(kNet1), path);
  // Removing the last network drops the `shared-network` key entirely.
  EXPECT_EQ(Slurp(path), "interface: lo\nlease: 3600\nrenew: 1800\nrebind: 3000\n");
}

// A change whose result the next read would refuse is refused itself: the
// file stays as it was, and later reads and changes keep working.
TEST(DhcpServerConfigTest, ChangeThatWouldBreakTheFileIsRefused) {
  TmpDir d;
  std::string path = d / "server.yaml";
  Spit(path, kHead + Net1(""));
  const std::string before = Slurp(path);
  auto network = [](const char* pool_to, const char* router) {
    SharedNetwork s;
    s.Name = "two";
    s.Option82 = uuid::UUID::Parse(kNet2);
    s.Subnet = Subnet{*net::ParseIP("10.9.0.0"), *net::ParseIP("255.255.255.0")};
    s.Pool = Pool{*net::ParseIP("10.9.0.10"), *net::ParseIP(pool_to)};
    s.Options.OptionRouters = {*net::ParseIP(router)};
    return s;
  };
  struct Case {
    SharedNetwork network;
    std::string want;
  } cases[] = {
      {network("10.9.1.10", "10.9.0.1"), "pool 10.9.0.10-10.9.1.10 must be part of subnet 10.9.0.0/24"},
      {network("10.9.0.20", "10.8.0.1"), "router 10.8.0.1 must be part of subnet 10.9.0.0/24"},
      {network("10.9.0.5", "10.9.0.1"), "invalid pool 10.9.0.10-10.9.0.5"},
  };
  for (const auto& c : cases) {
    try {
      ChangeConfiguration(c.network, c.network.Option82, path);
      ADD_FAILURE() << "accepted: " << c.want;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.want);
    }
    // Each refused change must leave the file unchanged.
    EXPECT_EQ(Slurp(path), before);
  }
  SharedNetwork wide = network("10.9.0.20", "10.9.0.1");
  wide.Subnet.Mask = *net::ParseIP("255.0.0.0");
  wide.Pool.To = *net::ParseIP("10.200.0.0");
  EXPECT_THROW(ChangeConfiguration(wide, wide.Option82, path), errors::Error);
  EXPECT_EQ(Slurp(path), before);
  // After the refusals the file still reads, a valid append succeeds (2 networks), and removing
  // kNet1 leaves one.
  EXPECT_EQ(GetConfiguration(path).SharedNetwork.size(), 1u);
  ChangeConfiguration(network("10.9.0.20", "10.9.0.1"), uuid::UUID::Parse(kNet2), path);
  EXPECT_EQ(GetConfiguration(path).SharedNetwork.size(), 2u);
  ChangeConfiguration(std::nullopt, uuid::UUID::Parse(kNet1), path);
  EXPECT_EQ(GetConfiguration(path).SharedNetwork.size(), 1u);
}

// Each case holds one broken network (the duplicate case holds two) and pins the exact error text,
// and so which check fires first.
TEST(DhcpServerConfigTest, ChecksInOrderWithTheirTexts) {
  TmpDir d;
  std::string path = d / "server.yaml";
  auto net = [](const std::string& subnet, const std::string& pool, const std::string& extra = "") {
    return "  - name: n\n    option82: " + std::string(kNet1) + "\n    subnet: " + subnet + "\n    pool: " + pool +
           "\n" + extra;
  };
  const std::string sub = "{network: 10.0.0.0, mask: 255.255.255.0}", pool = "{from: 10.0.0.10, to: 10.0.0.20}";
  struct Case {
    std::string networks, want;
  } cases[] = {
      {net("{network: 10.0.0.0, mask: 255.0.255.0}", pool), "invalid subnet mask 255.0.255.0"},
      {net("{network: 10.0.0.0, mask: 0.0.0.0}", pool), "invalid subnet mask 0.0.0.0"},
      {net("{mask: 255.255.255.0}", pool), "invalid CIDR address: <nil>/24"},
      {net(sub, "{from: 10.0.0.20, to: 10.0.0.10}"), "invalid pool 10.0.0.20-10.0.0.10"},
      {net(sub, "{from: 10.0.1.20, to: 10.0.0.10}"), "pool 10.0.1.20-10.0.0.10 must be part of subnet 10.0.0.0/24"},
      {net(sub, pool, "    option-routers: [10.0.1.1]\n"), "router 10.0.1.1 must be part of subnet 10.0.0.0/24"},
      {net(sub, pool, "    option-interface-mtu: 67\n"), "DHCP option Interface MTU must be greater 67 octets"},
      {net(sub, pool) + net(sub, pool), "shared network with DHCP Option 82 already exists"},
      {net(sub, pool, "    option-static-routing-table: [[0.0.0.0, 10.0.0.1]]\n"),
       "destination address in DHCP option Static Routing Table must be not equal 0.0.0.0"},
      {net(sub, pool, "    option-static-routing-table: [[10.5.0.0, 10.9.0.1]]\n"),
       "router 10.9.0.1 must be part of subnet 10.0.0.0/24"},
      {net(sub, pool, "    option-classless-static-routes: [{prefix: {network: 10.5.0.0, mask: 255.0.0.255}, "
                      "router: 10.0.0.1}]\n"),
       "invalid subnet mask 255.0.0.255"},
      {net(sub, pool, "    option-classless-static-routes: [{prefix: {network: 10.5.0.0, mask: 255.255.0.0}, "
                      "router: 10.7.0.1}]\n"),
       "router 10.7.0.1 must be part of subnet 10.0.0.0/24"},
      {net(sub, pool, "    option-path-mtu-plateau-table: [1500, 67]\n"),
       "minimum value of DHCP option Path MTU Plateau Table must be greater 67 octets"},
      {net(sub, pool, "    static-leases: [{address: 10.0.9.5, hwaddr: '52:54:00:00:00:01'}]\n"),
       "router 10.0.9.5 must be part of subnet 10.0.0.0/24"},
      {net(sub, pool, "    option-default-ip-ttl: 256\n"),
       "failed to parse config file \"" + path + "\": option-default-ip-ttl: value 256 out of range"},
      {net("{network: 10.0.0.0, mask: 255.0.0.0}", "{from: 10.0.0.1, to: 10.255.255.254}"),
       "pool 10.0.0.1-10.255.255.254 holds 16777214 addresses, more than 65536"},
      {net("{network: 10.0.0.0, mask: 255.254.0.0}", "{from: 10.0.0.0, to: 10.1.0.0}"),
       "pool 10.0.0.0-10.1.0.0 holds 65537 addresses, more than 65536"},
      {net(sub, pool, "    option-dns: [10.0.0.300]\n"),
       "failed to parse config file \"" + path + "\": option-dns: invalid IP address \"10.0.0.300\""},
  };
  // Each case overwrites the same path, so every read sees only that case.
  for (const auto& c : cases) {
    Spit(path, kHead + "shared-network:\n" + c.networks);
    try {
      GetConfiguration(path);
      ADD_FAILURE() << "accepted: " << c.networks;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.want) << c.networks;
    }
  }
  // Passing edge values.
  Spit(path, kHead + "shared-network:\n" + net(sub, pool, "    option-interface-mtu: 68\n"));
  EXPECT_NO_THROW(GetConfiguration(path));
  Spit(path, kHead + "shared-network:\n" +
                 net("{network: 10.0.0.0, mask: 255.254.0.0}", "{from: 10.0.0.0, to: 10.0.255.255}"));
  EXPECT_NO_THROW(GetConfiguration(path));

  // An unknown interface fails while resolving the address, with that error's own text.
  Spit(path, "interface: no-such-if0\n");
  try {
    GetConfiguration(path);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "route ip+net: no such network interface \"no-such-if0\"");
  }
  try {
    GetConfiguration(d / "missing.yaml");
    FAIL();
  } catch (const errors::Error& e) {
    // A missing file fails with the read error and the path quoted.
    EXPECT_EQ(e.Message(), "failed to read config file \"" + (d / "missing.yaml") + "\": No such file or directory");
  }
}

// Sets the process-wide logger to debug level, writing to a file, so the three Lock/Unlock records
// can be found and their order checked.
TEST(DhcpServerConfigTest, LockLogsItsRecordsAtDebugLevel) {
  TmpDir d;
  std::string file = d / "log";
  log::SetLogger(corvane::log::New({corvane::log::WithSeverity(corvane::log::kLevelDebug),
                                    corvane::log::WithOutput({file})})
                     .SetOwner("dhcp-server"));
  Configuration c;
  // A default Configuration is enough: the mutex is process-wide, not held in the object.
  c.Lock("lease-list");
  c.Unlock("lease-list");
  std::string text = Slurp(file);
  auto a = text.find("[lease-list] Try Lock DHCP Lease Tables...");
  auto b = text.find("[lease-list] Successfully Locked DHCP Lease Tables");
  auto u = text.find("[lease-list] Unlock DHCP Lease Tables");
  // Records must come in this order: try, locked, unlock, each tagged with the owner in brackets.
  EXPECT_TRUE(a < b && b < u) << text;
  EXPECT_NE(text.find("\"level\":\"DEBUG\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"owner\":\"dhcp-server\""), std::string::npos) << text;
}

// A write into a full file system must fail without touching the old file or leaving a temporary
// file behind.
TEST(DhcpServerConfigTest, FailedWriteLeavesTheOldFileWhole) {
  std::string why;
  TmpDir d;
  auto r = tests::harness::RunInMountNamespace(
      [&]() -> std::string {
        std::string dir = d / "full";
        fs::create_directories(dir);
        // A 64 KiB tmpfs, then 64 KiB of ballast, leaves no room for the replacement file.
        tests::harness::MountTmpfs(dir, 64 * 1024);
        std::string path = dir + "/server.yaml";
        Spit(path, kHead + Net1());
        std::string before = Slurp(path);
        // Fill the file system so that the new file cannot be written.
        Spit(dir + "/ballast", std::string(64 * 1024, 'x'));
        SharedNetwork two;
        two.Option82 = uuid::UUID::Parse(kNet2);
        two.Subnet = Subnet{*net::ParseIP("192.168.5.0"), *net::ParseIP("255.255.255.0")};
        two.Pool = Pool{*net::ParseIP("192.168.5.100"), *net::ParseIP("192.168.5.200")};
        std::string result;
        try {
          ChangeConfiguration(two, two.Option82, path);
          result = "written";
        } catch (const errors::Error& e) {
          result = "failed";
        }
        // Two entries (server.yaml and ballast) means nothing extra was left in the directory.
        size_t entries = std::distance(fs::directory_iterator(dir), {});
        return result + (Slurp(path) == before ? " same" : " changed") + " entries=" + std::to_string(entries) +
               (GetConfiguration(path).SharedNetwork.size() == 1 ? " readable" : " broken");
      },
      &why);
  // Without a mount namespace (for example, without privileges) the test is skipped with the
  // reason, not failed.
  if (!r) GTEST_SKIP() << why;
  ASSERT_TRUE(r->ok) << r->output;
  EXPECT_EQ(r->output, "failed same entries=2 readable");
}

}  // namespace
}  // namespace corvane::dhcp::server::configuration
