/*
 * Encodes and decodes multipart requests and replies, both through the shared MultipartMessage
 * framing. Encoding writes a 16-byte fixed part and then each body's own encoding. Decoding reads
 * the fixed part and walks the rest: for each position a factory picks an empty body by multipart
 * type, lets it decode everything up to the message's end, and steps on by the length that body
 * reports. The file also holds the switch description body, whose widths are set by NewDescStats.
 */
#include "pkg/quarnel/openflow15/multipart.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/openflow15/controller_status.h"
#include "pkg/quarnel/openflow15/monitor.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/multipart_group_meter.h"
#include "pkg/quarnel/openflow15/nx_bundle.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

// The body kinds by multipart type. The flow monitor (16), controller status
// (18) and bundle features (19) kinds live in their own files.
MessagePtr NewMultipartRequestBody(uint16_t type, ByteView /*body*/) {
  // The body bytes are not consulted; the kind depends on the type alone. Flow descriptions and
  // flow statistics share the FlowStatsRequest selection. Types not listed, such as description,
  // table stats, features, table desc, controller status and experimenter, yield nullptr, so a
  // request of those types may carry no bytes after its fixed part.
  switch (type) {
    case kMultipartFlowDesc:
    case kMultipartFlowStats: return std::make_shared<FlowStatsRequest>(NewFlowStatsRequest());
    case kMultipartAggregateStats: return std::make_shared<AggregateStatsRequest>();
    case kMultipartPortStats: return std::make_shared<PortMultipartRequst>();
    case kMultipartQueueStats:
    case kMultipartQueueDesc: return std::make_shared<QueueMultipartRequest>();
    case kMultipartGroupStats:
    case kMultipartGroupDesc: return std::make_shared<GroupMultipartRequest>();
    case kMultipartMeterStats:
    case kMultipartMeterDesc: return std::make_shared<MeterMultipartRequest>();
    case kMultipartTableFeatures: return NewTableFeatures(0);
    case kMultipartPortDesc: return std::make_shared<PortMultipartRequest>();
    case kMultipartFlowMonitor: return std::make_shared<FlowMonitorRequest>();
    case kMultipartBundleFeatures: return std::make_shared<BundleFeaturesRequest>();
    default: return nullptr;
  }
}

// Only the flow-monitor case reads the body bytes; unlisted types, experimenter among them, yield
// nullptr.
MessagePtr NewMultipartReplyBody(uint16_t type, ByteView body) {
  switch (type) {
    case kMultipartDesc: return NewDescStats();
    case kMultipartFlowDesc: return std::make_shared<FlowDesc>(NewFlowDesc());
    case kMultipartAggregateStats: return std::make_shared<AggregateStatsReply>();
    case kMultipartTableStats: return std::make_shared<TableStats>();
    case kMultipartPortStats: return std::make_shared<PortStats>();
    case kMultipartQueueStats: return std::make_shared<QueueStats>();
    case kMultipartGroupStats: return std::make_shared<GroupStats>();
    case kMultipartGroupDesc: return std::make_shared<GroupDesc>();
    case kMultipartGroupFeatures: return NewGroupFeatures();
    case kMultipartMeterStats: return std::make_shared<MeterStats>();
    case kMultipartMeterDesc: return std::make_shared<MeterDesc>();
    case kMultipartMeterFeatures: return std::make_shared<MeterFeatures>();
    case kMultipartTableFeatures: return NewTableFeatures(0);
    case kMultipartPortDesc: return std::make_shared<Port>(NewPort(0));
    case kMultipartTableDesc: return std::make_shared<TableDesc>();
    case kMultipartQueueDesc: return std::make_shared<QueueDesc>();
    case kMultipartFlowStats: return std::make_shared<FlowStats>(NewFlowStats());
    // A flow update chosen by the 16-bit event 2 bytes into the body:
    // 0-3 full, 4 abbreviated, 5-6 paused/resumed, else "Unknown Event type %d".
    case kMultipartFlowMonitor: return NewFlowUpdateOfEvent(FlowUpdateEventOf(body));
    case kMultipartControllerStatus: return NewControllerStatus();
    case kMultipartBundleFeatures: return NewBundleFeatures();
    default: return nullptr;
  }
}

uint16_t MultipartMessage::Len() const {
  size_t n = kMultipartHeaderLen;
  // The cast keeps only the low 16 bits of the sum; MarshalBinary refuses such a size instead.
  for (const auto& b : Body) n += b->Len();
  return static_cast<uint16_t>(n);
}

