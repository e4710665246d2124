/*
 * Tests the lease database through LoadLeaseDatabase, each against its own temporary lease.csv and
 * a one-network Configuration from Config. They cover creating a missing file, mapping and
 * filtering CSV rows, refusing bad rows, the order in which addresses are allocated, the in-use
 * counters, declines, early stop of iteration, CSV quoting, and a Save that fails on a full disk.
 * Every load also becomes Current, which some tests check. Leases returned by the database are
 * shared pointers, so a test can edit one in place and the database sees the change.
 */
#include "pkg/dhcp/server/internal/dhcp/lease.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/dhcp/server/internal/dhcp/csv.h"
#include "tests/harness/mountns/mountns.h"
#include "tests/harness/tempdir.h"

namespace corvane::dhcp::server::dhcp {
namespace {

namespace fs = std::filesystem;
using configuration::Configuration;
using configuration::SharedNetwork;

struct TmpDir : tests::harness::TmpDir {
  TmpDir() : tests::harness::TmpDir("lease") {}
};
using tests::harness::Slurp;
using tests::harness::Spit;

// Both helpers dereference the parse result without checking it, so pass them only valid literal
// text.
net::IP IP(const char* s) { return *net::ParseIP(s); }
net::HardwareAddr MAC(const char* s) { return *net::ParseMAC(s); }

// kNet is the only shared network Config defines; kOther stands for a network the database does
// not know.
const uuid::UUID kNet = uuid::UUID::Parse("6f1c3a52-8d0e-4b8e-9a55-0c1d2e3f4a5b");
const uuid::UUID kOther = uuid::UUID::Parse("0a2b4c6d-1e3f-4a5b-8c7d-9e0f1a2b3c4d");
// Save writes exactly this header, and a newly created file holds only this line.
const std::string kHeader = "option82,address,hwaddr,expire,hostname\n";

// 10.0.0.0/24, pool .10-.12, one static lease at .50.
Configuration Config(const char* from = "10.0.0.10", const char* to = "10.0.0.12") {
  // Gives three pool addresses, .10, .11 and .12. The static lease at .50 is inside the subnet but
  // outside the pool, so stored rows at .50 count as outside the pool and the static lease is not
  // counted in Avail.
  Configuration c;
  SharedNetwork s;
  s.Option82 = kNet;
  s.Subnet = {IP("10.0.0.0"), IP("255.255.255.0")};
  s.Pool = {IP(from), IP(to)};
  configuration::Lease st;
  st.Address = IP("10.0.0.50");
  st.Hwaddr = "52:54:00:00:00:50";
  st.Options.OptionHostname = "fixed";
  s.StaticLeases.push_back(st);
  c.SharedNetwork.push_back(s);
  return c;
}

// Lists one network's leases in iterator order, adding "/s" to static ones. Returning true from
// the callback keeps the iteration going.
std::vector<std::string> Addresses(LeaseDB& db, const uuid::UUID& net = kNet) {
  std::vector<std::string> out;
  db.SharedNetworkLeaseTable(net)->Iterator([&](const configuration::LeaseTableItem& l) {
    out.push_back(l.GetAddress().String() + (l.IsStatic() ? "/s" : ""));
    return true;
  });
  return out;
}

TEST(LeaseDatabaseTest, MissingFileIsCreatedWithHeaderOnlyAndPrivateMode) {
  TmpDir d;
  std::string path = d / "lease.csv";
  auto db = LoadLeaseDatabase(Config(), path);
  EXPECT_EQ(Slurp(path), kHeader);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Addresses(*db), std::vector<std::string>{"10.0.0.50/s"});
  EXPECT_EQ(db->FindLeaseByIp(kNet, IP("10.0.0.50"))->GetHostname(), "fixed");
  EXPECT_EQ(db->FindLeaseByIp(kNet, IP("10.0.0.50"))->GetExpires(), kStaticExpires);
  EXPECT_EQ(Current(), db);
  // An unknown network gives an empty table, not an error.
  EXPECT_TRUE(Addresses(*db, kOther).empty());
}

TEST(LeaseDatabaseTest, RowsAreMappedByHeaderFilteredAndStaticLeasesWin) {
  TmpDir d;
  std::string path = d / "lease.csv";
  std::string n = kNet.String(), o = kOther.String();
  // Columns in another order, one extra column, one column missing (hostname).
  Spit(path, "expire,hwaddr,address,option82,extra\n"
             "100,52:54:00:00:00:01,10.0.0.10," + n + ",x\n"          // kept
             "200,52:54:00:00:00:02,10.0.0.99," + n + ",x\n"          // outside the pool: dropped
             "300,52:54:00:00:00:03,10.0.0.11," + o + ",x\n"          // unknown network: dropped
             "400,52:54:00:00:00:50,10.0.0.11," + n + ",x\n"          // the static lease's MAC: replaced
             "500,52:54:00:00:00:05,10.0.0.50," + n + ",x\n");        // outside the pool: dropped
  auto db = LoadLeaseDatabase(Config(), path);
  EXPECT_EQ(Addresses(*db), (std::vector<std::string>{"10.0.0.10", "10.0.0.50/s"}));
  // The file has no hostname column, so the loaded lease gets "Unknown".
  EXPECT_EQ(db->FindLeaseByIp(kNet, IP("10.0.0.10"))->GetHostname(), "Unknown");
  EXPECT_EQ(db->FindLeaseByMac(kNet, MAC("52:54:00:00:00:50"))->GetAddress().String(), "10.0.0.50");
  // .11 was freed when the static lease took its hardware address.
  EXPECT_TRUE(db->IsAvailable(kNet, IP("10.0.0.11")));

  db->Save();
  // Columns come back in the header's order. The static lease is written with expire 0, not
  // kStaticExpires.
  EXPECT_EQ(Slurp(path), kHeader + n + ",10.0.0.10,52:54:00:00:00:01,100,Unknown\n" + n +
                             ",10.0.0.50,52:54:00:00:00:50,0,fixed\n");

  // The static lease gone from the configuration: its row (expire 0) is now
  // outside the pool and dropped; a stored row at a static address is
  // replaced by the static lease.
  auto c = Config();
  c.SharedNetwork[0].StaticLeases.clear();
  // Loads the saved file again without the static lease. Its row has expire 0 and lies outside the
  // pool, so only .10 is left.
  auto again = LoadLeaseDatabase(c, path);
  EXPECT_EQ(Addresses(*again), std::vector<std::string>{"10.0.0.10"});
}

TEST(LeaseDatabaseTest, BadRowsFailTheWholeLoad) {
  TmpDir d;
  std::string path = d / "lease.csv";
  std::string n = kNet.String();
  struct Case {
    std::string body, want;
  } cases[] = {
      {n + ",10.0.0.10,zz:54:00:00:00:01,1,h\n", "address zz:54:00:00:00:01: invalid MAC address"},
      {n + ",10.0.0.300,52:54:00:00:00:01,1,h\n", "invalid ip address 10.0.0.300"},
      {"not-a-uuid,10.0.0.10,52:54:00:00:00:01,1,h\n", ""},
      {n + ",10.0.0.10,52:54:00:00:00:01,1\n", "record on line 2: wrong number of fields"},
  };
  for (const auto& c : cases) {
    Spit(path, kHeader + c.body);
    try {
      LoadLeaseDatabase(Config(), path);
      ADD_FAILURE() << c.body;
    } catch (const errors::Error& e) {
      std::string prefix = "failed to load DHCP lease database \"" + path + "\": ";
      // rfind with position 0 can only match at the start, so this is a starts-with test.
      EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
      if (!c.want.empty()) {
        EXPECT_EQ(e.Message(), prefix + c.want);
      }
    }
    // The tables hold the empty state, nothing of the file.
    ASSERT_TRUE(Current());
    // After each failed load, Current must be non-null and must list nothing for kNet.
    EXPECT_TRUE(Addresses(*Current()).empty());
  }
  auto c = Config();
  // A bad hardware address in a static lease fails with a message that has no file prefix.
  c.SharedNetwork[0].StaticLeases[0].Hwaddr = "nope";
  Spit(path, kHeader);
  try {
    LoadLeaseDatabase(c, path);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "invalid MAC address: nope");
  }
}

