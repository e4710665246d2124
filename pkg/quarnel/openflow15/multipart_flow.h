// Multipart bodies that select flows and return them: the flow and aggregate
// selections, flow statistics, aggregate statistics and flow descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/flowstats.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/match.h"

namespace corvane::quarnel::openflow15 {

// The selection of ofp_flow_stats_request (flow descriptions and flow
// statistics); 32 bytes, then the match.
class FlowStatsRequest : public util::Message {
 public:
  uint8_t TableId = 0;
  Bytes pad;   // up to 3 reserve bytes, written and read as far as it reaches
  uint32_t OutPort = 0xffffffff;
  uint32_t OutGroup = 0xffffffff;
  Bytes pad2;  // up to 4 reserve bytes, likewise
  uint64_t Cookie = 0;
  uint64_t CookieMask = 0;
  openflow15::Match Match;

  void AddField(const MatchField& field) { Match.AddField(field); }
  uint16_t Len() const override { return static_cast<uint16_t>(32 + size_t(Match.Len())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;

 protected:
  virtual const char* MatchError() const { return "Failed to unmarshal FlowStatsRequest's Match"; }
};
FlowStatsRequest NewFlowStatsRequest();

// ofp_aggregate_stats_request: the same selection. Its match starts as an
// empty OXM match, so an unset request still encodes a valid match.
class AggregateStatsRequest : public FlowStatsRequest {
 public:
  AggregateStatsRequest() {
    OutPort = 0;
    OutGroup = 0;
  }

 protected:
  const char* MatchError() const override { return "Failed to unmarshal AggregateStatsRequest's Match"; }
};

// ofp_aggregate_stats_reply: one statistics block and nothing else.
class AggregateStatsReply : public Stats {};

// ofp_flow_stats: a flow's match and its statistics blocks.
class FlowStats : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  Bytes Pad2;           // never encoded or decoded
  uint8_t TableId = 0;
  uint8_t Reason = 0;
  uint16_t Priority = 0;
  openflow15::Match Match;
  std::vector<openflow15::Stats> Stats;

  void AddField(const MatchField& field) { Match.AddField(field); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // The statistics blocks run to the body's Length, which must end exactly
  // after the last of them.
  void UnmarshalBinary(ByteView data) override;
};
FlowStats NewFlowStats();

// ofp_flow_desc: a flow with its match, statistics and instructions.
class FlowDesc : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  uint16_t Pad2 = 0;    // never encoded or decoded
  uint8_t TableId = 0;
  uint8_t Pad = 0;      // never encoded or decoded
  uint16_t Priority = 0;
  uint16_t IdleTimeout = 0;
  uint16_t HardTimeout = 0;
  uint16_t Flags = 0;
  uint16_t Importance = 0;
  uint64_t Cookie = 0;
  openflow15::Match Match;
  openflow15::Stats Stats;
  std::vector<InstructionPtr> Instructions;

  void AddInstruction(InstructionPtr instr) { Instructions.push_back(std::move(instr)); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // The instructions run to the body's Length, which must end exactly after
  // the last of them.
  void UnmarshalBinary(ByteView data) override;
};
FlowDesc NewFlowDesc();

}  // namespace corvane::quarnel::openflow15
