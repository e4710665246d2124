/*
 * Exercises the configuration package against a client.yaml in a fresh temporary directory per
 * test, using lo as an interface that exists on the host and nosuchif0 as one that does not. The
 * fixture's Write and Read go around the package to set up and inspect the raw file, Strays
 * detects temporary files left by a replacement, and ErrorOf turns a thrown errors::Error into its
 * message. Together the tests pin the exact text written, the file mode, and which failures leave
 * the file untouched.
 */
#include "pkg/dhcp/client/pkg/configuration/configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane::dhcp::client::configuration {
namespace {

namespace fs = std::filesystem;

class ClientConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/client-config-XXXXXX";
    // mkdtemp fills in tmpl in place; dir_ copies it before tmpl goes out of scope.
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/client.yaml";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // std::ofstream truncates by default, so each Write replaces the whole file.
  void Write(const std::string& text) const { std::ofstream(path_) << text; }
  std::string Read() const {
    std::ifstream in(path_);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Everything in the directory but the file: left-over temporary files.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path() != path_) out.push_back(e.path().filename());
    }
    return out;
  }

  std::string dir_;
  std::string path_;
};

// Returns an empty string when f throws nothing, which the callers treat as no error.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Error& e) {
    return e.Message();
  }
  return "";
}

// Sets all six flags, in their declaration order.
InterfaceConfig All(bool v) { return InterfaceConfig{{v, v, v, v, v, v}}; }

// The exact text MarshalConfiguration gives for lo with every flag true.
constexpr const char* kLoAllTrue =
    "lo:\n"
    "    ParameterRequestList:\n"
    "        OptionSubnetMask: true\n"
    "        OptionRouter: true\n"
    "        OptionBroadcastAddress: true\n"
    "        OptionDomainServer: true\n"
    "        OptionInterfaceMTU: true\n"
    "        OptionClasslessStaticRoute: true\n";

TEST_F(ClientConfigurationTest, MissingFileIsCreatedEmpty) {
  // With umask 027 the 0666 creation mode becomes 0640, which shows the file is made by open with
  // O_CREAT and not by the atomic writer's fchmod.
  mode_t old = ::umask(027);
  Configuration c = GetConfiguration(path_);
  ::umask(old);
  EXPECT_TRUE(c.empty());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "0666 less the umask";

  // An empty mapping and an empty document both list nothing.
  Write("{}\n");
  EXPECT_TRUE(GetConfiguration(path_).empty());
}

TEST_F(ClientConfigurationTest, ReadsEntriesNullsAndMissingKeys) {
  // Covers a yes spelling, an unknown key inside the list and an unknown key beside it, all
  // accepted.
  Write("lo:\n  ParameterRequestList:\n    OptionRouter: true\n    OptionInterfaceMTU: yes\n    Other: 1\n"
        "  extra: ignored\n");
  Configuration c = GetConfiguration(path_);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_TRUE(c["lo"]);
  ParameterRequestList want;
  want.OptionRouter = true;
  want.OptionInterfaceMTU = true;
  EXPECT_EQ(c["lo"]->ReqList, want);

  Write("lo: null\n");
  c = GetConfiguration(path_);
  ASSERT_EQ(c.count("lo"), 1u);
  EXPECT_FALSE(c["lo"]) << "a null entry stays null";
}

TEST_F(ClientConfigurationTest, WritesAllSixKeysSortedByNameAndNullsAsNull) {
  Configuration c;
  c["eth10"] = All(false);
  c["eth2"] = std::nullopt;
  c["eth1"] = All(true);
  std::string text = MarshalConfiguration(c);
  EXPECT_EQ(text,
            "eth1:\n"
            "    ParameterRequestList:\n"
            "        OptionSubnetMask: true\n"
            "        OptionRouter: true\n"
            "        OptionBroadcastAddress: true\n"
            "        OptionDomainServer: true\n"
            "        OptionInterfaceMTU: true\n"
            "        OptionClasslessStaticRoute: true\n"
            "eth2: null\n"
            "eth10:\n"
            "    ParameterRequestList:\n"
            "        OptionSubnetMask: false\n"
            "        OptionRouter: false\n"
            "        OptionBroadcastAddress: false\n"
            "        OptionDomainServer: false\n"
            "        OptionInterfaceMTU: false\n"
            "        OptionClasslessStaticRoute: false\n");
  EXPECT_EQ(ParseConfiguration(text, "x"), c) << "what is written reads back the same";
  EXPECT_EQ(MarshalConfiguration({}), "{}\n");
}

