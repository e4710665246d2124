#include "pkg/dhcp/relay/internal/dhcp/neighbour.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::dhcp::relay::dhcp {

namespace {
constexpr uint16_t kDiscardPort = 9;
}  // namespace

std::string ResolveNextHop(const std::string& device, const net::IP& target) {
  net::IP v4 = target.To4();
  if (v4.empty()) return "not an IPv4 address: " + target.String();
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  // Out of the uplink even when another interface has a route to the
  // server: the relay sends its requests there.
  if (!device.empty()) {
    [[maybe_unused]] int rc = ::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), socklen_t(device.size()));
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDiscardPort);
  std::memcpy(&to.sin_addr, v4.bytes().data(), 4);
  std::string err;
  if (::sendto(s, "", 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    err = std::string("send to ") + v4.String() + ": " + std::strerror(errno);
  }
  ::close(s);
  return err;
}

}  // namespace corvane::dhcp::relay::dhcp