TEST(LeaseDatabaseTest, AllocationTakesRequestedThenFreeThenOldestExpired) {
  TmpDir d;
  auto db = LoadLeaseDatabase(Config(), d / "lease.csv");
  auto a = db->AllocateLease(kNet, IP("10.0.0.11"), MAC("52:54:00:00:00:01"), "");
  EXPECT_EQ(a->GetAddress().String(), "10.0.0.11");
  EXPECT_TRUE(a->IsReserved());
  EXPECT_EQ(a->GetHostname(), "Unknown");
  // The new lease is reserved for about 30 seconds; the tolerance is two seconds.
  EXPECT_NEAR(double(a->GetExpires()), double(::time(nullptr) + 30), 2);
  // Requested but in use: another free address.
  auto b = db->AllocateLease(kNet, IP("10.0.0.11"), MAC("52:54:00:00:00:02"), "b");
  EXPECT_EQ(b->GetAddress().String(), "10.0.0.10");
  auto c = db->AllocateLease(kNet, std::nullopt, MAC("52:54:00:00:00:03"), "c");
  EXPECT_EQ(c->GetAddress().String(), "10.0.0.12");
  // Pool full, nothing expired.
  try {
    db->AllocateLease(kNet, std::nullopt, MAC("52:54:00:00:00:04"), "d");
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "no available IP address");
  }
  // Two expired leases: the one that ended first is taken over.
  int64_t now = ::time(nullptr);
  // Updating through the shared pointers changes the leases the database holds. Both become
  // unreserved and expired.
  a->Update(kNet, a->GetAddress(), a->GetHwaddr(), "a", now - 100, false);
  c->Update(kNet, c->GetAddress(), c->GetHwaddr(), "c", now - 500, false);
  // c ended at now-500, before a at now-100, so c's address .12 is handed over and c's hardware
  // address no longer finds a lease.
  auto e = db->AllocateLease(kNet, std::nullopt, MAC("52:54:00:00:00:05"), "e");
  EXPECT_EQ(e->GetAddress().String(), "10.0.0.12");
  EXPECT_FALSE(db->FindLeaseByMac(kNet, MAC("52:54:00:00:00:03")));
  EXPECT_EQ(db->FindLeaseByIp(kNet, IP("10.0.0.12")), e);
  // The three pool addresses; the static lease outside the pool is not counted.
  EXPECT_EQ(db->Avail(kNet)->used, 3u);
  // Allocation on a network the database does not know throws.
  EXPECT_THROW(db->AllocateLease(kOther, std::nullopt, MAC("52:54:00:00:00:06"), ""), errors::Error);
}

