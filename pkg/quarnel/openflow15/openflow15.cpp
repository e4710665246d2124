/*
 * Encodes and decodes OpenFlow 1.5 messages. Parse reads the type byte of a whole message, builds
 * an empty object of the matching class through the New* factories or make_shared, and lets that
 * object's UnmarshalBinary read the bytes. Encoders compute the full size first, then call Begin,
 * which checks the size, sets Header.Length and writes the header; the fields then go in at fixed
 * offsets. Decoders share BeginMessage, which checks the declared length against the input and the
 * fixed part and returns only the message's own bytes, so nested parts cannot read past it. When a
 * nested part fails to decode, the failure is logged with its bytes and the same errors::Error is
 * rethrown.
 */
#include "pkg/quarnel/openflow15/openflow15.h"

#include <typeinfo>

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/controller_status.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/group.h"
#include "pkg/quarnel/openflow15/meter.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/nx_bundle.h"
#include "pkg/quarnel/openflow15/nx_match.h"
#include "pkg/quarnel/openflow15/nx_packet_in.h"
#include "pkg/quarnel/openflow15/nxt_message.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// NextHeader supplies the rest of the header. Only the type is set here, and Length is left for
// the encoder to fill.
Header NewHeaderOfType(uint8_t type) {
  Header h = NextHeader();
  h.Type = type;
  return h;
}

namespace {
// Shared builder for the messages that consist of a header only. The returned object is built from
// the header NewHeaderOfType gives.
std::shared_ptr<Header> HeaderOnly(uint8_t type) { return std::make_shared<Header>(NewHeaderOfType(type)); }

// Decodes the header and checks the input holds the message's length and
// its fixed part; the body is then read inside the message only.
ByteView BeginMessage(Header& h, ByteView data, size_t fixed, const char* name) {
  h.UnmarshalBinary(data);
  // Both bounds matter. A Length below the fixed part would send the fixed-offset field reads past
  // the message, and input shorter than Length is a truncated message. Example: with fixed 12,
  // Length 10 fails and reports needing 12 bytes, while Length 20 with 16 bytes of input reports
  // needing 20.
  if (h.Length < fixed || data.size() < h.Length) {
    Fail(fmt::format("{} of length {} needs {} bytes and has {}", name, h.Length, std::max<size_t>(fixed, h.Length),
                     data.size()));
  }
  // Bytes after Length, such as a following message in the same read, are cut off here. A
  // decoder's subspan(off) to the end therefore stays inside this message.
  return data.first(h.Length);
}

// Allocates the whole encoded message at once. CheckLen16 rejects sizes that do not fit the 16-bit
// length field, and the header is written at offset 0 carrying that length. Callers must know the
// full size before calling, because the header bytes are fixed at this point.
Bytes Begin(Header& h, size_t size, const char* name) {
  h.Length = CheckLen16(size, name);
  Bytes b(size);
  PutBytes(b, 0, h.MarshalBinary());
  return b;
}

// Picks the body class from the experimenter subtype carried in the VendorHeader, then decodes
// body into it. An unknown subtype fails before any object is made. A decode failure is logged
// with the raw body and rethrown unchanged.
MessagePtr decodeVendorData(uint32_t subtype, ByteView body) {
  MessagePtr value;
  switch (subtype) {
    case kNxtSetPacketInFormat: value = std::make_shared<PacketInFormat>(); break;
    case kNxtSetControllerId: value = std::make_shared<ControllerID>(); break;
    case kNxtTlvTableMod: value = std::make_shared<TLVTableMod>(); break;
    case kNxtTlvTableReply: value = std::make_shared<TLVTableReply>(); break;
    case kNxtPacketIn2: value = std::make_shared<PacketIn2>(); break;
    case kOnfExperimenterBundleControl: value = std::make_shared<BundleControl>(); break;
    case kOnfExperimenterBundleAdd: value = std::make_shared<BundleAdd>(); break;
    default:
      Fail(fmt::format("unknown experimenter subtype {}", subtype));
  }
  try {
    value->UnmarshalBinary(body);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to decode VendorData", e.Message(), body);
    throw;
  }
  return value;
}
}  // namespace

// Header-only requests, each with a fresh header of its own type; Length is filled when the header
// is encoded.
std::shared_ptr<Header> NewEchoRequest() { return HeaderOnly(kTypeEchoRequest); }
std::shared_ptr<Header> NewEchoReply() { return HeaderOnly(kTypeEchoReply); }
std::shared_ptr<Header> NewBarrierRequest() { return HeaderOnly(kTypeBarrierRequest); }
std::shared_ptr<Header> NewFeaturesRequest() { return HeaderOnly(kTypeFeaturesRequest); }
std::shared_ptr<Header> NewGetAsyncRequest() { return HeaderOnly(kTypeGetAsyncRequest); }

