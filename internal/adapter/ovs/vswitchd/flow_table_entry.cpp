/*
 * Models one flow: its match, an ordered action list, cookie and mask, timeouts, table index and
 * goto target, plus the builders that append actions. The entry keeps a weak link to its table and
 * a copy of the table's index. Key, sort order and FlowMods therefore work without the table, but
 * GetGoToTable, LogTimestamp and Delete need it alive. genInstructions and applyInstruction
 * translate actions into OpenFlow instructions and back. Key and Equals both rely on EncodedMatch,
 * which caches the marshalled match and its hex.
 */
#include "internal/adapter/ovs/vswitchd/flow_table_entry.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "internal/adapter/ovs/errors/errors.h"

namespace corvane::adapter::ovs::vswitchd {

uint64_t NewCookie(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  // Packs four 16-bit parts from high to low: NewCookie(1, 2, 3, 4) is 0x0001000200030004.
  return uint64_t(a) << 48 | uint64_t(b) << 32 | uint64_t(c) << 16 | d;
}

std::shared_ptr<FlowTableEntry> NewFlow(const FlowMatch* match, Table* table) {
  auto e = std::make_shared<FlowTableEntry>();
  e->SetTable(table);
  // The match is copied, so later changes to the caller's FlowMatch do not reach this entry.
  e->Match = std::make_shared<FlowMatch>(match ? *match : NewFlowMatch());
  // flags_ starts at 0x18 and is ORed into every non-delete FlowMod that genFlowModMessage builds.
  e->flags_ = 0x18;
  return e;
}

uint64_t FlowTableEntry::CookieMask() const {
  // A nonzero cookie with a zero mask selects exactly that cookie; a cookie of 0 with mask 0
  // selects any cookie.
  if (cookie_ != 0 && cookie_mask_ == 0) return ~uint64_t{0};
  return cookie_mask_;
}

void FlowTableEntry::SetTable(Table* table) {
  if (table == nullptr) {
    table_.reset();
    table_index_.reset();
    return;
  }
  // A weak link, so the entry does not keep its table alive; weak_from_this yields an empty
  // pointer unless the table is owned by a shared_ptr. The index is copied so it outlives the
  // table.
  table_ = table->weak_from_this();
  table_index_ = table->Index();
}

// With no match, 0x8000 is reported, the same 32768 that Key uses.
uint16_t FlowTableEntry::Priority() const { return Match ? Match->Priority : 0x8000; }

const Bytes& FlowTableEntry::EncodedMatch() const {
  if (!Match) {
    keyed_match_.reset();
    encoded_match_.clear();
    match_hex_.clear();
    return encoded_match_;
  }
  // The cache is keyed by pointer identity: assigning a new Match refreshes it, but editing the
  // same FlowMatch in place keeps the old encoding.
  if (keyed_match_ != Match) {
    Bytes encoded = Match->MarshalMessage().MarshalBinary();
    static constexpr char kDigits[] = "0123456789abcdef";
    // Two lowercase hex digits per byte, high nibble first: the byte 0xa5 becomes "a5".
    std::string hex(encoded.size() * 2, '0');
    for (size_t i = 0; i < encoded.size(); ++i) {
      hex[2 * i] = kDigits[encoded[i] >> 4];
      hex[2 * i + 1] = kDigits[encoded[i] & 15];
    }
    encoded_match_ = std::move(encoded);
    match_hex_ = std::move(hex);
    keyed_match_ = Match;
  }
  return encoded_match_;
}

// The key is "table|priority|hex", for example "0|100|" followed by the match hex; an entry
// without a match gives just "table|32768". A missing table index reads as 255.
std::string FlowTableEntry::Key() const {
  int table = table_index_.value_or(255);
  if (!Match) return fmt::format("{}|{}", table, 32768);
  // Called only to fill match_hex_.
  EncodedMatch();
  std::string key = fmt::format("{}|{}|", table, Match->Priority);
  key += match_hex_;
  return key;
}

const std::vector<FlowActionPtr>& FlowTableEntry::SetActions(std::vector<FlowActionPtr> actions) {
  actions_ = std::move(actions);
  return actions_;
}

void FlowTableEntry::addActions(std::initializer_list<FlowActionPtr> actions) {
  actions_.insert(actions_.end(), actions.begin(), actions.end());
}

void FlowTableEntry::Goto(const Table* table) {
  if (table) gototable(table->Index());
}

// Looks up the goto target on the entry's switch and creates the table when it is not found. Any
// other lookup error, or a failed creation, gives null.
std::shared_ptr<Table> FlowTableEntry::GetGoToTable() const {
  auto table = GetTable();
  if (!goto_table_ || !table || !table->GetSwitch()) return nullptr;
  Switch* sw = table->GetSwitch();
  try {
    return sw->GetTable(*goto_table_);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, ovs::errors::ErrTableNotFound())) return nullptr;
  }
  try {
    return sw->NewTable(*goto_table_, "");
  } catch (const errors::Error&) {
    return nullptr;
  }
}

