// Tap devices through /dev/net/tun, and their tun settings read back
// through netlink.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::objects::interfaces::tun {

inline constexpr uint16_t kTap = 0x0002;
inline constexpr uint16_t kMultiQueue = 0x0100;
inline constexpr uint16_t kNoPI = 0x1000;
inline constexpr uint16_t kOneQueue = 0x2000;
inline constexpr uint16_t kVnetHdr = 0x4000;
inline constexpr uint16_t kExclusive = 0x8000;

// Creates a persistent device: `queues` attachments for a multi-queue one
// (at least one), left behind when this call returns.
void AddTap(const std::string& name, uint16_t flags, uint32_t queues);

struct Info {
  bool is_tun = false;  // the link is a tun/tap device
  uint16_t flags = 0;   // type | no-pi | vnet-hdr | multi-queue
  uint32_t queues = 0;
};
// The tun settings of the link, from the kernel's link information.
Info Read(const std::string& name);

}  // namespace corvane::objects::interfaces::tun
