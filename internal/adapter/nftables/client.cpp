// The Client: one lasting netlink socket (libmnl), objects translated through
// libnftnl, listings as dumps, and each Batch applied as one nfnetlink batch.
#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/common.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "internal/adapter/nftables/nftables.h"

namespace corvane::adapter::nftables {

namespace {

// Adapts a libnftnl free function, which takes a const pointer, to the deleter shape
// std::unique_ptr expects, so each object is released when its owner leaves scope.
template <typename T, void (*Free)(const T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using RulePtr = std::unique_ptr<nftnl_rule, Deleter<nftnl_rule, nftnl_rule_free>>;
using TablePtr = std::unique_ptr<nftnl_table, Deleter<nftnl_table, nftnl_table_free>>;
using ChainPtr = std::unique_ptr<nftnl_chain, Deleter<nftnl_chain, nftnl_chain_free>>;

// Copies the attribute's bytes out of the expression, since the pointer libnftnl returns belongs
// to the expression; an unset attribute (null pointer) yields empty bytes.
expr::Bytes GetData(const nftnl_expr* e, uint16_t attr) {
  uint32_t len = 0;
  auto* p = static_cast<const uint8_t*>(nftnl_expr_get(e, attr, &len));
  if (p == nullptr) return {};
  return expr::Bytes(p, p + len);
}

// Unset attributes read as 0, so every field of a decoded expression has a defined value even when
// the kernel omitted it.
uint32_t U32(const nftnl_expr* e, uint16_t attr) { return nftnl_expr_is_set(e, attr) ? nftnl_expr_get_u32(e, attr) : 0; }

// Picks the decoded form by the expression's kernel name; any name not handled here becomes
// expr::Other holding only that name, and so does an immediate that loads data rather than a
// verdict.
expr::Any FromNftnl(const nftnl_expr* e) {
  std::string name = nftnl_expr_get_str(e, NFTNL_EXPR_NAME);
  if (name == "meta") {
    // A meta expression has either a source register (it writes the value) or a destination
    // register (it loads it); the flag records which one, and Register is read from that
    // attribute.
    bool sreg = nftnl_expr_is_set(e, NFTNL_EXPR_META_SREG);
    return expr::Meta{U32(e, NFTNL_EXPR_META_KEY), sreg,
                      sreg ? U32(e, NFTNL_EXPR_META_SREG) : U32(e, NFTNL_EXPR_META_DREG)};
  }
  if (name == "cmp") {
    return expr::Cmp{static_cast<expr::CmpOp>(U32(e, NFTNL_EXPR_CMP_OP)), U32(e, NFTNL_EXPR_CMP_SREG),
                     GetData(e, NFTNL_EXPR_CMP_DATA)};
  }
  if (name == "payload") {
    expr::Payload p;
    // OperationType 1 marks a payload write, recognised by its source register; a load (0) carries
    // a destination register instead.
    p.OperationType = nftnl_expr_is_set(e, NFTNL_EXPR_PAYLOAD_SREG) ? 1 : 0;
    p.DestRegister = U32(e, NFTNL_EXPR_PAYLOAD_DREG);
    p.SourceRegister = U32(e, NFTNL_EXPR_PAYLOAD_SREG);
    p.Base = static_cast<expr::PayloadBase>(U32(e, NFTNL_EXPR_PAYLOAD_BASE));
    p.Offset = U32(e, NFTNL_EXPR_PAYLOAD_OFFSET);
    p.Len = U32(e, NFTNL_EXPR_PAYLOAD_LEN);
    p.CsumType = U32(e, NFTNL_EXPR_PAYLOAD_CSUM_TYPE);
    p.CsumOffset = U32(e, NFTNL_EXPR_PAYLOAD_CSUM_OFFSET);
    p.CsumFlags = U32(e, NFTNL_EXPR_PAYLOAD_FLAGS);
    return p;
  }
  if (name == "bitwise") {
    return expr::Bitwise{U32(e, NFTNL_EXPR_BITWISE_SREG), U32(e, NFTNL_EXPR_BITWISE_DREG),
                         U32(e, NFTNL_EXPR_BITWISE_LEN), GetData(e, NFTNL_EXPR_BITWISE_MASK),
                         GetData(e, NFTNL_EXPR_BITWISE_XOR)};
  }
  if (name == "ct") {
    bool sreg = nftnl_expr_is_set(e, NFTNL_EXPR_CT_SREG);
    return expr::Ct{sreg ? U32(e, NFTNL_EXPR_CT_SREG) : U32(e, NFTNL_EXPR_CT_DREG), sreg, U32(e, NFTNL_EXPR_CT_KEY),
                    nftnl_expr_is_set(e, NFTNL_EXPR_CT_DIR) ? nftnl_expr_get_u8(e, NFTNL_EXPR_CT_DIR) : 0u};
  }
  if (name == "counter") {
    // Counter values are read directly as 64-bit numbers.
    return expr::Counter{nftnl_expr_get_u64(e, NFTNL_EXPR_CTR_BYTES), nftnl_expr_get_u64(e, NFTNL_EXPR_CTR_PACKETS)};
  }
  // A verdict is an immediate into the verdict register.
  if (name == "immediate" && nftnl_expr_is_set(e, NFTNL_EXPR_IMM_VERDICT) &&
      U32(e, NFTNL_EXPR_IMM_DREG) == NFT_REG_VERDICT) {
    expr::Verdict v;
    // Read back as signed because the kernel's jump and goto verdict codes are negative values of
    // this field.
    v.Kind = static_cast<int32_t>(nftnl_expr_get_u32(e, NFTNL_EXPR_IMM_VERDICT));
    if (nftnl_expr_is_set(e, NFTNL_EXPR_IMM_CHAIN)) v.Chain = nftnl_expr_get_str(e, NFTNL_EXPR_IMM_CHAIN);
    return v;
  }
  return expr::Other{name};
}

// Returns a newly allocated libnftnl expression that the caller must own or hand on;
// ToNftnl(KernelRule) passes each one to nftnl_rule_add_expr. expr::Other carries only a name, so
// it cannot be rebuilt and throws.
nftnl_expr* ToNftnl(const expr::Any& any) {
  return std::visit(
      [](const auto& x) -> nftnl_expr* {
        using T = std::decay_t<decltype(x)>;
        nftnl_expr* e = nullptr;
        if constexpr (std::is_same_v<T, expr::Meta>) {
          e = nftnl_expr_alloc("meta");
          nftnl_expr_set_u32(e, NFTNL_EXPR_META_KEY, x.Key);
          nftnl_expr_set_u32(e, x.SourceRegister ? NFTNL_EXPR_META_SREG : NFTNL_EXPR_META_DREG, x.Register);
        } else if constexpr (std::is_same_v<T, expr::Cmp>) {
          e = nftnl_expr_alloc("cmp");
          nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_SREG, x.Register);
          nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_OP, static_cast<uint32_t>(x.Op));
          nftnl_expr_set(e, NFTNL_EXPR_CMP_DATA, x.Data.data(), static_cast<uint32_t>(x.Data.size()));
        } else if constexpr (std::is_same_v<T, expr::Payload>) {
          e = nftnl_expr_alloc("payload");
          // A load writes the header bytes into DestRegister, a write takes them from
          // SourceRegister; only the register matching OperationType is set.
          if (x.OperationType == 0) {
            nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, x.DestRegister);
          } else {
            nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_SREG, x.SourceRegister);
          }
          nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, static_cast<uint32_t>(x.Base));
          nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, x.Offset);
          nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, x.Len);
        } else if constexpr (std::is_same_v<T, expr::Bitwise>) {
          e = nftnl_expr_alloc("bitwise");
          nftnl_expr_set_u32(e, NFTNL_EXPR_BITWISE_SREG, x.SourceRegister);
          nftnl_expr_set_u32(e, NFTNL_EXPR_BITWISE_DREG, x.DestRegister);
          nftnl_expr_set_u32(e, NFTNL_EXPR_BITWISE_LEN, x.Len);
          nftnl_expr_set(e, NFTNL_EXPR_BITWISE_MASK, x.Mask.data(), static_cast<uint32_t>(x.Mask.size()));
          nftnl_expr_set(e, NFTNL_EXPR_BITWISE_XOR, x.Xor.data(), static_cast<uint32_t>(x.Xor.size()));
        } else if constexpr (std::is_same_v<T, expr::Ct>) {
          // The state key has no direction: the kernel refuses one.
          e = nftnl_expr_alloc("ct");
          nftnl_expr_set_u32(e, x.SourceRegister ? NFTNL_EXPR_CT_SREG : NFTNL_EXPR_CT_DREG, x.Register);
          nftnl_expr_set_u32(e, NFTNL_EXPR_CT_KEY, x.Key);
        } else if constexpr (std::is_same_v<T, expr::Counter>) {
          e = nftnl_expr_alloc("counter");
          nftnl_expr_set_u64(e, NFTNL_EXPR_CTR_BYTES, x.Bytes);
          nftnl_expr_set_u64(e, NFTNL_EXPR_CTR_PACKETS, x.Packets);
        } else if constexpr (std::is_same_v<T, expr::Verdict>) {
          // Accept and drop name no chain; only jumps and gotos carry one.
          e = nftnl_expr_alloc("immediate");
          nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_DREG, NFT_REG_VERDICT);
          nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_VERDICT, static_cast<uint32_t>(x.Kind));
          if ((x.Kind == NFT_JUMP || x.Kind == NFT_GOTO) && !x.Chain.empty()) {
            nftnl_expr_set_str(e, NFTNL_EXPR_IMM_CHAIN, x.Chain.c_str());
          }
        } else {
          throw errors::New(fmt::format("cannot encode expression {}", x.Name));
        }
        return e;
      },
      any);
}

