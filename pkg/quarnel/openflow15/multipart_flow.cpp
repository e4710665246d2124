/*
 * Encodes and decodes the multipart bodies that select flows and report on them: flow and
 * aggregate selections, flow statistics and flow descriptions. Each record is a fixed head
 * followed by an OXM match and then variable parts. When encoding, the head is written after the
 * variable parts so that the stored Length matches the output. When decoding, DecodeMatch both
 * decodes the match and checks that it ends inside the record. Later parts follow from the offset
 * it returns, each stepped over by its own Len.
 */
#include "pkg/quarnel/openflow15/multipart_flow.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/openflow15/body_walk.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// Decodes the match at `off` inside `body`; returns the offset after it
// (its padded length), which must still be inside the body.
size_t DecodeMatch(Match& match, ByteView body, size_t off, const char* error_record) {
  // The match may read to the body's end; the bound is checked afterwards because Match.Len is
  // known only once the match is decoded. For example, an empty match at offset 32 of a 40-byte
  // selection returns 40.
  try {
    match.UnmarshalBinary(body.subspan(off));
    if (off + match.Len() > body.size()) {
      Fail(fmt::format("match of {} bytes runs past the {} bytes of its body", match.Len(), body.size()));
    }
  } catch (const errors::Error& e) {
    LogErrorData(error_record, e.Message(), body.subspan(off));
    throw;
  }
  return off + match.Len();
}
}  // namespace

// ---- flow and aggregate selections ----

Bytes FlowStatsRequest::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  // Layout: table 0, reserve 1-3, out port 4, out group 8, reserve 12-15, cookie 16, cookie mask
  // 24, match from 32.
  Bytes b(32 + match.size());
  Put8(b, 0, TableId);
  // A pad shorter than 3 leaves the remaining reserve bytes zero from the buffer, and a longer pad
  // is cut to 3.
  PutBytes(b, 1, ByteView(pad).first(std::min<size_t>(pad.size(), 3)));
  Put32(b, 4, OutPort);
  Put32(b, 8, OutGroup);
  PutBytes(b, 12, ByteView(pad2).first(std::min<size_t>(pad2.size(), 4)));
  Put64(b, 16, Cookie);
  Put64(b, 24, CookieMask);
  PutBytes(b, 32, match);
  return b;
}

void FlowStatsRequest::UnmarshalBinary(ByteView data) {
  if (data.size() < 32) Fail(fmt::format("flow selection needs 32 bytes and has {}", data.size()));
  TableId = Get8(data, 0);
  // Reserve bytes are copied only as far as pad reaches, so a request built without
  // NewFlowStatsRequest, with an empty pad, keeps none of them.
  std::copy_n(data.begin() + 1, std::min<size_t>(pad.size(), 3), pad.begin());
  OutPort = Get32(data, 4);
  OutGroup = Get32(data, 8);
  std::copy_n(data.begin() + 12, std::min<size_t>(pad2.size(), 4), pad2.begin());
  Cookie = Get64(data, 16);
  CookieMask = Get64(data, 24);
  // MatchError names the log record, and AggregateStatsRequest overrides it. The returned offset
  // is unused because the selection ends at its match.
  DecodeMatch(Match, data, 32, MatchError());
}

FlowStatsRequest NewFlowStatsRequest() {
  FlowStatsRequest r;
  r.pad = Bytes(3);
  r.pad2 = Bytes(4);
  r.Match = NewMatch();
  return r;
}

// ---- flow statistics ----

uint16_t FlowStats::Len() const {
  // 8 bytes of head: length, two bytes left zero, table, reason, priority.
  size_t n = 8 + size_t(Match.Len());
  for (const auto& s : Stats) n += s.Len();
  return static_cast<uint16_t>(n);
}

