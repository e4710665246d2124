/*
 * Exercises Config, which loads YAML settings from a file path, and the helpers that edit the apps
 * section of that file. Each fixture test gets a fresh temporary directory; Write overwrites its
 * init.yaml, ReadBack inspects any file, and TearDown removes the whole tree. A Config built from
 * a path takes values only when Read is called, while NewConfig reads at once and logs a failure
 * instead of throwing. The cases pin how each key is checked, which failures apply nothing and
 * which leave earlier keys applied, and how SetDhcpServerEnabled writes the file and updates Apps.
 */
#include "internal/objects/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/errors/error.h"
#include "pkg/log/logger.h"

namespace corvane::objects {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/config_test_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable char array rather
    // than a string literal.
    dir_ = mkdtemp(tmpl);
    file_ = (dir_ / "init.yaml").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream truncates the file and is closed at the end of the statement, so the text
  // is on disk before the next Read.
  void Write(const std::string& text) { std::ofstream(file_) << text; }
  std::string ReadBack(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string file_;
};

TEST_F(ConfigTest, MissingFileLogsAndKeepsDefaults) {
  std::string log_path = (dir_ / "log").string();
  auto logger = log::New({log::WithOutput({log_path})});
  // The file does not exist yet, so this read fails; the failure is logged and every setting keeps
  // its constructor default.
  auto cfg = NewConfig(logger.NewContext(context::Context::Background()), file_);
  EXPECT_EQ(cfg->GetMode(), kModeAgent);
  EXPECT_EQ(cfg->LogLevel(), 0);
  // With no file, virtualization defaults to on; a present file without the key turns it off, as
  // the first case of KeysFollowTheirRules shows.
  EXPECT_TRUE(cfg->Virtualization());
  EXPECT_EQ(cfg->InterfaceName(), "mgmt");
  EXPECT_EQ(cfg->VlanID().Uint16(), 0);
  EXPECT_EQ(cfg->Address().String(), "0.0.0.0/0");
  EXPECT_EQ(cfg->Gateway().String(), "0.0.0.0");
  EXPECT_TRUE(cfg->Nameservers().empty());
  EXPECT_EQ(cfg->NamespaceName(), "dataplane");
  AppsConfig only_ovs;
  // A default-constructed AppsConfig has only Ovs on, so this also fixes the default app set.
  EXPECT_EQ(cfg->Apps(), only_ovs);
  EXPECT_TRUE(only_ovs.Ovs && !only_ovs.Bird && !only_ovs.DhcpServer);
  std::string out = ReadBack(log_path);
  EXPECT_NE(out.find("The configuration file could not be read, so the default values are used"), std::string::npos);
  EXPECT_NE(out.find(file_), std::string::npos) << "the error names the file: " << out;
}

TEST_F(ConfigTest, KeysFollowTheirRules) {
  struct Case {
    std::string text;
    std::function<void(const Config&)> check;
  };
  std::vector<Case> cases = {
      {"", [](const Config& c) { EXPECT_FALSE(c.Virtualization()) << "present file without the key"; }},
      {"mode: 0\n", [](const Config& c) { EXPECT_EQ(c.GetMode(), kModeAgent); }},
      {"mode: 7\n", [](const Config& c) { EXPECT_EQ(c.GetMode(), kModeAgent); }},
      {"mode: 3\n", [](const Config& c) { EXPECT_EQ(c.GetMode(), kModeAgentController); }},
      {"log_level: ' Warning '\n", [](const Config& c) { EXPECT_EQ(c.LogLevel(), 4); }},
      {"virtualization: true\ninterface: eth7\n",
       [](const Config& c) {
         EXPECT_TRUE(c.Virtualization());
         EXPECT_EQ(c.InterfaceName(), "eth7");
       }},
      {"interface: ''\n", [](const Config& c) { EXPECT_EQ(c.InterfaceName(), "mgmt"); }},
      {"vlan_id: 4095\n", [](const Config& c) { EXPECT_EQ(c.VlanID().Uint16(), 4095); }},
      {"address: 10.1.2.3/24\n",
       [](const Config& c) {
         EXPECT_EQ(c.Address().ip.String(), "10.1.2.3") << "kept as written";
         // A /24 prefix is printed as the four mask bytes in hex.
         EXPECT_EQ(c.Address().mask.String(), "ffffff00");
       }},
      {"address: 10.1.2.3\n", [](const Config& c) { EXPECT_EQ(c.Address().String(), "0.0.0.0/0"); }},
      {"gateway: 10.0.0.1\nnameservers: [10.0.0.53, '', 1.1.1.1]\n",
       [](const Config& c) {
         EXPECT_EQ(c.Gateway().String(), "10.0.0.1");
         // The empty string in the list is skipped, so three entries give two addresses.
         ASSERT_EQ(c.Nameservers().size(), 2u);
         EXPECT_EQ(c.Nameservers()[1].String(), "1.1.1.1");
       }},
      {"apps:\n  bird:\n    enabled: true\n  ovs: {}\n  quillon:\n    enabled: false\n  other:\n    enabled: true\n",
       [](const Config& c) {
         // The unknown app "other" is ignored without an error.
         EXPECT_TRUE(c.Apps().Bird);
         EXPECT_TRUE(c.Apps().Ovs) << "no enabled key: unchanged";
         EXPECT_FALSE(c.Apps().Quillon);
       }},
      {"apps:\n  ovs:\n    enabled: false\n  brantle:\n    enabled: true\n",
       [](const Config& c) {
         EXPECT_FALSE(c.Apps().Ovs);
         // The key brantle sets the DhcpRelay flag.
         EXPECT_TRUE(c.Apps().DhcpRelay);
       }},
  };
  for (const auto& c : cases) {
    Write(c.text);
    // A new Config per case, so each check starts from constructor defaults and not from the
    // previous case's values.
    Config cfg(file_);
    ASSERT_NO_THROW(cfg.Read()) << c.text;
    c.check(cfg);
  }
}

TEST_F(ConfigTest, RereadingGivesTheSameNameservers) {
  Write("nameservers:\n  - 10.0.0.53\n  - 10.0.0.54\n");
  Config cfg(file_);
  cfg.Read();
  // A second Read replaces the nameserver list instead of appending to it, so the count stays 2
  // and does not become 4.
  cfg.Read();
  EXPECT_EQ(cfg.Nameservers().size(), 2u);
}

TEST_F(ConfigTest, AFailingKeyStopsTheReadThere) {
  // vlan_id 4096 decodes as a number but fails validation, so keys listed before it are applied
  // and keys listed after it are not.
  Write("virtualization: true\nlog_level: error\nmode: 2\ninterface: eth1\nvlan_id: 4096\n"
        "address: 10.1.2.3/24\ngateway: 10.0.0.1\nnameservers: [10.0.0.53]\napps:\n  bird:\n    enabled: true\n");
  Config cfg(file_);
  try {
    cfg.Read();
    FAIL() << "vlan 4096 accepted";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "invalid VlanID 4096");
  }
  EXPECT_TRUE(cfg.Virtualization());
  // "error" gives level 8 and mode 2 gives kModeController; these keys come before vlan_id.
  EXPECT_EQ(cfg.LogLevel(), 8);
  EXPECT_EQ(cfg.GetMode(), kModeController);
  EXPECT_EQ(cfg.InterfaceName(), "eth1");
  // address, gateway, nameservers and apps follow vlan_id in the file, so they keep their
  // defaults.
  EXPECT_EQ(cfg.Address().String(), "0.0.0.0/0");
  EXPECT_EQ(cfg.Gateway().String(), "0.0.0.0");
  EXPECT_TRUE(cfg.Nameservers().empty());
  EXPECT_FALSE(cfg.Apps().Bird);

