/*
 * Encodes and decodes the pieces of flow monitoring: the request entry naming what to watch, and
 * the updates sent back. Each update starts with a 4-byte FlowUpdateHeader holding length and
 * event. FlowUpdateEventOf peeks the event at byte 2, and NewFlowUpdateOfEvent maps it to the
 * full, abbreviated or paused form, so the caller can pick the class before decoding. A full
 * update has a 24-byte head, a match and instructions that fill the rest of its length. The
 * abbreviated and paused forms are a fixed 8 bytes.
 */
#include "pkg/quarnel/openflow15/monitor.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

Bytes FlowMonitorRequest::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  // 16-byte head of ids, flags, table and command, followed by the match.
  Bytes b(CheckLen16(16 + match.size(), "flow monitor request"));
  Put32(b, 0, MonitorId);
  Put32(b, 4, OutPort);
  Put32(b, 8, OutGroup);
  Put16(b, 12, Flags);
  Put8(b, 14, TableId);
  Put8(b, 15, Command);
  PutBytes(b, 16, match);
  return b;
}

void FlowMonitorRequest::UnmarshalBinary(ByteView data) {
  if (data.size() < 16) FailShort("FlowMonitorRequest");
  MonitorId = Get32(data, 0);
  OutPort = Get32(data, 4);
  OutGroup = Get32(data, 8);
  Flags = Get16(data, 12);
  TableId = Get8(data, 14);
  Command = Get8(data, 15);
  try {
    Match.UnmarshalBinary(data.subspan(16));
    // The match is decoded first and only then measured against the bytes left after the head, so
    // a match whose length runs past the input is refused.
    if (Match.Len() > data.size() - 16) FailShort("Match");
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal FlowMonitorRequest's Match", e.Message(), data.subspan(16));
    throw;
  }
}

Bytes FlowUpdateHeader::MarshalBinary() {
  Bytes b(4);
  Put16(b, 0, Length);
  Put16(b, 2, Event);
  return b;
}

void FlowUpdateHeader::UnmarshalBinary(ByteView data) {
  if (data.size() < 4) FailShort("FlowUpdateHeader");
  Length = Get16(data, 0);
  Event = Get16(data, 2);
}

uint16_t FlowUpdateFull::Len() const {
  // 24-byte head plus the match plus every instruction.
  size_t n = 24 + size_t(Match.Len());
  for (const auto& i : Instructions) n += i->Len();
  return static_cast<uint16_t>(n);
}

Bytes FlowUpdateFull::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  Bytes instrs;
  for (const auto& i : Instructions) {
    Bytes one = i->MarshalBinary();
    instrs.insert(instrs.end(), one.begin(), one.end());
  }
  Header.Length = CheckLen16(24 + match.size() + instrs.size(), "flow update");
  Bytes b(Header.Length);
  PutBytes(b, 0, Header.MarshalBinary());
  Put8(b, 4, TableId);
  Put8(b, 5, Reason);
  Put16(b, 6, IdleTimeout);
  Put16(b, 8, HardTimeout);
  Put16(b, 10, Priority);
  // Bytes 12 to 15 lie between priority and cookie and stay zero.
  Put64(b, 16, Cookie);
  PutBytes(b, 24, match);
  PutBytes(b, 24 + match.size(), instrs);
  return b;
}