// Builds the kernel form of one rule. Without a table the family is 0 and the names are empty; a
// zero Position or Handle is left unset, so the kernel sees neither attribute.
RulePtr ToNftnl(const KernelRule& k) {
  RulePtr r(nftnl_rule_alloc());
  nftnl_rule_set_u32(r.get(), NFTNL_RULE_FAMILY, k.Table ? k.Table->Family : 0);
  nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, k.Table ? k.Table->Name.c_str() : "");
  nftnl_rule_set_str(r.get(), NFTNL_RULE_CHAIN, k.Chain ? k.Chain->Name.c_str() : "");
  // When set, the kernel places the new rule relative to the rule with this handle rather than at
  // the head of the chain.
  if (k.Position != 0) nftnl_rule_set_u64(r.get(), NFTNL_RULE_POSITION, k.Position);
  if (k.Handle != 0) nftnl_rule_set_u64(r.get(), NFTNL_RULE_HANDLE, k.Handle);
  if (!k.UserData.empty()) {
    nftnl_rule_set_data(r.get(), NFTNL_RULE_USERDATA, k.UserData.data(), static_cast<uint32_t>(k.UserData.size()));
  }
  // If encoding an expression throws part way, r still owns the rule and the expressions already
  // added, and frees them on unwinding.
  for (const expr::Any& e : k.Exprs) nftnl_rule_add_expr(r.get(), ToNftnl(e));
  return r;
}

