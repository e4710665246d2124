/*
 * Checks backend detection, the resolv.conf read, write and flush paths, how a symbolic link at
 * resolv.conf is handled, the drop-in's exact text with ReadEtcHosts parsing, and that refused
 * words leave files as they were. Every file lives in a TmpDir whose paths are passed explicitly
 * to the managers and to DetectDNSBackend.
 */
#include "pkg/resolver/dns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pkg/errors/error.h"
#include "pkg/resolver/test_util.h"
#include "pkg/resolver/validators.h"

namespace corvane::resolver {
namespace {

using testing::Slurp;
using testing::Spit;
using testing::TmpDir;

// Returns "" when f throws nothing, so comparing with an expected message also fails when no error
// is raised; exceptions other than errors::Error escape.
std::string Message(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const errors::Error& e) {
    return e.Message();
  }
}

TEST(DnsDetectTest, LinkTargetAndStubFile) {
  TmpDir d;
  std::string conf = d / "resolv.conf", stub = d / "stub";
  Spit(conf, "nameserver 1.1.1.1\n");
  // A regular resolv.conf and no stub file: the fallback backend.
  EXPECT_EQ(DetectDNSBackend(conf, stub), DNSBackend::kResolvConf);
  Spit(stub, "");
  EXPECT_EQ(DetectDNSBackend(conf, stub), DNSBackend::kSystemdResolved);
  std::filesystem::remove(stub);
  std::filesystem::remove(conf);
  // The link dangles, yet it counts, because its text contains "systemd".
  std::filesystem::create_symlink("../run/systemd/resolve/stub-resolv.conf", conf);
  EXPECT_EQ(DetectDNSBackend(conf, stub), DNSBackend::kSystemdResolved);
  std::filesystem::remove(conf);
  std::filesystem::create_symlink("/elsewhere/resolv.conf", conf);
  EXPECT_EQ(DetectDNSBackend(conf, stub), DNSBackend::kResolvConf);
  // 7 is not an enumerator, so it exercises String's fallback and NewDNSManager's default case.
  EXPECT_EQ(String(static_cast<DNSBackend>(7)), "unknown(7)");
  EXPECT_EQ(Message([] { NewDNSManager({WithBackend(static_cast<DNSBackend>(7))}); }),
            "building DNS provider for backend unknown(7): unsupported DNS backend: unknown(7)");
}

class ResolvConfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "resolv.conf";
    // The backend is set explicitly so detection is skipped, and both managers point inside the
    // temp dir.
    mgr_ = NewDNSManager({WithBackend(DNSBackendResolvConf), WithResolvConfManager(NewResolvConfManager(path_)),
                          WithResolvedManager(NewResolvedConfManager(dir_ / "resolved.conf.d"))});
  }
  TmpDir dir_;
  std::string path_;
  std::unique_ptr<DNSManager> mgr_;
};

