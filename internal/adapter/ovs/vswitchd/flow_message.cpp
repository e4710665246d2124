// The flow entry as flow modifications and back, and the statistics of a
// flow read from the switch.
#include <algorithm>

#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/flowstats.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"

namespace corvane::adapter::ovs::vswitchd {

namespace {

// Whole seconds, at most what the 16-bit field holds; none for 0 or less.
uint16_t Seconds16(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return uint16_t(std::min<int64_t>(s, 65535));
}

}  // namespace

// Builds a FlowMod for the given command, using table 255 when the entry has no table index.
// Delete commands carry only cookie, mask, table, priority and match. Other commands also get
// timeouts, flags, importance and instructions.
std::shared_ptr<of::FlowMod> FlowTableEntry::genFlowModMessage(uint8_t command) const {
  auto mod = of::NewFlowMod();
  mod->Cookie = cookie_;
  // CookieMask turns a nonzero cookie with no mask into the full mask.
  mod->CookieMask = CookieMask();
  mod->TableId = table_index_.value_or(255);
  mod->Command = command;
  if (Match) {
    mod->Priority = Match->Priority;
    mod->Match = Match->MarshalMessage();
  }
  if (command == of::kFlowModDelete || command == of::kFlowModDeleteStrict) return mod;
  // Whole seconds, saturating: 90.7 s becomes 90, and 100000 s becomes 65535.
  mod->HardTimeout = Seconds16(HardTimeout);
  mod->IdleTimeout = Seconds16(IdleTimeout);
  // OR keeps any flags the new FlowMod already carries.
  mod->Flags |= flags_;
  mod->Importance = importance_;
  for (auto& instr : genInstructions()) mod->AddInstruction(instr);
  return mod;
}

void FlowTableEntry::applyFlowMod(const of::FlowMod& mod) {
  cookie_ = mod.Cookie;
  cookie_mask_ = mod.CookieMask;
  HardTimeout = std::chrono::seconds(mod.HardTimeout);
  IdleTimeout = std::chrono::seconds(mod.IdleTimeout);
  flags_ = mod.Flags;
  importance_ = mod.Importance;
  // A match is rebuilt only when the FlowMod carries a type or fields; otherwise the entry keeps
  // its current Match.
  if (mod.Match.Type != 0 || !mod.Match.Fields.empty()) {
    auto m = std::make_shared<FlowMatch>();
    m->Priority = mod.Priority;
    Match = m;
    m->UnmarshalMessage(mod.Match);
  }
  // applyInstruction appends to actions_, so applying a FlowMod to an entry that already has
  // actions keeps those actions in front.
  applyInstruction(mod.Instructions);
}

of::FlowStatsRequest FlowTableEntry::genFlowStatsRequest() const {
  auto req = of::NewFlowStatsRequest();
  req.TableId = table_index_.value_or(255);
  req.Cookie = cookie_;
  req.CookieMask = CookieMask();
  if (Match) req.Match = Match->MarshalMessage();
  return req;
}

// Unlike applyFlowMod, always replaces Match and creates fresh Stats, and leaves the cookie mask,
// flags and importance untouched.
void FlowTableEntry::applyDesc(const of::FlowDesc& desc) {
  cookie_ = desc.Cookie;
  HardTimeout = std::chrono::seconds(desc.HardTimeout);
  IdleTimeout = std::chrono::seconds(desc.IdleTimeout);
  Stats = NewFlowStats();
  Stats->UnmarshalMessage(desc.Stats);
  auto m = std::make_shared<FlowMatch>();
  m->Priority = desc.Priority;
  Match = m;
  m->UnmarshalMessage(desc.Match);
  applyInstruction(desc.Instructions);
}

void FlowStats::UnmarshalMessage(const of::Stats& stats) {
  // Each field is matched by its class and header field number; fields of any other class or
  // number are skipped, leaving those statistics at their defaults.
  for (const auto& field : stats.Fields) {
    if (auto t = std::dynamic_pointer_cast<of::TimeStatField>(field)) {
      auto d = std::chrono::seconds(t->Sec) + std::chrono::nanoseconds(t->NSec);
      if (t->Header.Field == 0) Duration = d;
      if (t->Header.Field == 1) IdleTimeout = d;
    } else if (auto c = std::dynamic_pointer_cast<of::FlowCountStatField>(field)) {
      FlowCount = c->Count;
    } else if (auto pb = std::dynamic_pointer_cast<of::PBCountStatField>(field)) {
      if (pb->Header.Field == 4) PacketCount = pb->Count;
      if (pb->Header.Field == 5) ByteCount = pb->Count;
    }
  }
}

}  // namespace corvane::adapter::ovs::vswitchd