std::string Errno(int err) { return std::strerror(err); }

// Large enough for any one reply message of a dump.
constexpr size_t kDumpBuffer = 32768;

}  // namespace

// The lasting netlink connection; every use holds Client::mu_.
class Connection {
 public:
  // Opens and binds the netfilter netlink socket with a kernel-chosen port id, which is kept to
  // match replies. The sequence counter is seeded from the clock, so numbering does not start at a
  // fixed value for each connection.
  Connection() {
    nl_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (nl_ == nullptr) throw errors::New(fmt::format("open netlink socket: {}", Errno(errno)));
    // A constructor that throws runs no destructor, so the socket is closed here by hand before
    // throwing.
    if (mnl_socket_bind(nl_, 0, MNL_SOCKET_AUTOPID) < 0) {
      int err = errno;
      mnl_socket_close(nl_);
      throw errors::New(fmt::format("bind netlink socket: {}", Errno(err)));
    }
    portid_ = mnl_socket_get_portid(nl_);
    int one = 1;
    // Error replies without the request echoed back, so a large batch's
    // replies fit the receive buffer.
    mnl_socket_setsockopt(nl_, NETLINK_CAP_ACK, &one, sizeof(one));
    // Extended acknowledgements are requested; only the error code of each reply is read below.
    mnl_socket_setsockopt(nl_, NETLINK_EXT_ACK, &one, sizeof(one));
    seq_ = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  ~Connection() { mnl_socket_close(nl_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One dump request; `parse` sees every reply message.
  void Dump(uint16_t type, uint16_t family, const std::function<void(nlmsghdr*)>& payload,
            const std::function<void(const nlmsghdr*)>& parse) {
    std::vector<char> buf(kDumpBuffer);
    uint32_t seq = ++seq_;
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(buf.data(), type, family, NLM_F_DUMP, seq);
    if (payload) payload(nlh);
    if (mnl_socket_sendto(nl_, nlh, nlh->nlmsg_len) < 0) throw errors::New(fmt::format("netlink send: {}", Errno(errno)));
    struct Ctx {
      const std::function<void(const nlmsghdr*)>* parse;
    } ctx{&parse};
    auto cb = [](const nlmsghdr* n, void* data) -> int {
      (*static_cast<Ctx*>(data)->parse)(n);
      return MNL_CB_OK;
    };
    // One receive may hold several messages. mnl_cb_run returns MNL_CB_STOP at the dump's closing
    // message, a negative value (with errno set) for an error reply, and otherwise more data is
    // read.
    for (;;) {
      ssize_t n = mnl_socket_recvfrom(nl_, buf.data(), buf.size());
      if (n < 0) throw errors::New(fmt::format("netlink receive: {}", Errno(errno)));
      int ret = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, portid_, cb, &ctx);
      if (ret < 0) throw errors::New(fmt::format("netlink dump: {}", Errno(errno)));
      if (ret == MNL_CB_STOP) return;
    }
  }

  // Sends the messages built by `build` (which gets a buffer and a sequence
  // number and returns the message) as one batch, and checks every
  // acknowledgement. The kernel applies the batch whole or not at all.
  void Batch(size_t count, const std::function<nlmsghdr*(char*, uint32_t)>& build) {
    std::vector<char> out;
    // Scratch space for one message at a time; each built message must fit in it before it is
    // copied into out.
    std::vector<char> tmp(MNL_SOCKET_BUFFER_SIZE * 2);
    auto append = [&](nlmsghdr* nlh) {
      size_t len = NLMSG_ALIGN(nlh->nlmsg_len);
      out.insert(out.end(), reinterpret_cast<char*>(nlh), reinterpret_cast<char*>(nlh) + len);
    };
    append(nftnl_batch_begin(tmp.data(), ++seq_));
    uint32_t first = seq_ + 1;
    for (size_t i = 0; i < count; ++i) {
      // The scratch buffer is cleared before each build, so every message starts from zeroed
      // memory.
      std::fill(tmp.begin(), tmp.end(), 0);
      append(build(tmp.data(), ++seq_));
    }
    uint32_t last = seq_;
    append(nftnl_batch_end(tmp.data(), ++seq_));

    int fd = mnl_socket_get_fd(nl_);
    // The send buffer must hold the whole batch in one sendto. The FORCE option ignores the system
    // limit but needs CAP_NET_ADMIN; without it the plain option is tried.
    int size = static_cast<int>(out.size() + 4096);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) < 0) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }
    // Every acknowledgement is queued before the send returns, each taking
    // far more buffer than its bytes: a receive buffer too small for all of
    // them would drop some, and the outcome of an applied batch would be lost.
    int rcv = static_cast<int>(count * 2048 + 65536);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof(rcv)) < 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv));
    }
    if (mnl_socket_sendto(nl_, out.data(), out.size()) < 0) {
      throw errors::New(fmt::format("netlink send: {}", Errno(errno)));
    }
    // nfnetlink handles a batch inside the send: every reply is queued by
    // now, one acknowledgement (or error) per message.
    size_t acks = 0;
    std::optional<std::string> failure;
    std::vector<char> buf(kDumpBuffer);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Flush sets NLM_F_ACK on every message, so a complete outcome is exactly count replies.
    while (acks < count) {
      pollfd p{mnl_socket_get_fd(nl_), POLLIN, 0};
      // Once a failure is known, polling stops waiting and only drains replies already queued;
      // otherwise each poll waits up to a second until the ten-second deadline passes.
      int timeout = failure ? 0 : 1000;
      int r = ::poll(&p, 1, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (failure) break;
        if (std::chrono::steady_clock::now() > deadline) {
          failure = "no acknowledgement from the kernel";
          break;
        }
        continue;
      }
      ssize_t n = mnl_socket_recvfrom(nl_, buf.data(), buf.size());
      if (n < 0) {
        // ENOBUFS: acknowledgements were dropped, the outcome is unknown.
        failure = fmt::format("netlink receive: {}", Errno(errno));
        break;
      }
      size_t len = static_cast<size_t>(n);
      // mnl_nlmsg_next lowers len by each message it steps over; len is passed through an int
      // pointer for that.
      for (auto* nlh = reinterpret_cast<nlmsghdr*>(buf.data()); mnl_nlmsg_ok(nlh, static_cast<int>(len));
           nlh = mnl_nlmsg_next(nlh, reinterpret_cast<int*>(&len))) {
        // Stale replies of an earlier batch; unsigned differences keep the
        // test right across a wrap of the sequence numbers.
        if (nlh->nlmsg_seq - first > last - first) continue;
        // Only NLMSG_ERROR replies count; error 0 is a plain acknowledgement, and a nonzero error
        // is a negated errno.
        if (nlh->nlmsg_type != NLMSG_ERROR) continue;
        ++acks;
        auto* err = static_cast<nlmsgerr*>(mnl_nlmsg_get_payload(nlh));
        // Only the first error is kept, but later replies are still counted and drained.
        if (err->error != 0 && !failure) failure = Errno(-err->error);
      }
    }
    if (failure) throw errors::New(*failure);
  }

 private:
  mnl_socket* nl_ = nullptr;
  uint32_t portid_ = 0;
  // Incremented before each use, so every message sent on this connection gets a new number.
  uint32_t seq_ = 0;
};