Bytes MultipartMessage::MarshalBinary() {
  // Sixteen zeroed bytes are reserved so that the bodies land at offset 16 and the reserve bytes
  // 12-15 stay zero. The header is written last because its length is known only after every body
  // has been appended.
  Bytes out(kMultipartHeaderLen);
  for (const auto& body : Body) {
    Bytes b = body->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  // A message longer than its 16-bit length can carry is refused, not cut:
  // callers spread their bodies over several messages.
  Header.Length = CheckLen16(out.size(), "multipart message");
  PutBytes(out, 0, Header.MarshalBinary());
  Put16(out, 8, Type);
  Put16(out, 10, Flags);
  return out;
}

ByteView MultipartMessage::DecodeFixed(ByteView data, const char* name) {
  ByteView msg = MessageOf(Header, data, kMultipartHeaderLen, name);
  // Type and flags are read from the view MessageOf returns, at offsets 8 and 10.
  Type = Get16(msg, 8);
  Flags = Get16(msg, 10);
  return msg;
}

template <typename Add>
void MultipartMessage::WalkBodies(ByteView msg, bool request, Add&& add) {
  size_t off = kMultipartHeaderLen;
  while (off < msg.size()) {
    // Each step hands the body the bytes from its start to the message's end, so the body must
    // find its own end within them.
    ByteView rest = msg.subspan(off);
    MessagePtr body = request ? NewMultipartRequestBody(Type, rest) : NewMultipartReplyBody(Type, rest);
    if (!body) {
      // Fail throws, so a reply stops at this line and the request message after it is never
      // reached for replies.
      if (!request) Fail("reply structure is nil in MultipartReply UnmarshalBinary");
      Fail(fmt::format("multipart request of type {} carries no body, but has {} bytes after its header", Type,
                       rest.size()));
    }
    try {
      body->UnmarshalBinary(rest);
      // The walk steps by the decoded body's length, so a body must end
      // inside the message: a cut body is an error, not a short value.
      if (body->Len() == 0 || body->Len() > rest.size()) {
        Fail(fmt::format("multipart body of {} bytes at offset {} runs past the message length {}", body->Len(),
                         off, msg.size()));
      }
    } catch (const errors::Error& e) {
      // The error is logged with the raw bytes from this body onward, then rethrown unchanged to
      // the caller.
      LogErrorData(request ? "Failed to unmarshal MultipartRequest's Body" : "Failed to unmarshal MultipartReply's Body",
                   e.Message(), rest);
      throw;
    }
    // The step comes from Len, not from any length field: an abbreviated update at offset 16 whose
    // length field says 16 still moves off to 24.
    off += body->Len();
    add(std::move(body));
  }
}

Bytes MultipartRequest::MarshalBinary() {
  Bytes b = MultipartMessage::MarshalBinary();
  // The hex dump is built only when level 7 is on, so ordinary encoding does not pay for it.
  if (LogEnabled(7)) {
    LogInfo(7, "MultipartRequest MarshalBinary succeeded", {{"dataLength", std::to_string(b.size())}, {"data", Hex(b)}});
  }
  return b;
}

void MultipartRequest::UnmarshalBinary(ByteView data) {
  ByteView msg = DecodeFixed(data, "MultipartRequest");
  // Bodies enter Body as they decode, so a failure partway through leaves the earlier ones
  // appended.
  WalkBodies(msg, true, [&](MessagePtr body) { Body.push_back(std::move(body)); });
}

void MultipartReply::UnmarshalBinary(ByteView data) {
  ByteView msg = DecodeFixed(data, "MultipartReply");
  std::vector<MessagePtr> bodies;
  // Bodies are gathered locally, so a failure leaves Body as it was.
  WalkBodies(msg, false, [&](MessagePtr body) { bodies.push_back(std::move(body)); });
  Body = std::move(bodies);
}

std::shared_ptr<MultipartRequest> NewMpRequest(uint16_t type) {
  auto m = std::make_shared<MultipartRequest>();
  m->Header = NewHeaderOfType(kTypeMultipartRequest);
  // 16 is the length of a request with no bodies; MarshalBinary recomputes it once bodies are
  // added.
  m->Header.Length = kMultipartHeaderLen;
  m->Type = type;
  m->pad = Bytes(4);
  return m;
}

// ---- switch description ----

Bytes DescStats::MarshalBinary() {
  // 1056 = 4 × 256 + 32, the field widths NewDescStats sets.
  Bytes b(1056);
  size_t off = 0;
  for (const Bytes* f : {&MfrDesc, &HWDesc, &SWDesc, &SerialNum, &DPDesc}) {
    PutBytes(b, off, *f);  // cut at the end of the 1056 bytes
    // Offsets follow each field's current size, so resizing one field shifts every field after it.
    off += f->size();
  }
  return b;
}

void DescStats::UnmarshalBinary(ByteView data) {
  // The widths come from the fields themselves, so the object should come from NewDescStats; a
  // default-built DescStats has empty fields, needs 0 bytes and reads nothing.
  size_t need = MfrDesc.size() + HWDesc.size() + SWDesc.size() + SerialNum.size() + DPDesc.size();
  if (data.size() < need) {
    Fail(fmt::format("switch description needs {} bytes and has {}", need, data.size()));
  }
  size_t off = 0;
  for (Bytes* f : {&MfrDesc, &HWDesc, &SWDesc, &SerialNum, &DPDesc}) {
    std::copy_n(data.begin() + off, f->size(), f->begin());
    off += f->size();
  }
}

std::shared_ptr<DescStats> NewDescStats() {
  auto d = std::make_shared<DescStats>();
  d->MfrDesc = Bytes(256);
  d->HWDesc = Bytes(256);
  d->SWDesc = Bytes(256);
  d->SerialNum = Bytes(32);
  d->DPDesc = Bytes(256);
  return d;
}

}  // namespace corvane::quarnel::openflow15