void FlowTableEntry::Group(uint32_t id) { addActions({NewActionGroup(id)}); }
void FlowTableEntry::Resubmit(const Table* table) {
  if (table) addActions({NewActionResubmit(std::nullopt, table->Index())});
}
void FlowTableEntry::Learn(const std::shared_ptr<FlowLearn>& learn) { addActions({learn}); }
void FlowTableEntry::ConnectionTracking(bool commit, bool force, const Table* table,
                                        std::shared_ptr<ConnectionTrackingZone> zone,
                                        std::vector<of::ActionPtr> actions) {
  std::optional<uint8_t> number;
  if (table) number = table->Index();
  addActions({NewActionConnectionTracking(commit, force, number, std::move(zone), std::move(actions))});
}
void FlowTableEntry::Routing(uint32_t vrf, std::vector<of::ActionPtr> actions) {
  addActions({NewActionRouting(vrf, std::move(actions))});
}
void FlowTableEntry::Output(uint32_t port) { addActions({NewActionOutput(port)}); }

void FlowTableEntry::Conjunction(uint8_t clause, uint8_t n_clauses, uint32_t id) {
  // Keeps only set-UUID, conjunction and note actions and drops the rest before appending, so
  // repeated calls accumulate conjunctions.
  std::erase_if(actions_, [](const FlowActionPtr& a) {
    return !(dynamic_cast<const ActionSetUUID*>(a.get()) || dynamic_cast<const ActionConjunction*>(a.get()) ||
             dynamic_cast<const ActionNote*>(a.get()));
  });
  addActions({NewActionConjunction(clause, n_clauses, id)});
}

void FlowTableEntry::Note(const Bytes& note) { addActions({NewActionNote(note)}); }

void FlowTableEntry::LogTimestamp() {
  auto table = GetTable();
  if (!table) {
    throw errors::Errorf("cannot apply action LogTimestamp to flow without table: {}", ovs::errors::ErrTableNotFound());
  }
  if (!table->GetSwitch()) {
    throw errors::Errorf("cannot apply action LogTimestamp to flow without bridge: {}",
                         ovs::errors::ErrBridgeNotFound());
  }
  // Needs both a table and a switch, because the action carries the switch's ID together with this
  // entry's id_.
  addActions({NewActionLogTimestamp(id_, table->GetSwitch()->ID())});
}

void FlowTableEntry::PushVlan(uint16_t ether_type) { addActions({NewActionPushVlan(ether_type)}); }
void FlowTableEntry::PopVlan() { addActions({NewActionPopVlan()}); }
void FlowTableEntry::PushMpls(uint16_t ether_type) { addActions({NewActionPushMpls(ether_type)}); }
void FlowTableEntry::SetField(const of::MatchField& field) { addActions({vswitchd::NewActionSetField(field)}); }
void FlowTableEntry::SetFieldByMatch(const FlowMatch& match) {
  for (const auto& f : match.MarshalMessage().Fields) SetField(f);
}
void FlowTableEntry::SetFieldDscp(uint8_t dscp) { SetField(of::NewIpDscpField(dscp)); }
void FlowTableEntry::SetFieldVlan(uint16_t vlan_id) { SetField(of::NewVlanIdField(vlan_id)); }
void FlowTableEntry::CopyField(uint16_t n_bits, uint16_t src_ofs, uint16_t dst_ofs, const of::OxmId& src,
                               const of::OxmId& dst) {
  addActions({vswitchd::NewActionCopyField(n_bits, src_ofs, dst_ofs, src, dst)});
}
void FlowTableEntry::Move(const std::string& src, const std::string& dst, uint16_t n_bits, uint16_t src_ofs,
                          uint16_t dst_ofs) {
  of::OxmId src_id = of::FindOxmIdByName(src, false);
  of::OxmId dst_id = of::FindOxmIdByName(dst, false);
  // No caller moves nothing; a bit count of 0 keeps the header-size reading
  // that flows built so far carry.
  if (n_bits == 0) n_bits = src_id.Len();
  CopyField(n_bits, src_ofs, dst_ofs, src_id, dst_id);
}
void FlowTableEntry::SetQueue(uint32_t queue_id) { addActions({NewActionSetQueue(queue_id)}); }
void FlowTableEntry::Load(uint32_t value, uint32_t register_id) { addActions({NewActionLoad(value, register_id)}); }
void FlowTableEntry::Controller(uint16_t controller_id, PacketInReason reason, uint16_t max_length) {
  addActions({NewActionController(controller_id, reason, max_length)});
}