Client::Client() = default;
Client::~Client() = default;

// Replaces any earlier connection; callers hold mu_ or own the client alone.
void Client::connect() { conn_ = std::make_unique<Connection>(); }

// The shared client is allocated once and never destroyed; taking mu_ before the connection check
// lets concurrent first callers connect only once.
Client& Client::GetInstance() {
  static Client* client = new Client();  // lives until the process ends
  std::lock_guard<std::mutex> l(client->mu_);
  if (!client->conn_) client->connect();
  return *client;
}

// Unlike GetInstance, each call gives a separate client with its own socket and lock.
std::unique_ptr<Client> Client::Open() {
  std::unique_ptr<Client> c(new Client());
  c->connect();
  return c;
}

// NFPROTO_UNSPEC dumps tables of every family; a message that fails to parse is skipped rather
// than failing the listing.
std::vector<std::shared_ptr<Table>> Client::ListTables() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::shared_ptr<Table>> out;
  conn_->Dump(NFT_MSG_GETTABLE, NFPROTO_UNSPEC, nullptr, [&](const nlmsghdr* nlh) {
    TablePtr t(nftnl_table_alloc());
    if (nftnl_table_nlmsg_parse(nlh, t.get()) < 0) return;
    auto table = std::make_shared<Table>();
    table->Name = nftnl_table_get_str(t.get(), NFTNL_TABLE_NAME);
    table->Use = nftnl_table_get_u32(t.get(), NFTNL_TABLE_USE);
    table->Flags = nftnl_table_get_u32(t.get(), NFTNL_TABLE_FLAGS);
    table->Family = static_cast<uint8_t>(nftnl_table_get_u32(t.get(), NFTNL_TABLE_FAMILY));
    out.push_back(std::move(table));
  });
  return out;
}

