// Flow tables: table features with their properties, table statistics,
// table descriptions, table modification (type 17) and table status (type 31).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

// ---- table features ----

struct OFTablePropertyHeader {
  uint16_t Type = 0;
  uint16_t Length = 0;  // the head and the items; the padding to 8 is not counted
  uint16_t Len() const { return 4; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

// An instruction or action identifier: type, length, experimenter data.
struct TableFeatureId {
  uint16_t Type = 0;
  uint16_t Length = 0;  // refreshed when encoding: 4 + the data
  Bytes Data;
  uint16_t Len() const { return static_cast<uint16_t>(4 + Data.size()); }
};
using InstructionId = TableFeatureId;
using ActionId = TableFeatureId;

// The properties write Length as the head plus the items and pad to a
// multiple of 8 outside it, as the standard defines them, so a property
// read back holds exactly the items written.
class TableFeatureProperty : public util::Message {
 public:
  OFTablePropertyHeader Header;
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(ContentLen())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;

 protected:
  virtual size_t ContentLen() const = 0;
  virtual void PutItems(Bytes& b) const = 0;
  // Reads the items inside `content` (the bytes up to Length).
  virtual void GetItems(ByteView content) = 0;
  virtual const char* Name() const = 0;
};

// Instruction ids (types 0 and 1).
class InstructionProperty : public TableFeatureProperty {
 public:
  std::vector<InstructionId> Instructions;
  void AddInstructionId(InstructionId id) { Instructions.push_back(std::move(id)); }

 protected:
  size_t ContentLen() const override;
  void PutItems(Bytes& b) const override;
  void GetItems(ByteView content) override;
  const char* Name() const override { return "InstructionProperty"; }
};

// Table numbers (types 2, 3 and 16).
class NextTableProperty : public TableFeatureProperty {
 public:
  Bytes TableIDs;

 protected:
  size_t ContentLen() const override { return 4 + TableIDs.size(); }
  void PutItems(Bytes& b) const override;
  void GetItems(ByteView content) override;
  const char* Name() const override { return "NextTableProperty"; }
};

// Action ids (types 4 to 7).
class ActionProperty : public TableFeatureProperty {
 public:
  std::vector<ActionId> Actions;
  void AddActionId(ActionId id) { Actions.push_back(std::move(id)); }

 protected:
  size_t ContentLen() const override;
  void PutItems(Bytes& b) const override;
  void GetItems(ByteView content) override;
  const char* Name() const override { return "ActionProperty"; }
};

// OXM headers (types 8, 10, 12 to 15, 18 to 21).
class SetFieldProperty : public TableFeatureProperty {
 public:
  std::vector<uint32_t> IDs;

 protected:
  size_t ContentLen() const override { return 4 + 4 * IDs.size(); }
  void PutItems(Bytes& b) const override;
  void GetItems(ByteView content) override;
  const char* Name() const override { return "SetFieldProperty"; }
};

// Experimenter data (types 0xfffe and 0xffff).
class TableExperimenterProperty : public TableFeatureProperty {
 public:
  uint32_t Experimenter = 0;
  uint32_t ExperimenterType = 0;
  std::vector<uint32_t> ExperimenterData;

 protected:
  size_t ContentLen() const override { return 12 + 4 * ExperimenterData.size(); }
  void PutItems(Bytes& b) const override;
  void GetItems(ByteView content) override;
  const char* Name() const override { return "TableExperimenterProperty"; }
};

class TableFeatures : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  uint8_t TableID = 0;
  uint8_t Command = 0;
  uint32_t Features = 0;
  Bytes Name = Bytes(32);  // written and read whole, 32 bytes
  uint64_t MetadataMatch = 0;
  uint64_t MetadataWrite = 0;
  uint32_t Capabilities = 0;
  uint32_t MaxEntries = 0;
  std::vector<util::MessagePtr> Properties;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // Replaces the properties; they run to the entry's Length.
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<TableFeatures> NewTableFeatures(uint8_t table_id);

// ---- table statistics ----

class TableStats : public util::Message {
 public:
  uint8_t TableId = 0;
  Bytes pad;  // never encoded or decoded
  uint32_t ActiveCount = 0;
  uint64_t LookupCount = 0;
  uint64_t MatchedCount = 0;
  uint16_t Len() const override { return 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// ---- table-mod properties, table description, modification and status ----

class TableModPropEviction : public util::Message {
 public:
  PropHeader Header;
  uint32_t Flags = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class TableModPropVacancy : public util::Message {
 public:
  PropHeader Header;
  uint8_t VacancyDown = 0;
  uint8_t VacancyUp = 0;
  uint8_t Vacancy = 0;
  uint8_t Pad = 0;  // never encoded or decoded
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class TableDesc : public util::Message {
 public:
  uint16_t Length = 0;  // refreshed when encoding
  uint8_t TableId = 0;
  uint8_t Pad = 0;  // never encoded or decoded
  uint32_t Config = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class TableMod : public util::Message {
 public:
  common::Header Header;
  uint8_t TableId = 0;
  Bytes Pad;  // not used on the wire
  uint32_t Config = 0;
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<TableMod> NewTableMod();

class TableStatus : public util::Message {
 public:
  common::Header Header;
  uint8_t Reason = 0;
  Bytes Pad;  // not used on the wire
  TableDesc Table;
  uint16_t Len() const override { return static_cast<uint16_t>(16 + size_t(Table.Len())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<TableStatus> NewTableStatus();

}  // namespace corvane::quarnel::openflow15
