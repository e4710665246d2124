// OpenFlow 1.5 messages: the message dispatcher `Parse`, experimenter
// messages, errors, echo and barrier, switch features, configuration, role,
// asynchronous configuration, and packet-in and packet-out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/action.h"
#include "pkg/quarnel/openflow15/match.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using common::Header;

// Version byte written in OpenFlow 1.5 headers.
inline constexpr uint8_t kVersion = 6;

// Header type codes that Parse switches on. Values not listed here, such as 22, 23 and 30, make
// Parse fail as an unknown type.
enum MessageType : uint8_t {
  kTypeHello = 0,
  kTypeError = 1,
  kTypeEchoRequest = 2,
  kTypeEchoReply = 3,
  kTypeExperimenter = 4,
  kTypeFeaturesRequest = 5,
  kTypeFeaturesReply = 6,
  kTypeGetConfigRequest = 7,
  kTypeGetConfigReply = 8,
  kTypeSetConfig = 9,
  kTypePacketIn = 10,
  kTypeFlowRemoved = 11,
  kTypePortStatus = 12,
  kTypePacketOut = 13,
  kTypeFlowMod = 14,
  kTypeGroupMod = 15,
  kTypePortMod = 16,
  kTypeTableMod = 17,
  kTypeMultipartRequest = 18,
  kTypeMultipartReply = 19,
  kTypeBarrierRequest = 20,
  kTypeBarrierReply = 21,
  kTypeRoleRequest = 24,
  kTypeRoleReply = 25,
  kTypeGetAsyncRequest = 26,
  kTypeGetAsyncReply = 27,
  kTypeSetAsync = 28,
  kTypeMeterMod = 29,
  kTypeTableStatus = 31,
  kTypeRequestForward = 32,
  kTypeBundleControl = 33,
  kTypeBundleAddMessage = 34,
  kTypeControllerStatus = 35,
};

// Decodes one whole message (it begins with the 8-byte header) into the
// kind its type byte names. Throws errors::Error for an unknown type and for
// a message that does not decode.
util::MessagePtr Parse(ByteView data);

// A header of the package's generator (version 6, a fresh xid) with `type`.
Header NewHeaderOfType(uint8_t type);