// Instructions come in this order: write-metadata when the match has metadata (its mask defaults
// to all ones), then apply-actions, write-actions and goto. Actions that are neither apply nor
// write are skipped. Empty lists are left out, so an entry with no actions and no goto yields no
// instructions at all.
std::vector<of::InstructionPtr> FlowTableEntry::genInstructions() const {
  std::vector<of::InstructionPtr> out;
  if (Match && Match->Metadata) {
    out.push_back(of::NewInstrWriteMetadata(*Match->Metadata, Match->MetadataMask.value_or(~uint64_t{0})));
  }
  auto apply = of::NewInstrApplyActions();
  auto write = of::NewInstrWriteActions();
  for (const auto& a : actions_) {
    if (dynamic_cast<const ApplyAction*>(a.get())) {
      apply->AddAction(a->GetActionMessage(), false);
    } else if (dynamic_cast<const WriteAction*>(a.get())) {
      write->AddAction(a->GetActionMessage(), false);
    }
  }
  // A set id_ is added last to the apply list as a set-UUID action, even when the entry has no
  // other actions.
  if (!id_.IsNil()) apply->AddAction(ActionSetUUID(id_).GetActionMessage(), true);
  if (!apply->Actions.empty()) out.push_back(apply);
  if (!write->Actions.empty()) out.push_back(write);
  if (goto_table_) out.push_back(of::NewInstrGotoTable(*goto_table_));
  return out;
}

// The inverse of genInstructions: actions from both apply and write lists are appended in order,
// and a set-UUID action sets id_ instead of becoming an action. Write-metadata is accepted only
// when the match already has metadata; anything else throws, naming the instruction's type.
void FlowTableEntry::applyInstruction(const std::vector<of::InstructionPtr>& instructions) {
  for (const auto& instr : instructions) {
    if (auto acts = std::dynamic_pointer_cast<of::InstrActions>(instr)) {
      for (const auto& action : acts->Actions) {
        FlowActionPtr model = decodeAction(action);
        if (auto set_uuid = dynamic_cast<const ActionSetUUID*>(model.get())) {
          SetUUID(set_uuid->UUID());
        } else {
          actions_.push_back(model);
        }
      }
    } else if (auto go = std::dynamic_pointer_cast<of::InstrGotoTable>(instr)) {
      gototable(go->TableId);
    } else if (std::dynamic_pointer_cast<of::InstrWriteMetadata>(instr) && Match && Match->Metadata) {
      // The flow writes the metadata it matches; the match carries it.
    } else {
      std::string name = "<nil>";
      if (instr) {
        const auto& held = *instr;
        // typeid names are implementation-defined and may be mangled.
        name = typeid(held).name();
      }
      throw errors::Errorf("unsupported instruction type: {}", name);
    }
  }
}

void FlowTableEntry::Delete(const context::Context& ctx) {
  auto table = GetTable();
  if (!table || !table->GetSwitch()) throw ovs::errors::ErrBridgeNotFound();
  // The switch may keep what it is given past this call (a bundle in
  // flight), so it gets an owning reference: this entry's own owner, or an
  // owned copy of an entry that no shared pointer holds.
  std::shared_ptr<FlowTableEntry> self = weak_from_this().lock();
  if (!self) self = std::make_shared<FlowTableEntry>(*this);
  std::vector<std::shared_ptr<FlowTableEntry>> one{std::move(self)};
  table->GetSwitch()->DelFlows(ctx, 4, &one);
}

