/*
 * Exercises HostsManager against a hosts file in a temporary directory rather than /etc/hosts, so
 * every record lives in that file's managed block only. The fixture puts that one path on the
 * allow-list in SetUp and empties the list in TearDown. Each test builds fresh managers through
 * M(), the way a request would, so state carries between calls only through the file. Results are
 * checked as whole file texts built from Line, kStart and kEnd, and errors both by kind with
 * errors::Is and by message.
 */
#include "pkg/resolver/hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "pkg/resolver/test_util.h"

namespace corvane::resolver {
namespace {

using testing::Slurp;
using testing::Spit;
using testing::TmpDir;

// Dereferences the parse result directly, so every address passed here must be valid text; the one
// invalid address in the refusal cases is built as a default net::IP instead.
HostEntry Entry(const std::string& ip, const std::string& name, std::vector<std::string> aliases = {}) {
  return HostEntry{*net::ParseIP(ip), name, std::move(aliases)};
}

std::string Line(const std::string& ip, const std::string& rest) { return ip + "\t" + rest + "\t# managed by resolver\n"; }

// The marker texts are repeated as literals with their line feeds, so any change to kMarkerStart
// or kMarkerEnd makes these comparisons fail.
const std::string kStart = "# === MANAGED ENTRIES START (resolver) ===\n";
const std::string kEnd = "# === MANAGED ENTRIES END (resolver) ===\n";

class HostsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "hosts";
    // The temporary path is not /etc/hosts, so without this entry the manager would refuse it with
    // ErrHostsFileNotAllowed.
    SetAllowedHostsFiles({path_});
  }
  // Resets the process-wide list so the next test starts from the empty default.
  void TearDown() override { SetAllowedHostsFiles({}); }
  // A new manager per call, as each request builds its own.
  HostsManager M() { return NewHostsManager(path_); }
  TmpDir dir_;
  std::string path_;
};

TEST_F(HostsFileTest, FirstRecordAppendsBlockAndLastRemovalDropsMarkers) {
  // The last line has no line feed, so the expected text checks that one is added before the start
  // marker rather than the marker being joined to that line.
  Spit(path_, "127.0.0.1\tlocalhost\n  # operator comment\n\n10.9.9.9 other");  // no final line feed
  M().AddEntry(Entry("10.0.0.1", "web", {"www", "w"}));
  EXPECT_EQ(Slurp(path_), "127.0.0.1\tlocalhost\n  # operator comment\n\n10.9.9.9 other\n" + kStart +
                              Line("10.0.0.1", "web\twww w") + kEnd);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The new file, not the original one, is what is checked here, and it must have mode 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Removing the only record drops both markers as well, giving back the operator's text unchanged
  // apart from the added final line feed.
  M().RemoveEntry("web");
  EXPECT_EQ(Slurp(path_), "127.0.0.1\tlocalhost\n  # operator comment\n\n10.9.9.9 other\n");
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path), {}), 1);
}

TEST_F(HostsFileTest, BlockIsRewrittenInAddressOrderAndForeignLinesInsideAreDropped) {
  Spit(path_, "before\n" + kStart + "# a comment inside\n" + Line("notanip", "x") + "1.2.3.4 plain\n" +
                  Line("192.168.0.1", "c") + kEnd + "after 1\n\n  after 2\n");
  auto m = M();
  m.AddEntry(Entry("fe80::1", "d"));
  m.AddEntry(Entry("10.0.0.1", "b"));
  m.AddEntry(Entry("::1", "a"));
  EXPECT_EQ(Slurp(path_), "before\n" + kStart + Line("::1", "a") + Line("10.0.0.1", "b") +
                              Line("192.168.0.1", "c") + Line("fe80::1", "d") + kEnd + "after 1\n\n  after 2\n");
}

TEST_F(HostsFileTest, AliasesAndLookups) {
  auto m = M();
  m.AddEntry(Entry("10.0.0.1", "web", {"www"}));
  m.AddAliases("web", {"web", "www", "api", "api", "cdn"});
  EXPECT_EQ(m.GetEntry("web").Aliases, (std::vector<std::string>{"www", "api", "cdn"}));
  // Removing an alias the record does not have ("nope") is no error.
  m.RemoveAliases("web", {"api", "nope"});
  // GetEntry finds a record by an alias as well as by its canonical name.
  EXPECT_EQ(m.GetEntry("cdn"), Entry("10.0.0.1", "web", {"www", "cdn"}));
  // UpdateEntry replaces the whole record, aliases included, so www and cdn are gone afterwards.
  m.UpdateEntry(Entry("10.0.0.2", "web"));
  EXPECT_EQ(m.GetEntry("web"), Entry("10.0.0.2", "web"));

  // An alias is no canonical name for the changing operations.
  m.AddAliases("web", {"www"});
  // Each operation names www, now only an alias, or a name with no record at all, and each must
  // fail with ErrNotFound and the canonical-name message.
  for (auto op : std::vector<std::function<void()>>{
           [&] { m.UpdateEntry(Entry("10.0.0.3", "www")); }, [&] { m.AddAliases("www", {"x"}); },
           [&] { m.RemoveAliases("www", {"x"}); }, [&] { m.RemoveEntry("www"); }, [&] { m.GetEntry("none"); }}) {
    try {
      op();
      // Reached only when the operation returned normally.
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, ErrNotFound())) << e.Message();
      EXPECT_EQ(e.Message().rfind("not found: hosts record with canonical name ", 0), 0u) << e.Message();
    }
  }
}