TEST_F(ClientConfigurationTest, ReadErrors) {
  std::string q = "\"" + path_ + "\"";
  struct Case {
    const char* text;
    std::string error;
  } cases[] = {
      {"lo: [\n", "failed to parse config file " + q + ": "},
      {"- lo\n", "failed to parse config file " + q + ": the document is not a mapping"},
      {"lo: 3\n", "failed to parse config file " + q + ": interface \"lo\": expected a mapping"},
      {"lo:\n  ParameterRequestList:\n    OptionRouter: maybe\n",
       "failed to parse config file " + q + ": interface \"lo\": OptionRouter: expected true or false"},
      {"nosuchif0: null\n", "route ip+net: no such network interface \"nosuchif0\""},
  };
  // Only a prefix is compared: the first case ends in yaml-cpp's own parser message.
  for (const auto& c : cases) {
    Write(c.text);
    std::string err = ErrorOf([&] { GetConfiguration(path_); });
    EXPECT_EQ(err.substr(0, c.error.size()), c.error) << c.text;
    EXPECT_FALSE(err.empty()) << c.text;
    // No change is possible until the entry goes by other means; the file
    // stays as it was.
    EXPECT_EQ(ErrorOf([&] { ChangeConfiguration("lo", All(true), path_); }), err) << c.text;
    EXPECT_EQ(Read(), c.text);
  }
  // A directory at the path passes access, so the failure comes from ReadWhole; only the first 25
  // characters, up to fil, are compared.
  fs::create_directory(path_ + ".d");
  EXPECT_EQ(ErrorOf([&] { GetConfiguration(path_ + ".d"); }).substr(0, 25), "failed to read config fil");
  fs::remove(path_ + ".d");
}

TEST_F(ClientConfigurationTest, AddKeepsAListedEntryAndRemoveOfAnAbsentOneChangesNothing) {
  ChangeConfiguration("lo", All(true), path_);
  EXPECT_EQ(Read(), kLoAllTrue);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // 0644 comes from the fchmod before the rename, not from the umask.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file is left once the rename has happened.
  EXPECT_TRUE(Strays().empty());

  ChangeConfiguration("lo", All(false), path_);
  EXPECT_EQ(Read(), kLoAllTrue) << "a listed interface keeps its request list";

  // Removing an interface that is not listed: the sentinel, the file as it
  // was (not even rewritten).
  Write("# the engine's\nlo: null\n");
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  try {
    ChangeConfiguration("eth0", std::nullopt, path_);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, ErrNoReconfigRequired())) << e.Message();
    EXPECT_EQ(e.Message(), "no reconfig required");
  }
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // A rename would give the path a new inode.
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_EQ(Read(), "# the engine's\nlo: null\n");

  // A null entry is listed: adding keeps it null, removing removes it.
  ChangeConfiguration("lo", All(true), path_);
  // try_emplace found lo, so its null entry is kept and written as lo: null.
  EXPECT_EQ(Read(), "lo: null\n");
  ChangeConfiguration("lo", std::nullopt, path_);
  // Removing the last entry writes {} rather than an empty file.
  EXPECT_EQ(Read(), "{}\n");
  EXPECT_TRUE(GetConfiguration(path_).empty());
  EXPECT_TRUE(Strays().empty());
}

}  // namespace
}  // namespace corvane::dhcp::client::configuration
