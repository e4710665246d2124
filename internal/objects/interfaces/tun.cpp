/*
 * Creates persistent TAP interfaces through the /dev/net/tun ioctls and reads a link's tun
 * settings back over rtnetlink. AddTap opens one descriptor per queue and binds each to the same
 * name. It then marks the device persistent so the device outlives the descriptors closed on
 * return. Read sends one RTM_GETLINK request for the name and walks the nested link-info
 * attributes through three callback levels, folding tun attributes into an Info's flags and queue
 * count.
 */
#include "internal/objects/interfaces/tun.h"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "internal/objects/interfaces/netlink.h"
#include "pkg/errors/error.h"
#include "pkg/syserr/syserr.h"

namespace corvane::objects::interfaces::tun {

namespace {
// Closes the descriptor on scope exit, so descriptors opened before a failing step are released
// when an exception leaves AddTap.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

void AddTap(const std::string& name, uint16_t flags, uint32_t queues) {
  netlink::CheckName(name);
  const bool multi = (flags & kMultiQueue) != 0;
  // Example: with kMultiQueue and queues 4, four descriptors are opened; queues 0 still gives one;
  // without kMultiQueue one is opened whatever queues says.
  const uint32_t n = multi ? std::max<uint32_t>(queues, 1) : 1;
  std::vector<Fd> fds(n);
  for (uint32_t i = 0; i < n; ++i) {
    fds[i].fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fds[i].fd < 0) throw errors::Errorf("open /dev/net/tun: {}", syserr::Errno(errno));
    ifreq req{};
    // req is zeroed and at most IFNAMSIZ-1 bytes are copied, so the name stays null-terminated.
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    req.ifr_flags = static_cast<short>(flags | kTap);
    if (::ioctl(fds[i].fd, TUNSETIFF, &req) < 0) {
      throw errors::Errorf("tuntap IOCtl TUNSETIFF failed [{}], errno {}", i, syserr::Errno(errno));
    }
  }
  // Persistence is set once, on the first descriptor; without it the device would disappear when
  // the descriptors close on return.
  if (::ioctl(fds[0].fd, TUNSETPERSIST, 1) < 0) {
    throw errors::Errorf("tuntap IOCtl TUNSETPERSIST failed, errno {}", syserr::Errno(errno));
  }
}

Info Read(const std::string& name) {
  netlink::CheckName(name);
  std::unique_ptr<mnl_socket, int (*)(mnl_socket*)> nl(mnl_socket_open(NETLINK_ROUTE), mnl_socket_close);
  if (!nl || mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
    throw errors::Errorf("netlink: {}", syserr::Errno(errno));
  }
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_GETLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST;
  nlh->nlmsg_seq = static_cast<uint32_t>(::time(nullptr));
  auto* ifm = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
  ifm->ifi_family = AF_UNSPEC;
  mnl_attr_put_strz(nlh, IFLA_IFNAME, name.c_str());
  if (mnl_socket_sendto(nl.get(), nlh, nlh->nlmsg_len) < 0) throw errors::Errorf("netlink: {}", syserr::Errno(errno));
  // Only one receive is made, and the reply is read from the start of buf.
  ssize_t len = mnl_socket_recvfrom(nl.get(), buf.data(), buf.size());
  if (len < 0) throw errors::Errorf("netlink: {}", syserr::Errno(errno));
  auto* reply = reinterpret_cast<nlmsghdr*>(buf.data());
  if (reply->nlmsg_type == NLMSG_ERROR) {
    auto* err = static_cast<nlmsgerr*>(mnl_nlmsg_get_payload(reply));
    // A missing link maps to ErrLinkNotFound, so callers can tell it apart from other netlink
    // failures.
    if (err->error == -ENODEV) throw netlink::ErrLinkNotFound();
    throw errors::Errorf("netlink: {}", syserr::Errno(-err->error));
  }
  Info info;
  struct State {
    Info* info;
  } state{&info};
  // Capture-free lambdas convert to the plain function pointers libmnl takes, and context travels
  // through the void* argument.
  auto data_cb = [](const nlattr* attr, void* p) -> int {
    Info& i = *static_cast<Info*>(p);
    switch (mnl_attr_get_type(attr)) {
      case IFLA_TUN_TYPE: i.flags |= mnl_attr_get_u8(attr); break;
      case IFLA_TUN_PI:
        // An IFLA_TUN_PI of zero means no packet-info header, which is reported as kNoPI.
        if (mnl_attr_get_u8(attr) == 0) i.flags |= kNoPI;
        break;
      case IFLA_TUN_VNET_HDR:
        if (mnl_attr_get_u8(attr) != 0) i.flags |= kVnetHdr;
        break;
      case IFLA_TUN_MULTI_QUEUE:
        if (mnl_attr_get_u8(attr) != 0) i.flags |= kMultiQueue;
        break;
      case IFLA_TUN_NUM_QUEUES: i.queues = mnl_attr_get_u32(attr); break;
      default: break;
    }
    return MNL_CB_OK;
  };
  auto info_cb = [](const nlattr* attr, void* p) -> int {
    auto* st = static_cast<std::pair<Info*, mnl_attr_cb_t>*>(p);
    if (mnl_attr_get_type(attr) == IFLA_INFO_KIND) {
      st->first->is_tun = std::strcmp(mnl_attr_get_str(attr), "tun") == 0;
    } else if (mnl_attr_get_type(attr) == IFLA_INFO_DATA) {
      mnl_attr_parse_nested(attr, st->second, st->first);
    }
    return MNL_CB_OK;
  };
  std::pair<Info*, mnl_attr_cb_t> nested{&info, data_cb};
  struct Top {
    std::pair<Info*, mnl_attr_cb_t>* nested;
    mnl_attr_cb_t info_cb;
  } top{&nested, info_cb};
  // Top-level attributes start after the ifinfomsg header. Only IFLA_LINKINFO is descended into,
  // passing the nested pair to info_cb, which hands IFLA_INFO_DATA to data_cb.
  mnl_attr_parse(reply, sizeof(ifinfomsg), [](const nlattr* attr, void* p) -> int {
    auto* t = static_cast<Top*>(p);
    if (mnl_attr_get_type(attr) == IFLA_LINKINFO) mnl_attr_parse_nested(attr, t->info_cb, t->nested);
    return MNL_CB_OK;
  }, &top);
  (void)state;
  // Flags gathered from a link whose kind is not "tun" are discarded.
  if (!info.is_tun) info.flags = 0;
  return info;
}

}  // namespace corvane::objects::interfaces::tun