TEST_F(ResolvConfTest, ReadFoldsDomainIntoSearchAndSetWritesTheFile) {
  // Exercises the parser: a two-address nameserver line keeps only its first, "bogus" is kept as
  // text, comment lines of both kinds are skipped, and sortlist and lonely are ignored.
  Spit(path_,
       "# comment\n; other\nnameserver 10.0.0.1 10.0.0.9\nnameserver bogus\ndomain a.example\n"
       "search b.example a.example\nsearch c.example\noptions ndots:2\noptions rotate\nsortlist x\nlonely\n");
  DNSConfig got = mgr_->GetConfig();
  EXPECT_EQ(got.Nameservers, (std::vector<std::string>{"10.0.0.1", "bogus"}));
  EXPECT_EQ(got.Search, (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_EQ(got.Options, (std::vector<std::string>{"ndots:2", "rotate"}));
  auto ns = mgr_->GetNameservers();
  ASSERT_EQ(ns.size(), 2u);
  EXPECT_EQ(ns[0].String(), "10.0.0.1");
  // "bogus" still takes a slot, as an empty IP, so the indices match Nameservers.
  EXPECT_TRUE(ns[1].empty());

  mgr_->SetConfig(context::Context::Background(), DNSConfig{{"1.1.1.1", "2001:db8::1"}, {"x.example"}, {"edns0"}});
  EXPECT_EQ(Slurp(path_),
            "# managed by corvane resolver\nnameserver 1.1.1.1\nnameserver 2001:db8::1\nsearch x.example\n"
            "options edns0\n");
  // Empty search and options produce no lines at all.
  mgr_->SetConfig(context::Context::Background(), DNSConfig{{"1.1.1.1"}, {}, {}});
  EXPECT_EQ(Slurp(path_), "# managed by corvane resolver\nnameserver 1.1.1.1\n");
  // Validation refuses an empty config before the provider is reached.
  EXPECT_EQ(Message([&] { mgr_->SetConfig(context::Context::Background(), DNSConfig{}); }),
            "invalid DNS config: at least one nameserver is required");
}

TEST_F(ResolvConfTest, FlushLeavesAnEmptyFileEveryoneCanRead) {
  Spit(path_, "nameserver 10.0.0.1\n");
  mgr_->FlushConfig(context::Context::Background());
  EXPECT_EQ(Slurp(path_), "");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Shows the chmod in del: the flushed file stays readable by every user.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ResolvConfTest, SymlinkToResolvedIsRefusedOtherLinksAreReplaced) {
  // The target's name contains "stub-resolv", so it is refused even outside systemd's directories.
  std::string target = dir_ / "stub-resolv.conf";
  Spit(target, "nameserver 127.0.0.53\n");
  std::filesystem::create_symlink(target, path_);
  EXPECT_EQ(Message([&] { mgr_->SetConfig(context::Context::Background(), DNSConfig{{"1.1.1.1"}, {}, {}}); }),
            "failed to set DNS config: " + path_ + " is a symlink to " + target +
                " (managed by systemd-resolved); use DNSBackendSystemdResolved or unlink the file first");
  // The refusal comes before Save, so the linked file is untouched.
  EXPECT_EQ(Slurp(target), "nameserver 127.0.0.53\n");

  std::filesystem::remove(path_);
  std::string other = dir_ / "mine";
  Spit(other, "keep\n");
  std::filesystem::create_symlink(other, path_);
  mgr_->SetConfig(context::Context::Background(), DNSConfig{{"1.1.1.1"}, {}, {}});
  // The link itself was replaced, and its target keeps its text.
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(Slurp(other), "keep\n");
}

TEST(ResolvedConfTest, DropInFormatAndValues) {
  TmpDir d;
  auto rm = NewResolvedConfManager(d / "conf.d");
  auto mgr = NewDNSManager({WithBackend(DNSBackendSystemdResolved), WithResolvedManager(rm)});
  // A missing drop-in reads as an empty DNSConfig.
  EXPECT_EQ(mgr->GetConfig(), DNSConfig{});
  // With the restart target absent (no bus in this test) the write itself
  // still happens first; the restart is covered by the system test.
  ResolvedConf c;
  c.DNS = {"1.1.1.1", "8.8.8.8"};
  c.Domains = {"~example.org"};
  // Saved through the manager directly, so DNSManager::SetConfig and its Apply restart are not
  // involved.
  rm->Save("99-default.conf", c);
  std::string file = d / "conf.d/99-default.conf";
  EXPECT_EQ(Slurp(file), "[Resolve]\nDNS          = 1.1.1.1 8.8.8.8\nDomains      = ~example.org\nReadEtcHosts = yes\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  struct Case {
    std::string text;
    bool read_etc_hosts;
  } cases[] = {{"", true}, {"no", false}, {"false", false}, {"0", false}, {" YES ", true},
               {"True", true}, {"1", true}, {"maybe", false}};
  for (const auto& k : cases) {
    // The [Other] section's DNS is ignored and FallbackDNS is dropped, as the expected saved text
    // shows.
    Spit(file, "[Other]\nDNS = 9.9.9.9\n[Resolve]\nDNS = 10.0.0.1\nFallbackDNS = 1.0.0.1\nReadEtcHosts = " + k.text +
                   "\n");
    // A fresh manager each time, because the cached entry from the first load would hide the new
    // file.
    auto fresh = NewResolvedConfManager(d / "conf.d");
    auto got = fresh->GetDefault();
    EXPECT_EQ(got.ReadEtcHosts, k.read_etc_hosts) << k.text;
    EXPECT_EQ(got.DNS, std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(got.Domains.empty());
    fresh->Save("99-default.conf", got);
    // The empty case writes "yes", since an empty value reads as the default true.
    EXPECT_EQ(Slurp(file), "[Resolve]\nDNS          = 10.0.0.1\nReadEtcHosts = " +
                               std::string(k.read_etc_hosts ? "yes" : "no") + "\n");
  }
  EXPECT_EQ(rm->List(), std::vector<std::string>{"99-default.conf"});
}

}  // namespace
}  // namespace corvane::resolver

namespace corvane::resolver {
namespace {

// Each word in the loop below must be refused on every path, and the drop-in must stay byte for
// byte as the good save wrote it.
TEST(ResolvedConfTest, HostileValuesLeaveTheDropInAsItWas) {
  TmpDir d;
  auto rm = NewResolvedConfManager(d / "conf.d");
  ResolvedConf good;
  good.DNS = {"1.1.1.1"};
  rm->Save("99-default.conf", good);
  const std::string file = d / "conf.d/99-default.conf";
  const std::string before = Slurp(file);
  auto mgr = NewDNSManager({WithBackend(DNSBackendSystemdResolved), WithResolvedManager(rm)});
  for (const std::string& w : {std::string("1.1.1.1\n[Resolve]\nDNS=10.6.6.6"), std::string("a\rb"),
                               std::string("a\0b", 3), std::string("a b"), std::string("a#b")}) {
    // Through DNSManager the word is a search domain, so Validate refuses it before the provider
    // runs.
    EXPECT_THROW(mgr->SetConfig(context::Context::Background(), DNSConfig{{"1.1.1.1"}, {w}, {}}), errors::Error);
    ResolvedConf c = good;
    c.Domains = {w};
    EXPECT_THROW(rm->Save("99-default.conf", c), errors::Error) << Quote(w);
    c = good;
    c.DNS = {w};
    EXPECT_THROW(rm->Save("99-default.conf", c), errors::Error) << Quote(w);
    // No partial or temp write has reached the drop-in.
    EXPECT_EQ(Slurp(file), before);
  }
}

}  // namespace
}  // namespace corvane::resolver
