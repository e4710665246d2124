// The OpenFlow 1.5 instructions: goto-table, write-metadata and the three
// action-list instructions, and DecodeInstr.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/action.h"

namespace corvane::quarnel::openflow15 {

// DecodeInstr switches on these header types; 3, 4 and 5 all decode into InstrActions.
inline constexpr uint16_t kInstrTypeGotoTable = 1;
inline constexpr uint16_t kInstrTypeWriteMetadata = 2;
inline constexpr uint16_t kInstrTypeWriteActions = 3;
inline constexpr uint16_t kInstrTypeApplyActions = 4;
inline constexpr uint16_t kInstrTypeClearActions = 5;

// Length counts the whole instruction including these 4 header bytes, while Len() is only the
// header's own size.
struct InstrHeader {
  uint16_t Type = 0;
  uint16_t Length = 0;
  uint16_t Len() const { return 4; }
  Bytes MarshalBinary() const;
  // Takes exactly 4 bytes.
  void UnmarshalBinary(ByteView data);
};

// Each concrete instruction owns an InstrHeader, and Header() returns it by reference so callers
// can read or adjust Type and Length in place.
class Instruction : public Message {
 public:
  // Appends the action, or puts it first when `first` is set.
  virtual void AddAction(ActionPtr action, bool first) = 0;
  virtual InstrHeader& Header() = 0;
};
using InstructionPtr = std::shared_ptr<Instruction>;

class InstrGotoTable : public Instruction {
 public:
  InstrHeader InstructionHeader;
  uint8_t TableId = 0;
  void AddAction(ActionPtr action, bool first) override;  // not supported
  InstrHeader& Header() override { return InstructionHeader; }
  // The size is fixed: header, a one-byte table id and 3 padding bytes.
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class InstrWriteMetadata : public Instruction {
 public:
  InstrHeader InstructionHeader;
  uint64_t Metadata = 0;
  uint64_t MetadataMask = 0;
  void AddAction(ActionPtr action, bool first) override;  // not supported
  InstrHeader& Header() override { return InstructionHeader; }
  // The size is fixed: header, 4 padding bytes, then two 8-byte values.
  uint16_t Len() const override { return 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Write-actions (3), apply-actions (4) and clear-actions (5).
class InstrActions : public Instruction {
 public:
  InstrHeader InstructionHeader;
  // Actions are kept in wire order; AddAction with first set puts an action ahead of the rest, and
  // marshalling writes them in this order.
  std::vector<ActionPtr> Actions;
  void AddAction(ActionPtr action, bool first) override;
  InstrHeader& Header() override { return InstructionHeader; }
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// Each factory fills Type and the starting Length. The goto-table and write-metadata lengths are
// final, while the action-list ones start at 8 and grow through AddAction.
std::shared_ptr<InstrGotoTable> NewInstrGotoTable(uint8_t table_id);
std::shared_ptr<InstrWriteMetadata> NewInstrWriteMetadata(uint64_t metadata, uint64_t mask);
std::shared_ptr<InstrActions> NewInstrWriteActions();
std::shared_ptr<InstrActions> NewInstrApplyActions();

// Needs at least 2 bytes for the type. It throws on unknown or refused types and on any body the
// chosen record rejects.
InstructionPtr DecodeInstr(ByteView data);

}  // namespace corvane::quarnel::openflow15
