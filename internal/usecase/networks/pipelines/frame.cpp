/*
 * Holds what the pipeline kinds share. A static table lists each kind with its version and an
 * ascending layout of plain tables and chains, looked up by type word. It also gives the
 * deterministic pipeline ID of a network and the system cookie, which is built from a flow's
 * priority and recognised by its middle 32 bits. Frame extends the switch facade's Topology.
 * newSystemFlow and newDetachedSystemFlow stamp each flow's cookie from its own priority.
 */
#include "internal/usecase/networks/pipelines/frame.h"

#include <fmt/format.h>

#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::usecase::networks::pipelines {

const errors::Error& ErrInvalidModel() {
  static const errors::Error e("invalid model");
  return e;
}

const std::vector<KindInfo>& Kinds() {
  // Chains expand to count tables: in "default", QOS_PROCESSING with count 8 covers 50..57 and
  // CONNECTION_TRACKING with 9 covers 90..98, so six chains (51 tables) plus eight plain tables
  // make 59.
  static const std::vector<KindInfo> kinds = {
      {"default",
       1,
       {{0, "INGRESS_GLOBAL"},
        {5, "INGRESS_ARP"},
        {10, "INGRESS_VLAN_PROCESSING"},
        {20, "INGRESS_QOS_PROCESSING"},
        {30, "INGRESS_PROCESSING"},
        {40, "DOMAIN_QOS_PROCESSING", 8},
        {50, "QOS_PROCESSING", 8},
        {60, "EGRESS_PROCESSING"},
        {70, "DOMAIN_CONNECTION_TRACKING", 9},
        {80, "DOMAIN_ACCESS", 9},
        {90, "CONNECTION_TRACKING", 9},
        {100, "ACCESS", 8},
        {243, "FORWARDING"},
        {253, "EGRESS_GLOBAL"}}},
      {"datalink",
       1,
       {{0, "INGRESS_GLOBAL"},
        {10, "FLOATING"},
        {20, "LOAD_BALANCE"},
        {30, "CONNTRACK"},
        {40, "MASQUERADE"},
        {253, "EGRESS_GLOBAL"}}},
      {"mgmt",
       1,
       {{0, "INGRESS_GLOBAL"},
        {50, "QOS_PROCESSING"},
        {60, "EGRESS_PROCESSING"},
        {90, "CONNECTION_TRACKING"},
        {95, "CONNECTION_TRACKING_FINAL"},
        {100, "ACCESS"},
        {253, "EGRESS_GLOBAL"}}},
      {"storage", 1, {{0, "INGRESS_GLOBAL"}, {50, "QOS_PROCESSING"}, {253, "EGRESS_GLOBAL"}}},
      {"external", 1, {{0, "INGRESS_GLOBAL"}, {253, "EGRESS_GLOBAL"}}},
      {"blackhole", 1, {{0, "INGRESS_GLOBAL"}}},
  };
  return kinds;
}

const KindInfo* FindKind(std::string_view type) {
  // A linear scan over the six kinds; the returned pointer stays valid because the vector is a
  // function-local static.
  for (const auto& k : Kinds())
    if (k.type == type) return &k;
  return nullptr;
}

std::string stageName(std::string_view name, int stage) { return fmt::format("{}({})", name, stage); }

uuid::UUID PipelineID(const uuid::UUID& network) { return uuid::UUID::NewMD5(network, std::string_view("pipeline")); }

// The priority fills the low 16 bits: priority 0 gives 0x0000FFFFFFFF0000 and 65535 gives
// 0x0000FFFFFFFFFFFF.
uint64_t newSystemCookie(uint16_t priority) { return vswitchd::NewCookie(0x0000, 0xFFFF, 0xFFFF, priority); }

bool isSystemCookie(uint64_t cookie) {
  // Only bits 16 to 47 are tested, so 0x1234FFFFFFFF0005 counts as system while
  // 0x0000FFFF7FFF0000, with one of those bits clear, does not.
  constexpr uint64_t kMask = 0x0000FFFFFFFF0000ull;
  return (cookie & kMask) == kMask;
}

std::shared_ptr<vswitchd::Table> Frame::AddTable(uint8_t number, const std::string& name) {
  // Returns the slot's table after delegating, so a second call with the same number yields the
  // same table under its new name.
  adapter::ovs::Topology::AddTable(number, name);
  return Table(number);
}

std::vector<std::shared_ptr<vswitchd::FlowTableEntry>> Frame::Flows() const {
  std::vector<std::shared_ptr<vswitchd::FlowTableEntry>> out;
  Tables([&](uint8_t, const std::shared_ptr<vswitchd::Table>& t) {
    vswitchd::SortedFlowEntries(t->GetFlows(), [&](const std::string&, const auto& e) {
      out.push_back(e);
      return true;
    });
    return true;
  });
  return out;
}

std::shared_ptr<vswitchd::FlowTableEntry> newSystemFlow(vswitchd::Table* table, const vswitchd::FlowMatch* match) {
  auto entry = table->NewFlow(match);
  // The cookie is read from the entry's priority after creation, so an absent match gets priority
  // 32768 and the cookie 0x0000FFFFFFFF8000.
  entry->SetCookie(newSystemCookie(entry->Priority()));
  return entry;
}

std::shared_ptr<vswitchd::FlowTableEntry> newDetachedSystemFlow(vswitchd::Table* table,
                                                                const vswitchd::FlowMatch* match) {
  // Built against the table but not inserted, so a flow of the same key already in the table does
  // not make it fail.
  auto entry = vswitchd::NewFlow(match, table);
  entry->SetCookie(newSystemCookie(entry->Priority()));
  return entry;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Other control bytes and DEL become two-digit lowercase hex, so byte 1 gives \x01; bytes
        // from 0x80 up are copied unchanged because c is unsigned.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace corvane::usecase::networks::pipelines
