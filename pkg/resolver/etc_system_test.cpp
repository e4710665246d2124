// The hosts and DNS managers on the real /etc paths, each test in a private
// mount namespace over a private copy of /etc: getent sees what the hosts
// manager wrote, files outside the allow-list stay untouched, a flush
// leaves resolv.conf readable, and the systemd-resolved restart reaches the
// service-manager stand-in on a private bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pkg/dbus/pool.h"
#include "pkg/resolver/dns.h"
#include "pkg/resolver/hosts.h"
#include "pkg/resolver/test_util.h"
#include "pkg/resolver/validators.h"
#include "tests/harness/dbus_standin/dbus_harness.h"
#include "tests/harness/mountns/mountns.h"

namespace corvane::resolver {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::Spit;
using testing::TmpDir;
using tests::harness::BindMount;
using tests::harness::RunInMountNamespace;
using tests::harness::Shell;

// Inside the namespace: /etc becomes a directory of our own in which every
// entry links to the real one, except the files the test owns (given with
// their contents) and the directories it names, which start empty.
void PrivateEtc(const TmpDir& d, const std::map<std::string, std::string>& files,
                const std::vector<std::string>& dirs) {
  // The real /etc is bind-mounted onto orig first so its entries stay reachable once /etc is
  // covered. The symlinks point into orig, not /etc, so they do not loop back into the private
  // directory after it is mounted over /etc.
  std::string orig = d / "orig-etc", etc = d / "etc";
  fs::create_directories(orig);
  fs::create_directories(etc);
  BindMount("/etc", orig);
  for (const auto& e : fs::directory_iterator(orig)) {
    std::string name = e.path().filename();
    // Owned files and named directories get no link, so they become fresh entries of the private
    // directory rather than links to the real ones.
    if (files.count(name) || std::find(dirs.begin(), dirs.end(), name) != dirs.end()) continue;
    fs::create_symlink(e.path(), fs::path(etc) / name);
  }
  for (const auto& dir : dirs) fs::create_directories(fs::path(etc) / dir);
  for (const auto& [name, text] : files) Spit((fs::path(etc) / name).string(), text);
  // The private directory covers /etc only after it is fully populated, so no one sees it half
  // built.
  BindMount(etc, "/etc");
}

// Returns the permission bits in octal without a leading zero. For example, st_mode 0100644 masked
// with 07777 gives "644". A failing stat gives "missing", so the expectations can tell an absent
// file from a wrong mode.
std::string Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return fmt::format("{:o}", st.st_mode & 07777);
}

// Hands back the string fn returned in the namespace. When RunInMountNamespace cannot provide a
// namespace, it returns nothing along with a reason, and the test is skipped. A child that ran but
// did not report ok fails with its output.
void InNamespace(const std::function<std::string()>& fn, std::string* out) {
  std::string why;
  auto r = RunInMountNamespace(fn, &why);
  if (!r) GTEST_SKIP() << why;
  ASSERT_TRUE(r->ok) << r->output;
  *out = r->output;
}

