/*
 * Encodes and decodes table features entries and their typed properties, table statistics, table
 * descriptions, table-mod messages and table status messages. Each MarshalBinary with a variable
 * part builds the body, computes the total size, checks that it fits 16 bits with CheckLen16, and
 * writes that length before the other fields. Each UnmarshalBinary checks sizes, reads the fields
 * at fixed offsets, and then hands any property list to WalkItems along with a factory that maps a
 * property type number to a fresh object. TableFeatureProperty holds the header and 8-byte padding
 * logic, and each subclass supplies only ContentLen, PutItems, GetItems and Name. TableStatus
 * wraps one TableDesc.
 */
#include "pkg/quarnel/openflow15/table.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// Ids are packed back to back with no padding between them, so the total is the sum of each 4 +
// data size.
size_t IdsLen(const std::vector<TableFeatureId>& ids) {
  size_t n = 0;
  for (const auto& id : ids) n += id.Len();
  return n;
}

// Writes start at offset 4, just past the property header. Each id's Len() is written rather than
// its stored Length, so a stale Length never reaches the wire. The buffer must already be sized
// from ContentLen.
void PutIds(Bytes& b, const std::vector<TableFeatureId>& ids) {
  size_t off = 4;
  for (const auto& id : ids) {
    Put16(b, off, id.Type);
    Put16(b, off + 2, id.Len());
    PutBytes(b, off + 4, id.Data);
    off += id.Len();
  }
}

// `content` ends at the property's Length. Each id must be at least 4 bytes and fit in what
// remains, which stops both a zero-length loop and a read past the end. For example, with 16 bytes
// of content, an id of Length 8 at offset 4 gives 4 data bytes and moves to 12; an id of Length 4
// there ends the loop at 16.
void GetIds(ByteView content, std::vector<TableFeatureId>& ids) {
  for (size_t off = 4; off < content.size();) {
    TableFeatureId id;
    id.Type = Get16(content, off);
    id.Length = Get16(content, off + 2);
    if (id.Length < 4 || id.Length > content.size() - off) {
      Fail(fmt::format("table feature id of length {} does not fit its property", id.Length));
    }
    id.Data = GetBytes(content, off + 4, id.Length - 4);
    off += id.Length;
    ids.push_back(std::move(id));
  }
}

// The bytes from `from` to the end must be whole words. From 4 in a 14-byte content, 10 bytes
// remain, 10 % 4 is 2, and it fails. Callers keep `from` within the content: Length is at least 4,
// and the experimenter checks for 12.
void GetWords(ByteView content, size_t from, std::vector<uint32_t>& words, const char* name) {
  if ((content.size() - from) % 4 != 0) {
    Fail(fmt::format("{} of length {} does not hold whole 32-bit words", name, content.size()));
  }
  for (size_t off = from; off < content.size(); off += 4) words.push_back(Get32(content, off));
}

// Sums each property's padded Len(); the callers' Len() casts this to 16 bits without the
// CheckLen16 that encoding applies.
size_t PropsLen(const std::vector<MessagePtr>& props) {
  size_t n = 0;
  for (const auto& p : props) n += p->Len();
  return n;
}
}  // namespace

// ---- table features ----

Bytes OFTablePropertyHeader::MarshalBinary() const {
  Bytes b(4);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  return b;
}

void OFTablePropertyHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("the []byte is too short to unmarshal a full OFTablePropertyHeader message");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
}

// Length gets the unpadded content size, while the buffer gets the padded Len() and its zeroed
// tail is the padding. A SetFieldProperty with 2 IDs has Length 12 in a 16-byte buffer; with 3 IDs
// both are 16.
Bytes TableFeatureProperty::MarshalBinary() {
  Header.Length = CheckLen16(ContentLen(), Name());
  Bytes b(Len());
  PutBytes(b, 0, Header.MarshalBinary());
  PutItems(b);
  return b;
}

// Needs the padded size to be present (Length 12 needs 16 bytes), but passes only the first Length
// bytes to GetItems, so padding is never read as items.
void TableFeatureProperty::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) Fail("the []byte is too short to unmarshal OFTablePropertyHeader message");
  Header.UnmarshalBinary(data);
  // The padding after Length belongs to the property and must be there.
  if (Header.Length < 4 || data.size() < Pad8(Header.Length)) {
    Fail(fmt::format("the []byte is too short to unmarshal a full {} message", Name()));
  }
  GetItems(data.first(Header.Length));
}

size_t InstructionProperty::ContentLen() const { return 4 + IdsLen(Instructions); }
void InstructionProperty::PutItems(Bytes& b) const { PutIds(b, Instructions); }
void InstructionProperty::GetItems(ByteView content) {
  Instructions.clear();
  GetIds(content, Instructions);
}

size_t ActionProperty::ContentLen() const { return 4 + IdsLen(Actions); }
void ActionProperty::PutItems(Bytes& b) const { PutIds(b, Actions); }
void ActionProperty::GetItems(ByteView content) {
  Actions.clear();
  GetIds(content, Actions);
}

