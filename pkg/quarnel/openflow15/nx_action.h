// Nicira extension actions (experimenter 0x00002320): the 10-byte header,
// the decoder by subtype, the system's three vendor actions, connection
// tracking and NAT, the register, resubmit, conjunction and note actions,
// learn, and the controller actions.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/nx_match.h"
#include "pkg/quarnel/openflow15/property.h"

namespace corvane::quarnel::openflow15 {

// Subtype values carried in the header's last two bytes and used by DecodeNxAction to pick a
// record kind; for example 35 is written as 0023 in the header's last two bytes. The tests show
// that 0, 22, 42, 45 and 203 throw as unknown, while 2, 38, 43 and 48 give no record at all.
inline constexpr uint16_t kNxastResubmit = 1;
inline constexpr uint16_t kNxastRegMove = 6;
inline constexpr uint16_t kNxastRegLoad = 7;
inline constexpr uint16_t kNxastNote = 8;
inline constexpr uint16_t kNxastResubmitTable = 14;
inline constexpr uint16_t kNxastOutputReg = 15;
inline constexpr uint16_t kNxastLearn = 16;
inline constexpr uint16_t kNxastDecTtl = 18;
inline constexpr uint16_t kNxastController = 20;
inline constexpr uint16_t kNxastDecTtlCntIds = 21;
inline constexpr uint16_t kNxastOutputReg2 = 32;
inline constexpr uint16_t kNxastRegLoad2 = 33;
inline constexpr uint16_t kNxastConjunction = 34;
inline constexpr uint16_t kNxastCt = 35;
inline constexpr uint16_t kNxastNat = 36;
inline constexpr uint16_t kNxastController2 = 37;
inline constexpr uint16_t kNxastResubmitTableCt = 44;
// Subtypes 200 to 202 are the three vendor actions (set UUID, log timestamp, routing), written as
// 00c8, 00c9 and 00ca on the wire.
inline constexpr uint16_t kNxastSetUUID = 200;
inline constexpr uint16_t kNxastLogTimestamp = 201;
inline constexpr uint16_t kNxastRouting = 202;

using UUIDBytes = std::array<uint8_t, 16>;

// The 10 bytes in front of every Nicira action: the 4-byte action header (type, then total
// length), the 4-byte vendor and the 2-byte subtype; subtype 35 with length 10 encodes as ffff000a
// 00002320 0023.
struct NXActionHeader {
  ActionHeader ActHeader;  // Type 0xffff; Length is the whole action
  uint32_t Vendor = kNiciraExperimenterId;
  uint16_t Subtype = 0;

  // Always the header's own size, never the action's length: with ActHeader.Length set to 48 this
  // still returns 10.
  uint16_t Len() const { return 10; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};
// Gives type 0xffff, Length 10 and the vendor id; each kind then raises Length as it adds content.
NXActionHeader NewNxActionHeader(uint16_t subtype);

// Every Nicira kind holds its header first; Len() is the stored length
// unless the kind says otherwise.
class NXAction : public Action {
 public:
  // Its ActHeader.Length is the whole action's size, and the add and set methods keep it up to
  // date, so code that edits the public fields directly must also fix the length.
  NXActionHeader NxHeader;
  ActionHeader& Header() override { return NxHeader.ActHeader; }
  NXActionHeader& NXHeader() { return NxHeader; }
  // Returns the stored length as it stands; kinds whose wire form is padded (NAT, note, learn,
  // RegLoad2, controller2) override this.
  uint16_t Len() const override { return NxHeader.ActHeader.Length; }

