// What the tests need to hold the built flows against the stock switch:
// the pieces it refuses, and one text form of a flow read from its own tool
// (dump-flows lines and ofp-print of our flow-mod bytes), so that the switch
// itself says what it holds and what our bytes mean.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/adapter/ovs/vswitchd/action.h"
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"

namespace corvane::usecase::networks::pipelines::testing {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The stock switch refuses output to the normal port without learning, the
// vendor routing and set-UUID actions (a flow with an identifier carries the
// latter when it is sent), and a match on the VNI field.
inline bool HasRefusedPiece(const vswitchd::FlowTableEntry& flow) {
  if (flow.Match && flow.Match->Vni) return true;
  if (!flow.ID().IsNil()) return true;
  for (const auto& a : flow.Actions()) {
    if (std::dynamic_pointer_cast<const vswitchd::ActionRouting>(a) ||
        std::dynamic_pointer_cast<const vswitchd::ActionSetUUID>(a)) {
      return true;
    }
    if (auto out = std::dynamic_pointer_cast<const vswitchd::ActionOutput>(a); out && out->Port() == 0xFFFFFFF6) {
      return true;
    }
  }
  return false;
}

namespace detail {
inline std::string Field(const std::string& text, const std::string& pattern, const std::string& absent) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : absent;
}
inline std::string Identity(const std::string& table, const std::string& cookie, const std::string& idle,
                            const std::string& hard, const std::string& match, const std::string& actions) {
  return fmt::format("table={} cookie={} idle={} hard={} {} actions={}", table, cookie, idle, hard,
                     match.empty() ? "(any)" : match, actions);
}
inline std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}
}  // namespace detail

// One line of `dump-flows --no-stats`:
// " cookie=C, table=T, idle_timeout=I, FLAGS priority=P,MATCH actions=A".
inline std::string DumpLineIdentity(const std::string& line) {
  const size_t at = line.find(" actions=");
  const std::string head = line.substr(0, at), actions = line.substr(at + 9);
  std::string match;
  for (const auto& w : detail::Words(head)) {
    if (w.back() == ',' || w.rfind("no_", 0) == 0 || w == "send_flow_rem" || w == "check_overlap" ||
        w == "reset_counts") {
      continue;
    }
    match = w;
  }
  return detail::Identity(detail::Field(head, R"(table=(\d+))", "0"), detail::Field(head, R"(cookie=(0x[0-9a-f]+))", "0x0"),
                          detail::Field(head, R"(idle_timeout=(\d+))", "0"),
                          detail::Field(head, R"(hard_timeout=(\d+))", "0"), match, actions);
}

// `ofp-print` of an OpenFlow 1.5 flow-mod add:
// "OFPT_FLOW_MOD (OF1.5) (xid=X): ADD table:T priority=P,MATCH cookie:C idle:I hard:H FLAGS actions=A".
inline std::string FlowModIdentity(const std::string& text) {
  const size_t at = text.find(" actions=");
  std::string head = text.substr(0, at), actions = text.substr(at + 9);
  while (!actions.empty() && (actions.back() == '\n' || actions.back() == ' ')) actions.pop_back();
  head = head.substr(head.find(": ADD") + 5);
  std::string match;
  for (const auto& w : detail::Words(head)) {
    if (w.find(':') != std::string::npos && w.find('=') == std::string::npos) continue;  // table:, cookie:, idle:
    if (w.rfind("no_", 0) == 0 || w == "send_flow_rem" || w == "check_overlap" || w == "reset_counts") continue;
    match = w;
  }
  return detail::Identity(detail::Field(head, R"(table:(\d+))", "0"), detail::Field(head, R"(cookie:(0x[0-9a-f]+))", "0x0"),
                          detail::Field(head, R"(idle:(\d+))", "0"), detail::Field(head, R"(hard:(\d+))", "0"), match,
                          actions);
}

}  // namespace corvane::usecase::networks::pipelines::testing