  // An unknown level name fails the same way: virtualization, listed before it, is applied and
  // mode, listed after it, is not.
  Write("virtualization: true\nlog_level: verbose\nmode: 2\n");
  Config cfg2(file_);
  EXPECT_THROW(cfg2.Read(), errors::Error);
  EXPECT_TRUE(cfg2.Virtualization()) << "applied before log_level";
  EXPECT_EQ(cfg2.GetMode(), kModeAgent) << "after log_level: not applied";
}

TEST_F(ConfigTest, ValuesOfTheWrongTypeFailTheWholeRead) {
  // These values cannot be decoded into their key's type, or the document is not a mapping or does
  // not parse, so Read fails before any key is applied.
  for (std::string text : {"mode: 300\nvirtualization: true\n", "vlan_id: 70000\nvirtualization: true\n",
                           "gateway: not-an-address\nvirtualization: true\n", "virtualization: maybe\n",
                           "- a list\n", "apps: [ovs]\nvirtualization: true\n", "mode: [1\n"}) {
    Write(text);
    Config cfg(file_);
    EXPECT_THROW(cfg.Read(), errors::Error) << text;
    // Virtualization stays at its constructor default of true. A read that ran would have turned
    // it off before meeting the key.
    EXPECT_TRUE(cfg.Virtualization()) << "nothing applied: " << text;
  }
}

