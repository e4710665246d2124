/*
 * Encodes and decodes a controller-status entry, the controller-status message that wraps exactly
 * one entry behind an 8-byte header, and the request-forward message that carries another
 * message's header and body. Each MarshalBinary marshals its inner parts first, computes its
 * length from what it will write, and passes that length through CheckLen16 before filling a
 * buffer of that size. Each UnmarshalBinary checks the declared length against the bytes given
 * before reading inside it, so a nested record is only ever read within its parent's bounds.
 * Errors are raised through Fail or FailShort; the two wrapping messages log the inner bytes and
 * rethrow.
 */
#include "pkg/quarnel/openflow15/controller_status.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// The length is the 4-byte property header plus the URI, with no padding: "tcp:1.2.34" gives 4 +
// 10 = 14.
Bytes ControllerStatusPropUri::MarshalBinary() {
  Header.Length = CheckLen16(4 + Uri.size(), "controller status URI property");
  Bytes b(Header.Length);
  PutBytes(b, 0, Header.MarshalBinary());
  PutBytes(b, 4, Uri);
  return b;
}

void ControllerStatusPropUri::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // A length below the header would not advance the walk; one past the data
  // would be a URI made up of zeros.
  if (Header.Length < 4) Fail(fmt::format("controller status URI property length {} is below 4", Header.Length));
  if (data.size() < Header.Length) FailShort("ControllerStatusPropUri");
  // Only the bytes up to the property's own length become the URI; anything after them in data is
  // left for the caller's walk.
  Uri = GetBytes(data, 4, Header.Length - 4);
}

// The 16-byte fixed part plus each property's Len; for the test's one-URI entry, 16 + 14 = 30.
uint16_t ControllerStatus::Len() const {
  size_t n = 16;
  for (const auto& p : Properties) n += p->Len();
  return static_cast<uint16_t>(n);
}

// Properties are marshalled first because Length depends on their size; bytes 10 to 15 are left
// zero by the buffer's construction.
Bytes ControllerStatus::MarshalBinary() {
  Bytes props = MarshalAll(Properties);
  Length = CheckLen16(16 + props.size(), "controller status");
  Bytes b(Length);
  Put16(b, 0, Length);
  Put16(b, 2, ShortId);
  Put32(b, 4, Role);
  Put8(b, 8, Reason);
  Put8(b, 9, ChannelStatus);
  PutBytes(b, 16, props);
  return b;
}

void ControllerStatus::UnmarshalBinary(ByteView data) {
  // The fixed 16 bytes must be present before Length can be read and trusted; ten bytes fail here.
  if (data.size() < 16) FailShort("ControllerStatus");
  Length = Get16(data, 0);
  // A Length below 16 would put the property walk before the end of the fixed part; one above the
  // input, such as 0x30 with 16 bytes given, would read past it.
  if (Length < 16 || Length > data.size()) {
    Fail(fmt::format("controller status of length {} does not fit the {} bytes given", Length, data.size()));
  }
  // Cutting to Length keeps the walk inside this entry, so in a multipart reply the bytes of the
  // next entry are never taken as properties.
  ByteView entry = data.first(Length);
  ShortId = Get16(entry, 2);
  Role = Get32(entry, 4);
  Reason = Get8(entry, 8);
  ChannelStatus = Get8(entry, 9);
  // The factory maps type 0 to a URI property and 0xffff to an experimenter property; any other
  // type leaves the pointer null, which the tests show yields "An unknown property type was
  // received".
  WalkItems(entry, 16, Properties, "Failed to unmarshal ControllerStatus's Properties", [](uint16_t type) {
    MessagePtr p;
    if (type == kControllerStatusPropUri) p = std::make_shared<ControllerStatusPropUri>();
    if (type == 0xffff) p = std::make_shared<PropExperimenter>();
    return p;
  });
}

std::shared_ptr<ControllerStatus> NewControllerStatus() { return std::make_shared<ControllerStatus>(); }

Bytes ControllerStatusHeader::MarshalBinary() {
  Bytes status = Status.MarshalBinary();
  // Message length is 8 plus the entry: 8 + 30 = 38 for the test's one-URI status.
  Header.Length = CheckLen16(8 + status.size(), "controller status message");
  Bytes b(Header.Length);
  PutBytes(b, 0, Header.MarshalBinary());
  PutBytes(b, 8, status);
  return b;
}

void ControllerStatusHeader::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // 24 is the 8-byte message header plus the entry's 16-byte fixed part.
  if (Header.Length < 24 || data.size() < Header.Length) {
    Fail(fmt::format("ControllerStatusHeader of length {} does not fit the {} bytes given", Header.Length,
                     data.size()));
  }
  ByteView body = data.subspan(8, Header.Length - 8);
  try {
    Status.UnmarshalBinary(body);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal ControllerStatusHeader's Status", e.Message(), body);
    // The error is logged with the body bytes, then rethrown unchanged to the caller.
    throw;
  }
  // The body must be exactly one entry: a 32-byte message whose entry declares 16 leaves 8 stray
  // bytes and is refused.
  if (Status.Length != body.size()) {
    Fail(fmt::format("controller status entry of length {} in a message body of {} bytes", Status.Length,
                     body.size()));
  }
}

std::shared_ptr<ControllerStatusHeader> NewControllerStatusHeader() {
  auto m = std::make_shared<ControllerStatusHeader>();
  m->Header = NewHeaderOfType(kTypeControllerStatus);
  return m;
}

Bytes RequestForward::MarshalBinary() {
  // 16 counts the outer header and the forwarded request's 8-byte header; RequestBody follows at
  // offset 16.
  Header.Length = CheckLen16(16 + RequestBody.size(), "request forward");
  Bytes b(Header.Length);
  PutBytes(b, 0, Header.MarshalBinary());
  PutBytes(b, 8, Request.MarshalBinary());
  PutBytes(b, 16, RequestBody);
  return b;
}

void RequestForward::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // Below 16 there is no room for the forwarded request's header inside the message.
  if (Header.Length < 16 || data.size() < Header.Length) {
    Fail(fmt::format("RequestForward of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  ByteView rest = data.subspan(8, Header.Length - 8);
  try {
    Request.UnmarshalBinary(rest);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal RequestForward's Request", e.Message(), rest);
    throw;
  }
  // The forwarded header's own length must fit within the message: a 24-byte message whose
  // forwarded header claims 0x30 = 48 is refused.
  if (Request.Length > rest.size()) {
    Fail(fmt::format("forwarded request of length {} runs past the {} bytes of the message", Request.Length,
                     rest.size()));
  }
  RequestBody.clear();
  // Only bytes 8 up to the forwarded length are kept; a forwarded length of 8 or less leaves the
  // body empty, and any message bytes past that length are dropped.
  if (Request.Length > 8) RequestBody = GetBytes(rest, 8, Request.Length - 8);
}

std::shared_ptr<RequestForward> NewRequestForward() {
  auto m = std::make_shared<RequestForward>();
  m->Header = NewHeaderOfType(kTypeRequestForward);
  return m;
}

}  // namespace corvane::quarnel::openflow15
