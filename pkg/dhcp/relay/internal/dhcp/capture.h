// Live capture and injection of Ethernet frames on one interface (libpcap).
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>

#include "pkg/dhcp/relay/internal/dhcp/state.h"

typedef struct pcap pcap_t;

namespace corvane::dhcp::relay::dhcp {

inline constexpr const char* kUplinkFilter = "ip and udp and src port 67 and udp[8:1]=0x2";
inline constexpr const char* kDownlinkFilter = "ip and udp and src port 68 and udp[8:1]=0x1";

class Capture {
 public:
  explicit Capture(pcap_t* handle);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Ends reading and injection; waits for an injection or read in progress.
  // Idempotent.
  void Close();
  bool Closed() const;

  // Hands every frame available now to `fn` without blocking. False when
  // the source has ended (closed, or reading failed for good).
  bool ReadAvailable(const std::function<void(std::span<const uint8_t>)>& fn);
  // Sends the frame whole; throws errors::Error (also after Close).
  void Inject(std::span<const uint8_t> frame);

  // Readable when frames may be waiting.
  int Fd() const { return fd_; }
  // Readable once the capture is closed.
  int ClosedFd() const { return closed_fd_; }

 private:
  // Held shared by reads and injections (the socket takes concurrent sends,
  // and only the handler's thread reads), exclusively by the close, so that
  // a close waits for them and nothing touches a closed handle.
  mutable std::shared_mutex mu_;
  pcap_t* handle_;
  int fd_;
  int closed_fd_;
  std::string error_;  // why reading ended
};

// The interface by name. Throws errors::Error.
Interface LookupInterface(const std::string& name);

// Opens a live capture (promiscuous, immediate delivery) on the interface,
// with the filter when it is not empty.
std::pair<std::shared_ptr<Capture>, Interface> NewPcap(const std::string& name, const std::string& filter);

}  // namespace corvane::dhcp::relay::dhcp