TEST(LeaseDatabaseTest, CountersFollowRealTransitionsOnly) {
  TmpDir d;
  auto c = Config();
  c.SharedNetwork[0].StaticLeases.clear();
  auto db = LoadLeaseDatabase(c, d / "lease.csv");
  EXPECT_EQ(db->Avail(kNet)->total, 3u);
  // Setting the same address three times raises used only once. Unsetting .11, which was never
  // set, does not push used below zero.
  for (int i = 0; i < 3; ++i) db->Set(kNet, IP("10.0.0.10"));
  EXPECT_EQ(db->Avail(kNet)->used, 1u);
  for (int i = 0; i < 3; ++i) db->Unset(kNet, IP("10.0.0.10"));
  db->Unset(kNet, IP("10.0.0.11"));
  EXPECT_EQ(db->Avail(kNet)->used, 0u);
  db->Set(kNet, IP("10.0.0.11"));
  auto l = db->FindLeaseByIp(kNet, IP("10.0.0.11"));
  // Marking an address in use creates no lease for it.
  EXPECT_FALSE(l);
  EXPECT_NE(db->String().find("[Total: 3; Used: 1: Available: 2]:\n"), std::string::npos) << db->String();
}

TEST(LeaseDatabaseTest, DeclinesExpireAndPoolsEndAtTheLastAddress) {
  TmpDir d;
  // The pool ends at the last IPv4 address. A total of 3 shows the count does not wrap past
  // 255.255.255.255.
  auto db = LoadLeaseDatabase(Config("255.255.255.253", "255.255.255.255"), d / "lease.csv");
  EXPECT_EQ(db->Avail(kNet)->total, 3u);
  db->Decline(kNet, IP("255.255.255.254"), ::time(nullptr) + 60);
  EXPECT_TRUE(db->IsDeclined(kNet, IP("255.255.255.254")));
  // A decline whose end time has already passed no longer counts.
  db->Decline(kNet, IP("255.255.255.253"), ::time(nullptr) - 1);
  EXPECT_FALSE(db->IsDeclined(kNet, IP("255.255.255.253")));
  auto l = db->AllocateLease(kNet, IP("255.255.255.254"), MAC("52:54:00:00:00:01"), "");
  // The requested .254 is declined, so the free .253 is given instead.
  EXPECT_EQ(l->GetAddress().String(), "255.255.255.253");
}

