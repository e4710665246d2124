// The adapter against the kernel's nftables in network namespaces made by the
// test: rules written here are read with the nft tool, rules written with
// the nft tool are read here, and traffic between two namespaces shows the
// verdicts take effect.
#include <fcntl.h>
#include <sched.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "internal/adapter/nftables/nftables.h"

namespace corvane::adapter::nftables {
namespace {

// Runs a shell command with stderr merged into the returned text. The status is the exit code, or
// -1 when the command did not exit normally.
std::string Sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  int st = ::pclose(f);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Two tables share the name TABLE_FILTER in different families, and CHAIN_INPUT exists in both.
// That gives 2 tables and 4 chains, and forces the listing tests to tell families apart. The text
// has no single quote, so it can sit inside SetUp's single-quoted printf argument.
const char* kTables = R"(table inet TABLE_FILTER {
  chain CHAIN_INPUT { type filter hook input priority filter; policy accept; }
  chain CHAIN_FORWARD { type filter hook forward priority filter; policy drop; }
  chain CHAIN_OUTPUT { type filter hook output priority filter; policy accept; }
}
table ip TABLE_FILTER {
  chain CHAIN_INPUT { type filter hook input priority filter; policy accept; }
}
)";

// Two namespaces over a veth pair: "a" 10.97.0.1 and "b" 10.97.0.2, b
// holding the filter tables. The client is opened inside b.
class NftEnv : public ::testing::Test {
 protected:
  // Skips without root or without the nft and ip binaries. Namespace names join the pid and a
  // per-process counter, so concurrent test processes and successive fixtures in one process never
  // collide.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    for (const char* p : {"/usr/sbin/nft", "/usr/sbin/ip"}) {
      if (!std::filesystem::exists(p)) GTEST_SKIP() << p << " is not installed";
    }
    static std::atomic<int> seq{0};
    std::string id = fmt::format("{}{}", ::getpid(), seq++);
    a_ = "corvna" + id;
    b_ = "corvnb" + id;
    Must(fmt::format("ip netns add {} && ip netns add {}", a_, b_));
    Must(fmt::format("ip link add va netns {} type veth peer name vb netns {}", a_, b_));
    Must(fmt::format("ip -n {0} addr add 10.97.0.1/24 dev va && ip -n {0} link set va up && ip -n {0} link set lo up",
                     a_));
    Must(fmt::format("ip -n {0} addr add 10.97.0.2/24 dev vb && ip -n {0} link set vb up && ip -n {0} link set lo up",
                     b_));
    Must(fmt::format("printf '%s' '{}' | ip netns exec {} nft -f -", kTables, b_));
    // The client lives in b, where the tables are, while a only originates traffic.
    client_ = OpenIn(b_);
  }
  // The client is dropped first so its netlink connection closes before its namespace is deleted.
  // a_ stays empty when SetUp skipped before naming, and then nothing is removed; deletion
  // failures are ignored.
  void TearDown() override {
    client_.reset();
    for (int fd : listeners_) ::close(fd);
    if (!a_.empty()) Sh(fmt::format("ip netns del {}; ip netns del {}", a_, b_));
  }

  // setns moves only the calling thread, so the thread's own namespace is saved from
  // /proc/thread-self first and restored afterward. Client::Open binds its connection to b while
  // the test thread returns home.
  static std::unique_ptr<Client> OpenIn(const std::string& ns) {
    int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::setns(target, CLONE_NEWNET), 0);
    auto c = Client::Open();
    EXPECT_EQ(::setns(self, CLONE_NEWNET), 0);
    ::close(self);
    ::close(target);
    return c;
  }

  // Fails the test with the command and its output when the exit status is nonzero.
  void Must(const std::string& cmd) {
    int st = 0;
    std::string out = Sh(cmd, &st);
    ASSERT_EQ(st, 0) << cmd << ": " << out;
  }
  // Runs nft inside b and returns its output with stderr; the status is not checked, so callers
  // inspect the text.
  std::string Nft(const std::string& args) { return Sh(fmt::format("ip netns exec {} nft {}", b_, args)); }

  // Matches on family as well as name, because the ip table also has a CHAIN_INPUT.
  std::shared_ptr<Chain> FindChain(const std::string& name, uint8_t family = kFamilyInet) {
    for (auto& c : client_->ListChains())
      if (c->Name == name && c->Table->Family == family) return c;
    ADD_FAILURE() << "no chain " << name;
    return nullptr;
  }
  // A rule that carries only chain, table and index encodes to a counter and a drop verdict, which
  // is enough to test ordering and deletion.
  Rule At(const std::string& chain, uint64_t index) {
    Rule r;
    r.Chain = FindChain(chain);
    r.Table = r.Chain->Table;
    r.RuleIndex = index;
    return r;
  }
  // Rule indexes of the chain in listing order.
  std::vector<uint64_t> Indexes(const std::string& chain) {
    std::vector<uint64_t> out;
    for (auto& k : client_->ListRuleset().Rules)
      if (k.Chain->Name == chain && k.Table->Family == kFamilyInet && k.Handle != 0) out.push_back(DecodeRuleIndex(k.UserData));
    return out;
  }
  // A TCP socket made inside the namespace `ns` (a socket keeps the
  // namespace it was made in).
  static int SocketIn(const std::string& ns) {
    int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ::setns(target, CLONE_NEWNET);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setns(self, CLONE_NEWNET);
    ::close(self);
    ::close(target);
    return fd;
  }
  static sockaddr_in Addr(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "10.97.0.2", &a.sin_addr);
    return a;
  }
  // Listeners in b on both ports; the kernel completes handshakes into the
  // backlog, so nothing needs to accept.
  void StartServer() {
    for (int port : {8080, 8081}) {
      int fd = SocketIn(b_);
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
      sockaddr_in a = Addr(port);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
      ASSERT_EQ(::listen(fd, 128), 0);
      listeners_.push_back(fd);
    }
  }
  // Whether a TCP connection from a to b's port gets through within 1 s.
  bool Connects(int port) {
    int fd = SocketIn(a_);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    sockaddr_in a = Addr(port);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    bool ok = r == 0;
    if (r < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) == 1) {
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        ok = err == 0;
      }
    }
    ::close(fd);
    return ok;
  }

  std::string a_, b_;
  std::vector<int> listeners_;
  std::unique_ptr<Client> client_;
};