// Dispatches on byte 1 of the header, which is the type field. Error messages are handled first
// because their class depends on the error type inside the body, not only on the header.
MessagePtr Parse(ByteView data) {
  if (LogEnabled(7)) {
    LogInfo(7, "Parsing Openflow15 message", {{"dataLength", std::to_string(data.size())}, {"data", Hex(data)}});
  }
  // Eight bytes is the header size, enough to read the type byte and the length.
  if (data.size() < 8) Fail(fmt::format("an OpenFlow message needs 8 bytes, have {}", data.size()));
  uint8_t type = data[1];
  if (type == kTypeError) {
    auto err = std::make_shared<ErrorMsg>();
    err->UnmarshalBinary(data);
    // Error type 0xffff selects the experimenter form. That form is decoded again from the start
    // as a VendorError, which adds a 32-bit experimenter id.
    if (err->Type != 0xffff) return err;
    auto verr = std::make_shared<VendorError>();
    verr->UnmarshalBinary(data);
    return verr;
  }
  MessagePtr msg;
  switch (type) {
    case kTypeHello: msg = std::make_shared<common::Hello>(); break;
    case kTypeEchoRequest:
    case kTypeEchoReply: msg = std::make_shared<Echo>(); break;
    case kTypeGetConfigRequest:
    case kTypeBarrierRequest:
    // These types have no body of their own to decode, so a plain Header reads them.
    case kTypeBarrierReply: msg = std::make_shared<Header>(); break;
    case kTypeFeaturesRequest: msg = NewFeaturesRequest(); break;
    case kTypeGetAsyncRequest: msg = NewGetAsyncRequest(); break;
    case kTypeExperimenter: msg = std::make_shared<VendorHeader>(); break;
    case kTypeFeaturesReply: msg = NewFeaturesReply(); break;
    case kTypeGetConfigReply: msg = NewGetConfigReply(); break;
    case kTypeSetConfig: msg = NewSetConfig(); break;
    case kTypePacketIn: msg = NewPacketIn(); break;
    case kTypeFlowRemoved: msg = NewFlowRemoved(); break;
    case kTypePacketOut: msg = NewPacketOut(); break;
    case kTypeFlowMod: msg = NewFlowMod(); break;
    case kTypeRoleRequest: msg = NewRoleRequest(); break;
    case kTypeRoleReply: msg = NewRoleReply(); break;
    case kTypeGetAsyncReply: msg = NewGetAsyncReply(); break;
    case kTypeSetAsync: msg = NewSetAsync(); break;
    case kTypeGroupMod: msg = NewGroupMod(); break;
    case kTypeMeterMod: msg = NewMeterMod(); break;
    // The zero arguments only create the objects; UnmarshalBinary then overwrites every value from
    // the wire.
    case kTypeBundleControl: msg = NewBundleCtrl(0, 0, 0); break;
    case kTypeBundleAddMessage: msg = NewBndleAdd(0, 0); break;
    case kTypeMultipartRequest: msg = std::make_shared<MultipartRequest>(); break;
    case kTypeMultipartReply: msg = std::make_shared<MultipartReply>(); break;
    case kTypePortStatus: msg = NewPortStatus(); break;
    case kTypePortMod: msg = NewPortMod(0); break;
    case kTypeTableMod: msg = NewTableMod(); break;
    case kTypeTableStatus: msg = NewTableStatus(); break;
    case kTypeRequestForward: msg = NewRequestForward(); break;
    case kTypeControllerStatus: msg = NewControllerStatusHeader(); break;
    // An unknown type ends the parse with an error, so no message is returned for it.
    default: Fail("An unknown v1.5 packet type was received. Parse function will discard data.");
  }
  std::string error;
  try {
    msg->UnmarshalBinary(data);
    // A header-only message has no body of its own to check its length.
    if (auto* h = dynamic_cast<Header*>(msg.get()); h && typeid(*h) == typeid(Header)) {
      // The typeid test leaves out subclasses such as Echo, which check their own length. For a
      // plain Header, Length must cover the 8-byte header and fit the input. Example: a barrier
      // reply with Length 8 in 8 bytes passes, while Length 12 in 8 bytes fails, and so does
      // Length 4.
      if (h->Length < 8 || h->Length > data.size()) {
        Fail(fmt::format("message of type {} has length {} for {} bytes of input", type, h->Length, data.size()));
      }
    }
  } catch (const errors::Error& e) {
    // The error text is logged at level 7, and the same exception goes on to the caller.
    error = e.Message();
    LogInfo(7, "Parsed Openflow15 message", {{"error", error}});
    throw;
  }
  LogInfo(7, "Parsed Openflow15 message", {{"error", ""}});
  return msg;
}

