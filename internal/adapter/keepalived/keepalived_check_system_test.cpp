// What the renderer writes, read by Debian's keepalived itself
// (`keepalived -t`): exit 0 for a good file, 5 for a configuration error,
// 6 when scripts would run without script security.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/adapter/keepalived/check.h"
#include "internal/adapter/keepalived/fixtures_test.h"
#include "internal/adapter/keepalived/keepalived.h"

namespace corvane::adapter::keepalived {
namespace {
namespace fs = std::filesystem;

constexpr const char* kKeepalived = "/usr/sbin/keepalived";
constexpr const char* kSamples = "/usr/share/doc/keepalived/samples";

std::string Slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class KeepalivedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kKeepalived)) GTEST_SKIP() << "keepalived is not installed";
    char t[] = "/tmp/corvane-ka-check.XXXXXX";
    dir_ = mkdtemp(t);
    fs::create_directories(dir_ / "vrrp");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path Main() const { return dir_ / "keepalived.conf"; }
  // Writes the main file and one included file and checks them.
  CommandResult Check(const Configuration& main, const std::string& included) {
    std::ofstream(Main()) << main.String();
    std::ofstream(dir_ / "vrrp" / "included.conf") << included;
    return CheckConfigFile(kKeepalived, Main().string());
  }
  std::string Included() const { return (dir_ / "vrrp" / "included.conf").string(); }
  fs::path dir_;
};

// The datalink instance without the word this keepalived may not know. Its
// notify scripts stay where keepalived can take their users: as root (a
// check by another user cannot run scripts as root).
Instance CheckableDatalink() {
  Instance i = testing::DatalinkInstance();
  if (geteuid() != 0) i.Notify.reset();
  if (!AcceptsNetlinkNotifyMsg(kKeepalived)) i.UseVMAC->NetlinkNotifyMsg = false;
  return i;
}

TEST_F(KeepalivedCheck, EngineMainFileWithAUnicastInstance) {
  auto r = Check(EngineConfiguration(Main().string()), CheckableDatalink().String());
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(KeepalivedCheck, DebianKeepalivedRefusesNetlinkNotifyMsg) {
  if (KeepalivedVersion(kKeepalived).rfind("Keepalived v2.2.7", 0) != 0) GTEST_SKIP() << "not keepalived 2.2.7";
  Instance i = CheckableDatalink();
  i.UseVMAC->NetlinkNotifyMsg = true;
  auto r = Check(EngineConfiguration(Main().string()), i.String());
  EXPECT_EQ(r.status, 5) << r.output;
  EXPECT_NE(r.output.find("(" + Included() + ": Line 4) VMAC interface name already specified"), std::string::npos)
      << r.output;
  EXPECT_FALSE(AcceptsNetlinkNotifyMsg(kKeepalived));
}

TEST_F(KeepalivedCheck, MissingInterfaceNeedsDynamicInterfaces) {
  Configuration c = EngineConfiguration(Main().string());
  c.Global.Defs.DynamicInterfaces = c.Global.Defs.AllowIfChanges = false;
  Instance i = CheckableDatalink();
  i.Interface = "corvnothere0";
  auto r = Check(c, i.String());
  EXPECT_EQ(r.status, 5) << r.output;
  EXPECT_NE(r.output.find("Non-existent interface"), std::string::npos) << r.output;
}

TEST_F(KeepalivedCheck, ScriptsNeedScriptSecurity) {
  Configuration c = EngineConfiguration(Main().string());
  c.Global.Defs.EnableScriptSecurity = false;
  c.Global.Defs.ScriptUser = "root";
  Instance i = CheckableDatalink();
  i.Notify = NotifyConfig{};
  i.Notify->Master = NotifyScript{"/bin/true", "", ""};
  auto r = Check(c, i.String());
  EXPECT_EQ(r.status, 6) << r.output;
}

TEST_F(KeepalivedCheck, UnknownKeywordIsNamedWithItsLine) {
  std::string text = CheckableDatalink().String();
  text.insert(text.find("    interface"), "    bogus_word 1\n");
  auto r = Check(EngineConfiguration(Main().string()), text);
  EXPECT_NE(r.output.find("(" + Included() + ": Line 3) Unknown keyword 'bogus_word'"), std::string::npos)
      << r.output;
}

// The package's VRRP samples, split into a main file (their global_defs)
// and an included file (their blocks), read by our readers, rendered back
// and checked by keepalived beside the original text: keepalived must
// judge both alike, and our reading of our own text must equal the first.
TEST_F(KeepalivedCheck, PackageSamplesRenderedBack) {
  const char* samples[] = {"keepalived.conf.vrrp",          "keepalived.conf.vrrp.localcheck",
                           // (keepalived.conf.vrrp.rules is left out: it holds the
                           // address "192.168.100./24", which our reader refuses)
                           "keepalived.conf.vrrp.routes",
                           "keepalived.conf.vrrp.scripts",  "keepalived.conf.vrrp.static_ipaddress",
                           "keepalived.conf.vrrp.sync",     "keepalived.conf.track_interface"};
  int checked = 0;
  for (const char* name : samples) {
    fs::path src = fs::path(kSamples) / name;
    if (!fs::exists(src)) continue;
    SCOPED_TRACE(name);
    std::string text = Slurp(src);
    // Cut the global_defs block out for the main file.
    std::string main_text, included_text;
    std::istringstream in(text);
    int depth = 0;
    bool in_defs = false;
    for (std::string line; std::getline(in, line);) {
      if (!in_defs && depth == 0 && line.rfind("global_defs", 0) == 0) in_defs = true;
      for (char ch : line) depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
      (in_defs ? main_text : included_text) += line + "\n";
      if (in_defs && depth == 0) in_defs = false;
    }
    Configuration c;
    ASSERT_NO_THROW(c.UnmarshalText(main_text)) << main_text;
    Spec s;
    ASSERT_NO_THROW(s.UnmarshalText(included_text));
    c.Global.Defs.DynamicInterfaces = true;  // the samples name interfaces this host lacks
    c.Includes = {IncludeConfig{"includer", (dir_ / "vrrp" / "*.conf").string(), {}}};

    auto original = Check(c, included_text);
    auto rendered = Check(c, s.VRRP.String());
    EXPECT_EQ(original.status, rendered.status) << original.output << "\n----\n" << rendered.output;

    Configuration c2;
    c2.UnmarshalText(c.String());
    EXPECT_TRUE(c.Equals(c2));
    Spec s2;
    s2.UnmarshalText(s.VRRP.String());
    EXPECT_TRUE(s.Equals(s2)) << s.VRRP.String();
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no samples in " << kSamples;
}

}  // namespace
}  // namespace corvane::adapter::keepalived