bool FlowTableEntry::Equals(const FlowTableEntry* other) const { return isFlowTableEntryEqual(this, other); }

bool isFlowTableEntryEqual(const FlowTableEntry* a, const FlowTableEntry* b) {
  // Two nulls are equal, but one null is not. Cookie mask, flags, Stats and id_ are not compared.
  if (!a || !b) return a == b;
  if (a->Cookie() != b->Cookie() || a->Priority() != b->Priority()) return false;
  if (a->TableIndex() != b->TableIndex()) return false;
  if (a->IdleTimeout != b->IdleTimeout || a->HardTimeout != b->HardTimeout || a->Importance() != b->Importance()) {
    return false;
  }
  if (!a->Match || !b->Match) {
    if (a->Match != b->Match) return false;
  } else {
    try {
      // EncodedMatch marshals the match and may throw.
      if (a->EncodedMatch() != b->EncodedMatch()) return false;
    } catch (const errors::Error&) {
      return false;  // a match that cannot be encoded equals nothing
    }
  }
  if (a->Actions().size() != b->Actions().size()) return false;
  // Actions are compared pairwise in order, so the same actions in a different order make the
  // entries unequal.
  for (size_t i = 0; i < a->Actions().size(); ++i) {
    const auto& x = a->Actions()[i];
    const auto& y = b->Actions()[i];
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    if (!x->Equals(y.get())) return false;
  }
  return a->GotoTable() == b->GotoTable();
}

// Prints the comma-joined head items, then the match, then the actions. The table is named from
// the live table when there is one, otherwise by its index. Timeouts are truncated to whole
// seconds, and "DROP" stands in when there are no actions and no goto.
std::string FlowTableEntry::String() const {
  std::vector<std::string> head;
  head.push_back(fmt::format("cookie=0x{:x}", cookie_));
  if (Stats && Stats->Duration.count() != 0) {
    head.push_back(fmt::format("duration={:.3f}s", double(Stats->Duration.count()) / 1e9));
  }
  if (auto table = GetTable()) {
    head.push_back(fmt::format("table={}", table->String()));
  } else if (table_index_) {
    head.push_back(fmt::format("table={}", *table_index_));
  }
  if (Stats) {
    head.push_back(fmt::format("n_packets={}", Stats->PacketCount));
    head.push_back(fmt::format("n_bytes={}", Stats->ByteCount));
  }
  auto secs = [](std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  if (IdleTimeout.count() > 0) head.push_back(fmt::format("idle_timeout={}", secs(IdleTimeout)));
  if (HardTimeout.count() > 0) head.push_back(fmt::format("hard_timeout={}", secs(HardTimeout)));
  std::vector<std::string> items;
  for (const auto& a : actions_) {
    if (a) items.push_back(a->String());
  }
  if (goto_table_) items.push_back(fmt::format("goto_table:{}", *goto_table_));
  if (items.empty()) items.push_back("DROP");
  return fmt::format("{} {} actions={}", fmt::join(head, ", "), vswitchd::String(Match.get()), fmt::join(items, ","));
}

// Sorts pointers into the map rather than copies, ascending by table index (255 when none), then
// priority, then key. Visiting stops at the first visit that returns false.
void SortedFlowEntries(const std::map<std::string, std::shared_ptr<FlowTableEntry>>& flows,
                       const std::function<bool(const std::string&, const std::shared_ptr<FlowTableEntry>&)>& visit) {
  std::vector<const std::pair<const std::string, std::shared_ptr<FlowTableEntry>>*> order;
  for (const auto& kv : flows) order.push_back(&kv);
  std::sort(order.begin(), order.end(), [](auto* x, auto* y) {
    int tx = x->second->TableIndex().value_or(255);
    int ty = y->second->TableIndex().value_or(255);
    if (tx != ty) return tx < ty;
    if (x->second->Priority() != y->second->Priority()) return x->second->Priority() < y->second->Priority();
    return x->first < y->first;
  });
  for (auto* kv : order) {
    if (!visit(kv->first, kv->second)) return;
  }
}

}  // namespace corvane::adapter::ovs::vswitchd