TEST_F(NftEnv, ListsTablesChainsAndEmptyChains) {
  auto tables = client_->ListTables();
  // One table of each family.
  ASSERT_EQ(tables.size(), 2u);
  std::shared_ptr<Table> inet;
  for (auto& t : tables)
    if (t->Family == kFamilyInet) inet = t;
  ASSERT_TRUE(inet);
  EXPECT_EQ(inet->Name, "TABLE_FILTER");
  // Same name in two families: only the family asked for.
  auto chains = client_->ListChains({inet});
  ASSERT_EQ(chains.size(), 3u);
  for (auto& c : chains) EXPECT_EQ(c->Table->Family, kFamilyInet);
  // Asking for the inet table alone gives its 3 chains; with no filter, the ip table's chain makes
  // 4.
  EXPECT_EQ(client_->ListChains().size(), 4u);
  EXPECT_EQ(FindChain("CHAIN_FORWARD")->String(), "type filter hook forward priority filter; policy drop;");

  Ruleset rs = client_->ListRuleset();
  // Each empty chain yields one placeholder rule with handle 0, no expressions and no user data.
  ASSERT_EQ(rs.Rules.size(), 4u);  // one placeholder per empty chain
  for (auto& k : rs.Rules) {
    EXPECT_EQ(k.Handle, 0u);
    EXPECT_TRUE(k.Exprs.empty());
    EXPECT_TRUE(k.UserData.empty());
  }
  EXPECT_NE(rs.String().find("\t\tcounter packets 0 bytes 0 drop comment \"65535\"\n"), std::string::npos) << rs.String();
}

