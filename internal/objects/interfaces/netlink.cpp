/*
 * Wraps libnl's route calls over the kernel's links and addresses as functions that throw
 * errors::Error on failure. Each public call opens its own NETLINK_ROUTE socket through Open, and
 * unique_ptr deleters free sockets, links, caches and messages on every exit, throws included.
 * Link reads go through Query, which sends one RTM_GETLINK request and turns each RTM_NEWLINK
 * reply into an Answer: libnl's link object plus the MTU range read straight from the message.
 * ToLink turns an Answer into the plain Link, and ParseLinkMessage runs the same reading on a
 * message the caller supplies. Link changes look the link up by name first and then send only the
 * fields a caller's lambda sets; missing-object codes become ErrLinkNotFound.
 */
#include "internal/objects/interfaces/netlink.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/sriov.h>
#include <netlink/route/link/veth.h>
#include <netlink/route/link/vlan.h>
#include <unistd.h>

#include <memory>

#include "internal/objects/interfaces/error.h"

namespace corvane::objects::interfaces::netlink {

// Built once on first use and returned by reference, so every not-found throw copies the same
// error value.
const errors::Error& ErrLinkNotFound() {
  static const errors::Error e = errors::New("Link not found");
  return e;
}

namespace {

// Deleters that let unique_ptr hand libnl objects back through libnl's own free or reference-drop
// calls, so early returns and throws leak nothing.
struct SockDel {
  void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct LinkDel {
  void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};
struct CacheDel {
  void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using SockPtr = std::unique_ptr<nl_sock, SockDel>;
using LinkPtr = std::unique_ptr<rtnl_link, LinkDel>;
using CachePtr = std::unique_ptr<nl_cache, CacheDel>;

// Every libnl failure ends here: the negative code becomes libnl's text, prefixed with the
// caller's context, e.g. "link eth0: " followed by that text.
[[noreturn]] void Throw(std::string_view what, int err) {
  throw errors::Errorf("{}: {}", what, nl_geterror(err));
}

// A fresh route-family socket per call; the caller keeps it for the whole exchange, so a request,
// its reply and its acknowledgement all travel on the same socket.
SockPtr Open() {
  SockPtr sk(nl_socket_alloc());
  if (!sk) throw errors::New("netlink: out of memory");
  if (int err = nl_connect(sk.get(), NETLINK_ROUTE); err < 0) Throw("netlink connect", err);
  return sk;
}

// Both codes mean the link is absent (no such object, no such device); callers map them to
// ErrLinkNotFound instead of a libnl message.
bool Missing(int err) { return err == -NLE_OBJ_NOTFOUND || err == -NLE_NODEV; }

// A link as libnl parses it, with what libnl 3.7 leaves out of its link
// object: the MTU range.
struct Answer {
  // Holds a reference of its own to libnl's link object, dropped by LinkDel when the Answer goes.
  LinkPtr link;
  // Stays 0 when the message has no such attribute or one shorter than four bytes.
  uint32_t min_mtu = 0;
  uint32_t max_mtu = 0;
};

// Every link message of one RTM_GETLINK request: the one reader of links.
// libnl parses each message into its link object; the attributes it does
// not keep are read from the same message.
std::vector<Answer> Query(nl_sock* sk, nl_msg* request, const std::string& what, bool dump) {
  struct MsgDel {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
  };
  // Ownership is taken before sending, so the request is freed whether or not nl_send_auto fails.
  std::unique_ptr<nl_msg, MsgDel> owned(request);
  if (int err = nl_send_auto(sk, request); err < 0) Throw(what, err);
  std::vector<Answer> out;
  struct CbDel {
    void operator()(nl_cb* c) const { nl_cb_put(c); }
  };
  // A clone of the socket's callbacks, so the custom valid handler applies to this request only
  // and the socket's own set is left as it was.
  std::unique_ptr<nl_cb, CbDel> cb(nl_cb_clone(nl_socket_get_cb(sk)));
  if (!cb) throw errors::New("netlink: out of memory");
  auto on_valid = [](nl_msg* msg, void* arg) -> int {
    auto* answers = static_cast<std::vector<Answer>*>(arg);
    nlmsghdr* hdr = nlmsg_hdr(msg);
    // Messages of any other type add nothing to the answers.
    if (hdr->nlmsg_type != RTM_NEWLINK) return NL_OK;
    Answer a;
    // The range is read from the raw attributes that follow the ifinfomsg header, because the
    // parsed link object does not carry it.
    if (nlattr* attr = nlmsg_find_attr(hdr, sizeof(ifinfomsg), IFLA_MIN_MTU); attr && nla_len(attr) >= 4) {
      a.min_mtu = nla_get_u32(attr);
    }
    if (nlattr* attr = nlmsg_find_attr(hdr, sizeof(ifinfomsg), IFLA_MAX_MTU); attr && nla_len(attr) >= 4) {
      a.max_mtu = nla_get_u32(attr);
    }
    rtnl_link* parsed = nullptr;
    nl_msg_parse(
        msg,
        [](nl_object* obj, void* out) {
          // Takes a reference of its own so the parsed object outlives the parse and can be owned
          // by the Answer.
          nl_object_get(obj);
          *static_cast<rtnl_link**>(out) = reinterpret_cast<rtnl_link*>(obj);
        },
        &parsed);
    // A message libnl could not turn into a link object adds no answer.
    if (parsed == nullptr) return NL_OK;
    a.link.reset(parsed);
    answers->push_back(std::move(a));
    return NL_OK;
  };
  // out is the callback's argument, so every parsed link lands in the vector this call returns.
  nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, on_valid, &out);
  // A kernel error reply surfaces here as a negative code; a missing link becomes ErrLinkNotFound
  // rather than libnl's text.
  if (int err = nl_recvmsgs(sk, cb.get()); err < 0) {
    if (Missing(err)) throw ErrLinkNotFound();
    Throw(what, err);
  }
  // The answer to one link comes before the acknowledgement the request
  // asked for; it is taken off the socket, whose next exchange (a change
  // of the link) must find its own. A dump ends with its done message.
  if (!dump && !out.empty()) {
    if (int err = nl_wait_for_ack(sk); err < 0) Throw(what, err);
  }
  return out;
}

// Asks for one link by index or by name, as the two callers pass them; Query frees the built
// message. Only the first answer is kept, and no answer at all counts as not found.
Answer GetAnswer(nl_sock* sk, int index, const char* name, const std::string& what) {
  nl_msg* msg = nullptr;
  if (int err = rtnl_link_build_get_request(index, name, &msg); err < 0) Throw(what, err);
  auto answers = Query(sk, msg, what, false);
  if (answers.empty()) throw ErrLinkNotFound();
  return std::move(answers.front());
}

// The name is checked before any request goes out; the string copy gives libnl a terminated name.
Answer GetAnswer(nl_sock* sk, std::string_view name) {
  CheckName(name);
  std::string n(name);
  return GetAnswer(sk, 0, n.c_str(), "link " + n);
}

// Keeps only libnl's link object, which is what Change and DelLink pass back to libnl; the MTU
// range is dropped.
LinkPtr Get(nl_sock* sk, std::string_view name) { return std::move(GetAnswer(sk, name).link); }

// Copies libnl's view of the link into Link; string fields are set only when libnl has them, so an
// absent name, kind or alias stays empty.
Link ToLink(const Answer& a) {
  rtnl_link* l = a.link.get();
  Link out;
  out.min_mtu = a.min_mtu;
  out.max_mtu = a.max_mtu;
  out.index = rtnl_link_get_ifindex(l);
  if (const char* n = rtnl_link_get_name(l)) out.name = n;
  if (const char* k = rtnl_link_get_type(l)) out.kind = k;
  out.mtu = rtnl_link_get_mtu(l);
  // Copied byte for byte at whatever length libnl reports; no address, or a zero-length one,
  // leaves mac empty.
  if (nl_addr* a = rtnl_link_get_addr(l); a && nl_addr_get_len(a) > 0) {
    auto* p = static_cast<const uint8_t*>(nl_addr_get_binary_addr(a));
    out.mac = net::HardwareAddr(std::vector<uint8_t>(p, p + nl_addr_get_len(a)));
  }
  out.flags = rtnl_link_get_flags(l);
  out.operstate = rtnl_link_get_operstate(l);
  out.master = rtnl_link_get_master(l);
  if (const char* a = rtnl_link_get_ifalias(l)) out.alias = a;
  out.link = rtnl_link_get_link(l);
  out.promiscuity = rtnl_link_get_promiscuity(l);
  out.num_rx_queues = rtnl_link_get_num_rx_queues(l);
  out.num_tx_queues = rtnl_link_get_num_tx_queues(l);
  // A failed VF count reads as zero, which also skips the VF loop below.
  if (rtnl_link_get_num_vf(l, &out.num_vf) < 0) out.num_vf = 0;
  // vlan_id stays at its default -1 for any link that is not a VLAN.
  if (rtnl_link_is_vlan(l)) out.vlan_id = rtnl_link_vlan_get_id(l);
  // The counters become stats by position; DeviceDetails::ProtoDeviceStatistics in proto.cpp lists
  // its 23 setters in this same order, so the two lists line up index for index.
  static constexpr rtnl_link_stat_id_t kStats[] = {
      RTNL_LINK_RX_PACKETS,       RTNL_LINK_TX_PACKETS,     RTNL_LINK_RX_BYTES,        RTNL_LINK_TX_BYTES,
      RTNL_LINK_RX_ERRORS,        RTNL_LINK_TX_ERRORS,      RTNL_LINK_RX_DROPPED,      RTNL_LINK_TX_DROPPED,
      RTNL_LINK_MULTICAST,        RTNL_LINK_COLLISIONS,     RTNL_LINK_RX_LEN_ERR,      RTNL_LINK_RX_OVER_ERR,
      RTNL_LINK_RX_CRC_ERR,       RTNL_LINK_RX_FRAME_ERR,   RTNL_LINK_RX_FIFO_ERR,     RTNL_LINK_RX_MISSED_ERR,
      RTNL_LINK_TX_ABORT_ERR,     RTNL_LINK_TX_CARRIER_ERR, RTNL_LINK_TX_FIFO_ERR,     RTNL_LINK_TX_HBEAT_ERR,
      RTNL_LINK_TX_WIN_ERR,       RTNL_LINK_RX_COMPRESSED,  RTNL_LINK_TX_COMPRESSED};
  for (auto id : kStats) out.stats.push_back(rtnl_link_get_stat(l, id));
  // One entry per counted VF: num_vf 4 gives four entries even when libnl describes only some of
  // them.
  for (uint32_t i = 0; i < out.num_vf; ++i) {
    Link::VF entry{i, {}};
    rtnl_link_vf* vf = rtnl_link_vf_get(l, i);
    // Counted but not described: the number without an address.
    if (vf == nullptr) {
      out.vfs.push_back(std::move(entry));
      continue;
    }
    // The VF's own index is preferred; if libnl has none, the loop position i is used.
    if (rtnl_link_vf_get_index(vf, &entry.index) < 0) entry.index = i;
    // The address is the VF's; the link keeps its reference.
    if (nl_addr* a = nullptr; rtnl_link_vf_get_addr(vf, &a) == 0 && a != nullptr && nl_addr_get_len(a) > 0) {
      auto* p = static_cast<const uint8_t*>(nl_addr_get_binary_addr(a));
      entry.mac = net::HardwareAddr(std::vector<uint8_t>(p, p + nl_addr_get_len(a)));
    }
    // Drops the reference rtnl_link_vf_get took, once the address has been copied out.
    rtnl_link_vf_put(vf);
    out.vfs.push_back(std::move(entry));
  }
  // Zero is what an unset descriptor reads as; the kernel never hands out
  // the caller's standard input as a namespace.
  if (int fd = rtnl_link_get_ns_fd(l); fd > 0) out.ns_fd = fd;
  return out;
}

// Looks the link up first, which checks the name and turns a missing link into ErrLinkNotFound. It
// then sends a change holding only what fill sets on an empty link object, so every other
// attribute stays as the kernel has it.
template <typename Fn>
void Change(std::string_view name, Fn&& fill) {
  auto sk = Open();
  auto link = Get(sk.get(), name);
  LinkPtr change(rtnl_link_alloc());
  fill(change.get());
  if (int err = rtnl_link_change(sk.get(), link.get(), change.get(), 0); err < 0) {
    Throw("change link " + std::string(name), err);
  }
}

}  // namespace

// IFNAMSIZ counts the terminating byte, so 15 bytes is the longest name accepted and a 16-byte
// name is refused here.
void CheckName(std::string_view name) {
  if (name.size() >= IFNAMSIZ) {
    throw errors::Errorf("{} {:?}", ErrInterfaceNameTooLong(), std::string(name));
  }
  // What the kernel refuses as a link name: it also keeps the name from
  // leaving its directory where a name joins a /proc or /sys path.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/: \t\n") != std::string_view::npos) {
    throw errors::Errorf("invalid interface name {:?}", std::string(name));
  }
}

Link LinkByName(std::string_view name) {
  auto sk = Open();
  return ToLink(GetAnswer(sk.get(), name));
}

// Reads one raw link message from the caller the way Query reads its replies. The bounds are
// checked first: a 10-byte buffer is refused before its header is read, and a header claiming 200
// bytes in a 100-byte buffer is refused next.
Link ParseLinkMessage(const void* message, size_t size) {
  if (size < sizeof(nlmsghdr)) throw errors::New("netlink: message too short");
  const auto* hdr = static_cast<const nlmsghdr*>(message);
  if (hdr->nlmsg_len > size) throw errors::New("netlink: message longer than its buffer");
  struct MsgDel {
    void operator()(nl_msg* m) const { nlmsg_free(m); }
  };
  // nlmsg_convert allocates a libnl message holding nlmsg_len bytes of the header, so the caller's
  // buffer is only read; libnl's signature takes a non-const header.
  std::unique_ptr<nl_msg, MsgDel> msg(nlmsg_convert(const_cast<nlmsghdr*>(hdr)));
  if (!msg) throw errors::New("netlink: out of memory");
  // The protocol is what lets nl_msg_parse pick route-family object types; without it the message
  // is not recognised as a link.
  nlmsg_set_proto(msg.get(), NETLINK_ROUTE);
  // Read as the link reader reads an answer: libnl's object, and from the
  // same message the attributes libnl drops.
  Answer answer;
  // Only a new-link message is searched for the MTU range; any other type is still parsed, with
  // both bounds left at 0.
  if (hdr->nlmsg_type == RTM_NEWLINK) {
    nlmsghdr* h = nlmsg_hdr(msg.get());
    if (nlattr* attr = nlmsg_find_attr(h, sizeof(ifinfomsg), IFLA_MIN_MTU); attr && nla_len(attr) >= 4) {
      answer.min_mtu = nla_get_u32(attr);
    }
    if (nlattr* attr = nlmsg_find_attr(h, sizeof(ifinfomsg), IFLA_MAX_MTU); attr && nla_len(attr) >= 4) {
      answer.max_mtu = nla_get_u32(attr);
    }
  }
  auto visit = [](nl_object* o, void* arg) {
    auto* a = static_cast<Answer*>(arg);
    // The first object is kept and any later one ignored.
    if (a->link) return;
    nl_object_get(o);
    a->link.reset(reinterpret_cast<rtnl_link*>(o));
  };
  if (int err = nl_msg_parse(msg.get(), visit, &answer); err < 0) Throw("parse link", err);
  // A parse that succeeds without yielding an object is still an error, since ToLink needs a link.
  if (!answer.link) throw errors::New("netlink: no link in the message");
  return ToLink(answer);
}

Link LinkByIndex(int index) {
  auto sk = Open();
  // No name is known for the error context, so failures read "link: ...".
  return ToLink(GetAnswer(sk.get(), index, nullptr, "link"));
}

// A dump of every link; the extension mask asks the kernel to include VF details, which ToLink
// reads.
std::vector<Link> ListLinks() {
  auto sk = Open();
  nl_msg* msg = nlmsg_alloc_simple(RTM_GETLINK, NLM_F_DUMP);
  if (msg == nullptr) throw errors::New("netlink: out of memory");
  ifinfomsg hdr{};
  hdr.ifi_family = AF_UNSPEC;
  if (nlmsg_append(msg, &hdr, sizeof hdr, NLMSG_ALIGNTO) < 0 || nla_put_u32(msg, IFLA_EXT_MASK, RTEXT_FILTER_VF) < 0) {
    // Until Query receives it, the message is this function's to free.
    nlmsg_free(msg);
    throw errors::New("netlink: out of memory");
  }
  std::vector<Link> out;
  // From here Query owns and frees msg, whatever happens.
  for (const auto& a : Query(sk.get(), msg, "list links", true)) out.push_back(ToLink(a));
  return out;
}

void SetUp(std::string_view name) {
  // rtnl_link_set_flags records IFF_UP in both the value and the mask, so only that flag changes.
  Change(name, [](rtnl_link* c) { rtnl_link_set_flags(c, IFF_UP); });
}
void SetDown(std::string_view name) {
  // Unsetting puts IFF_UP in the mask with its bit clear, so the kernel clears only that flag.
  Change(name, [](rtnl_link* c) { rtnl_link_unset_flags(c, IFF_UP); });
}
void SetMTU(std::string_view name, uint32_t mtu) {
  Change(name, [&](rtnl_link* c) { rtnl_link_set_mtu(c, mtu); });
}
void SetHardwareAddr(std::string_view name, const net::HardwareAddr& mac) {
  Change(name, [&](rtnl_link* c) {
    // AF_LLC marks a link-layer address; the change takes its own reference, so the built address
    // is put right after.
    nl_addr* a = nl_addr_build(AF_LLC, mac.bytes().data(), mac.size());
    rtnl_link_set_addr(c, a);
    nl_addr_put(a);
  });
}
void SetPromisc(std::string_view name, bool on) {
  Change(name, [&](rtnl_link* c) {
    if (on) {
      rtnl_link_set_flags(c, IFF_PROMISC);
    } else {
      rtnl_link_unset_flags(c, IFF_PROMISC);
    }
  });
}
void SetNsFd(std::string_view name, int fd) {
  // libnl records only the descriptor's number; the descriptor stays the caller's.
  Change(name, [&](rtnl_link* c) { rtnl_link_set_ns_fd(c, fd); });
}

// Both names are checked before the socket opens. The pair is described by one libnl object whose
// peer is reached through rtnl_link_veth_get_peer.
void AddVeth(const VethSpec& spec) {
  CheckName(spec.name);
  CheckName(spec.peer_name);
  auto sk = Open();
  rtnl_link* link = rtnl_link_veth_alloc();
  if (link == nullptr) throw errors::New("netlink: out of memory");
  // Releases the pair object on every exit, including a throw from the add.
  struct Release {
    rtnl_link* l;
    ~Release() { rtnl_link_veth_release(l); }
  } release{link};
  auto set_addr = [](rtnl_link* l, const net::HardwareAddr& mac) {
    if (mac.empty()) return;
    nl_addr* a = nl_addr_build(AF_LLC, mac.bytes().data(), mac.size());
    rtnl_link_set_addr(l, a);
    nl_addr_put(a);
  };
  rtnl_link_set_name(link, spec.name.c_str());
  // Zero values are not sent, leaving MTU and queue counts to the kernel; one queue count sets
  // both directions.
  if (spec.mtu != 0) rtnl_link_set_mtu(link, spec.mtu);
  set_addr(link, spec.mac);
  if (spec.up) rtnl_link_set_flags(link, IFF_UP);
  if (spec.queues != 0) {
    rtnl_link_set_num_tx_queues(link, spec.queues);
    rtnl_link_set_num_rx_queues(link, spec.queues);
  }
  rtnl_link* peer = rtnl_link_veth_get_peer(link);
  rtnl_link_set_name(peer, spec.peer_name.c_str());
  set_addr(peer, spec.peer_mac);
  rtnl_link_set_txqlen(peer, spec.peer_txqlen);
  if (spec.peer_queues != 0) {
    rtnl_link_set_num_tx_queues(peer, spec.peer_queues);
    rtnl_link_set_num_rx_queues(peer, spec.peer_queues);
  }
  if (spec.peer_mtu != 0) rtnl_link_set_mtu(peer, spec.peer_mtu);
  // Drops the reference get_peer returned once the peer's fields are set; the pair object still
  // holds the peer.
  rtnl_link_put(peer);
  // NLM_F_EXCL makes the add fail when a link of that name exists, instead of changing it.
  if (int err = rtnl_link_add(sk.get(), link, NLM_F_CREATE | NLM_F_EXCL); err < 0) Throw("add veth " + spec.name, err);
}

// The lookup comes first so a missing name is ErrLinkNotFound; a link that vanishes between lookup
// and delete maps to the same error.
void DelLink(std::string_view name) {
  auto sk = Open();
  auto link = Get(sk.get(), name);
  if (int err = rtnl_link_delete(sk.get(), link.get()); err < 0) {
    if (Missing(err)) throw ErrLinkNotFound();
    Throw("delete link " + std::string(name), err);
  }
}

// The parent is given by index, so only the new name is checked; no IFF_UP is set, so the link is
// created down.
void AddVlan(std::string_view name, int parent, uint16_t vid) {
  CheckName(name);
  auto sk = Open();
  LinkPtr link(rtnl_link_vlan_alloc());
  if (!link) throw errors::New("netlink: out of memory");
  std::string n(name);
  rtnl_link_set_name(link.get(), n.c_str());
  rtnl_link_set_link(link.get(), parent);
  rtnl_link_vlan_set_id(link.get(), vid);
  // 0x8100 is the 802.1Q tag protocol, put into network byte order.
  rtnl_link_vlan_set_protocol(link.get(), htons(0x8100));
  if (int err = rtnl_link_add(sk.get(), link.get(), NLM_F_CREATE | NLM_F_EXCL); err < 0) Throw("add vlan " + n, err);
}

namespace {
struct AddrDel_ {
  void operator()(rtnl_addr* a) const { rtnl_addr_put(a); }
};
// Fetches the address cache of every link over a fresh socket and calls fn for each address on the
// given index. The cache, and every rtnl_addr handed to fn, lives only until this returns.
template <typename Fn>
void ForEachAddr(int index, Fn&& fn) {
  auto sk = Open();
  nl_cache* c = nullptr;
  if (int err = rtnl_addr_alloc_cache(sk.get(), &c); err < 0) Throw("list addresses", err);
  CachePtr cache(c);
  for (nl_object* o = nl_cache_get_first(c); o != nullptr; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_ifindex(a) == index) fn(a);
  }
}
net::IPNet ToNet(nl_addr* local) {
  auto* p = static_cast<const uint8_t*>(nl_addr_get_binary_addr(local));
  net::IPNet n;
  n.ip = net::IP(std::span<const uint8_t>(p, nl_addr_get_len(local)));
  n.mask = net::IPMask::CIDRMask(static_cast<int>(nl_addr_get_prefixlen(local)), nl_addr_get_len(local) == 4 ? 32 : 128);
  return n;
}
void ChangeAddr(int index, const net::IPNet& addr, bool add) {
  auto sk = Open();
  std::unique_ptr<rtnl_addr, AddrDel_> a(rtnl_addr_alloc());
  const bool v4 = addr.ip.IsV4();
  auto ip = v4 ? addr.ip.To4() : addr.ip;
  nl_addr* local = nl_addr_build(v4 ? AF_INET : AF_INET6, ip.data(), ip.size());
  nl_addr_set_prefixlen(local, addr.mask.Size().first);
  rtnl_addr_set_local(a.get(), local);
  nl_addr_put(local);
  rtnl_addr_set_ifindex(a.get(), index);
  int err = add ? rtnl_addr_add(sk.get(), a.get(), 0) : rtnl_addr_delete(sk.get(), a.get(), 0);
  if (err < 0) Throw(add ? "add address" : "delete address", err);
}
}  // namespace