void NextTableProperty::PutItems(Bytes& b) const { PutBytes(b, 4, TableIDs); }
// One byte per table number, taken from everything after the 4-byte header up to Length.
void NextTableProperty::GetItems(ByteView content) { TableIDs.assign(content.begin() + 4, content.end()); }

void SetFieldProperty::PutItems(Bytes& b) const {
  for (size_t i = 0; i < IDs.size(); ++i) Put32(b, 4 + 4 * i, IDs[i]);
}
void SetFieldProperty::GetItems(ByteView content) {
  IDs.clear();
  GetWords(content, 4, IDs, Name());
}

void TableExperimenterProperty::PutItems(Bytes& b) const {
  Put32(b, 4, Experimenter);
  Put32(b, 8, ExperimenterType);
  for (size_t i = 0; i < ExperimenterData.size(); ++i) Put32(b, 12 + 4 * i, ExperimenterData[i]);
}
void TableExperimenterProperty::GetItems(ByteView content) {
  // The experimenter and type words at offsets 4 and 8 must fit before any data words are read.
  if (content.size() < 12) Fail(fmt::format("the []byte is too short to unmarshal a full {} message", Name()));
  Experimenter = Get32(content, 4);
  ExperimenterType = Get32(content, 8);
  ExperimenterData.clear();
  GetWords(content, 12, ExperimenterData, Name());
}

// A 64-byte fixed head plus each property padded to 8.
uint16_t TableFeatures::Len() const { return static_cast<uint16_t>(64 + PropsLen(Properties)); }

Bytes TableFeatures::MarshalBinary() {
  Bytes b(64);
  // Properties are appended before Length is taken from the whole buffer, then the fixed fields
  // are written over the zeroed head. A Name longer than 32 bytes is cut to 32; a shorter one
  // leaves zeros after it.
  Bytes props = MarshalAll(Properties);
  b.insert(b.end(), props.begin(), props.end());
  Length = CheckLen16(b.size(), "table features");
  Put16(b, 0, Length);
  Put8(b, 2, TableID);
  Put8(b, 3, Command);
  Put32(b, 4, Features);
  PutBytes(b, 8, ByteView(Name).first(std::min<size_t>(Name.size(), 32)));
  Put64(b, 40, MetadataMatch);
  Put64(b, 48, MetadataWrite);
  Put32(b, 56, Capabilities);
  Put32(b, 60, MaxEntries);
  return b;
}

void TableFeatures::UnmarshalBinary(ByteView data) {
  if (data.size() < 2) Fail("the []byte is too short to unmarshal TableFeatures message Length");
  Length = Get16(data, 0);
  // Length must cover the 64-byte head and lie within `data`. Cutting the body to Length keeps the
  // property walk from running into the next entry of a multipart reply.
  if (data.size() < Length || data.size() < 64 || Length < 64) {
    Fail("the []byte is too short to unmarshal a full TableFeatures message");
  }
  ByteView body = data.first(Length);
  TableID = Get8(body, 2);
  Command = Get8(body, 3);
  Features = Get32(body, 4);
  Name = GetBytes(body, 8, 32);
  MetadataMatch = Get64(body, 40);
  MetadataWrite = Get64(body, 48);
  Capabilities = Get32(body, 56);
  MaxEntries = Get32(body, 60);
  Properties.clear();
  // Maps property type numbers to the classes listed in the header, with several numbers sharing
  // one class. Any other type gives nullptr.
  WalkItems(body, 64, Properties, "Failed to unmarshal TableFeatures's Properties", [](uint16_t type) -> MessagePtr {
    switch (type) {
      case 0:
      case 1: return std::make_shared<InstructionProperty>();
      case 2:
      case 3:
      case 16: return std::make_shared<NextTableProperty>();
      case 4:
      case 5:
      case 6:
      case 7: return std::make_shared<ActionProperty>();
      case 8:
      case 10:
      case 12:
      case 13:
      case 14:
      case 15:
      case 18:
      case 19:
      case 20:
      case 21: return std::make_shared<SetFieldProperty>();
      case 0xfffe:
      case 0xffff: return std::make_shared<TableExperimenterProperty>();
      default: return nullptr;
    }
  });
}

std::shared_ptr<TableFeatures> NewTableFeatures(uint8_t table_id) {
  auto t = std::make_shared<TableFeatures>();
  t->TableID = table_id;
  return t;
}

// ---- table statistics ----

Bytes TableStats::MarshalBinary() {
  // Table id at 0, bytes 1 to 3 left zero, then the active count and the two 64-bit counters.
  Bytes b(24);
  Put8(b, 0, TableId);
  Put32(b, 4, ActiveCount);
  Put64(b, 8, LookupCount);
  Put64(b, 16, MatchedCount);
  return b;
}

void TableStats::UnmarshalBinary(ByteView data) {
  if (data.size() < 24) Fail(fmt::format("TableStats needs 24 bytes and has {}", data.size()));
  TableId = Get8(data, 0);
  ActiveCount = Get32(data, 4);
  LookupCount = Get64(data, 8);
  MatchedCount = Get64(data, 16);
}

// ---- table-mod properties ----