// Dumps every chain of every family, each with its own Table holding just name and family. With no
// tables given, all are returned; otherwise the result follows the order of tables and shares the
// caller's Table objects. A table listed twice yields its chains twice.
std::vector<std::shared_ptr<Chain>> Client::ListChains(const std::vector<std::shared_ptr<Table>>& tables) {
  std::vector<std::shared_ptr<Chain>> all;
  {
    // The lock covers only the dump; the filtering below works on local data.
    std::lock_guard<std::mutex> l(mu_);
    conn_->Dump(NFT_MSG_GETCHAIN, NFPROTO_UNSPEC, nullptr, [&](const nlmsghdr* nlh) {
      ChainPtr c(nftnl_chain_alloc());
      if (nftnl_chain_nlmsg_parse(nlh, c.get()) < 0) return;
      auto chain = std::make_shared<Chain>();
      chain->Name = nftnl_chain_get_str(c.get(), NFTNL_CHAIN_NAME);
      auto table = std::make_shared<Table>();
      table->Name = nftnl_chain_get_str(c.get(), NFTNL_CHAIN_TABLE);
      table->Family = static_cast<uint8_t>(nftnl_chain_get_u32(c.get(), NFTNL_CHAIN_FAMILY));
      chain->Table = table;
      if (nftnl_chain_is_set(c.get(), NFTNL_CHAIN_HOOKNUM)) chain->Hooknum = nftnl_chain_get_u32(c.get(), NFTNL_CHAIN_HOOKNUM);
      if (nftnl_chain_is_set(c.get(), NFTNL_CHAIN_PRIO)) chain->Priority = nftnl_chain_get_s32(c.get(), NFTNL_CHAIN_PRIO);
      if (nftnl_chain_is_set(c.get(), NFTNL_CHAIN_TYPE)) chain->Type = nftnl_chain_get_str(c.get(), NFTNL_CHAIN_TYPE);
      if (nftnl_chain_is_set(c.get(), NFTNL_CHAIN_POLICY)) chain->Policy = nftnl_chain_get_u32(c.get(), NFTNL_CHAIN_POLICY);
      if (nftnl_chain_is_set(c.get(), NFTNL_CHAIN_DEV)) chain->Device = nftnl_chain_get_str(c.get(), NFTNL_CHAIN_DEV);
      all.push_back(std::move(chain));
    });
  }
  if (tables.empty()) return all;
  std::vector<std::shared_ptr<Chain>> kept;
  for (const auto& t : tables) {
    for (const auto& c : all) {
      if (c->Table->Name == t->Name && c->Table->Family == t->Family) {
        c->Table = t;
        kept.push_back(c);
      }
    }
  }
  return kept;
}