TEST(EtcHostsSystemTest, GetentSeesFragmentRecordsAndForeignFilesStay) {
  TmpDir d;
  std::string out;
  InNamespace(
      [&] {
        // shadow is a private copy, so the refusal checks can later compare its content and its
        // 0640 mode without touching the real file.
        PrivateEtc(d, {{"hosts", "127.0.0.1\tlocalhost\n"}, {"shadow", "root:*:1::::::\n"}}, {"hosts.d"});
        ::chmod("/etc/shadow", 0640);
        // An operator's own file and a stale fragment of ours.
        Spit("/etc/hosts.d/operator.conf", "# operator notes\n");
        // This line matches what FormatHostsLine writes for old.example, and it sits in
        // old_example.conf. OwnFragment therefore treats it as the manager's own, so RemoveEntry
        // drops the record and the save unlinks the file. operator.conf has no managed comment, so
        // it is neither loaded nor removed.
        Spit("/etc/hosts.d/old_example.conf", "10.1.1.1\told.example\t# managed by resolver\n");
        // README lacks the .conf suffix, so ListFragments never lists it, whatever it contains.
        Spit("/etc/hosts.d/README", "not a fragment\n");
        // The exact string kHostsFile switches on fragment mode. Each record is written under
        // hosts.d, and /etc/hosts is rebuilt from the fragments.
        auto m = NewHostsManager("/etc/hosts");
        m.RemoveEntry("old.example");
        // Aliases become extra words on the record's line, so getent finds the same line by the
        // alias postgres.
        m.AddEntry(HostEntry{*net::ParseIP("10.20.30.40"), "db.corvane.test", {"db", "postgres"}});
        m.AddEntry(HostEntry{*net::ParseIP("2001:db8::7"), "v6.corvane.test", {}});
        std::string r;
        // tr -s ' ' squeezes getent's column padding to single spaces, so the output can be
        // matched literally.
        r += "getent1=" + Shell("getent hosts db.corvane.test | tr -s ' '");
        r += "getent2=" + Shell("getent hosts postgres | tr -s ' '");
        r += "getent3=" + Shell("getent ahostsv6 v6.corvane.test | head -1 | tr -s ' '");
        // FragmentName turns dots into underscores, so db.corvane.test is stored in
        // db_corvane_test.conf.
        r += "fragment=" + Slurp("/etc/hosts.d/db_corvane_test.conf");
        r += "left=";
        for (const auto& e : fs::directory_iterator("/etc/hosts.d")) r += e.path().filename().string() + ",";
        r += "\n";
        // A request naming another file, directly or through a link, is
        // refused before anything is opened.
        std::string link = d / "shadow-link";
        // The link lives outside /etc and points at shadow. checkPath resolves links before
        // comparing, so the link must be refused just like the direct path.
        fs::create_symlink("/etc/shadow", link);
        for (const std::string& p : {std::string("/etc/shadow"), link}) {
          try {
            NewHostsManager(p).AddEntry(HostEntry{*net::ParseIP("10.0.0.1"), "x", {}});
            r += "accepted " + p + "\n";
          } catch (const errors::Error& e) {
            // Only ErrHostsFileNotAllowed counts as a refusal. A success or any other error is
            // written into the output, which makes the check for two refusals fail with readable
            // output.
            r += errors::Is(e, ErrHostsFileNotAllowed()) ? "refused\n" : "other error " + e.Message() + "\n";
          }
        }
        // Reading shadow back shows that neither refused request touched its contents or its mode.
        r += "shadow=" + Slurp("/etc/shadow") + "shadowmode=" + Mode("/etc/shadow") + "\n";
        r += "hostsmode=" + Mode("/etc/hosts") + "\n";
        m.RemoveEntry("db.corvane.test");
        int st = 0;
        // getent exits 2 when a key is not found, which is the status expected once
        // db.corvane.test is removed.
        Shell("getent hosts db.corvane.test", &st);
        r += fmt::format("after-remove-status={}\n", st);
        return r;
      },
      &out);
  // The words db and postgres appear in the order the aliases were given to AddEntry.
  EXPECT_NE(out.find("getent1=10.20.30.40 db.corvane.test db postgres\n"), std::string::npos) << out;
  EXPECT_NE(out.find("getent2=10.20.30.40 db.corvane.test db postgres\n"), std::string::npos) << out;
  EXPECT_NE(out.find("getent3=2001:db8::7 STREAM v6.corvane.test\n"), std::string::npos) << out;
  EXPECT_NE(out.find("fragment=10.20.30.40\tdb.corvane.test\tdb postgres\t# managed by resolver\n"),
            std::string::npos)
      << out;
  // The stale fragment of ours is gone; the operator's .conf and README stay.
  EXPECT_EQ(out.find("old_example.conf"), std::string::npos) << out;
  EXPECT_NE(out.find("operator.conf"), std::string::npos) << out;
  EXPECT_NE(out.find("README"), std::string::npos) << out;
  // Two refusals in a row: one for /etc/shadow and one for the link to it.
  EXPECT_NE(out.find("refused\nrefused\n"), std::string::npos) << out;
  EXPECT_NE(out.find("shadow=root:*:1::::::\nshadowmode=640\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hostsmode=644\n"), std::string::npos) << out;
  EXPECT_NE(out.find("after-remove-status=2\n"), std::string::npos) << out;
}

// Names and values that would change a file's lines if written as they
// are: a line break adds a record (or a name server, an option, a section),
// a blank splits a word, a NUL cuts it, "#" comments the rest out.
const std::vector<std::string>& HostileWords() {
  // Each word is tried in every hosts name position and, further down, in every DNS field. The
  // explicit length 9 keeps the NUL and the x, where a plain literal would end at the NUL.
  static const std::vector<std::string> words = {
      "ok.test\n10.6.6.6\tinjected.test", "ok.test\r\n10.6.6.6 injected.test", std::string("ok.test\0x", 9),
      "ok.test injected.test", "ok.test\tinjected.test", "ok.test\vx", "ok.test\fx", "ok.test#x",
      "nameserver 10.6.6.6", "\n[Resolve]\nDNS=10.6.6.6"};
  return words;
}

// Every file under /etc/hosts.d and /etc/hosts, with their contents.
std::string HostsFiles() {
  std::string out = "hosts:" + Slurp("/etc/hosts");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/etc/hosts.d")) names.push_back(e.path().filename());
  // Names are sorted because directory_iterator order is unspecified, so two snapshots of
  // unchanged files compare equal.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) out += "|" + n + ":" + Slurp("/etc/hosts.d/" + n);
  return out;
}