TEST(LeaseDatabaseTest, IteratorStopsWhenTheConsumerDeclines) {
  TmpDir d;
  auto db = LoadLeaseDatabase(Config(), d / "lease.csv");
  db->AllocateLease(kNet, std::nullopt, MAC("52:54:00:00:00:01"), "");
  int seen = 0;
  // The callback returns false on the first item, seen becomes 1, and the static lease and the
  // allocated lease are not both visited.
  db->SharedNetworkLeaseTable(kNet)->Iterator([&](const configuration::LeaseTableItem&) { return ++seen < 1; });
  EXPECT_EQ(seen, 1);
}

TEST(LeaseDatabaseTest, CsvQuotingRoundTrips) {
  std::vector<std::vector<std::string>> rows = {{"a", "b,c", "say \"hi\"", " lead", "multi\nline"}};
  std::string text = csv::Write(rows);
  // Fields with a comma, a quote, a leading space or a newline are quoted, and inner quotes are
  // doubled.
  EXPECT_EQ(text, "a,\"b,c\",\"say \"\"hi\"\"\",\" lead\",\"multi\nline\"\n");
  EXPECT_EQ(csv::Read(text), rows);
}

TEST(LeaseDatabaseTest, FailedSaveLeavesThePreviousFile) {
  std::string why;
  TmpDir d;
  // The test runs in its own mount namespace so it can mount a 16 KiB tmpfs. It is skipped when
  // the namespace cannot be made.
  auto r = tests::harness::RunInMountNamespace(
      [&]() -> std::string {
        std::string dir = d / "full";
        fs::create_directories(dir);
        tests::harness::MountTmpfs(dir, 16 * 1024);
        std::string path = dir + "/lease.csv";
        // A pool of .1-.254 leaves room for all 199 allocations.
        auto c = Config("10.0.0.1", "10.0.0.254");
        auto db = LoadLeaseDatabase(c, path);
        db->AllocateLease(kNet, std::nullopt, MAC("52:54:00:00:00:01"), "first");
        db->Save();
        std::string before = Slurp(path);
        // The ballast fills the tmpfs, so the larger Save that follows cannot be written.
        Spit(dir + "/ballast", std::string(16 * 1024, 'x'));
        for (int i = 2; i < 200; ++i) {
          db->AllocateLease(kNet, std::nullopt,
                            net::HardwareAddr({0x52, 0x54, 0, 0, uint8_t(i >> 8), uint8_t(i)}),
                            std::string(40, 'h'));
        }
        std::string result;
        try {
          db->Save();
          result = "saved";
        } catch (const errors::Error& e) {
          result = "failed";
        }
        size_t entries = std::distance(fs::directory_iterator(dir), {});
        return result + (Slurp(path) == before ? " same" : " changed") + " entries=" + std::to_string(entries);
      },
      &why);
  if (!r) GTEST_SKIP() << why;
  ASSERT_TRUE(r->ok) << r->output;
  // The expected output is a failed Save, the old bytes still in place, and only lease.csv and
  // ballast left in the directory, so no temporary file remains.
  EXPECT_EQ(r->output, "failed same entries=2");
}

}  // namespace
}  // namespace corvane::dhcp::server::dhcp
