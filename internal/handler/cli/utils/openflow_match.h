// One OpenFlow match described on the command line by a set of flags, and
// its one-line and line-by-line renderings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firewall/openflow.pb.h"
#include "pkg/command/command.h"

namespace corvane::handler::cli::utils {

// The match flags of a command. A packet-mode set (a trace) describes one
// packet: it has no mask flags and takes exact addresses only. A filter-mode
// set (a mirror's filter) has all 21 flags behind a prefix ("filter-").
// The owner holds the set by value at a stable address, sets PacketMode and
// calls Bind once while it builds its command.
class OpenFlowMatchFlags {
 public:
  bool PacketMode = false;

  std::string Protocol;
  uint32_t ProtocolNum = 0;
  std::string SrcIP;
  std::string DstIP;
  uint32_t SrcPort = 0;
  uint32_t DstPort = 0;
  uint32_t DSCP = 0;
  uint32_t TTL = 0;
  std::string CtState;
  std::string Vni;
  std::string DlSrc;
  std::string DlSrcMask;
  std::string DlDst;
  std::string DlDstMask;
  uint32_t VlanID = 0;
  uint32_t VlanMask = 0;
  bool VlanNone = false;
  std::string TcpFlagsSet;
  std::string TcpFlagsMask;
  std::string IcmpType;
  std::string IcmpCode;

  // Registers the flags on the command's own flag set.
  void Bind(command::Command& cmd, std::string prefix);
  // The match of the flags given on the command line, or nullptr when none
  // was given. Throws errors::Error with the first failed check.
  std::unique_ptr<openflow::Match> BuildIfSet(command::Command& cmd) const;
  bool anyChanged(command::Command& cmd) const;
  std::string pn(std::string_view name) const { return prefix_ + std::string(name); }

 private:
  bool changed(command::Command& cmd, std::string_view name) const;
  std::string prefix_;
};

std::vector<openflow::TcpFlag> parseTcpFlags(std::string_view text);
openflow::ConnectionState parseCTState(std::string_view text);
std::optional<openflow::ICMPType> parseIcmpTypeList(std::string_view text);
std::optional<openflow::ICMPCode> parseIcmpCodeList(std::string_view text);

// "tcp src=10.0.0.1 sport=80 flags=SYN|ACK dl_src=... vlan=100", or "none".
std::string FormatOpenFlowMatchShort(const openflow::Match* match);
// "protocol: tcp", "src_ip: 10.0.0.1", ...; or the one line "none".
std::vector<std::string> FormatOpenFlowMatchDetailed(const openflow::Match* match);

std::string tcpFlagName(int flag);
std::string icmpTypeNames(const openflow::ICMPType& t);
std::string icmpCodeNames(const openflow::ICMPCode& c);

}  // namespace corvane::handler::cli::utils