// An echo request or reply: the header and whatever data the sender put
// behind it, which a reply gives back unchanged.
class Echo : public Header {
 public:
  // The bytes after the 8-byte header, up to the header's length.
  Bytes Data;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

std::shared_ptr<Header> NewEchoRequest();
std::shared_ptr<Header> NewEchoReply();
std::shared_ptr<Header> NewBarrierRequest();
std::shared_ptr<Header> NewFeaturesRequest();
std::shared_ptr<Header> NewGetAsyncRequest();

class ErrorMsg : public util::Message {
 public:
  // Its Length covers the 12 fixed bytes plus Data once encoded.
  common::Header Header;
  uint16_t Type = 0;
  uint16_t Code = 0;
  // The bytes after the code, up to Length.
  util::Buffer Data;
  uint16_t Len() const override { return static_cast<uint16_t>(12 + Data.Size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class VendorError : public util::Message {
 public:
  // Holds the header, type, code and data. On the wire, the experimenter id sits between the code
  // and the data.
  std::shared_ptr<ErrorMsg> Error = std::make_shared<ErrorMsg>();
  uint32_t ExperimenterID = 0;
  // Four bytes more than the plain error, for the experimenter id.
  uint16_t Len() const override { return static_cast<uint16_t>(Error->Len() + 4); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class VendorHeader : public util::Message {
 public:
  common::Header Header;
  uint32_t Vendor = 0;
  // Selects the class used for VendorData when decoding.
  uint32_t ExperimenterType = 0;
  // Null when the message has nothing after its first 16 bytes.
  util::MessagePtr VendorData;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class SwitchConfig : public util::Message {
 public:
  common::Header Header;
  uint16_t Flags = 0;
  uint16_t MissSendLen = 0;
  uint16_t Len() const override { return 12; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<SwitchConfig> NewGetConfigReply();
std::shared_ptr<SwitchConfig> NewSetConfig();

class SwitchFeatures : public util::Message {
 public:
  common::Header Header;
  // Its size sets the message length and the offsets of every later field; 8 bytes gives a 32-byte
  // message.
  Bytes DPID = Bytes(8);
  uint32_t Buffers = 0;
  uint8_t NumTables = 0;
  uint8_t AuxilaryId = 0;
  // At most two bytes of it are written.
  Bytes pad = Bytes(2);
  uint32_t Capabilities = 0;
  // Written at the end by MarshalBinary; decoding leaves it as it was.
  uint32_t Reserved = 0;
  uint16_t Len() const override { return static_cast<uint16_t>(24 + DPID.size()); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<SwitchFeatures> NewFeaturesReply();

class RoleRequest : public util::Message {
 public:
  common::Header Header;
  uint32_t Role = 0;
  // Encoded as 16 bits at offset 12, followed by two zero bytes.
  uint16_t Shortid = 0;
  uint64_t GenerationId = 0;
  uint16_t Len() const override { return 24; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<RoleRequest> NewRoleRequest();
std::shared_ptr<RoleRequest> NewRoleReply();

struct AsyncConfigPropHeader {
  uint16_t Type = 0;
  uint16_t Length = 0;
  // The property header itself is 4 bytes, while Length is the size of the whole property.
  uint16_t Len() const { return 4; }
  Bytes MarshalBinary() const;
  void UnmarshalBinary(ByteView data);
};

class AsyncConfigPropReasons : public util::Message {
 public:
  AsyncConfigPropHeader Header;
  uint32_t Mask = 0;
  uint16_t Len() const override { return 8; }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

// The OpenFlow 1.5 experimenter property: type, length (not counting the
// padding), experimenter id, then data, padded to a multiple of 8.
class AsyncConfigPropExperimenter : public util::Message {
 public:
  AsyncConfigPropHeader Header;
  uint32_t Experimenter = 0;
  Bytes Data;  // experimenter type and data
  // Padded length, unlike Header.Length. Async_Config uses it to step to the next property.
  uint16_t Len() const override { return static_cast<uint16_t>(util::Pad8(8 + Data.size())); }
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};

class Async_Config : public util::Message {
 public:
  common::Header Header;
  // After decoding, each entry is an AsyncConfigPropReasons or an AsyncConfigPropExperimenter,
  // kept in wire order.
  std::vector<util::MessagePtr> Properties;
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<Async_Config> NewGetAsyncReply();
std::shared_ptr<Async_Config> NewSetAsync();

class PacketIn : public util::Message {
 public:
  common::Header Header;
  uint32_t BufferId = 0xffffffff;
  uint16_t TotalLen = 0;
  uint8_t Reason = 0;
  uint8_t TableId = 0;
  uint64_t Cookie = 0;
  openflow15::Match Match;
  // At most two bytes of it are written.
  Bytes pad = Bytes(2);
  // The packet bytes after the pad. A null value encodes as no payload and is replaced by an empty
  // buffer on decode.
  util::MessagePtr Data = std::make_shared<util::Buffer>();
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<PacketIn> NewPacketIn();

class PacketOut : public util::Message {
 public:
  common::Header Header;
  uint32_t BufferId = 0xffffffff;
  // Overwritten by MarshalBinary with the encoded actions' size. On decode it marks where the
  // payload starts.
  uint16_t ActionsLen = 0;
  openflow15::Match Match;
  std::vector<ActionPtr> Actions;
  util::MessagePtr Data = std::make_shared<util::Buffer>();
  // Appends the action and adds its Len to ActionsLen.
  void AddAction(ActionPtr action);
  uint16_t Len() const override;
  Bytes MarshalBinary() override;
  void UnmarshalBinary(ByteView data) override;
};
std::shared_ptr<PacketOut> NewPacketOut();

}  // namespace corvane::quarnel::openflow15
