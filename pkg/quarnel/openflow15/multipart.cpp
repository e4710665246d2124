#include "pkg/quarnel/openflow15/multipart.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
[[noreturn]] void NotBuilt(uint16_t type) {
  Fail(fmt::format("multipart type {} bodies are not decoded by this codec yet", type));
}
}  // namespace

// The body kinds by multipart type. The flow monitor (16), controller status
// (18) and bundle features (19) kinds live in their own files; their cases
// below are where they plug in.
MessagePtr NewMultipartRequestBody(uint16_t type, ByteView /*body*/) {
  switch (type) {
    case kMultipartFlowDesc:
    case kMultipartFlowStats: return std::make_shared<FlowStatsRequest>(NewFlowStatsRequest());
    case kMultipartAggregateStats: return std::make_shared<AggregateStatsRequest>();
    case kMultipartPortStats:
    case kMultipartQueueStats:
    case kMultipartGroupStats:
    case kMultipartGroupDesc:
    case kMultipartMeterStats:
    case kMultipartMeterDesc:
    case kMultipartTableFeatures:
    case kMultipartPortDesc:
    case kMultipartQueueDesc: NotBuilt(type);
    case kMultipartFlowMonitor: NotBuilt(type);    // FlowMonitorRequest
    case kMultipartBundleFeatures: NotBuilt(type);  // BundleFeaturesRequest
    default: return nullptr;
  }
}

MessagePtr NewMultipartReplyBody(uint16_t type, ByteView /*body*/) {
  switch (type) {
    case kMultipartDesc: return NewDescStats();
    case kMultipartFlowDesc: return std::make_shared<FlowDesc>(NewFlowDesc());
    case kMultipartAggregateStats: return std::make_shared<AggregateStatsReply>();
    case kMultipartFlowStats: return std::make_shared<FlowStats>(NewFlowStats());
    case kMultipartTableStats:
    case kMultipartPortStats:
    case kMultipartQueueStats:
    case kMultipartGroupStats:
    case kMultipartGroupDesc:
    case kMultipartGroupFeatures:
    case kMultipartMeterStats:
    case kMultipartMeterDesc:
    case kMultipartMeterFeatures:
    case kMultipartTableFeatures:
    case kMultipartPortDesc:
    case kMultipartTableDesc:
    case kMultipartQueueDesc: NotBuilt(type);
    // A flow update chosen by the 16-bit event 2 bytes into the body:
    // 0-3 full, 4 abbreviated, 5-6 paused/resumed, else "Unknown Event type %d".
    case kMultipartFlowMonitor: NotBuilt(type);
    case kMultipartControllerStatus: NotBuilt(type);  // ControllerStatus
    case kMultipartBundleFeatures: NotBuilt(type);    // BundleFeatures
    default: return nullptr;
  }
}

uint16_t MultipartMessage::Len() const {
  size_t n = kMultipartHeaderLen;
  for (const auto& b : Body) n += b->Len();
  return static_cast<uint16_t>(n);
}

Bytes MultipartMessage::MarshalBinary() {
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
  Header.UnmarshalBinary(data);
  if (Header.Length < kMultipartHeaderLen || data.size() < Header.Length) {
    Fail(fmt::format("{} of length {} needs {} bytes and has {}", name, Header.Length,
                     std::max<size_t>(kMultipartHeaderLen, Header.Length), data.size()));
  }
  Type = Get16(data, 8);
  Flags = Get16(data, 10);
  return data.first(Header.Length);
}

template <typename Add>
void MultipartMessage::WalkBodies(ByteView msg, bool request, Add&& add) {
  size_t off = kMultipartHeaderLen;
  while (off < msg.size()) {
    ByteView rest = msg.subspan(off);
    MessagePtr body = request ? NewMultipartRequestBody(Type, rest) : NewMultipartReplyBody(Type, rest);
    if (!body) {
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
      LogErrorData(request ? "Failed to unmarshal MultipartRequest's Body" : "Failed to unmarshal MultipartReply's Body",
                   e.Message(), rest);
      throw;
    }
    off += body->Len();
    add(std::move(body));
  }
}

Bytes MultipartRequest::MarshalBinary() {
  Bytes b = MultipartMessage::MarshalBinary();
  if (LogEnabled(7)) {
    LogInfo(7, "MultipartRequest MarshalBinary succeeded", {{"dataLength", std::to_string(b.size())}, {"data", Hex(b)}});
  }
  return b;
}

void MultipartRequest::UnmarshalBinary(ByteView data) {
  ByteView msg = DecodeFixed(data, "MultipartRequest");
  WalkBodies(msg, true, [&](MessagePtr body) { Body.push_back(std::move(body)); });
}

void MultipartReply::UnmarshalBinary(ByteView data) {
  ByteView msg = DecodeFixed(data, "MultipartReply");
  std::vector<MessagePtr> bodies;
  WalkBodies(msg, false, [&](MessagePtr body) { bodies.push_back(std::move(body)); });
  Body = std::move(bodies);
}

std::shared_ptr<MultipartRequest> NewMpRequest(uint16_t type) {
  auto m = std::make_shared<MultipartRequest>();
  m->Header = NewHeaderOfType(kTypeMultipartRequest);
  m->Header.Length = kMultipartHeaderLen;
  m->Type = type;
  m->pad = Bytes(4);
  return m;
}

// ---- switch description ----

Bytes DescStats::MarshalBinary() {
  Bytes b(1056);
  size_t off = 0;
  for (const Bytes* f : {&MfrDesc, &HWDesc, &SWDesc, &SerialNum, &DPDesc}) {
    PutBytes(b, off, *f);  // cut at the end of the 1056 bytes
    off += f->size();
  }
  return b;
}

void DescStats::UnmarshalBinary(ByteView data) {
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