// The filter limits the dump to one table and chain by name, and the family comes from table.
// Every returned rule shares the caller's table and chain pointers.
std::vector<KernelRule> Client::ListRules(const std::shared_ptr<Table>& table, const std::shared_ptr<Chain>& chain) {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<KernelRule> out;
  RulePtr filter(nftnl_rule_alloc());
  nftnl_rule_set_str(filter.get(), NFTNL_RULE_TABLE, table->Name.c_str());
  nftnl_rule_set_str(filter.get(), NFTNL_RULE_CHAIN, chain->Name.c_str());
  conn_->Dump(
      NFT_MSG_GETRULE, table->Family, [&](nlmsghdr* nlh) { nftnl_rule_nlmsg_build_payload(nlh, filter.get()); },
      [&](const nlmsghdr* nlh) {
        RulePtr r(nftnl_rule_alloc());
        if (nftnl_rule_nlmsg_parse(nlh, r.get()) < 0) return;
        KernelRule k;
        k.Table = table;
        k.Chain = chain;
        if (nftnl_rule_is_set(r.get(), NFTNL_RULE_HANDLE)) k.Handle = nftnl_rule_get_u64(r.get(), NFTNL_RULE_HANDLE);
        if (nftnl_rule_is_set(r.get(), NFTNL_RULE_POSITION)) k.Position = nftnl_rule_get_u64(r.get(), NFTNL_RULE_POSITION);
        if (nftnl_rule_is_set(r.get(), NFTNL_RULE_USERDATA)) {
          uint32_t len = 0;
          auto* p = static_cast<const uint8_t*>(nftnl_rule_get_data(r.get(), NFTNL_RULE_USERDATA, &len));
          k.UserData.assign(p, p + len);
        }
        nftnl_expr_iter* it = nftnl_expr_iter_create(r.get());
        for (nftnl_expr* e = nftnl_expr_iter_next(it); e != nullptr; e = nftnl_expr_iter_next(it)) {
          k.Exprs.push_back(FromNftnl(e));
        }
        nftnl_expr_iter_destroy(it);
        out.push_back(std::move(k));
      });
  return out;
}