std::vector<net::IPNet> AddrListAll(int index) {
  std::vector<net::IPNet> out;
  ForEachAddr(index, [&](rtnl_addr* a) {
    // Addresses with no local address are skipped.
    if (nl_addr* local = rtnl_addr_get_local(a)) out.push_back(ToNet(local));
  });
  return out;
}
void AddrAdd(int index, const net::IPNet& addr) { ChangeAddr(index, addr, true); }
void AddrDel(int index, const net::IPNet& addr) { ChangeAddr(index, addr, false); }

// The same cache walk as ForEachAddr, kept to AF_INET entries with 4-byte locals, so every result
// carries a 32-bit mask.
std::vector<net::IPNet> AddrList4(int index) {
  auto sk = Open();
  nl_cache* c = nullptr;
  if (int err = rtnl_addr_alloc_cache(sk.get(), &c); err < 0) Throw("list addresses", err);
  CachePtr cache(c);
  std::vector<net::IPNet> out;
  for (nl_object* o = nl_cache_get_first(c); o != nullptr; o = nl_cache_get_next(o)) {
    auto* a = reinterpret_cast<rtnl_addr*>(o);
    if (rtnl_addr_get_ifindex(a) != index || rtnl_addr_get_family(a) != AF_INET) continue;
    nl_addr* local = rtnl_addr_get_local(a);
    if (local == nullptr || nl_addr_get_len(local) != 4) continue;
    auto* p = static_cast<const uint8_t*>(nl_addr_get_binary_addr(local));
    net::IPNet n;
    n.ip = net::IP(std::span<const uint8_t>(p, 4));
    n.mask = net::IPMask::CIDRMask(static_cast<int>(nl_addr_get_prefixlen(local)), 32);
    out.push_back(n);
  }
  return out;
}

}  // namespace corvane::objects::interfaces::netlink
