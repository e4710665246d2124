// Whole OpenFlow messages as bytes: framing of byte streams (snapshot and
// rule files are messages one after another, nothing else), decoding by
// version, and the small helpers that read a header's fields.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "pkg/quarnel/util/message.h"

namespace corvane::adapter::ovs::vswitchd::controller {

// Every message the connection carries or a file holds.
using Message = quarnel::util::Message;
using MessagePtr = quarnel::util::MessagePtr;
using Bytes = quarnel::util::Bytes;
using ByteView = quarnel::util::ByteView;

// One whole message's bytes from `in`. Nothing (std::nullopt) when the
// input ends before the first byte: callers stop reading there. Throws
// errors::Error for a truncated message or a length below the header's 8.
std::optional<Bytes> ReadOpenFlowFrame(std::istream& in);
// ReadOpenFlowFrame, then ParseMessage.
MessagePtr ReadMessage(std::istream& in);
// Encodes the message and writes it in one piece; throws on failure.
void WriteMessage(std::ostream& out, Message& message);

// Decodes one OpenFlow 1.5 message; any other version is refused.
MessagePtr ParseMessage(ByteView data);

// Byte 1 and bytes 4-7 of a raw message; 0 when the input is too short.
uint8_t GetRawMessageType(ByteView data);
uint32_t GetRawMessageXID(ByteView data);
// The xid in the message's encoding; 0 when it cannot be encoded.
uint32_t GetMessageXID(Message& message);
// True when both encode to the same bytes, or both are absent.
bool EqualMessage(const MessagePtr& a, const MessagePtr& b);
// "OFPT_..." for a type byte, "UNKNOWN" otherwise.
std::string_view ResolveType(uint8_t type);
// The short name of a message's kind ("FlowMod", "BundleCtrl"), for error
// texts; "nil" for an absent message.
std::string TypeName(const Message* message);

}  // namespace corvane::adapter::ovs::vswitchd::controller
