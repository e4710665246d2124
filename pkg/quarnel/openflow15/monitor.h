// Flow monitoring bodies of the flow-monitor multipart messages: the request
// body and the three kinds of flow update of a reply.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/match.h"

namespace corvane::quarnel::openflow15 {

enum FlowUpdateEvent : uint16_t {
  kFlowUpdateInitial = 0,
  kFlowUpdateAdded = 1,
  kFlowUpdateRemoved = 2,
  kFlowUpdateModified = 3,
  kFlowUpdateAbbrev = 4,
  kFlowUpdatePaused = 5,
  kFlowUpdateResumed = 6,
};

class FlowMonitorRequest : public util::Message {
 public:
  uint32_t MonitorId = 0;
  uint32_t OutPort = 0;
  uint32_t OutGroup = 0;
  uint16_t Flags = 0;
  uint8_t TableId = 0;
  uint8_t Command = 0;
  openflow15::Match Match;
  uint16_t Len() const override { return static_cast<uint16_t>(16 + size_t(Match.Len())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class FlowUpdateHeader : public util::Message {
 public:
  uint16_t Length = 0;
  uint16_t Event = 0;
  uint16_t Len() const override { return 4; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class FlowUpdateFull : public util::Message {
 public:
  FlowUpdateHeader Header;
  uint8_t TableId = 0;
  uint8_t Reason = 0;
  uint16_t IdleTimeout = 0;
  uint16_t HardTimeout = 0;
  uint16_t Priority = 0;
  Bytes Zeros = Bytes(4);
  uint64_t Cookie = 0;
  openflow15::Match Match;
  std::vector<InstructionPtr> Instructions;
  void AddInstruction(InstructionPtr instr) { Instructions.push_back(std::move(instr)); }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // The instructions end at the update's Length, which must hold the head,
  // the match and every instruction whole.
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<FlowUpdateFull> NewFlowUpdateFull(uint16_t event);

class FlowUpdateAbbrev : public util::Message {
 public:
  FlowUpdateHeader Header;
  uint32_t Xid = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<FlowUpdateAbbrev> NewFlowUpdateAbbrev();

class FlowUpdatePaused : public util::Message {
 public:
  FlowUpdateHeader Header;
  uint32_t Zeros = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<FlowUpdatePaused> NewFlowUpdatePaused(uint16_t event);

// The event of the flow update at the start of data.
uint16_t FlowUpdateEventOf(ByteView data);
// An empty flow update of the kind `event` selects; throws "Unknown Event
// type N" for an event outside 0-6.
util::MessagePtr NewFlowUpdateOfEvent(uint16_t event);

}  // namespace corvane::quarnel::openflow15