TEST_F(HostsFileTest, RefusalsKeepTheFile) {
  auto m = M();
  m.AddEntry(Entry("10.0.0.1", "web"));
  // Snapshot taken after the first record, so each refusal is compared against a file that already
  // has a managed block.
  std::string before = Slurp(path_);
  // Each case pairs an operation with the error kind errors::Is must match and the full message: a
  // duplicate canonical name, no entry, a default-constructed address and an empty canonical name.
  struct Case {
    std::function<void()> op;
    const errors::Error* kind;
    std::string text;
  } cases[] = {
      {[&] { m.AddEntry(Entry("10.0.0.9", "web")); }, &ErrAlreadyExists(),
       "already exists: hosts record with canonical name web"},
      {[&] { m.AddEntry(std::nullopt); }, &ErrNotProvided(), "not provided"},
      {[&] { m.AddEntry(HostEntry{net::IP(), "x", {}}); }, &ErrInvalidHostsRecord(),
       "invalid hosts record: invalid IP address"},
      {[&] { m.UpdateEntry(HostEntry{*net::ParseIP("1.1.1.1"), "", {}}); }, &ErrInvalidHostsRecord(),
       "invalid hosts record: canonical is empty"},
  };
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, *c.kind));
      EXPECT_EQ(e.Message(), c.text);
    }
    // Checked whether or not the error matched, so a refusal that still rewrote the file fails
    // here.
    EXPECT_EQ(Slurp(path_), before);
  }
}

TEST_F(HostsFileTest, MissingFileAndMissingDirectory) {
  // A missing hosts file reads as no records, not as an error.
  EXPECT_TRUE(M().ListEntries().empty());
  M().AddEntry(Entry("10.0.0.1", "web"));
  // With no earlier content the file holds just the managed block.
  EXPECT_EQ(Slurp(path_), kStart + Line("10.0.0.1", "web") + kEnd);

  // The parent directory does not exist; the path is put on the allow-list so that the failure
  // comes from creating the temporary file beside it, not from the path check.
  std::string nodir = dir_ / "no/hosts";
  SetAllowedHostsFiles({path_, nodir});
  try {
    NewHostsManager(nodir).AddEntry(Entry("10.0.0.1", "web"));
    FAIL();
  } catch (const errors::Error& e) {
    // Only the message prefix is compared; the rest is not fixed by this test.
    EXPECT_EQ(e.Message().rfind("error creating a temporary file: ", 0), 0u) << e.Message();
  }
}

TEST_F(HostsFileTest, PathsOutsideTheAllowListAreRefusedBeforeOpening) {
  // A file outside the allow-list with its own content and mode 0600, so the checks after the loop
  // can show that neither changed.
  std::string other = dir_ / "shadow";
  Spit(other, "root:secret\n");
  ::chmod(other.c_str(), 0600);
  std::string link = dir_ / "link";
  std::filesystem::create_symlink(other, link);
  // The file itself, a link to it and another spelling of it are all refused.
  for (const auto& p : {other, link, dir_ / "./shadow"}) {
    try {
      NewHostsManager(p).AddEntry(Entry("10.0.0.1", "web"));
      ADD_FAILURE() << p;
    } catch (const errors::Error& e) {
      // The unchanged content and mode checked below show the refusal came before anything was
      // written.
      EXPECT_TRUE(errors::Is(e, ErrHostsFileNotAllowed())) << e.Message();
    }
  }
  EXPECT_EQ(Slurp(other), "root:secret\n");
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  // A rewrite would have left the file with mode 0644, so 0600 means it was never replaced.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A differently written path to an allowed file is the same file.
  NewHostsManager(dir_ / "./hosts").AddEntry(Entry("10.0.0.1", "web"));
  // The record written through the "./hosts" spelling is read back through the plain path, so both
  // spellings reach one file.
  EXPECT_EQ(M().ListEntries().size(), 1u);
}

TEST_F(HostsFileTest, ConcurrentManagersKeepEveryRecord) {
  std::vector<std::thread> threads;
  // Four threads each add five records with distinct names and addresses through separate
  // managers; the process-wide lock around each load-change-save step must keep all 20, with no
  // save overwriting another's.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        NewHostsManager(path_).AddEntry(Entry(fmt::format("10.0.{}.{}", t, i + 1), fmt::format("h{}-{}", t, i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(M().ListEntries().size(), 20u);
}

TEST(HostsLineTest, ParseLine) {
  // Blanks around the line are ignored, and the words between the address and the comment become
  // the canonical name and then the aliases.
  EXPECT_EQ(parseLine("  10.0.0.1\tweb a b\t# managed by resolver  "), Entry("10.0.0.1", "web", {"a", "b"}));
  // An IPv4-mapped IPv6 address prints as plain IPv4, which FormatHostsLine below also shows.
  EXPECT_EQ(parseLine("::ffff:10.0.0.1 web # managed by resolver")->IP.String(), "10.0.0.1");
  // No record for a line without the managed comment, for a commented-out line, or for an address
  // with no canonical name.
  EXPECT_FALSE(parseLine("10.0.0.1 web"));
  EXPECT_FALSE(parseLine("# 10.0.0.1 web # managed by resolver"));
  EXPECT_FALSE(parseLine("10.0.0.1 # managed by resolver"));
  // The slash is replaced as well as the dot, so the fragment name holds no directory separator.
  EXPECT_EQ(FragmentName("a.b/c"), "a_b_c.conf");
  EXPECT_EQ(FormatHostsLine(Entry("::ffff:1.2.3.4", "x")), "1.2.3.4\tx\t# managed by resolver");
}

}  // namespace
}  // namespace corvane::resolver
