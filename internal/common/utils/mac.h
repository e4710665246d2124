// Hardware addresses for bridges and routed bridge interfaces.
#pragma once

#include "internal/common/utils/integer.h"
#include "pkg/net/ip.h"

namespace corvane::common::utils {

// 00:23:20, then a random byte of 0x80 or above and two random bytes, from
// the kernel's cryptographic random source.
net::HardwareAddr GenerateHwAddr();
// 00:23:20:7f followed by the 12-bit value in big-endian order.
net::HardwareAddr GenerateBviHwAddr(Uint12 vlan);
// Every byte zero; an empty address counts as zero.
bool IsHwAddrZero(const net::HardwareAddr& addr);

}  // namespace corvane::common::utils