void FlowUpdateFull::UnmarshalBinary(ByteView data) {
  if (data.size() < 24) FailShort("FlowUpdateFull");
  Header.UnmarshalBinary(data);
  // A Length shorter than data is allowed, and instructions are then read only up to Length.
  if (Header.Length > data.size()) {
    Fail(fmt::format("FlowUpdateFull of length {} runs past the {} bytes given", Header.Length, data.size()));
  }
  TableId = Get8(data, 4);
  Reason = Get8(data, 5);
  IdleTimeout = Get16(data, 6);
  HardTimeout = Get16(data, 8);
  Priority = Get16(data, 10);
  Cookie = Get64(data, 16);
  ByteView update = data.first(Header.Length);
  try {
    // The match is read from everything after byte 24 of data, not only up to Length.
    Match.UnmarshalBinary(Tail(data, 24));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal FlowUpdateFull's Match", e.Message(), Tail(data, 24));
    throw;
  }
  size_t off = 24 + size_t(Match.Len());
  // A length that ends inside the match is refused before the instruction walk starts.
  if (off > update.size()) {
    Fail(fmt::format("FlowUpdateFull of length {} is shorter than its head and match ({} bytes)", Header.Length,
                     off));
  }
  while (off < update.size()) {
    InstructionPtr instr;
    try {
      instr = DecodeInstr(update.subspan(off));
      // A zero length would keep the walk from advancing, and one past the update would read
      // beyond it, so both are refused.
      if (instr->Len() == 0 || instr->Len() > update.size() - off) {
        Fail(fmt::format("instruction of {} bytes runs past the flow update", instr->Len()));
      }
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal FlowUpdateFull's Instructions", e.Message(), update.subspan(off));
      throw;
    }
    Instructions.push_back(instr);
    off += instr->Len();
  }
}

std::shared_ptr<FlowUpdateFull> NewFlowUpdateFull(uint16_t event) {
  auto u = std::make_shared<FlowUpdateFull>();
  u->Header.Event = event;
  u->Match = NewMatch();
  return u;
}

Bytes FlowUpdateAbbrev::MarshalBinary() {
  // Abbreviated updates are 8 bytes: the 4-byte header, then the xid at byte 4.
  Header.Length = 8;
  Bytes b(8);
  PutBytes(b, 0, Header.MarshalBinary());
  Put32(b, 4, Xid);
  return b;
}

void FlowUpdateAbbrev::UnmarshalBinary(ByteView data) {
  if (data.size() < 8) FailShort("FlowUpdateAbbrev");
  Header.UnmarshalBinary(data);
  Xid = Get32(data, 4);
}

std::shared_ptr<FlowUpdateAbbrev> NewFlowUpdateAbbrev() {
  auto u = std::make_shared<FlowUpdateAbbrev>();
  u->Header.Event = kFlowUpdateAbbrev;
  return u;
}

Bytes FlowUpdatePaused::MarshalBinary() {
  Header.Length = 8;
  Bytes b(8);
  PutBytes(b, 0, Header.MarshalBinary());
  return b;
}

void FlowUpdatePaused::UnmarshalBinary(ByteView data) {
  // The update is 8 bytes on the wire and the reply steps over all of them.
  if (data.size() < 8) FailShort("FlowUpdatePaused");
  Header.UnmarshalBinary(data);
}

std::shared_ptr<FlowUpdatePaused> NewFlowUpdatePaused(uint16_t event) {
  auto u = std::make_shared<FlowUpdatePaused>();
  u->Header.Event = event;
  return u;
}

uint16_t FlowUpdateEventOf(ByteView data) {
  if (data.size() < 4) FailShort("FlowUpdateHeader");
  // Reads only the event at byte 2, leaving the rest for the class chosen from it.
  return Get16(data, 2);
}

MessagePtr NewFlowUpdateOfEvent(uint16_t event) {
  // Initial, added, removed and modified share the full form; resumed shares the paused form.
  switch (event) {
    case kFlowUpdateInitial:
    case kFlowUpdateAdded:
    case kFlowUpdateRemoved:
    case kFlowUpdateModified: return NewFlowUpdateFull(event);
    case kFlowUpdateAbbrev: return NewFlowUpdateAbbrev();
    case kFlowUpdatePaused:
    case kFlowUpdateResumed: return NewFlowUpdatePaused(event);
    // Any other event code throws.
    default: Fail(fmt::format("Unknown Event type {}", event));
  }
}

}  // namespace corvane::quarnel::openflow15
