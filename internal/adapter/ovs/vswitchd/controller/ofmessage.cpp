/*
 * Reads and writes OpenFlow messages as length-prefixed frames on standard streams and decodes
 * them with the OpenFlow 1.5 parser. ReadOpenFlowFrame takes the 8-byte header, reads the
 * big-endian length in bytes 2-3, and then reads the rest of the body. ReadMessage chains it with
 * ParseMessage, which checks the version byte before parsing. The remaining helpers read header
 * fields straight from raw bytes or from a message's own encoding, and name message types for logs
 * and errors.
 */
#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/openflow15.h"

namespace corvane::adapter::ovs::vswitchd::controller {

namespace {

// The fixed header: version in byte 0, type in byte 1, 16-bit length in bytes 2-3 and 32-bit xid
// in bytes 4-7.
constexpr size_t kHeaderLen = 8;

// Reads up to n bytes; returns how many arrived before the end of input.
size_t ReadFull(std::istream& in, uint8_t* out, size_t n) {
  // istream::read stops early at end of input. gcount reports how many bytes were actually stored,
  // which lets the caller tell a clean end from a cut message.
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount());
}

}  // namespace

std::optional<Bytes> ReadOpenFlowFrame(std::istream& in) {
  Bytes frame(kHeaderLen);
  size_t got = ReadFull(in, frame.data(), kHeaderLen);
  // Zero bytes at end of input means the previous frame ended exactly at the stream's end, which
  // is the normal stop. A partial header is an error instead.
  if (got == 0 && in.eof()) return std::nullopt;
  if (got < kHeaderLen) {
    if (in.bad()) throw errors::Errorf("read OpenFlow header: input error");
    throw errors::New("read OpenFlow header: truncated OpenFlow message");
  }
  // The length counts the whole message, header included. For example, bytes 0x00 0x10 give 16, so
  // 8 more body bytes are read.
  size_t length = size_t(frame[2]) << 8 | frame[3];
  if (length < kHeaderLen) {
    throw errors::Errorf("OpenFlow message length {} is shorter than header length {}", length, kHeaderLen);
  }
  // A length of exactly 8 is a header-only message, so no second read happens.
  if (length > kHeaderLen) {
    frame.resize(length);
    got = ReadFull(in, frame.data() + kHeaderLen, length - kHeaderLen);
    if (got < length - kHeaderLen) {
      if (in.bad()) throw errors::Errorf("read OpenFlow body: input error");
      throw errors::New("read OpenFlow body: truncated OpenFlow message");
    }
  }
  return frame;
}

MessagePtr ReadMessage(std::istream& in) {
  auto frame = ReadOpenFlowFrame(in);
  if (!frame) return nullptr;
  return ParseMessage(*frame);
}

void WriteMessage(std::ostream& out, Message& message) {
  Bytes bytes;
  try {
    bytes = message.MarshalBinary();
  } catch (const errors::Error& e) {
    throw errors::Errorf("marshalling message: {}", e);
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw errors::New("write OpenFlow message: output error");
}

MessagePtr ParseMessage(ByteView data) {
  if (data.empty()) throw errors::New("parse OpenFlow message: empty input");
  // Only byte 0 is checked here. A version-4 message is refused, with its number in the text,
  // before the parser ever sees it.
  if (data[0] != quarnel::openflow15::kVersion) {
    throw errors::Errorf("received unsupported OpenFlow version: {}", data[0]);
  }
  try {
    return quarnel::openflow15::Parse(data);
  } catch (const errors::Error& e) {
    throw errors::Errorf("parse OpenFlow message: {}", e);
  }
}

// Input too short gives 0 instead of throwing, so these can be called on any frame, including
// malformed ones being logged.
uint8_t GetRawMessageType(ByteView data) { return data.size() < 2 ? 0 : data[1]; }

uint32_t GetRawMessageXID(ByteView data) {
  if (data.size() < 8) return 0;
  // Big-endian: bytes 01 02 03 04 give 0x01020304.
  return uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
}

// Encodes the whole message just to read four bytes back. Any encoding failure collapses to 0,
// which cannot be told apart from a real xid of 0.
uint32_t GetMessageXID(Message& message) {
  try {
    return GetRawMessageXID(message.MarshalBinary());
  } catch (...) {
    return 0;
  }
}

// Compares encodings rather than fields. An encoding failure on either side yields false, even for
// two messages of identical content.
bool EqualMessage(const MessagePtr& a, const MessagePtr& b) {
  if (!a || !b) return !a && !b;
  try {
    return a->MarshalBinary() == b->MarshalBinary();
  } catch (...) {
    return false;
  }
}

// Indexed by the type byte. The empty slots 22 and 23, and anything from 36 up, report UNKNOWN.
std::string_view ResolveType(uint8_t type) {
  static constexpr std::array<std::string_view, 36> kNames = {
      "OFPT_HELLO",          "OFPT_ERROR",           "OFPT_ECHO_REQUEST",        "OFPT_ECHO_REPLY",
      "OFPT_EXPERIMENTER",   "OFPT_FEATURES_REQUEST", "OFPT_FEATURES_REPLY",     "OFPT_GET_CONFIG_REQUEST",
      "OFPT_GET_CONFIG_REPLY", "OFPT_SET_CONFIG",    "OFPT_PACKET_IN",           "OFPT_FLOW_REMOVED",
      "OFPT_PORT_STATUS",    "OFPT_PACKET_OUT",      "OFPT_FLOW_MOD",            "OFPT_GROUP_MOD",
      "OFPT_PORT_MOD",       "OFPT_TABLE_MOD",       "OFPT_MULTIPART_REQUEST",   "OFPT_MULTIPART_REPLY",
      "OFPT_BARRIER_REQUEST", "OFPT_BARRIER_REPLY",  "",                         "",
      "OFPT_ROLE_REQUEST",   "OFPT_ROLE_REPLY",      "OFPT_GET_ASYNC_REQUEST",   "OFPT_GET_ASYNC_REPLY",
      "OFPT_SET_ASYNC",      "OFPT_METER_MOD",       "OFPT_ROLE_STATUS",         "OFPT_TABLE_STATUS",
      "OFPT_REQUESTFORWARD", "OFPT_BUNDLE_CONTROL",  "OFPT_BUNDLE_ADD_MESSAGE",  "OFPT_CONTROLLER_STATUS",
  };
  if (type >= kNames.size() || kNames[type].empty()) return "UNKNOWN";
  return kNames[type];
}

std::string TypeName(const Message* message) {
  if (message == nullptr) return "nil";
  // typeid on the dereferenced pointer gives the dynamic type, so a FlowMod held through a
  // Message* is named FlowMod.
  const char* mangled = typeid(*message).name();
  int status = 0;
  // __cxa_demangle allocates with malloc, so std::free is the deleter. If demangling fails, the
  // mangled name is used as it is.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Keeps only the part after the last ::, dropping the namespace qualifiers.
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

}  // namespace corvane::adapter::ovs::vswitchd::controller
