// Flow modification (type 14) and flow removal (type 11).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/flowstats.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::quarnel::openflow15 {

// Values of Command; the two delete values change what FlowMod counts and writes.
inline constexpr uint8_t kFlowModAdd = 0;
inline constexpr uint8_t kFlowModModify = 1;
inline constexpr uint8_t kFlowModModifyStrict = 2;
inline constexpr uint8_t kFlowModDelete = 3;
inline constexpr uint8_t kFlowModDeleteStrict = 4;

class FlowMod : public util::Message {
 public:
  common::Header Header;
  uint64_t Cookie = 0;
  uint64_t CookieMask = 0;
  uint8_t TableId = 0;
  uint8_t Command = kFlowModAdd;
  uint16_t IdleTimeout = 0;
  uint16_t HardTimeout = 0;
  // Fields not set by the caller go out with these defaults: priority 0x8000 and an all-ones
  // buffer id, output port and output group.
  uint16_t Priority = 0x8000;
  uint32_t BufferId = 0xffffffff;
  uint32_t OutPort = 0xffffffff;
  uint32_t OutGroup = 0xffffffff;
  uint16_t Flags = 0;
  uint16_t Importance = 0;
  openflow15::Match Match;
  // Shared pointers, so copying a FlowMod shares its instruction objects with the copy.
  std::vector<InstructionPtr> Instructions;

  void AddInstruction(InstructionPtr instr) { Instructions.push_back(std::move(instr)); }
  // A delete carries no instructions on the wire: they are neither counted
  // nor written.
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<FlowMod> NewFlowMod();

class FlowRemoved : public util::Message {
 public:
  common::Header Header;
  uint8_t TableId = 0;
  uint8_t Reason = 0;
  uint16_t Priority = 0;
  uint16_t IdleTimeout = 0;
  uint16_t HardTimeout = 0;
  uint64_t Cookie = 0;
  openflow15::Match Match;
  // Its Len is padded to a multiple of 8, and that padded size is what FlowRemoved counts and
  // writes.
  openflow15::Stats Stats;

  // Forwards to the statistics block; FlowRemoved keeps no field list of its own.
  void AddField(util::MessagePtr field) { Stats.AddField(std::move(field)); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<FlowRemoved> NewFlowRemoved();

}  // namespace corvane::quarnel::openflow15