Bytes FlowStats::MarshalBinary() {
  Bytes out(8);
  Bytes match = Match.MarshalBinary();
  out.insert(out.end(), match.begin(), match.end());
  for (auto& s : Stats) {
    Bytes b = s.MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  // The checked size is kept in Length and written at offset 0 only after everything else is
  // encoded.
  Length = CheckLen16(out.size(), "flow statistics");
  Put16(out, 0, Length);
  Put8(out, 4, TableId);
  Put8(out, 5, Reason);
  Put16(out, 6, Priority);
  return out;
}

void FlowStats::UnmarshalBinary(ByteView data) {
  // 16 is the 8-byte head plus the smallest, 8-byte, match.
  ByteView body = BodyOf(data, 0, 8 + 8, "FlowStats", Length);
  TableId = Get8(body, 4);
  Reason = Get8(body, 5);
  Priority = Get16(body, 6);
  size_t off = DecodeMatch(Match, body, 8, "Failed to unmarshal FlowStats's Match");
  // Each block is stepped over by its own Len and appended to whatever Stats already holds.
  while (off < Length) {
    openflow15::Stats s;
    try {
      s.UnmarshalBinary(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal FlowStats's Stat", e.Message(), body.subspan(off));
      throw;
    }
    off += s.Len();
    Stats.push_back(std::move(s));
  }
}

FlowStats NewFlowStats() {
  FlowStats f;
  f.Pad2 = Bytes(2);
  f.Match = NewMatch();
  return f;
}

// ---- flow descriptions ----

uint16_t FlowDesc::Len() const {
  // The 24-byte head runs from length to cookie; bytes 2-3 and 5 stay zero.
  size_t n = 24 + size_t(Match.Len()) + Stats.Len();
  for (const auto& i : Instructions) n += i->Len();
  return static_cast<uint16_t>(n);
}

Bytes FlowDesc::MarshalBinary() {
  Bytes out(24);
  Bytes match = Match.MarshalBinary();
  out.insert(out.end(), match.begin(), match.end());
  Bytes stats = Stats.MarshalBinary();
  out.insert(out.end(), stats.begin(), stats.end());
  for (const auto& i : Instructions) {
    Bytes b = i->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
  }
  Length = CheckLen16(out.size(), "flow description");
  Put16(out, 0, Length);
  Put8(out, 4, TableId);
  Put16(out, 6, Priority);
  Put16(out, 8, IdleTimeout);
  Put16(out, 10, HardTimeout);
  Put16(out, 12, Flags);
  Put16(out, 14, Importance);
  Put64(out, 16, Cookie);
  return out;
}

void FlowDesc::UnmarshalBinary(ByteView data) {
  // 40 is the 24-byte head plus 8 bytes each for the match and the statistics.
  ByteView body = BodyOf(data, 0, 24 + 8 + 8, "FlowDesc", Length);
  TableId = Get8(body, 4);
  Priority = Get16(body, 6);
  IdleTimeout = Get16(body, 8);
  HardTimeout = Get16(body, 10);
  Flags = Get16(body, 12);
  Importance = Get16(body, 14);
  Cookie = Get64(body, 16);
  size_t off = DecodeMatch(Match, body, 24, "Failed to unmarshal FlowDesc's Match");
  if (LogEnabled(7)) {
    LogInfo(7, "Match Len", {{"value", std::to_string(Match.Len())}});
    LogInfo(7, "Data passed to Stats UnmarshalBinary", {{"data", Hex(body.subspan(off))}});
  }
  try {
    // The statistics block starts directly after the match's padded length.
    Stats.UnmarshalBinary(body.subspan(off));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal FlowDesc's Stats", e.Message(), body.subspan(off));
    throw;
  }
  off += Stats.Len();
  // DecodeInstr picks each instruction's kind and decodes it; the walk then steps by that
  // instruction's Len.
  while (off < Length) {
    InstructionPtr instr;
    try {
      instr = DecodeInstr(body.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to unmarshal FlowDesc's Instructions", e.Message(), body.subspan(off));
      throw;
    }
    off += instr->Len();
    Instructions.push_back(std::move(instr));
  }
}

FlowDesc NewFlowDesc() {
  FlowDesc f;
  // An empty OXM match, so that a description left unset still encodes a valid match.
  f.Match = NewMatch();
  return f;
}

}  // namespace corvane::quarnel::openflow15