TEST_F(ConfigTest, TestOnlySettingsAreOffByDefaultAndReadFromTheirSection) {
  // Before any Read, the test-only settings are all off.
  EXPECT_EQ(Config(file_).Testing(), TestingConfig{}) << "defaults";
  struct Case {
    std::string text;
    TestingConfig want;
  };
  TestingConfig all;
  all.NetdevDatapath = true;
  all.VethAsNIC = true;
  all.PCISysfsRoot = "/tmp/sysfs-root";
  TestingConfig veth;
  veth.VethAsNIC = true;
  // An absent section, a null section, explicit false and an empty path all give the defaults.
  // "yes" is accepted as a bool, and a key with no value keeps its default.
  std::vector<Case> cases = {
      {"log_level: info\n", {}},
      {"testing:\n", {}},
      {"testing:\n  netdev_datapath: false\n  pci_sysfs_root: ''\n", {}},
      {"testing:\n  netdev_datapath: true\n  veth_as_nic: yes\n  pci_sysfs_root: /tmp/sysfs-root\n", all},
      {"testing:\n  veth_as_nic: true\n  netdev_datapath:\n", veth},
  };
  for (const auto& c : cases) {
    Write(c.text);
    Config cfg(file_);
    ASSERT_NO_THROW(cfg.Read()) << c.text;
    EXPECT_EQ(cfg.Testing(), c.want) << c.text;
    // Any must agree with whether the expected settings differ from the defaults.
    EXPECT_EQ(cfg.Testing().Any(), c.want.Any()) << c.text;
  }
}

TEST_F(ConfigTest, TestOnlySettingsRefuseWhatTheyDoNotKnow) {
  struct Case {
    std::string text, error;
  };
  // Each error names the YAML line and the dotted key. An unknown key, a non-bool, a relative path
  // and a section that is not a mapping are each refused.
  std::vector<Case> cases = {
      {"virtualization: true\ntesting:\n  veth_as_nics: true\n",
       "yaml: line 3: cannot decode testing.veth_as_nics: unknown test-only setting"},
      {"virtualization: true\ntesting:\n  netdev_datapath: sure\n",
       "yaml: line 3: cannot decode testing.netdev_datapath: \"sure\" is not a bool"},
      {"virtualization: true\ntesting:\n  pci_sysfs_root: tmp/sys\n",
       "yaml: line 3: cannot decode testing.pci_sysfs_root: \"tmp/sys\" is not an absolute path"},
      {"virtualization: true\ntesting: [netdev_datapath]\n", "yaml: line 2: cannot decode testing: not a mapping"},
  };
  for (const auto& c : cases) {
    Write(c.text);
    Config cfg(file_);
    try {
      cfg.Read();
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const errors::Error& e) {
      EXPECT_EQ(e.Message(), c.error) << c.text;
    }
    // The refusal comes before any key is applied, so neither virtualization nor the testing
    // section changes.
    EXPECT_TRUE(cfg.Virtualization()) << "nothing applied: " << c.text;
    EXPECT_EQ(cfg.Testing(), TestingConfig{});
  }
}

