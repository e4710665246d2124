// One OpenFlow flow as the engine builds it: identity, table, match,
// actions, goto, timeouts and flags, and the statistics of a flow read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/ovs/vswitchd/action.h"
#include "internal/adapter/ovs/vswitchd/match.h"
#include "internal/adapter/ovs/vswitchd/table.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"

namespace corvane::quarnel::openflow15 {
class FlowMod;
}

namespace corvane::adapter::ovs::vswitchd {

// a<<48 | b<<32 | c<<16 | d
uint64_t NewCookie(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// Entries are shared: the table's map, callers and the switch during a
// deletion may all hold one, so an entry refers to its table only weakly.
class FlowTableEntry : public std::enable_shared_from_this<FlowTableEntry> {
 public:
  FlowTableEntry() = default;  // zeroed: no table, no match, flags 0

  std::chrono::nanoseconds HardTimeout{0};
  std::chrono::nanoseconds IdleTimeout{0};
  std::shared_ptr<FlowMatch> Match;
  std::shared_ptr<FlowStats> Stats;

  const uuid::UUID& ID() const { return id_; }
  void SetUUID(const uuid::UUID& id) { id_ = id; }
  uint64_t Cookie() const { return cookie_; }
  void SetCookie(uint64_t cookie) { cookie_ = cookie; }
  // All ones for a non-zero cookie without a mask of its own.
  uint64_t CookieMask() const;
  void SetCookieMask(uint64_t mask) { cookie_mask_ = mask; }
  uint16_t Priority() const;
  uint16_t Flags() const { return flags_; }
  uint16_t Importance() const { return importance_; }
  // "table|priority|hex of the encoded match"; the entry must have a table.
  // The encoding is made once per match object and kept: a match is not
  // changed in place once its entry is keyed (the table's map holds the
  // entry under that key); give the entry a new match to change it.
  std::string Key() const;
  // The encoded match, cached as the key is; empty without a match.
  const Bytes& EncodedMatch() const;
  // The table while it lives; null once it is gone or when there is none.
  std::shared_ptr<Table> GetTable() const { return table_.lock(); }
  // The table's number, kept when the table itself is gone.
  std::optional<uint8_t> TableIndex() const { return table_index_; }
  void SetTable(Table* table);
  const std::vector<FlowActionPtr>& Actions() const { return actions_; }
  const std::vector<FlowActionPtr>& SetActions(std::vector<FlowActionPtr> actions);
  void addActions(std::initializer_list<FlowActionPtr> actions);
  std::optional<uint8_t> GotoTable() const { return goto_table_; }
  std::string String() const;

  void EnablePacketCount() { flags_ &= uint16_t(~0x8); }
  void EnableByteCount() { flags_ &= uint16_t(~0x10); }
  // Clears the check-overlap flag, which new flows never carry.
  void EnableCheckOverlap() { flags_ &= uint16_t(~0x2); }

  void Goto(const Table* table);
  void GotoID(uint8_t number) { gototable(number); }
  void gototable(uint8_t number) { goto_table_ = number; }
  // The table the goto names, made on the switch when it has none yet.
  std::shared_ptr<Table> GetGoToTable() const;

  // Builders: each appends one action.
  void Group(uint32_t id);
  void Resubmit(const Table* table);
  void Learn(const std::shared_ptr<FlowLearn>& learn);
  void ConnectionTracking(bool commit, bool force, const Table* table, std::shared_ptr<ConnectionTrackingZone> zone,
                          std::vector<of::ActionPtr> actions = {});
  void Routing(uint32_t vrf, std::vector<of::ActionPtr> actions = {});
  void Output(uint32_t port);
  void OutputNormal() { Output(0xfffffffa); }
  void OutputNormalNoLearn() { Output(0xfffffff6); }
  void OutputFlood() { Output(0xfffffffb); }
  void Drop() {}
  // Keeps only set-UUID, conjunction and note actions, then appends.
  void Conjunction(uint8_t clause, uint8_t n_clauses, uint32_t id);
  void Note(const Bytes& note);
  // Throws when the entry has no table or the table no switch.
  void LogTimestamp();
  void PushVlan(uint16_t ether_type);
  void PopVlan();
  void PushMpls(uint16_t ether_type);
  void SetField(const of::MatchField& field);
  void SetFieldByMatch(const FlowMatch& match);
  void SetFieldDscp(uint8_t dscp);
  void SetFieldVlan(uint16_t vlan_id);
  void CopyField(uint16_t n_bits, uint16_t src_ofs, uint16_t dst_ofs, const of::OxmId& src, const of::OxmId& dst);
  // Throws the field lookup's error; then nothing is appended.
  void Move(const std::string& src, const std::string& dst, uint16_t n_bits, uint16_t src_ofs, uint16_t dst_ofs);
  void SetQueue(uint32_t queue_id);
  void Load(uint32_t value, uint32_t register_id);
  void Controller(uint16_t controller_id, PacketInReason reason, uint16_t max_length);

  // The flow modification with this command (0 add, 1 modify, 2 modify
  // strict, 3 delete, 4 delete strict); a delete carries no instructions,
  // timeouts or flags.
  std::shared_ptr<of::FlowMod> genFlowModMessage(uint8_t command) const;
  // Fills the entry from a flow modification of a snapshot file; throws the
  // first decoding error, keeping what was filled before it.
  void applyFlowMod(const of::FlowMod& mod);
  // The flow-statistics request body that selects this entry's flows: its
  // table (255 without one), cookie under mask and non-strict match.
  of::FlowStatsRequest genFlowStatsRequest() const;
  // Fills the entry from one flow of a flow-description reply; throws the
  // first decoding error, keeping what was filled before it. Flags,
  // importance and table are not taken over.
  void applyDesc(const of::FlowDesc& desc);

  // The instructions of an add or modify: write-metadata, apply-actions
  // (set-UUID first), write-actions, goto-table.
  std::vector<of::InstructionPtr> genInstructions() const;
  // Fills actions, UUID and goto from instructions read back; throws on an
  // action or instruction without a model.
  void applyInstruction(const std::vector<of::InstructionPtr>& instructions);

  void Delete(const context::Context& ctx);
  bool Equals(const FlowTableEntry* other) const;

 private:
  friend std::shared_ptr<FlowTableEntry> NewFlow(const FlowMatch* match, Table* table);

  uuid::UUID id_;
  uint64_t cookie_ = 0;
  uint64_t cookie_mask_ = 0;
  // The encoding of keyed_match_, which is kept alive so that a new match
  // can never be taken for it.
  mutable std::shared_ptr<const FlowMatch> keyed_match_;
  mutable Bytes encoded_match_;
  mutable std::string match_hex_;

  std::weak_ptr<Table> table_;
  std::optional<uint8_t> table_index_;
  uint16_t flags_ = 0;
  uint16_t importance_ = 0;
  std::vector<FlowActionPtr> actions_;
  std::optional<uint8_t> goto_table_;
};

// A new entry: the match given (a copy) or an empty one, flags 0x18.
std::shared_ptr<FlowTableEntry> NewFlow(const FlowMatch* match, Table* table);

bool isFlowTableEntryEqual(const FlowTableEntry* a, const FlowTableEntry* b);

// Calls visit for each (key, entry) by table number, priority, then key,
// until visit returns false. Every entry must belong to a table.
void SortedFlowEntries(const std::map<std::string, std::shared_ptr<FlowTableEntry>>& flows,
                       const std::function<bool(const std::string&, const std::shared_ptr<FlowTableEntry>&)>& visit);

}  // namespace corvane::adapter::ovs::vswitchd
