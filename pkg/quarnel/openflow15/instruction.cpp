/*
 * Encodes and decodes OpenFlow instructions. Each instruction starts with a 4-byte type/length
 * header written by InstrHeader. Goto-table (8 bytes) and write-metadata (24 bytes) follow it with
 * a fixed body, and the action-list instructions follow it with their actions. DecodeInstr reads
 * the type from the first two bytes, builds the matching record and hands the whole buffer to its
 * UnmarshalBinary, logging the bytes before rethrowing any error. The New* factories set the
 * header's type and starting length, and InstrActions keeps its length in step with its action
 * list through AddAction and again on every marshal.
 */
#include "pkg/quarnel/openflow15/instruction.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// Type goes at bytes 0–1 and Length at bytes 2–3, both through Put16.
Bytes InstrHeader::MarshalBinary() const {
  Bytes b(4);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  return b;
}

void InstrHeader::UnmarshalBinary(ByteView data) {
  // Exactly 4 bytes are required; callers pass data.first(4) only after checking that the full
  // record size is present.
  if (data.size() != 4) Fail("Wrong size to unmarshal an InstrHeader message.");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
}

namespace {
// Goto-table and write-metadata carry no action list, so their AddAction ends here in a failure.
void Unsupported() { Fail("Not supported on this instrction"); }

// Reads the header from the first 4 bytes and checks the input holds the
// fixed size that the length field must tell.
void DecodeFixed(InstrHeader& h, ByteView data, size_t size, const char* name) {
  // The size check comes first so that data.first(4) below always has the 4 header bytes, since
  // size is 8 or 24. A length field other than size is refused, e.g. a goto-table header that says
  // 16 fails even when 16 bytes are given.
  if (data.size() < size) Fail(fmt::format("the []byte is too short to unmarshal a full {} message", name));
  h.UnmarshalBinary(data.first(4));
  if (h.Length != size) Fail(fmt::format("{} has length {}, expected {}", name, h.Length, size));
}
}  // namespace

void InstrGotoTable::AddAction(ActionPtr, bool) { Unsupported(); }
Bytes InstrGotoTable::MarshalBinary() {
  Bytes b(8);
  PutBytes(b, 0, InstructionHeader.MarshalBinary());
  // Byte 4 holds the table id and bytes 5–7 stay zero as padding, giving the fixed 8-byte length.
  Put8(b, 4, TableId);
  return b;
}
void InstrGotoTable::UnmarshalBinary(ByteView data) {
  DecodeFixed(InstructionHeader, data, 8, "InstrGotoTable");
  TableId = data[4];
}

void InstrWriteMetadata::AddAction(ActionPtr, bool) { Unsupported(); }
Bytes InstrWriteMetadata::MarshalBinary() {
  Bytes b(24);
  PutBytes(b, 0, InstructionHeader.MarshalBinary());
  // Bytes 4–7 are padding; the metadata sits at 8 and its mask at 16, each 8 bytes wide.
  Put64(b, 8, Metadata);
  Put64(b, 16, MetadataMask);
  return b;
}
void InstrWriteMetadata::UnmarshalBinary(ByteView data) {
  DecodeFixed(InstructionHeader, data, 24, "InstrWriteMetadata");
  Metadata = Get64(data, 8);
  MetadataMask = Get64(data, 16);
}

void InstrActions::AddAction(ActionPtr action, bool first) {
  if (first) {
    Actions.insert(Actions.begin(), std::move(action));
  } else {
    Actions.push_back(std::move(action));
  }
  // The header length is refreshed after each insert, e.g. 8 plus two 16-byte actions gives 40.
  InstructionHeader.Length = Len();
}

uint16_t InstrActions::Len() const {
  size_t n = 8;
  // The starting 8 covers the 4-byte header and 4 bytes of padding before the first action.
  for (const auto& a : Actions) n += a->Len();
  return static_cast<uint16_t>(n);
}