 protected:
  // Subtype 0 is the default, which DecodeNxAction rejects as unknown, so a record built this way
  // needs a real header before it is encoded.
  explicit NXAction(uint16_t subtype = 0) : NxHeader(NewNxActionHeader(subtype)) {}
  // A zero-filled buffer of `size` bytes with the header in front.
  Bytes BeginEncode(size_t size) const;
  // Decodes a fresh header and checks the input holds the action's length
  // and `need` bytes; else the kind's short-input error.
  void BeginDecode(ByteView data, size_t need);
};

// Returns a fresh, undecoded record for the subtype; none for a subtype that
// is known but not decoded.
ActionPtr DecodeNxAction(ByteView data);

// ---- vendor actions ----

class NXActionSetUUID : public NXAction {
 public:
  // Encodes to 32 bytes: the header, 6 zero bytes, then the 16 UUID bytes at offset 16; decoding
  // needs all 32 and refuses 30.
  NXActionSetUUID() = default;
  UUIDBytes UUID{};
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionSetUUID"; }
};
// Builds a 32-byte record (length 0x20) with subtype 200 and the given UUID.
std::shared_ptr<NXActionSetUUID> NewNXActionSetUUID(const UUIDBytes& uuid);

// Encodes to 48 bytes: the header, 6 zero bytes, UUID at offset 16 and BridgeUUID at offset 32.
class NXActionLogTimestamp : public NXAction {
 public:
  UUIDBytes UUID{};
  UUIDBytes BridgeUUID{};
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionLogTimestamp"; }
};
std::shared_ptr<NXActionLogTimestamp> NewNXActionLogTimestamp(const UUIDBytes& uuid, const UUIDBytes& bridge_uuid);

// A 24-byte fixed part (header, Flags at 10, Datalink at 12, Vrf at 16, 4 zero bytes) followed by
// the nested actions; Length is 24 plus the Len of each nested action.
class NXActionRouting : public NXAction {
 public:
  // Written at offset 10; in the tests it became 1 after one connection-tracking action was added,
  // and it is read back as it stands on the wire.
  uint16_t Flags = 0;
  // SetDatalink(0xfffe) puts fe ff 00 00 at offsets 12 to 15.
  uint32_t Datalink = 0;  // little-endian on the wire
  uint32_t Vrf = 0;       // little-endian on the wire
  // Nested actions in wire order. Adding the same pointer twice counts it twice: 24 + 24 + 24 =
  // 72.
  std::vector<ActionPtr> Actions;

  // Returns *this so setters can be chained.
  NXActionRouting& SetDatalink(uint32_t datalink);
  NXActionRouting& SetVrf(uint32_t vrf);
  // Takes connection-tracking actions only; any other kind is dropped with
  // a warning record.
  NXActionRouting& AddAction(std::initializer_list<ActionPtr> actions);
  // Writes the fixed part and then each nested action's own bytes; a routing action holding the
  // 24-byte commit-zone-5 ct action is 48 bytes.
  Bytes MarshalBinary() override;
  // A length below 24 decodes no nested action and leaves Length at 24; a nested action whose
  // length runs past the container's length throws even when more input follows.
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionRouting"; }
};
// Starts at 24 bytes, all fields zero.
std::shared_ptr<NXActionRouting> NewNXActionRouting();

// ---- connection tracking ----

class NXActionConnTrack : public NXAction {
 public:
  // Written at offset 10, followed by ZoneSrc at 12, ZoneOfsNbits at 16, RecircTable at 18, 3 zero
  // bytes and Alg at 22, for 24 bytes.
  uint16_t Flags = 0;  // 0x0001 commit, 0x0002 force
  // Zero for an immediate zone held in ZoneOfsNbits; ZoneRange stores a field header here, for
  // example 0x00010c04 for NXM_NX_REG6.
  uint32_t ZoneSrc = 0;
  uint16_t ZoneOfsNbits = 0;
  // Default 0xff, which decoding keeps as read; Table(0) stores 0.
  uint8_t RecircTable = 0xff;
  uint16_t Alg = 0;
  // Nested actions after the 24-byte fixed part; adding a 24-byte NAT makes the action 48 bytes.
  std::vector<ActionPtr> Actions;