// Length is the 8-byte header plus the echoed data. MarshalBinary, unlike Len, checks that this
// fits in 16 bits.
uint16_t Echo::Len() const { return static_cast<uint16_t>(8 + Data.size()); }
Bytes Echo::MarshalBinary() {
  // Length is set before the header is encoded, so the written header carries it.
  Length = CheckLen16(8 + Data.size(), "echo message");
  Bytes b = Header::MarshalBinary();
  b.insert(b.end(), Data.begin(), Data.end());
  return b;
}
void Echo::UnmarshalBinary(ByteView data) {
  Header::UnmarshalBinary(data);
  if (Length < 8 || Length > data.size()) {
    Fail(fmt::format("echo message has length {} for {} bytes of input", Length, data.size()));
  }
  // Data runs from after the header up to Length, so input past the message is ignored. Example:
  // Length 12 with 20 bytes of input keeps bytes 8 through 11.
  Data.assign(data.begin() + 8, data.begin() + Length);
}

// ---- errors and experimenter messages ----

Bytes ErrorMsg::MarshalBinary() {
  // Layout: header, type at 8, code at 10, then Data's unread bytes from offset 12.
  Bytes b = Begin(Header, 12 + Data.Size(), "error message");
  Put16(b, 8, Type);
  Put16(b, 10, Code);
  PutBytes(b, 12, Data.Unread());
  return b;
}

void ErrorMsg::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // The fixed 12 bytes and the declared length must both be present. Data then takes offsets 12 up
  // to Length, so bytes after the message are not included.
  if (data.size() < Header.Length || data.size() < 12 || Header.Length < 12) {
    Fail("data too short to unmarshal ErrorMsg");
  }
  Type = Get16(data, 8);
  Code = Get16(data, 10);
  // The data ends with the message.
  Data.UnmarshalBinary(data.subspan(12, Header.Length - 12));
}

// Uses the same layout as ErrorMsg with a 32-bit experimenter id inserted at offset 12, which
// moves the data to offset 16.
Bytes VendorError::MarshalBinary() {
  // The header goes out as stored: a decoded value keeps the length it came
  // with, and one filled by hand sets it.
  Bytes b(CheckLen16(16 + Error->Data.Size(), "experimenter error"));
  PutBytes(b, 0, Error->Header.MarshalBinary());
  Put16(b, 8, Error->Type);
  Put16(b, 10, Error->Code);
  Put32(b, 12, ExperimenterID);
  PutBytes(b, 16, Error->Data.Unread());
  return b;
}

void VendorError::UnmarshalBinary(ByteView data) {
  Error = std::make_shared<ErrorMsg>();
  Error->Header.UnmarshalBinary(data);
  // Sixteen is the minimum: header, type, code and experimenter id. The data is what lies between
  // offset 16 and the declared length.
  if (data.size() < Error->Header.Length || Error->Header.Length < 16) {
    Fail("data too short to unmarshal VendorError");
  }
  Error->Type = Get16(data, 8);
  Error->Code = Get16(data, 10);
  ExperimenterID = Get32(data, 12);
  Error->Data.UnmarshalBinary(data.subspan(16, Error->Header.Length - 16));
}

// With no VendorData the message is only its 16 fixed bytes.
uint16_t VendorHeader::Len() const { return static_cast<uint16_t>(16 + (VendorData ? VendorData->Len() : 0)); }

Bytes VendorHeader::MarshalBinary() {
  // The body is encoded first so its size is known when Begin writes the length.
  Bytes body = VendorData ? VendorData->MarshalBinary() : Bytes();
  Bytes b = Begin(Header, 16 + body.size(), "experimenter message");
  Put32(b, 8, Vendor);
  Put32(b, 12, ExperimenterType);
  PutBytes(b, 16, body);
  return b;
}

void VendorHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) Fail("The []byte the wrong size to unmarshal an VendorHeader message.");
  ByteView msg = BeginMessage(Header, data, 16, "VendorHeader");
  Vendor = Get32(msg, 8);
  ExperimenterType = Get32(msg, 12);
  // A body is decoded only when Length shows bytes after the first 16. Its class comes from
  // ExperimenterType, and an unknown subtype fails the decode.
  if (Header.Length > 16) VendorData = decodeVendorData(ExperimenterType, msg.subspan(16));
}

// ---- features, configuration, role ----

Bytes SwitchConfig::MarshalBinary() {
  // Fixed 12-byte message: header, 16-bit flags at 8, miss send length at 10.
  Bytes b = Begin(Header, 12, "switch config");
  Put16(b, 8, Flags);
  Put16(b, 10, MissSendLen);
  return b;
}
void SwitchConfig::UnmarshalBinary(ByteView data) {
  ByteView msg = BeginMessage(Header, data, 12, "SwitchConfig");
  Flags = Get16(msg, 8);
  MissSendLen = Get16(msg, 10);
}
std::shared_ptr<SwitchConfig> NewGetConfigReply() {
  auto c = std::make_shared<SwitchConfig>();
  c->Header = NewHeaderOfType(kTypeGetConfigReply);
  return c;
}
std::shared_ptr<SwitchConfig> NewSetConfig() {
  auto c = std::make_shared<SwitchConfig>();
  c->Header = NewHeaderOfType(kTypeSetConfig);
  return c;
}

Bytes SwitchFeatures::MarshalBinary() {
  // The size follows DPID's current length, 8 bytes by default. With 8 bytes the message is 32
  // long: Buffers at 16, table count at 20, auxiliary id at 21, pad at 22, Capabilities at 24 and
  // Reserved at 28.
  Bytes b = Begin(Header, 24 + DPID.size(), "features reply");
  size_t off = 8 + PutBytes(b, 8, DPID);
  Put32(b, off, Buffers);
  Put8(b, off + 4, NumTables);
  Put8(b, off + 5, AuxilaryId);
  // At most two pad bytes are written even if pad was resized, so the fields after it keep their
  // offsets.
  PutBytes(b, off + 6, ByteView(pad).first(std::min<size_t>(pad.size(), 2)));
  Put32(b, off + 8, Capabilities);
  Put32(b, off + 12, Reserved);
  return b;
}
void SwitchFeatures::UnmarshalBinary(ByteView data) {
  // The expected size uses DPID's size before DPID is overwritten, so the length checked matches
  // the bytes read next.
  ByteView msg = BeginMessage(Header, data, 24 + DPID.size(), "SwitchFeatures");
  size_t off = 8;
  DPID = GetBytes(msg, off, DPID.size());
  off += DPID.size();
  Buffers = Get32(msg, off);
  NumTables = Get8(msg, off + 4);
  AuxilaryId = Get8(msg, off + 5);
  pad = GetBytes(msg, off + 6, 2);
  Capabilities = Get32(msg, off + 8);
  // Reserved is not read: it keeps its value.
}
std::shared_ptr<SwitchFeatures> NewFeaturesReply() {
  auto f = std::make_shared<SwitchFeatures>();
  f->Header = NewHeaderOfType(kTypeFeaturesReply);
  return f;
}

Bytes RoleRequest::MarshalBinary() {
  // Fixed 24 bytes: role at 8, short id at 12 and generation id at 16. Bytes 14 and 15 stay zero.
  Bytes b = Begin(Header, 24, "role request");
  Put32(b, 8, Role);
  Put16(b, 12, Shortid);
  Put64(b, 16, GenerationId);
  return b;
}
void RoleRequest::UnmarshalBinary(ByteView data) {
  ByteView msg = BeginMessage(Header, data, 24, "RoleRequest");
  Role = Get32(msg, 8);
  Shortid = Get16(msg, 12);
  GenerationId = Get64(msg, 16);
}
std::shared_ptr<RoleRequest> NewRoleRequest() {
  auto r = std::make_shared<RoleRequest>();
  r->Header = NewHeaderOfType(kTypeRoleRequest);
  return r;
}
// A role reply reuses the request class; only the header type differs.
std::shared_ptr<RoleRequest> NewRoleReply() {
  auto r = std::make_shared<RoleRequest>();
  r->Header = NewHeaderOfType(kTypeRoleReply);
  return r;
}

// ---- asynchronous configuration ----

Bytes AsyncConfigPropHeader::MarshalBinary() const {
  Bytes b(4);
  Put16(b, 0, Type);
  Put16(b, 2, Length);
  return b;
}
void AsyncConfigPropHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) FailShort("AsyncConfigPropHeader");
  Type = Get16(data, 0);
  Length = Get16(data, 2);
}