// Lists every table, then each table's chains and their rules. Each listing call takes the lock on
// its own, so the kernel can change between them.
Ruleset Client::ListRuleset() {
  Ruleset rs;
  for (const auto& table : ListTables()) {
    for (const auto& chain : ListChains({table})) {
      auto rules = ListRules(table, chain);
      if (rules.empty()) {
        // An empty chain still shows: one empty rule holding its table and chain.
        KernelRule empty;
        empty.Table = table;
        empty.Chain = chain;
        rs.Rules.push_back(std::move(empty));
      }
      for (auto& r : rules) rs.Rules.push_back(std::move(r));
    }
  }
  return rs;
}

// Batch calls the builder once per change, in order, so i walks changes in step. Each message asks
// for an acknowledgement, which Batch counts.
void Client::Flush(const std::vector<std::pair<bool, const KernelRule*>>& changes) {
  if (changes.empty()) return;
  std::lock_guard<std::mutex> l(mu_);
  size_t i = 0;
  conn_->Batch(changes.size(), [&](char* buf, uint32_t seq) {
    const auto& [insert, rule] = changes[i++];
    RulePtr r = ToNftnl(*rule);
    uint16_t family = rule->Table ? rule->Table->Family : 0;
    nlmsghdr* nlh;
    if (insert) {
      // No NLM_F_APPEND: at the head, or before the rule at Position; a
      // handle turns the insertion into a replacement of that rule.
      uint16_t flags = NLM_F_CREATE | NLM_F_ACK | (rule->Handle != 0 ? NLM_F_REPLACE : 0);
      nlh = nftnl_rule_nlmsg_build_hdr(buf, NFT_MSG_NEWRULE, family, flags, seq);
    } else {
      nlh = nftnl_rule_nlmsg_build_hdr(buf, NFT_MSG_DELRULE, family, NLM_F_ACK, seq);
    }
    nftnl_rule_nlmsg_build_payload(nlh, r.get());
    return nlh;
  });
}

// Encoding checks each rule and may throw; then the whole queue is cleared, including changes
// queued by earlier calls, so a failed call leaves nothing half-queued.
void Batch::InsertRule(const std::vector<Rule>& rules) {
  try {
    for (const Rule& r : rules) queue_.push_back({true, EncodeRule(r)});
  } catch (...) {
    queue_.clear();
    throw;
  }
}

// Kernel rules are matched by table name, chain name and the index read from their user data;
// family is not compared. Every match is queued, so an index found in several rules deletes each,
// and a rule with no match queues nothing and raises no error.
void Batch::DeleteRule(const std::vector<Rule>& rules) {
  if (rules.empty()) return;
  try {
    for (const Rule& r : rules) {
      // Index 0 is what every rule the system did not write reads as (and
      // an empty chain's placeholder): deleting by it would remove foreign
      // rules, so it names nothing here.
      if (r.RuleIndex == 0) throw errors::New("rule index 0 names no rule of this system");
    }
    // The listing gives the current handles, and deletion goes by handle.
    Ruleset listed = client_->ListRuleset();
    for (const Rule& r : rules) {
      for (const KernelRule& k : listed.Rules) {
        if (!k.Table || !k.Chain || !r.Table || !r.Chain) continue;
        if (k.Table->Name != r.Table->Name || k.Chain->Name != r.Chain->Name) continue;
        if (DecodeRuleIndex(k.UserData) != r.RuleIndex) continue;
        if (k.Handle == 0) throw errors::New("rule's handle cannot be 0");
        KernelRule del;
        del.Table = k.Table;
        del.Chain = k.Chain;
        del.Handle = k.Handle;
        queue_.push_back({false, std::move(del)});
      }
    }
  } catch (...) {
    queue_.clear();
    throw;
  }
}

// The change list points into the local queue, which is not modified until Flush returns, so the
// pointers stay valid. Only errors::Error is rewrapped; other exceptions pass through unchanged.
void Batch::Apply() {
  std::vector<Change> queue;
  queue.swap(queue_);  // empty afterwards whatever happens
  std::vector<std::pair<bool, const KernelRule*>> changes;
  changes.reserve(queue.size());
  for (const Change& c : queue) changes.emplace_back(c.insert, &c.rule);
  try {
    client_->Flush(changes);
  } catch (const errors::Error&) {
    // The kernel's own reason stays out of the contract text.
    throw errors::New("failed to apply Nftables changes");
  }
}

}  // namespace corvane::adapter::nftables