TEST_F(ConfigTest, TestOnlySettingsInForceAreLoggedOneByOne) {
  std::string log_path = (dir_ / "log").string();
  auto logger = log::New({log::WithOutput({log_path})});
  // With every setting off, nothing is logged.
  LogTestingSettings(logger, TestingConfig{});
  EXPECT_EQ(ReadBack(log_path), "") << "nothing on, nothing said";
  TestingConfig on;
  on.NetdevDatapath = true;
  on.PCISysfsRoot = "/tmp/sysfs-root";
  // One entry is logged per setting that is on, naming the key and its value; veth_as_nic is off
  // and must not appear.
  LogTestingSettings(logger, on);
  std::string out = ReadBack(log_path);
  EXPECT_NE(out.find("Test-only setting is on"), std::string::npos) << out;
  EXPECT_NE(out.find("testing.netdev_datapath"), std::string::npos) << out;
  EXPECT_EQ(out.find("testing.veth_as_nic"), std::string::npos) << out;
  EXPECT_NE(out.find("/tmp/sysfs-root"), std::string::npos) << out;

  // The process-wide settings: set, read back, put back.
  TestingConfig before = SetTestingSettings(on);
  EXPECT_EQ(TestingSettings(), on);
  // SetTestingSettings returns the previous value, so restoring returns `on` and leaves the
  // process settings as they were for other tests.
  EXPECT_EQ(SetTestingSettings(before), on);
  EXPECT_EQ(TestingSettings(), before);
}

TEST(SetAppEnabledInYamlTest, EditsOnlyThatValue) {
  struct Case {
    std::string name;
    std::optional<std::string> in;
    bool enabled;
    std::string want;
  };
  // A missing, blank or list-at-top input yields a fresh document with four-space indentation.
  // Otherwise the text is edited in place: comments, CRLF line ends and other keys are kept, a new
  // app goes at the end of the apps block before any blank line, and a quoted value becomes a
  // plain true.
  std::vector<Case> cases = {
      {"missing file", std::nullopt, true, "apps:\n    dhcp-server:\n        enabled: true\n"},
      {"blank file", "  \n", false, "apps:\n    dhcp-server:\n        enabled: false\n"},
      {"comment only", "# engine settings\n", true,
       "# engine settings\napps:\n    dhcp-server:\n        enabled: true\n"},
      {"no apps", "# top\nmode: 1 # agent\nlog_level: debug\n", true,
       "# top\nmode: 1 # agent\nlog_level: debug\napps:\n    dhcp-server:\n        enabled: true\n"},
      {"flip value keeps comments",
       "mode: 1\napps:\n  # the DHCP server\n  dhcp-server:\n    enabled: false # off for now\n  ovs:\n    enabled: true\n"
       "log_level: info\n",
       true,
       "mode: 1\napps:\n  # the DHCP server\n  dhcp-server:\n    enabled: true # off for now\n  ovs:\n    enabled: true\n"
       "log_level: info\n"},
      {"add app at end of apps",
       "apps:\n  ovs:\n    enabled: true\n  bird:\n    enabled: false\n\n# trailing\nmode: 2\n", true,
       "apps:\n  ovs:\n    enabled: true\n  bird:\n    enabled: false\n  dhcp-server:\n    enabled: true\n\n# trailing\n"
       "mode: 2\n"},
      {"add enabled", "apps:\n  dhcp-server:\n    other: 1\n", false,
       "apps:\n  dhcp-server:\n    other: 1\n    enabled: false\n"},
      {"empty apps", "apps:\nmode: 1\n", true, "apps:\n    dhcp-server:\n        enabled: true\nmode: 1\n"},
      {"quoted value", "apps:\n  dhcp-server:\n    enabled: \"false\"\n", true,
       "apps:\n  dhcp-server:\n    enabled: true\n"},
      {"windows line ends", "apps:\r\n  dhcp-server:\r\n    enabled: false\r\n", true,
       "apps:\r\n  dhcp-server:\r\n    enabled: true\r\n"},
      {"list at top", "- a\n- b\n", true, "apps:\n    dhcp-server:\n        enabled: true\n"},
  };
  for (const auto& c : cases) {
    // nullopt stands for a file that does not exist.
    EXPECT_EQ(SetAppEnabledInYaml(c.in, "dhcp-server", c.enabled), c.want) << c.name;
  }
}