Bytes TableModPropEviction::MarshalBinary() {
  Bytes b = BeginProp(Header, 8);
  Put32(b, 4, Flags);
  return b;
}
void TableModPropEviction::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 8, "TableModPropEviction");
  Flags = Get32(data, 4);
}

Bytes TableModPropVacancy::MarshalBinary() {
  Bytes b = BeginProp(Header, 8);
  Put8(b, 4, VacancyDown);
  // Byte 7 is never written and stays zero, so the Pad field has no effect.
  Put8(b, 5, VacancyUp);
  Put8(b, 6, Vacancy);
  return b;
}
void TableModPropVacancy::UnmarshalBinary(ByteView data) {
  DecodePropHeader(Header, data, 8, "TableModPropVacancy");
  VacancyDown = Get8(data, 4);
  VacancyUp = Get8(data, 5);
  Vacancy = Get8(data, 6);
}

namespace {
// The factory shared by TableDesc and TableMod: eviction, vacancy and experimenter properties,
// with nullptr for any other type.
MessagePtr NewTableModProperty(uint16_t type) {
  switch (type) {
    case 2: return std::make_shared<TableModPropEviction>();
    case 3: return std::make_shared<TableModPropVacancy>();
    case 0xffff: return std::make_shared<PropExperimenter>();
    default: return nullptr;
  }
}
}  // namespace

uint16_t TableDesc::Len() const { return static_cast<uint16_t>(8 + PropsLen(Properties)); }

Bytes TableDesc::MarshalBinary() {
  Bytes b(8);
  Bytes props = MarshalAll(Properties);
  b.insert(b.end(), props.begin(), props.end());
  Length = CheckLen16(b.size(), "table description");
  Put16(b, 0, Length);
  Put8(b, 2, TableId);
  Put32(b, 4, Config);
  return b;
}

void TableDesc::UnmarshalBinary(ByteView data) {
  // Table id at offset 2 and config at 4; properties start at 8.
  ByteView body = BodyOf(data, 0, 8, "TableDesc", Length);
  TableId = Get8(body, 2);
  Config = Get32(body, 4);
  WalkItems(body, 8, Properties, "Failed to unmarshal TableDesc's Properties", NewTableModProperty);
}

uint16_t TableMod::Len() const { return static_cast<uint16_t>(16 + PropsLen(Properties)); }

Bytes TableMod::MarshalBinary() {
  // The 8-byte common header, table id at 8, bytes 9 to 11 zero, config at 12, then properties.
  Bytes b(16);
  Bytes props = MarshalAll(Properties);
  b.insert(b.end(), props.begin(), props.end());
  Header.Length = CheckLen16(b.size(), "table modification");
  PutBytes(b, 0, Header.MarshalBinary());
  Put8(b, 8, TableId);
  Put32(b, 12, Config);
  return b;
}

void TableMod::UnmarshalBinary(ByteView data) {
  ByteView msg = MessageOf(Header, data, 16, "TableMod");
  TableId = Get8(msg, 8);
  Config = Get32(msg, 12);
  WalkItems(msg, 16, Properties, "Failed to unmarshal TableMod's Properties", NewTableModProperty);
}

std::shared_ptr<TableMod> NewTableMod() {
  auto t = std::make_shared<TableMod>();
  t->Header = NewHeaderOfType(kTypeTableMod);
  // The 3-byte Pad is set for the caller only, because MarshalBinary leaves those bytes zero
  // whatever Pad holds.
  t->Pad = Bytes(3);
  return t;
}

Bytes TableStatus::MarshalBinary() {
  // Message header, reason at 8, seven zero bytes, then the encoded description at 16.
  Bytes table = Table.MarshalBinary();
  Bytes b(16 + table.size());
  Header.Length = CheckLen16(b.size(), "table status");
  PutBytes(b, 0, Header.MarshalBinary());
  Put8(b, 8, Reason);
  PutBytes(b, 16, table);
  return b;
}

void TableStatus::UnmarshalBinary(ByteView data) {
  // At least 24 bytes: the 16-byte status head plus the 8-byte head of the description.
  ByteView msg = MessageOf(Header, data, 24, "TableStatus");
  Reason = Get8(msg, 8);
  try {
    Table.UnmarshalBinary(msg.subspan(16));
    // The description fills the message: nothing may trail it unread.
    if (16 + size_t(Table.Len()) != msg.size()) {
      Fail(fmt::format("table description of {} bytes does not fill the {} bytes after the table status header",
                       Table.Len(), msg.size() - 16));
    }
  } catch (const errors::Error& e) {
    // The error is logged with the description bytes and then rethrown, so the caller still sees
    // the failure.
    LogErrorData("Failed to unmarshal TableStatus's Table", e.Message(), msg.subspan(16));
    throw;
  }
}

std::shared_ptr<TableStatus> NewTableStatus() {
  auto t = std::make_shared<TableStatus>();
  t->Header = NewHeaderOfType(kTypeTableStatus);
  t->Pad = Bytes(7);
  return t;
}

}  // namespace corvane::quarnel::openflow15