TEST_F(NftEnv, InsertedRulesAsTheToolSeesThem) {
  Rule ssh = At("CHAIN_INPUT", 5);
  ssh.InPort = "vb";
  ssh.NfProto = NFProto::kIPv4;
  ssh.IpProto = IPProto::kTCP;
  ssh.SrcIP = net::ParseCIDR("10.0.0.0/24")->second;
  ssh.DstPort = {Port{22, std::nullopt}};
  ssh.Conntrack = Conntrack{.New = true};
  ssh.Action = Action::kAccept;
  Rule range = At("CHAIN_INPUT", 6);
  range.IpProto = IPProto::kUDP;
  range.SrcPort = {Port{1000, 2000}};
  Batch b = client_->NewBatch();
  b.InsertRule({ssh, range});
  // InsertRule only queues, so before Apply the chain still has no commented rule.
  EXPECT_EQ(Nft("list chain inet TABLE_FILTER CHAIN_INPUT").find("comment"), std::string::npos);  // nothing before Apply
  b.Apply();
  // A successful Apply empties the batch, so it can be reused.
  EXPECT_EQ(b.Size(), 0u);
  // Both at position 0 in one batch: reverse order at the head.
  EXPECT_EQ(Indexes("CHAIN_INPUT"), (std::vector<uint64_t>{6, 5}));

  // The tool's listing must show the encoded matches in its own syntax, with the index as the
  // comment.
  std::string listing = Nft("-a list ruleset");
  EXPECT_NE(listing.find("iifname \"vb\" ip saddr 10.0.0.0/24 ip protocol tcp tcp dport 22 ct state new counter packets 0 "
                         "bytes 0 accept comment \"5\""),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("comment \"6\""), std::string::npos) << listing;
  std::string debug = Nft("--debug=netlink list chain inet TABLE_FILTER CHAIN_INPUT");
  // The netlink debug view exposes the raw expressions. The /24 is a four-byte load masked with
  // 0x00ffffff. The port bounds appear in register byte order. The user data is the record
  // encodeRuleIndex(5) builds.
  for (const char* want : {"[ meta load iifname => reg 1 ]", "[ payload load 4b @ network header + 12 => reg 1 ]",
                           "[ bitwise reg 1 = ( reg 1 & 0x00ffffff ) ^ 0x00000000 ]",
                           "[ payload load 2b @ transport header + 0 => reg 1 ]", "[ cmp gte reg 1 0x0000e803 ]",
                           "[ cmp lte reg 1 0x0000d007 ]", "[ ct load state => reg 1 ]", "[ immediate reg 0 accept ]",
                           "userdata = { \\x00\\x025\\x00 }"}) {
    EXPECT_NE(debug.find(want), std::string::npos) << want << "\n" << debug;
  }
  // Read back: decoded rules match what was written.
  std::map<uint64_t, Rule> back;
  for (auto& k : client_->ListRuleset().Rules)
    if (k.Handle != 0) back[DecodeRuleIndex(k.UserData)] = DecodeRule(k);
  EXPECT_EQ(back.at(5).String(), ssh.String());
  EXPECT_EQ(back.at(6).String(), range.String());

  // Before a given rule, and a replacement by handle.
  Rule before = At("CHAIN_INPUT", 7);
  // Position set to an existing handle inserts the new rule before that rule.
  before.Position = back.at(5).Handle;
  Rule replace = At("CHAIN_INPUT", 8);
  // Handle set to an existing handle replaces that rule, so 8 takes the place of 6.
  replace.Handle = back.at(6).Handle;
  replace.Action = Action::kAccept;
  b.InsertRule({before, replace});
  b.Apply();
  EXPECT_EQ(Indexes("CHAIN_INPUT"), (std::vector<uint64_t>{8, 7, 5}));
}

TEST_F(NftEnv, ToolRulesDecode) {
  // The tool stores the quoted comment, which DecodeRuleIndex reads as index 42. th dport 22 is a
  // transport load that decodes to DstPort 22.
  Nft("add rule inet TABLE_FILTER CHAIN_INPUT ip saddr 10.0.0.0/8 th dport 22 counter accept comment '\"42\"'");
  // Without a comment, this rule decodes to index 0.
  Nft("add rule inet TABLE_FILTER CHAIN_INPUT iifname \"vb\" ip protocol tcp ct state established,related counter drop");
  Nft("add chain inet TABLE_FILTER OTHER");
  // A jump verdict is outside the modeled kinds, so decoding the forward chain's rule must throw.
  Nft("add rule inet TABLE_FILTER CHAIN_FORWARD jump OTHER");
  std::vector<Rule> input;
  for (auto& k : client_->ListRuleset().Rules) {
    if (k.Chain->Name == "CHAIN_INPUT" && k.Table->Family == kFamilyInet) input.push_back(DecodeRule(k));
    if (k.Chain->Name == "CHAIN_FORWARD") {
      try {
        DecodeRule(k);
        ADD_FAILURE() << "a jump decoded";
      } catch (const errors::Error& e) {
        EXPECT_EQ(e.Message().rfind("unsupported verdict kind: ", 0), 0u) << e.Message();
      }
    }
  }
  ASSERT_EQ(input.size(), 2u);
  EXPECT_EQ(input[0].RuleIndex, 42u);
  EXPECT_EQ(input[0].SrcIP->String(), "10.0.0.0/8");
  EXPECT_EQ(input[0].DstPort, (std::vector<Port>{Port{22, std::nullopt}}));
  EXPECT_EQ(input[0].Action, Action::kAccept);
  EXPECT_EQ(input[1].RuleIndex, 0u);
  EXPECT_EQ(input[1].InPort, "vb");
  EXPECT_EQ(input[1].IpProto, IPProto::kTCP);
  EXPECT_EQ(String(input[1].Conntrack), "ct state established,related");
  // A listing that holds an undecodable rule has no text.
  EXPECT_EQ(client_->ListRuleset().String(), "");
}