Bytes AsyncConfigPropReasons::MarshalBinary() {
  // A reasons property is always 8 bytes. Length is forced to 8 here, and the decoder rejects any
  // other length.
  Header.Length = 8;
  Bytes b(8);
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 4, Mask);
  return b;
}
void AsyncConfigPropReasons::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("AsyncConfigPropReasons");
  Header.UnmarshalBinary(data);
  if (Header.Length != 8) Fail(fmt::format("AsyncConfigPropReasons has length {}, expected 8", Header.Length));
  Mask = Get32(data, 4);
}

Bytes AsyncConfigPropExperimenter::MarshalBinary() {
  // Length counts the header, the experimenter id and the data but not the padding, while the
  // buffer is padded to a multiple of 8. Example: 5 data bytes give Length 13 and 16 encoded
  // bytes.
  Header.Length = CheckLen16(8 + Data.size(), "experimenter property");
  Bytes b(Pad8(8 + Data.size()));
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 4, Experimenter);
  PutBytes(b, 8, Data);
  return b;
}
void AsyncConfigPropExperimenter::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // The input must hold the padded size, because Async_Config advances by Len, and Len includes
  // the padding.
  if (Header.Length < 8 || data.size() < Pad8(Header.Length)) FailShort("AsyncConfigPropExperimenter");
  Experimenter = Get32(data, 4);
  Data = GetBytes(data, 8, Header.Length - 8);
}

uint16_t Async_Config::Len() const {
  size_t n = 8;
  // The total is the 8-byte header plus each property's padded Len.
  for (const auto& p : Properties) n += p->Len();
  return static_cast<uint16_t>(n);
}

Bytes Async_Config::MarshalBinary() {
  Bytes props;
  for (const auto& p : Properties) {
    Bytes b = p->MarshalBinary();
    props.insert(props.end(), b.begin(), b.end());
  }
  // Properties are encoded first so that Begin receives the total size.
  Bytes b = Begin(Header, 8 + props.size(), "asynchronous configuration");
  PutBytes(b, 8, props);
  return b;
}

void Async_Config::UnmarshalBinary(ByteView data) {
  ByteView msg = BeginMessage(Header, data, 8, "Async_Config");
  size_t off = 8;
  // Properties are read back to back until the message ends. Each step advances by the decoded
  // property's Len, so the walk depends on that value matching the bytes on the wire.
  while (off < msg.size()) {
    uint16_t type = Get16(msg, off);
    MessagePtr p;
    // Types 0 to 15 decode as reason masks, and 0xfffe or 0xffff decode as experimenter
    // properties; any other type fails the whole message.
    if (type <= 15) {
      p = std::make_shared<AsyncConfigPropReasons>();
    } else if (type == 0xfffe || type == 0xffff) {
      p = std::make_shared<AsyncConfigPropExperimenter>();
    } else {
      Fail("An unknown property type was received");
    }
    try {
      p->UnmarshalBinary(msg.subspan(off));
    } catch (const errors::Error& e) {
      LogError("Failed to unmarshal Async Config's Properties", e.Message(),
               {{"structure", type <= 15 ? "AsyncConfigPropReasons" : "AsyncConfigPropExperimenter"},
                {"data", Hex(msg.subspan(off))}});
      throw;
    }
    Properties.push_back(p);
    off += p->Len();
  }
}

std::shared_ptr<Async_Config> NewGetAsyncReply() {
  auto a = std::make_shared<Async_Config>();
  a->Header = NewHeaderOfType(kTypeGetAsyncReply);
  return a;
}
std::shared_ptr<Async_Config> NewSetAsync() {
  auto a = std::make_shared<Async_Config>();
  a->Header = NewHeaderOfType(kTypeSetAsync);
  return a;
}

// ---- packet-in and packet-out ----

uint16_t PacketIn::Len() const { return static_cast<uint16_t>(26 + size_t(Match.Len()) + PayloadSize(Data)); }

Bytes PacketIn::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  Bytes payload = Data ? Data->MarshalBinary() : Bytes();
  // Layout: fixed fields up to offset 24, then the match, two pad bytes and the payload. The 26 is
  // those 24 bytes plus the pad.
  Bytes b = Begin(Header, 26 + match.size() + payload.size(), "packet-in");
  Put32(b, 8, BufferId);
  Put16(b, 12, TotalLen);
  Put8(b, 14, Reason);
  Put8(b, 15, TableId);
  Put64(b, 16, Cookie);
  PutBytes(b, 24, match);
  PutBytes(b, 24 + match.size(), ByteView(pad).first(std::min<size_t>(pad.size(), 2)));
  PutBytes(b, 26 + match.size(), payload);
  return b;
}

