// The engine's path to the kernel's nftables: the adapter's own rule model,
// its translation to the kernel's expression list and back, the text form in
// the nft tool's listing syntax, and the process-wide Client over one lasting
// netlink connection.
//
// The firewall use cases are the callers: they list the rule set, then queue
// insertions and deletions on a Batch of their own and Apply it as one
// kernel transaction. Every rule the system writes carries its rule index as
// the rule's comment (user data), which is how rules are found again.
//
// The adapter never creates or deletes tables or chains: the host provides
// inet "TABLE_FILTER" with its chains.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/net/ip.h"

namespace corvane::adapter::nftables {

// ---- Small enumerations ----------------------------------------------------
enum class NFProto : uint8_t { kNone = 0, kIPv4 = 2, kIPv6 = 10 };
enum class IPProto : uint8_t { kNone = 0, kICMP = 1, kTCP = 6, kUDP = 17, kSCTP = 132 };
enum class ICMPType : uint8_t {
  kEchoReply = 0, kDestinationUnreachable = 3, kRedirect = 5, kEchoRequest = 8,
  kRouterAdvertisement = 9, kRouterSolicitation = 10,
};
enum class ICMPCode : uint8_t { kNetUnreachable = 0, kHostUnreachable = 1, kProtUnreachable = 2, kPortUnreachable = 3 };
enum class Action : uint8_t { kDrop = 0, kAccept = 1 };

std::string String(NFProto p);
std::string String(IPProto p);
std::string String(ICMPType t);
std::string String(ICMPCode c);

// ---- Kernel objects --------------------------------------------------------
inline constexpr uint8_t kFamilyInet = 1;

struct Table {
  std::string Name;
  uint32_t Use = 0;
  uint32_t Flags = 0;
  uint8_t Family = 0;
  std::string String() const;
};

struct Chain {
  std::string Name;
  std::shared_ptr<nftables::Table> Table;
  std::optional<uint32_t> Hooknum;
  std::optional<int32_t> Priority;
  std::string Type;
  std::optional<uint32_t> Policy;
  std::string Device;
  std::string String() const;
};

// ---- Expressions: the typed form of the kernel's expression list -----------
namespace expr {
enum class CmpOp : uint32_t { kEq = 0, kNeq = 1, kLt = 2, kLte = 3, kGt = 4, kGte = 5 };
enum class PayloadBase : uint32_t { kLinkLayer = 0, kNetwork = 1, kTransport = 2 };
using Bytes = std::vector<uint8_t>;

struct Meta {
  uint32_t Key = 0;
  bool SourceRegister = false;
  uint32_t Register = 1;
  friend bool operator==(const Meta&, const Meta&) = default;
};
struct Cmp {
  CmpOp Op = CmpOp::kEq;
  uint32_t Register = 1;
  Bytes Data;
  friend bool operator==(const Cmp&, const Cmp&) = default;
};
struct Payload {
  uint32_t OperationType = 0;  // 0 load, 1 write
  uint32_t DestRegister = 1;
  uint32_t SourceRegister = 0;
  PayloadBase Base = PayloadBase::kNetwork;
  uint32_t Offset = 0;
  uint32_t Len = 0;
  uint32_t CsumType = 0, CsumOffset = 0, CsumFlags = 0;
  friend bool operator==(const Payload&, const Payload&) = default;
};
struct Bitwise {
  uint32_t SourceRegister = 1;
  uint32_t DestRegister = 1;
  uint32_t Len = 4;
  Bytes Mask;
  Bytes Xor;
  friend bool operator==(const Bitwise&, const Bitwise&) = default;
};
struct Ct {
  uint32_t Register = 1;
  bool SourceRegister = false;
  uint32_t Key = 0;
  uint32_t Direction = 0;
  friend bool operator==(const Ct&, const Ct&) = default;
};
struct Counter {
  uint64_t Bytes = 0;
  uint64_t Packets = 0;
  friend bool operator==(const Counter&, const Counter&) = default;
};
struct Verdict {
  int32_t Kind = 0;  // 0 drop, 1 accept, -1 continue .. -5 return (kernel codes)
  std::string Chain;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
// Any expression the adapter does not model (immediate data, lookup, limit,
// log, ...), kept by name so listings stay whole.
struct Other {
  std::string Name;
  friend bool operator==(const Other&, const Other&) = default;
};
using Any = std::variant<Meta, Cmp, Payload, Bitwise, Ct, Counter, Verdict, Other>;
// The expression written out with its kind's name and every field.
std::string GoString(const Any& e);
}  // namespace expr

// A rule as the kernel lists it, or as the adapter sends it.
struct KernelRule {
  std::shared_ptr<nftables::Table> Table;
  std::shared_ptr<nftables::Chain> Chain;
  uint64_t Position = 0;
  uint64_t Handle = 0;
  uint32_t Flags = 0;
  std::vector<expr::Any> Exprs;
  std::vector<uint8_t> UserData;
};

// ---- The adapter's rule model ----------------------------------------------
struct Port {
  std::optional<uint16_t> Low;
  std::optional<uint16_t> High;  // present for a range
  std::string String() const;
  friend bool operator==(const Port&, const Port&) = default;
};

struct Conntrack {
  bool Invalid = false, Established = false, Related = false, New = false, Untracked = false;
  friend bool operator==(const Conntrack&, const Conntrack&) = default;
};
std::string String(const std::optional<Conntrack>& c);

struct IPv4Net {
  net::IPNet Net;
  friend bool operator==(const IPv4Net&, const IPv4Net&) = default;
};

struct RuleCounter {
  uint64_t Packets = 0;
  uint64_t Bytes = 0;
  friend bool operator==(const RuleCounter&, const RuleCounter&) = default;
};

struct Rule {
  std::shared_ptr<nftables::Table> Table;
  std::shared_ptr<nftables::Chain> Chain;
  uint64_t RuleIndex = 0;
  uint64_t Position = 0;
  uint64_t Handle = 0;
  std::string InPort;
  std::string OutPort;
  nftables::NFProto NfProto = NFProto::kNone;
  nftables::IPProto IpProto = IPProto::kNone;
  std::vector<ICMPType> IcmpType;
  std::vector<ICMPCode> IcmpCode;
  nftables::Action Action = Action::kDrop;
  std::optional<net::IPNet> SrcIP;
  std::optional<net::IPNet> DstIP;
  std::vector<Port> SrcPort;
  std::vector<Port> DstPort;
  std::optional<nftables::Conntrack> Conntrack;
  RuleCounter Counter;
  std::string String() const;
};

struct Ruleset {
  std::vector<KernelRule> Rules;
  std::string String() const;
};

// ---- Encoding --------------------------------------------------------------
// Longest interface name the kernel matches (IFNAMSIZ less its NUL).
inline constexpr size_t kMaxIfname = 15;
// Refuses a rule that could never match as meant: an interface name over
// kMaxIfname bytes or with a NUL, a port range whose end is below its start.
void CheckRule(const Rule& rule);
// Throws CheckRule's error for such a rule.
KernelRule EncodeRule(const Rule& rule);
Rule DecodeRule(const KernelRule& rule);
uint64_t DecodeRuleIndex(const std::vector<uint8_t>& user_data);
std::vector<uint8_t> encodeRuleIndex(uint64_t index);
std::vector<uint8_t> encodeConntract(const std::optional<Conntrack>& c);
Conntrack decodeConntract(uint32_t bits);
std::vector<uint8_t> ifname(const std::string& name);

// ---- Client ----------------------------------------------------------------
class Connection;
class Client;

// One request's queued changes: nothing reaches the kernel before Apply,
// and nothing of another request's batch goes with it. A failure of InsertRule,
// DeleteRule or Apply empties this batch (a half-queued request is never
// applied later).
class Batch {
 public:
  explicit Batch(Client& client) : client_(&client) {}
  // A rule that CheckRule refuses fails the call and empties the batch.
  void InsertRule(const std::vector<Rule>& rules);
  void DeleteRule(const std::vector<Rule>& rules);
  // One kernel transaction: all of it or nothing. Throws
  // "failed to apply Nftables changes".
  void Apply();
  size_t Size() const { return queue_.size(); }

 private:
  struct Change {
    bool insert;
    KernelRule rule;
  };
  Client* client_;
  std::vector<Change> queue_;
};

class Client {
 public:
  // The process-wide client, connected on the first call that finds it
  // without a connection; an opening failure is thrown and retried next time.
  static Client& GetInstance();
  // A client of its own over a connection opened in the calling thread's
  // network namespace (tests, tools).
  static std::unique_ptr<Client> Open();
  ~Client();

  std::vector<std::shared_ptr<Table>> ListTables();
  std::vector<std::shared_ptr<Chain>> ListChains(const std::vector<std::shared_ptr<Table>>& tables = {});
  Ruleset ListRuleset();
  Batch NewBatch() { return Batch(*this); }

 private:
  friend class Batch;
  Client();
  void connect();
  std::vector<KernelRule> ListRules(const std::shared_ptr<Table>& table, const std::shared_ptr<Chain>& chain);
  void Flush(const std::vector<std::pair<bool, const KernelRule*>>& changes);

  std::mutex mu_;  // guards conn_: one netlink exchange at a time
  std::unique_ptr<Connection> conn_;
};

}  // namespace corvane::adapter::nftables
