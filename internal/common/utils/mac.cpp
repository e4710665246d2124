/*
 * Builds hardware addresses under the fixed 00:23:20 prefix. Random ones get a fourth byte of 0x80
 * or more, and bridge-interface ones get 0x7f there, so the two kinds never coincide. Also tests
 * for an all-zero address.
 */
#include "internal/common/utils/mac.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::common::utils {

net::HardwareAddr GenerateHwAddr() {
  std::vector<uint8_t> b(6);
  size_t got = 0;
  while (got < b.size()) {
    // getrandom may fill fewer bytes or fail with EINTR; the loop retries until all six are
    // filled.
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errors::Errorf("random source: {}", std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  b[0] = 0x00;
  b[1] = 0x23;
  b[2] = 0x20;
  b[3] |= 0x80;
  return net::HardwareAddr(std::move(b));
}

net::HardwareAddr GenerateBviHwAddr(Uint12 vlan) {
  return net::HardwareAddr({0x00, 0x23, 0x20, 0x7f, vlan.bytes()[1], vlan.bytes()[0]});
}

bool IsHwAddrZero(const net::HardwareAddr& addr) {
  return std::all_of(addr.bytes().begin(), addr.bytes().end(), [](uint8_t b) { return b == 0; });
}

}  // namespace corvane::common::utils