TEST(SetAppEnabledInYamlTest, LayoutsTheLineEditCannotTakeStillGiveTheRightTree) {
  // Flow-style mappings, a scalar apps value or a non-mapping app cannot be edited line by line.
  // The result must still parse with apps.dhcp-server.enabled set to true.
  for (std::string in : {"{mode: 1, apps: {ovs: {enabled: true}}}\n", "apps: {dhcp-server: {enabled: false}}\n",
                         "apps: 3\nmode: 1\n", "apps:\n  dhcp-server: [1]\n"}) {
    std::string out = SetAppEnabledInYaml(in, "dhcp-server", true);
    YAML::Node n = YAML::Load(out);
    EXPECT_EQ(n["apps"]["dhcp-server"]["enabled"].as<std::string>(), "true") << in << "->" << out;
    YAML::Node before = YAML::Load(in);
    // mode is checked only where the input was a mapping with that key, so other settings must
    // survive the rewrite.
    if (before.IsMap() && before["mode"]) {
      EXPECT_EQ(n["mode"].as<int>(), 1) << out;
    }
  }
  // Input that does not parse as YAML is refused rather than replaced.
  EXPECT_THROW(SetAppEnabledInYaml(std::string("apps: [\n"), "dhcp-server", true), errors::Error);
}

TEST_F(ConfigTest, SetDhcpServerEnabledWritesAtomicallyAndUpdatesApps) {
  fs::path nested = dir_ / "etc" / "corvane" / "init.yaml";
  // Neither etc nor etc/corvane exists yet, so the setter must create the parent directories.
  Config cfg(nested.string());
  cfg.SetDhcpServerEnabled(true);
  EXPECT_TRUE(cfg.Apps().DhcpServer);
  EXPECT_EQ(ReadBack(nested.string()), "apps:\n    dhcp-server:\n        enabled: true\n");
  struct stat st;
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  // The written file is readable by all and writable by its owner; the created directories get
  // 0755.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(nested.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A later Read of the written file agrees with the in-memory value.
  cfg.Read();
  EXPECT_TRUE(cfg.Apps().DhcpServer);
  // Nothing but the file is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), fs::directory_iterator()), 1);
}

// An existing configuration directory keeps its mode: a 0700 directory is
// not opened to everyone by the write.
TEST_F(ConfigTest, SetDhcpServerEnabledKeepsTheModeOfAnExistingDirectory) {
  fs::path closed = dir_ / "corvane";
  fs::create_directory(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  Config cfg((closed / "init.yaml").string());
  cfg.SetDhcpServerEnabled(true);
  // Writing twice, with the second write replacing the file, must not change the directory's mode,
  // and Apps follows the last call.
  cfg.SetDhcpServerEnabled(false);
  struct stat st;
  ASSERT_EQ(stat(closed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(cfg.Apps().DhcpServer);
}

TEST_F(ConfigTest, SetDhcpServerEnabledFailsSafely) {
  // A file that does not parse: nothing written, Apps unchanged.
  Write("apps: [\n");
  Config cfg(file_);
  // Neither the file nor Apps changes, because the edit fails before anything is written.
  EXPECT_THROW(cfg.SetDhcpServerEnabled(true), errors::Error);
  EXPECT_EQ(ReadBack(file_), "apps: [\n");
  EXPECT_FALSE(cfg.Apps().DhcpServer);

  // A path that exists but cannot be read as a file must not be replaced
  // by a fresh document.
  fs::remove(file_);
  // file_ now names a directory, which the setter must not treat as a missing file.
  fs::create_directory(file_);
  Config dir_cfg(file_);
  EXPECT_THROW(dir_cfg.SetDhcpServerEnabled(true), errors::Error);
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_FALSE(dir_cfg.Apps().DhcpServer);
  // dir_ holds only the directory at file_, so no temporary file remains after the failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary file left";
}

}  // namespace
}  // namespace corvane::objects