  // Each builder returns *this for chaining; Commit().ZoneImm(5) gives flags 0001 and zone 0005.
  NXActionConnTrack& Commit();
  NXActionConnTrack& Force();
  NXActionConnTrack& Table(uint8_t table);
  NXActionConnTrack& ZoneImm(uint16_t zone);
  // Range 0 to 15 of a register gives ZoneOfsNbits 0x000f.
  NXActionConnTrack& ZoneRange(const MatchField& field, const NXRange& range);
  // Appends each action and adds its Len to the stored length.
  NXActionConnTrack& AddAction(std::initializer_list<ActionPtr> actions);
  Bytes MarshalBinary() override;
  // Decodes nested actions up to the stored length; a length that covers only part of the last
  // nested action throws.
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionConnTrack"; }
};
std::shared_ptr<NXActionConnTrack> NewNXActionConnTrack();

class NXActionCTNAT : public NXAction {
 public:
  // Written at offset 12 after 2 zero bytes. SNAT and DNAT are exclusive, and so are protocol hash
  // and random; SetSNAT alone gives 1.
  uint16_t Flags = 0;
  // Written at offset 14; each bit marks a range value that follows, always in the order IPv4 min,
  // IPv4 max, IPv6 min, IPv6 max, port min, port max. The tests show bits 0x01 and 0x02 for the
  // IPv4 ends, 0x04 for IPv6 min and 0x10 and 0x20 for the ports.
  uint16_t RangePresent = 0;
  IPAddr RangeIPv4Min;
  IPAddr RangeIPv4Max;
  IPAddr RangeIPv6Min;
  IPAddr RangeIPv6Max;
  // Only values whose bit is set take space, so a port max set alone lands at offset 16, the first
  // range slot.
  std::optional<uint16_t> RangeProtoMin;
  std::optional<uint16_t> RangeProtoMax;

  // Each throws when its partner flag is already set, and then changes
  // nothing.
  void SetSNAT();
  void SetDNAT();
  void SetProtoHash();
  void SetRandom();
  void SetPersistent();
  // Each setter sets the value's bit and adds its size to the stored length, which starts at 16:
  // both IPv4 ends give 24, both ports give 20.
  void SetRangeIPv4Min(const IPAddr& ip);
  void SetRangeIPv4Max(const IPAddr& ip);
  void SetRangeIPv6Min(const IPAddr& ip);
  void SetRangeIPv6Max(const IPAddr& ip);
  void SetRangeProtoMin(uint16_t port);
  void SetRangeProtoMax(uint16_t port);
  // The length rounded up to a multiple of 8.
  uint16_t Len() const override;
  // Pads with zeros to Len(), so a stored length of 20 encodes as 24 bytes.
  Bytes MarshalBinary() override;
  // Input must hold the rounded length, so a stored 20 needs 24 bytes and is stored back as 24;
  // range values past that length throw.
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionCTNAT"; }
};
std::shared_ptr<NXActionCTNAT> NewNXActionCTNAT();

// ---- register, resubmit, conjunction and other fixed kinds ----

class NXActionConjunction : public NXAction {
 public:
  // Clause at offset 10, NClause at 11 and ID at 12, for 16 bytes.
  uint8_t Clause = 0;
  uint8_t NClause = 0;
  uint32_t ID = 0;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionConjunction"; }
};
std::shared_ptr<NXActionConjunction> NewNXActionConjunction(uint8_t clause, uint8_t n_clause, uint32_t id);

class NXActionRegLoad : public NXAction {
 public:
  // OfsNbits at offset 10, the register header at 12 and the 8-byte Value at 16, for 24 bytes.
  uint16_t OfsNbits = 0;
  MatchField DstReg;
  uint64_t Value = 0;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionRegLoad"; }
};

class NXActionRegMove : public NXAction {
 public:
  // Nbits at offset 10, SrcOfs at 12, DstOfs at 14, then the two field headers at 16 and 20, for
  // 24 bytes.
  uint16_t Nbits = 0;
  uint16_t SrcOfs = 0;
  uint16_t DstOfs = 0;
  MatchField SrcField;
  MatchField DstField;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionRegMove"; }
};

class NXActionRegLoad2 : public NXAction {
 public:
  // Written as a full field after the header; Len() is 10 plus the field, rounded up to 8, so a
  // 4-byte header with a 4-byte value gives 24.
  MatchField DstField;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionRegLoad2"; }
};

class NXActionResubmit : public NXAction {
 public:
  // The only payload: the port at offset 10 and zeros after it, so a decoded table byte is lost
  // when the action is encoded again.
  uint16_t InPort = 0;
  uint8_t TableID = 0;  // not part of this subtype's wire form
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionResubmit"; }
};

class NXActionResubmitTable : public NXAction {
 public:
  // InPort at offset 10, TableID at 12 and 3 zero bytes, for 16 bytes under subtype 14 or 44.
  uint16_t InPort = 0;
  uint8_t TableID = 0;
  bool IsCT() const { return with_ct_; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionResubmitTable"; }

 private:
  // Picks subtype 44 over 14; only the two friend factories set it, and UnmarshalBinary leaves it
  // as it was.
  bool with_ct_ = false;
  friend std::shared_ptr<NXActionResubmitTable> newNXActionResubmitTable();
  friend std::shared_ptr<NXActionResubmitTable> newNXActionResubmitTableCT();
};
std::shared_ptr<NXActionResubmitTable> newNXActionResubmitTable();
std::shared_ptr<NXActionResubmitTable> newNXActionResubmitTableCT();
// Subtype 14: port 0xfff8 and table 255 encode as fff8 ff 000000.
std::shared_ptr<NXActionResubmitTable> NewNXActionResubmitTableAction(uint16_t in_port, uint8_t table);
// The same layout under subtype 44.
std::shared_ptr<NXActionResubmitTable> NewNXActionResubmitTableCT(uint16_t in_port, uint8_t table);

// Subtypes 15 and 32 share this layout; the subtype stays as decoded.
class NXActionOutputReg : public NXAction {
 public:
  // OfsNbits at offset 10, the source field header at 12 and MaxLen at 16, then 6 zero bytes, for
  // 24 bytes.
  uint16_t OfsNbits = 0;
  MatchField SrcField;
  uint16_t MaxLen = 0;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionOutputReg"; }
};

class NXActionDecTTL : public NXAction {
 public:
  // Written at offset 10 in the 16-byte form, with 4 zero bytes after it.
  uint16_t controllers = 0;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionDecTTL"; }
};

class NXActionDecTTLCntIDs : public NXAction {
 public:
  uint16_t controllers = 0;
  // IDs of 16 bits each after 4 zero bytes, padded to 8: two IDs give 24 bytes; a count whose IDs
  // would run past the stored length throws.
  std::vector<uint16_t> cntIDs;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionDecTTLCntIDs"; }
};

class NXActionNote : public NXAction {
 public:
  // Starts at offset 10. Len() is 10 plus the note, rounded up to 8: 5 or 6 bytes give 16, 7 bytes
  // give 24. Decoding keeps the padding, so a 5-byte note comes back as 6 bytes.
  Bytes Note;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionNote"; }
};
std::shared_ptr<NXActionNote> NewNXActionNote();

// ---- learn ----

struct NXLearnSpecHeader {
  bool Src = false;     // immediate value (true) or field reference
  bool Dst = false;     // load as an action (true) or match
  bool Output = false;  // output to the port in the source field
  uint16_t NBits = 0;
  // Two bytes, the size of the word itself.
  uint16_t Length = 2;