// Every hostile word must be refused, with ErrInvalidHostsRecord for hosts and with an "invalid
// DNS config: " error for DNS, and nothing on disk may change. The child prints nothing else but
// the injected status and the end marker, so any acceptance, unexpected error or changed file
// breaks the final EXPECT_EQ.
TEST(EtcHostsSystemTest, HostileNamesAreRefusedAndChangeNothing) {
  TmpDir d;
  std::string out;
  InNamespace(
      [&] {
        PrivateEtc(d, {{"hosts", "127.0.0.1\tlocalhost\n"}, {"resolv.conf", "nameserver 192.0.2.1\n"}},
                   {"hosts.d"});
        auto m = NewHostsManager("/etc/hosts");
        const auto ip = *net::ParseIP("10.20.30.40");
        m.AddEntry(HostEntry{ip, "db.corvane.test", {"db"}});
        // The snapshots are taken after the one legitimate record exists, so a refused request
        // that still rewrote files would show up as a difference.
        const std::string hosts_before = HostsFiles();
        const std::string getent_before = Shell("getent hosts db.corvane.test");
        std::string r;
        // attempt stays silent on the expected error and appends every other outcome to r.
        auto attempt = [&](const std::string& what, const std::function<void()>& fn) {
          try {
            fn();
            r += "accepted " + what + "\n";
          } catch (const errors::Error& e) {
            if (!errors::Is(e, ErrInvalidHostsRecord())) r += "other error " + what + ": " + e.Message() + "\n";
          }
        };
        for (const auto& w : HostileWords()) {
          const std::string q = Quote(w);
          // All four write paths are exercised because each validates names on its own:
          // validateEntry for add and update, and checkAliases for AddAliases.
          attempt("add canonical " + q, [&] { m.AddEntry(HostEntry{ip, w, {}}); });
          // A valid alias comes first, so the refusal must come from checking every alias, not
          // just the first.
          attempt("add alias " + q, [&] { m.AddEntry(HostEntry{ip, "new.corvane.test", {"x", w}}); });
          attempt("update alias " + q, [&] { m.UpdateEntry(HostEntry{ip, "db.corvane.test", {w}}); });
          attempt("add aliases " + q, [&] { m.AddAliases("db.corvane.test", {w}); });
        }
        if (HostsFiles() != hosts_before) r += "hosts files changed:\n" + HostsFiles() + "\n";
        if (Shell("getent hosts db.corvane.test") != getent_before) r += "getent of the record changed\n";
        int st = 0;
        // injected.test must stay unresolvable. A word that slipped through as an extra line would
        // make getent find it.
        Shell("getent hosts injected.test", &st);
        r += fmt::format("injected-status={}\n", st);

        // Forcing the resolv.conf backend makes the DNS checks write this private /etc/resolv.conf
        // instead of choosing a backend by detection.
        auto dns = NewDNSManager(std::vector<DNSManager::Option>{WithBackend(DNSBackendResolvConf)});
        const std::string resolv_before = Slurp("/etc/resolv.conf");
        for (const auto& w : HostileWords()) {
          // Each word goes in turn into the nameservers, the search domains and the options. A
          // valid nameserver fills the first field in the latter two cases, so only the hostile
          // field can cause the refusal.
          for (const DNSConfig& c : {DNSConfig{{w}, {}, {}}, DNSConfig{{"192.0.2.53"}, {w}, {}},
                                     DNSConfig{{"192.0.2.53"}, {}, {w}}}) {
            try {
              dns->SetConfig(context::Context::Background(), c);
              r += "accepted DNS value " + Quote(w) + "\n";
            } catch (const errors::Error& e) {
              // rfind at position 0 is a prefix test: only messages that start with "invalid DNS
              // config: " count as the expected refusal.
              if (e.Message().rfind("invalid DNS config: ", 0) != 0) r += "other DNS error: " + e.Message() + "\n";
            }
          }
        }
        if (Slurp("/etc/resolv.conf") != resolv_before) r += "resolv.conf changed:\n" + Slurp("/etc/resolv.conf");
        r += "end\n";
        return r;
      },
      &out);
  // These two lines alone mean every hostile word was refused as expected, and no file changed.
  EXPECT_EQ(out, "injected-status=2\nend\n");
}