TEST_F(NftEnv, DeleteByIndex) {
  // add appends at the tail, so this foreign rule stays last with index 0.
  Nft("add rule inet TABLE_FILTER CHAIN_INPUT counter accept");  // not ours: index 0
  Batch b = client_->NewBatch();
  b.InsertRule({At("CHAIN_INPUT", 3), At("CHAIN_INPUT", 4), At("CHAIN_INPUT", 3)});
  b.Apply();
  // Each insertion goes to the head, so the three land in reverse order; 3,4,3 reads the same
  // either way.
  EXPECT_EQ(Indexes("CHAIN_INPUT"), (std::vector<uint64_t>{3, 4, 3, 0}));
  // Deletion looks up the listing by index. An index no rule has queues nothing and does not fail.
  b.DeleteRule({At("CHAIN_INPUT", 99)});  // no such index: nothing queued
  EXPECT_EQ(b.Size(), 0u);
  b.DeleteRule({At("CHAIN_INPUT", 3)});
  // Both rules with index 3 are queued for deletion.
  EXPECT_EQ(b.Size(), 2u);
  b.Apply();
  EXPECT_EQ(Indexes("CHAIN_INPUT"), (std::vector<uint64_t>{4, 0}));
  // Index 0 would match every foreign rule: refused for that reason (in a
  // chain where nothing else could fail the call), and the batch is empty.
  b.DeleteRule({At("CHAIN_INPUT", 4)});
  try {
    // Index 0 is refused, and the refusal also drops the deletion of 4 queued just before.
    b.DeleteRule({At("CHAIN_INPUT", 0)});
    ADD_FAILURE() << "deleted by index 0";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "rule index 0 names no rule of this system");
  }
  EXPECT_EQ(b.Size(), 0u);
  // An empty batch applies without error and leaves the chain as it was.
  b.Apply();  // nothing queued: succeeds, sends nothing
  EXPECT_EQ(Indexes("CHAIN_INPUT"), (std::vector<uint64_t>{4, 0}));
  EXPECT_NE(Nft("list chain inet TABLE_FILTER CHAIN_INPUT").find("counter packets 0 bytes 0 accept"),
            std::string::npos);
  // A deletion of a rule that is already gone fails the whole batch.
  b.DeleteRule({At("CHAIN_INPUT", 4)});
  Batch other = client_->NewBatch();
  other.DeleteRule({At("CHAIN_INPUT", 4)});
  // Another batch removes rule 4 first, so b's queued deletion now names a rule that is gone.
  other.Apply();
  b.InsertRule({At("CHAIN_INPUT", 11)});
  try {
    b.Apply();
    ADD_FAILURE() << "applied a stale deletion";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "failed to apply Nftables changes");
  }
  // The failed transaction is all or nothing: the insertion of 11 queued with the stale deletion
  // never lands.
  EXPECT_EQ(Indexes("CHAIN_INPUT"), (std::vector<uint64_t>{0}));
}

TEST_F(NftEnv, RulesThatCanNeverMatchAreRefused) {
  Rule long_name = At("CHAIN_INPUT", 5);
  long_name.InPort = "a-very-long-ifname";
  Rule reversed = At("CHAIN_INPUT", 6);
  reversed.IpProto = IPProto::kTCP;
  reversed.DstPort = {Port{2000, 1000}};
  for (const Rule& bad : {long_name, reversed}) {
    Batch b = client_->NewBatch();
    b.InsertRule({At("CHAIN_INPUT", 4)});
    // The refused call fails as a whole, and the batch is emptied, including the earlier good
    // insertion of 4 and the good rule 7 in the same call.
    EXPECT_THROW(b.InsertRule({At("CHAIN_INPUT", 7), bad}), errors::Error);
    EXPECT_EQ(b.Size(), 0u);
    b.Apply();
    // Apply on the emptied batch writes nothing, so the chain has no rule of this system.
    EXPECT_TRUE(Indexes("CHAIN_INPUT").empty());
  }
}