void PacketIn::UnmarshalBinary(ByteView data) {
  ByteView msg = BeginMessage(Header, data, 32, "PacketIn");
  BufferId = Get32(msg, 8);
  TotalLen = Get16(msg, 12);
  Reason = Get8(msg, 14);
  TableId = Get8(msg, 15);
  Cookie = Get64(msg, 16);
  try {
    Match.UnmarshalBinary(msg.subspan(24));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal PacketIn's Match", e.Message(), msg.subspan(24));
    throw;
  }
  // The match's decoded Len fixes where the pad starts, so the payload offset depends on the match
  // read from the wire. Example: a 16-byte match puts the pad at 40 and the data at 42.
  size_t m = 24 + size_t(Match.Len());
  if (m + 2 > msg.size()) FailShort("PacketIn");
  pad = GetBytes(msg, m, 2);
  // A null Data is replaced, so the payload always has a buffer to decode into. Everything from m
  // + 2 to the end of the message is the payload.
  if (!Data) Data = std::make_shared<Buffer>();
  try {
    Data->UnmarshalBinary(msg.subspan(m + 2));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal PacketIn's Data", e.Message(), msg.subspan(m + 2));
    throw;
  }
}

std::shared_ptr<PacketIn> NewPacketIn() {
  auto p = std::make_shared<PacketIn>();
  p->Header = NewHeaderOfType(kTypePacketIn);
  return p;
}

void PacketOut::AddAction(ActionPtr action) {
  // ActionsLen keeps a running sum as actions are added. MarshalBinary sets it again from the
  // encoded actions.
  ActionsLen = static_cast<uint16_t>(ActionsLen + action->Len());
  Actions.push_back(std::move(action));
}

uint16_t PacketOut::Len() const {
  // Sixteen fixed bytes, then the match, the actions and the payload.
  size_t n = 16 + size_t(Match.Len()) + PayloadSize(Data);
  for (const auto& a : Actions) n += a->Len();
  return static_cast<uint16_t>(n);
}

Bytes PacketOut::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  Bytes actions = MarshalActions(Actions);
  Bytes payload = Data ? Data->MarshalBinary() : Bytes();
  // The actions' length is what is written, so the switch finds the data
  // where it is.
  ActionsLen = CheckLen16(actions.size(), "packet-out actions");
  Bytes b = Begin(Header, 16 + match.size() + actions.size() + payload.size(), "packet-out");
  // Bytes 14 and 15 after ActionsLen stay zero; the match starts at 16.
  Put32(b, 8, BufferId);
  Put16(b, 12, ActionsLen);
  PutBytes(b, 16, match);
  PutBytes(b, 16 + match.size(), actions);
  PutBytes(b, 16 + match.size() + actions.size(), payload);
  return b;
}

void PacketOut::UnmarshalBinary(ByteView data) {
  ByteView msg = BeginMessage(Header, data, 24, "PacketOut");
  BufferId = Get32(msg, 8);
  ActionsLen = Get16(msg, 12);
  try {
    Match.UnmarshalBinary(msg.subspan(16));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal PacketOut's Match", e.Message(), msg.subspan(16));
    throw;
  }
  size_t start = 16 + size_t(Match.Len());
  // ActionsLen marks where the actions end and the payload begins. Example: a 16-byte match and
  // ActionsLen 24 put the actions from 32 to 56.
  size_t end = start + ActionsLen;
  if (end > msg.size()) Fail(fmt::format("PacketOut actions of {} bytes run past the message", ActionsLen));
  // The action decoder receives the message cut at end, so no action can read into the payload. It
  // returns the offset where it stopped, and the payload is read from there.
  size_t off = DecodeActionList(msg.first(end), start, end, "Failed to decode PacketOut's Actions", Actions);
  if (!Data) Data = std::make_shared<Buffer>();
  try {
    Data->UnmarshalBinary(msg.subspan(off));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal PacketOut's Data", e.Message(), msg.subspan(off));
    throw;
  }
}

std::shared_ptr<PacketOut> NewPacketOut() {
  auto p = std::make_shared<PacketOut>();
  p->Header = NewHeaderOfType(kTypePacketOut);
  return p;
}

}  // namespace corvane::quarnel::openflow15