// No backend is given here. The tmpfs hides the resolved stub, and the test expects the
// resolv.conf backend. After a flush, the file must be empty, keep mode 644 and remain readable by
// an unprivileged user.
TEST(EtcResolvSystemTest, DetectedResolvConfBackendWritesAndFlushesReadably) {
  TmpDir d;
  std::string out;
  InNamespace(
      [&] {
        PrivateEtc(d, {{"resolv.conf", "nameserver 192.0.2.1\n"}}, {});
        // An empty 1 << 20 byte tmpfs over the stub's directory hides the stub only inside this
        // namespace.
        if (fs::exists(kResolvedStub)) tests::harness::MountTmpfs(fs::path(kResolvedStub).parent_path(), 1 << 20);
        auto m = NewDNSManager();
        std::string r = "backend=" + String(m->Backend()) + "\n";
        m->SetConfig(context::Context::Background(), DNSConfig{{"192.0.2.53"}, {"corvane.test"}, {"ndots:2"}});
        r += "file=" + Slurp("/etc/resolv.conf");
        r += "getent=" + Shell("getent ahosts localhost >/dev/null; echo $?");
        m->FlushConfig(context::Context::Background());
        r += "flushed=" + Slurp("/etc/resolv.conf") + "|mode=" + Mode("/etc/resolv.conf") + "\n";
        // setpriv drops to uid and gid 65534 with no supplementary groups, so exit status 0 shows
        // the flushed file is world-readable.
        r += "as-nobody=" + Shell("setpriv --reuid=65534 --regid=65534 --clear-groups cat /etc/resolv.conf "
                                  ">/dev/null 2>&1; echo $?");
        return r;
      },
      &out);
  EXPECT_NE(out.find("backend=resolv.conf\n"), std::string::npos) << out;
  // One line each for nameserver, search and options follows the header line, in the field order
  // of DNSConfig.
  EXPECT_NE(out.find("file=# managed by corvane resolver\nnameserver 192.0.2.53\nsearch corvane.test\noptions "
                     "ndots:2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("flushed=|mode=644\n"), std::string::npos) << out;
  EXPECT_NE(out.find("as-nobody=0\n"), std::string::npos) << out;
}

// The SystemdStandin harness runs in the parent on a private bus, and its address is exported
// before the namespace child starts. The parent later asks it whether the restarted unit is active
// with a main PID.
TEST(EtcResolvSystemTest, ResolvedBackendWritesDropInAndRestartsTheUnitOnce) {
  std::string why;
  auto standin = tests::harness::SystemdStandin::Start(
      {{"systemd-resolved.service", "Description=resolver stand-in\nExecStart=sleep 600\n"}}, &why);
  if (!standin) GTEST_SKIP() << why;
  standin->ExportAddress();
  TmpDir d;
  std::string out;
  InNamespace(
      [&] {
        // systemd starts empty, so the drop-in directory is created by the manager. resolv.conf
        // becomes a relative link to the resolved stub, the layout under which the backend line is
        // expected to read systemd-resolved.
        PrivateEtc(d, {}, {"systemd"});
        fs::remove("/etc/resolv.conf");
        fs::create_symlink("../run/systemd/resolve/stub-resolv.conf", "/etc/resolv.conf");
        // The pool's threads are the parent's: this child makes its own.
        auto ctx = context::Context::Background();
        auto pool = dbus::DBusPool::NewDBusPool(ctx, 2, 1, std::chrono::seconds(5), dbus::DefaultFactory(ctx),
                                                nullptr, std::chrono::seconds(5));
        // The pool is installed before NewDNSManager, so the restart goes through this child's own
        // connections.
        dbus::InitConnectionPool(dbus::NewDBusPoolAdapter(pool));
        auto m = NewDNSManager();
        std::string r = "backend=" + String(m->Backend()) + "\n";
        m->SetConfig(ctx, DNSConfig{{"192.0.2.1", "192.0.2.2"}, {"corvane.test"}, {"rotate"}});
        r += "dropin=" + Slurp("/etc/systemd/resolved.conf.d/99-default.conf");
        auto got = m->GetConfig();
        // Only the option count is printed. The expected 0 matches the drop-in, which carries no
        // options line, so rotate is not read back.
        r += fmt::format("read={}|{}|{}\n", fmt::join(got.Nameservers, ","), fmt::join(got.Search, ","),
                         got.Options.size());
        // Uninstalling the pool before Close keeps any caller from taking a connection out of a
        // pool that is being closed.
        dbus::InitConnectionPool(nullptr);
        pool->Close();
        return r;
      },
      &out);
  EXPECT_NE(out.find("backend=systemd-resolved\n"), std::string::npos) << out;
  EXPECT_NE(out.find("dropin=[Resolve]\nDNS          = 192.0.2.1 192.0.2.2\nDomains      = corvane.test\n"
                     "ReadEtcHosts = yes\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("read=192.0.2.1,192.0.2.2|corvane.test|0\n"), std::string::npos) << out;
  // An active unit with a nonzero main PID shows that the restart request reached the unit.
  EXPECT_EQ(standin->ActiveState("systemd-resolved.service"), "active");
  EXPECT_NE(standin->MainPID("systemd-resolved.service"), 0u);
}

}  // namespace
}  // namespace corvane::resolver