Bytes InstrActions::MarshalBinary() {
  Bytes actions = MarshalActions(Actions);
  // The length written is that of the actions written, so a list edited
  // after AddAction still goes out consistent.
  InstructionHeader.Length = CheckLen16(8 + actions.size(), "actions instruction");
  // The buffer is sized from the length just checked, which CheckLen16 keeps within 16 bits.
  Bytes b(InstructionHeader.Length);
  PutBytes(b, 0, InstructionHeader.MarshalBinary());
  PutBytes(b, 8, actions);
  return b;
}

void InstrActions::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("InstrActions");
  InstructionHeader.UnmarshalBinary(data.first(4));
  uint16_t length = InstructionHeader.Length;
  // A length below 8 leaves no room for the header and padding; data beyond length is left for the
  // caller's next record.
  if (length < 8) Fail(fmt::format("InstrActions has length {}, shorter than its header", length));
  if (data.size() < length) Fail(fmt::format("InstrActions of length {} runs past the {} bytes given", length, data.size()));
  // The actions must lie inside the instruction.
  DecodeActionList(data.first(length), 8, length, "Failed to decode InstrActions's Actions", Actions);
}

std::shared_ptr<InstrGotoTable> NewInstrGotoTable(uint8_t table_id) {
  auto i = std::make_shared<InstrGotoTable>();
  // The header length starts at the fixed record size, so a fresh goto-table marshals as a
  // consistent 8-byte record.
  i->InstructionHeader = {kInstrTypeGotoTable, 8};
  i->TableId = table_id;
  return i;
}

std::shared_ptr<InstrWriteMetadata> NewInstrWriteMetadata(uint64_t metadata, uint64_t mask) {
  auto i = std::make_shared<InstrWriteMetadata>();
  i->InstructionHeader = {kInstrTypeWriteMetadata, 24};
  i->Metadata = metadata;
  i->MetadataMask = mask;
  return i;
}

std::shared_ptr<InstrActions> NewInstrWriteActions() {
  auto i = std::make_shared<InstrActions>();
  // An empty action list is 8 bytes: the header plus padding. Both action-list factories start
  // here and grow through AddAction.
  i->InstructionHeader = {kInstrTypeWriteActions, 8};
  return i;
}

std::shared_ptr<InstrActions> NewInstrApplyActions() {
  auto i = std::make_shared<InstrActions>();
  i->InstructionHeader = {kInstrTypeApplyActions, 8};
  return i;
}

InstructionPtr DecodeInstr(ByteView data) {
  if (data.size() < 2) Fail("data too short to decode Instruction");
  // Only the type is read here; each record's UnmarshalBinary checks the length and size itself.
  uint16_t type = Get16(data, 0);
  InstructionPtr instr;
  switch (type) {
    case kInstrTypeGotoTable: instr = std::make_shared<InstrGotoTable>(); break;
    case kInstrTypeWriteMetadata: instr = std::make_shared<InstrWriteMetadata>(); break;
    case kInstrTypeWriteActions:
    case kInstrTypeApplyActions:
    // Clear-actions shares the action-list record, and its type is kept from the decoded header.
    case kInstrTypeClearActions: instr = std::make_shared<InstrActions>(); break;
    case 6:
    case 7:
    // Types 6, 7 and 0xffff are recognised but refused, with a message that differs from the one
    // for unknown types.
    case 0xffff: Fail(fmt::format("unsupported Instrheader type: {}", type));
    default: Fail(fmt::format("unknown Instrheader type: {}", type));
  }
  try {
    // The full buffer is passed on. Fixed-size records only need at least their size, and
    // InstrActions bounds itself by its length, so any trailing bytes are not consumed.
    instr->UnmarshalBinary(data);
  } catch (const errors::Error& e) {
    // The raw bytes are logged before the original error is rethrown unchanged.
    LogErrorData("Failed to unmarshal Instruction", e.Message(), data);
    throw;
  }
  return instr;
}

}  // namespace corvane::quarnel::openflow15
