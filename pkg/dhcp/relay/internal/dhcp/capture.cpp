#include "pkg/dhcp/relay/internal/dhcp/capture.h"

#include <net/if.h>
#include <pcap/pcap.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::dhcp::relay::dhcp {

Capture::Capture(pcap_t* handle)
    : handle_(handle), fd_(pcap_get_selectable_fd(handle)), closed_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Capture::~Capture() {
  Close();
  ::close(closed_fd_);
}

void Capture::Close() {
  std::unique_lock lock(mu_);
  if (!handle_) return;
  pcap_close(handle_);
  handle_ = nullptr;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(closed_fd_, &one, sizeof one);
}

bool Capture::Closed() const {
  std::shared_lock lock(mu_);
  return handle_ == nullptr;
}

bool Capture::ReadAvailable(const std::function<void(std::span<const uint8_t>)>& fn) {
  std::vector<std::vector<uint8_t>> frames;
  {
    std::shared_lock lock(mu_);
    if (!handle_) return false;
    auto cb = [](u_char* user, const pcap_pkthdr* h, const u_char* bytes) {
      auto* out = reinterpret_cast<std::vector<std::vector<uint8_t>>*>(user);
      out->emplace_back(bytes, bytes + h->caplen);
    };
    int n = pcap_dispatch(handle_, -1, cb, reinterpret_cast<u_char*>(&frames));
    if (n < 0 && n != PCAP_ERROR_BREAK) {
      error_ = pcap_geterr(handle_);
      return false;
    }
  }
  // Handled outside the lock so an injection from the handler never waits
  // for this read.
  for (const auto& f : frames) fn(f);
  return true;
}

void Capture::Inject(std::span<const uint8_t> frame) {
  std::shared_lock lock(mu_);
  if (!handle_) throw errors::New("capture is closed");
  // Not pcap_geterr: injections run side by side, and each would write the
  // handle's one error buffer. This is the text libpcap makes of it.
  if (pcap_sendpacket(handle_, frame.data(), int(frame.size())) != 0) {
    throw errors::Errorf("send: {}", std::strerror(errno));
  }
}

Interface LookupInterface(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    throw errors::Errorf("route ip+net: invalid network interface name {}", name);
  }
  unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) throw errors::New("route ip+net: no such network interface");
  Interface iface;
  iface.index = int(index);
  iface.name = name;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw errors::Errorf("socket: {}", std::strerror(errno));
  ifreq req{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFHWADDR, &req) == 0) {
    std::memcpy(iface.hardware_address.data(), req.ifr_hwaddr.sa_data, 6);
  }
  if (::ioctl(s, SIOCGIFMTU, &req) == 0) iface.mtu = req.ifr_mtu;
  if (::ioctl(s, SIOCGIFFLAGS, &req) == 0) iface.flags = unsigned(uint16_t(req.ifr_flags));
  ::close(s);
  return iface;
}

std::pair<std::shared_ptr<Capture>, Interface> NewPcap(const std::string& name, const std::string& filter) {
  Interface iface = LookupInterface(name);
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* h = pcap_create(name.c_str(), err);
  if (!h) throw errors::New(err);
  auto fail = [&](const std::string& text) {
    pcap_close(h);
    throw errors::New(text);
  };
  // The ring holds buffer / (snapshot length + overhead) frames: with a
  // 65535-byte snapshot, 2 MB gives about 30, and a burst of requests
  // overflows it. A frame of this interface is at most its MTU and an
  // Ethernet header (with one VLAN tag).
  int snaplen = iface.mtu > 0 ? std::min(65535, iface.mtu + 18) : 65535;
  pcap_set_snaplen(h, snaplen);
  pcap_set_buffer_size(h, 4 << 20);
  pcap_set_promisc(h, 1);
  pcap_set_timeout(h, 10);
  // Each frame is delivered as it arrives rather than when a buffer block
  // fills or times out: a relay is judged by its latency.
  pcap_set_immediate_mode(h, 1);
  int rc = pcap_activate(h);
  if (rc < 0) fail(rc == PCAP_ERROR ? pcap_geterr(h) : pcap_statustostr(rc) + std::string(": ") + pcap_geterr(h));
  // Frames this capture injects would otherwise be read back by it.
  pcap_setdirection(h, PCAP_D_IN);
  if (!filter.empty()) {
    bpf_u_int32 net = 0, mask = PCAP_NETMASK_UNKNOWN;
    if (pcap_lookupnet(name.c_str(), &net, &mask, err) != 0) mask = PCAP_NETMASK_UNKNOWN;
    bpf_program prog{};
    if (pcap_compile(h, &prog, filter.c_str(), 1, mask) != 0) fail(pcap_geterr(h));
    int set = pcap_setfilter(h, &prog);
    pcap_freecode(&prog);
    if (set != 0) fail(pcap_geterr(h));
  }
  if (pcap_setnonblock(h, 1, err) != 0) fail(err);
  return {std::make_shared<Capture>(h), iface};
}

}  // namespace corvane::dhcp::relay::dhcp