TEST_F(NftEnv, LargeBatch) {
  // Every rule acknowledged: a batch of a thousand must not lose its replies.
  std::vector<Rule> rules;
  for (uint64_t i = 1; i <= 1000; ++i) rules.push_back(At("CHAIN_INPUT", i));
  Batch b = client_->NewBatch();
  b.InsertRule(rules);
  b.Apply();
  // All thousand insertions must be acknowledged, and all must land.
  EXPECT_EQ(Indexes("CHAIN_INPUT").size(), 1000u);
  b.DeleteRule(rules);
  // Each index matches exactly one rule, so a thousand deletions are queued.
  EXPECT_EQ(b.Size(), 1000u);
  b.Apply();
  EXPECT_TRUE(Indexes("CHAIN_INPUT").empty());
}

TEST_F(NftEnv, ConcurrentRequestsKeepTheirBatches) {
  Rule bad = At("CHAIN_INPUT", 50);
  // The copy points at a chain the kernel does not have; it queues fine, but any transaction
  // holding it is rejected at Apply.
  auto missing = std::make_shared<Chain>(*bad.Chain);
  missing->Name = "NO_SUCH_CHAIN";
  bad.Chain = missing;
  std::atomic<int> failures{0};
  auto good_rules = [&] {
    std::vector<Rule> v;
    for (uint64_t i = 1; i <= 20; ++i) v.push_back(At("CHAIN_FORWARD", i));
    return v;
  }();
  std::thread t1([&] {
    for (int i = 0; i < 5; ++i) {
      Batch b = client_->NewBatch();
      // Each batch pairs a valid rule with the bad one, so all five Applies fail and index 50
      // never appears.
      b.InsertRule({At("CHAIN_INPUT", 50), bad});
      try {
        b.Apply();
      } catch (const errors::Error&) {
        ++failures;
      }
    }
  });
  // Runs alongside t1 on the same client; its batch must neither carry t1's changes nor be failed
  // by them.
  std::thread t2([&] {
    Batch b = client_->NewBatch();
    b.InsertRule(good_rules);
    b.Apply();
  });
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 5);
  EXPECT_EQ(Indexes("CHAIN_FORWARD").size(), 20u);
  EXPECT_TRUE(Indexes("CHAIN_INPUT").empty());
}

TEST_F(NftEnv, TrafficFollowsVerdicts) {
  StartServer();
  // Before any rule, the connection must get through, so a later failure is due to the verdict.
  ASSERT_TRUE(Connects(8080));
  Rule drop = At("CHAIN_INPUT", 1);
  drop.NfProto = NFProto::kIPv4;
  drop.IpProto = IPProto::kTCP;
  drop.SrcIP = net::ParseCIDR("10.97.0.1/32")->second;
  drop.DstPort = {Port{8080, std::nullopt}};
  Batch b = client_->NewBatch();
  b.InsertRule({drop});
  b.Apply();
  // The drop matches only port 8080, so 8081 still connects.
  EXPECT_FALSE(Connects(8080));
  EXPECT_TRUE(Connects(8081));
  // An accept before the drop lets it through again.
  Rule accept = drop;
  accept.RuleIndex = 2;
  accept.Action = Action::kAccept;
  // With no Position, the accept goes to the head, ahead of the drop, and is matched first.
  b.InsertRule({accept});
  b.Apply();
  EXPECT_TRUE(Connects(8080));
  // Removing the accept leaves the drop in front again.
  b.DeleteRule({At("CHAIN_INPUT", 2)});
  b.Apply();
  EXPECT_FALSE(Connects(8080));
  // The drop rule counted the refused packets.
  for (auto& k : client_->ListRuleset().Rules) {
    // Placeholders and foreign rules decode to index 0, so only the drop rule is checked. Its
    // counter must show the SYNs it refused.
    if (DecodeRuleIndex(k.UserData) == 1) {
      EXPECT_GT(DecodeRule(k).Counter.Packets, 0u);
    }
  }
}

}  // namespace
}  // namespace corvane::adapter::nftables