  uint16_t Len() const { return Length; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderMatchFromValue(uint16_t nbits);
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderMatchFromField(uint16_t nbits);
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderLoadFromValue(uint16_t nbits);
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderLoadFromField(uint16_t nbits);
std::shared_ptr<NXLearnSpecHeader> NewLearnHeaderOutputFromField(uint16_t nbits);

struct NXLearnSpecField {
  // Encodes as the 4-byte field header followed by the 2-byte Ofs.
  std::shared_ptr<MatchField> Field;  // only its header is used
  uint16_t Ofs = 0;

  uint16_t Len() const { return 6; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

// Len() is 2 for the header, plus 6 for a source field or the immediate value, plus 6 for a
// destination field except on output specs: a field-to-field match is 14 and an output spec is 8.
struct NXLearnSpec {
  std::shared_ptr<NXLearnSpecHeader> Header;
  std::shared_ptr<NXLearnSpecField> SrcField;
  std::shared_ptr<NXLearnSpecField> DstField;
  // Its size must follow from NBits: 33 bits need 6 bytes, and 5 bytes throw on encoding.
  Bytes SrcValue;

  uint16_t Len() const;
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

// A 32-byte fixed part (IdleTimeout at 10, HardTimeout 12, Priority 14, Cookie 16, Flags 24,
// TableID 26, a zero byte, FinIdleTimeout 28, FinHardTimeout 30), then the specs, all padded to 8:
// one 14-byte spec gives 46, written as 48.
class NXActionLearn : public NXAction {
 public:
  uint16_t IdleTimeout = 0;
  uint16_t HardTimeout = 0;
  uint16_t Priority = 0;
  uint64_t Cookie = 0;
  uint16_t Flags = 0;
  uint8_t TableID = 0;
  uint16_t FinIdleTimeout = 0;
  uint16_t FinHardTimeout = 0;
  std::vector<std::shared_ptr<NXLearnSpec>> LearnSpecs;

  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  // Decodes specs until the stored length; a spec cut short throws that field's short-input error.
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionLearn"; }
};
std::shared_ptr<NXActionLearn> NewNXActionLearn();

// ---- controller ----

class NXActionController : public NXAction {
 public:
  // MaxLen at offset 10, ControllerID at 12, Reason at 14 and a zero byte, so Len() is fixed at
  // 16.
  uint16_t MaxLen = 0;
  uint16_t ControllerID = 0;
  uint8_t Reason = 0;
  uint16_t Len() const override { return 16; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionController"; }
};
std::shared_ptr<NXActionController> NewNXActionController(uint16_t controller_id);

// A controller2 property: a header plus a fixed value at offset 4.
class NXActionController2Prop : public Property {
 public:
  // Encodes as a 2-byte type and a 2-byte length, with the value at offset 4.
  PropHeader PropHdr;
  PropHeader& Header() override { return PropHdr; }
};
class NXActionController2PropMaxLen : public NXActionController2Prop {
 public:
  // Type 0 with length 6, padded to 8: 128 encodes as 00000006 00800000.
  uint16_t MaxLen = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class NXActionController2PropControllerID : public NXActionController2Prop {
 public:
  // Type 1 with length 6, padded to 8.
  uint16_t ControllerID = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class NXActionController2PropReason : public NXActionController2Prop {
 public:
  // Type 2; decoding reads the byte at offset 4.
  uint8_t Reason = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class NXActionController2PropUserdata : public NXActionController2Prop {
 public:
  Bytes Userdata;
  // Type 3 with length 4 plus the data, padded to 8: 5 bytes give length 9 and 16 on the wire.
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class NXActionController2PropPause : public NXActionController2Prop {
 public:
  // Type 4 with length 4 and 4 zero bytes.
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
class NXActionController2PropMeterId : public NXActionController2Prop {
 public:
  uint32_t MeterId = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<NXActionController2PropMaxLen> NewMaxLen(uint16_t max_len);
std::shared_ptr<NXActionController2PropControllerID> NewControllerID(uint16_t id);
std::shared_ptr<NXActionController2PropReason> NewReason(uint8_t reason);
std::shared_ptr<NXActionController2PropUserdata> NewUserdata(const Bytes& data);
std::shared_ptr<NXActionController2PropPause> NewPause();
std::shared_ptr<NXActionController2PropMeterId> NewMeterId(uint32_t meter);
// Throws on input shorter than the 4-byte header, on a length below 4 and on an unknown type, and
// logs a failure before that last error.
PropertyPtr DecodeController2Prop(ByteView data);

class NXActionController2 : public NXAction {
 public:
  // Each adder appends one property and stores 16 plus all property lengths as the action's
  // length: 24 after a max length, 32 after a controller ID.
  void AddMaxLen(uint16_t max_len);
  void AddControllerID(uint16_t id);
  void AddReason(uint8_t reason);
  void AddUserdata(const Bytes& data);
  // false adds nothing, and AddMeterID(0) likewise leaves the length at 16.
  void AddPause(bool pause);
  void AddMeterID(uint32_t meter);
  // Kept in the order they were added or decoded, which is also the order they are written.
  const std::vector<PropertyPtr>& Properties() const { return props_; }

  // 16 for the header and 6 zero bytes, plus each property's Len(), even when the header from
  // NewNxActionHeader still says 10.
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
  const char* TypeName() const override { return "NXActionController2"; }

 private:
  void Add(PropertyPtr prop);
  std::vector<PropertyPtr> props_;
};

}  // namespace corvane::quarnel::openflow15
