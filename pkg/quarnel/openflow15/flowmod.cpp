/*
 * Serializes and parses the flow-mod and flow-removed messages, each a common header followed by
 * fixed fields at set offsets, a match and then a variable tail. FlowMod puts its fixed fields in
 * bytes 8 to 47, the match from byte 48 and the instructions after it. FlowRemoved puts its fixed
 * fields in bytes 8 to 23, the match from byte 24 and a statistics block after it. Decoding first
 * checks the header length against the bytes given and then reads only within that length. Any
 * error from a nested match, instruction or statistics decoder is logged with the bytes it failed
 * on and rethrown.
 */
#include "pkg/quarnel/openflow15/flowmod.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"
#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::openflow15 {

using namespace util;

namespace {
// Both the loose and the strict delete count, so Len and MarshalBinary skip instructions for
// either.
bool IsDelete(uint8_t command) { return command == kFlowModDelete || command == kFlowModDeleteStrict; }
}  // namespace

uint16_t FlowMod::Len() const {
  // 48 fixed bytes plus the match: a 24-byte match gives 72, before any instructions.
  size_t n = 48 + size_t(Match.Len());
  if (!IsDelete(Command)) {
    for (const auto& i : Instructions) n += i->Len();
  }
  return static_cast<uint16_t>(n);
}

Bytes FlowMod::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  Bytes instructions;
  if (!IsDelete(Command)) {
    for (const auto& i : Instructions) {
      Bytes b = i->MarshalBinary();
      instructions.insert(instructions.end(), b.begin(), b.end());
    }
  }
  // The header length is taken from the bytes actually produced rather than from Len, so it agrees
  // with the buffer written.
  size_t n = 48 + match.size() + instructions.size();
  Header.Length = CheckLen16(n, "flow-mod");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  Put64(b, 8, Cookie);
  Put64(b, 16, CookieMask);
  Put8(b, 24, TableId);
  Put8(b, 25, Command);
  Put16(b, 26, IdleTimeout);
  Put16(b, 28, HardTimeout);
  Put16(b, 30, Priority);
  Put32(b, 32, BufferId);
  Put32(b, 36, OutPort);
  Put32(b, 40, OutGroup);
  Put16(b, 44, Flags);
  Put16(b, 46, Importance);
  PutBytes(b, 48, match);
  PutBytes(b, 48 + match.size(), instructions);
  // The hex dump is built only when level 7 logging is on.
  if (LogEnabled(7)) {
    LogInfo(7, "Flowmod MarshalBinary succeeded", {{"dataLength", std::to_string(b.size())}, {"data", Hex(b)}});
  }
  return b;
}

void FlowMod::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // Checked before any field is read, so every fixed offset up to 47 lies within data.
  if (Header.Length < 56 || data.size() < Header.Length) {
    Fail(fmt::format("FlowMod of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  // Bytes past the header length, such as a following message, are never decoded as part of this
  // one.
  ByteView msg = data.first(Header.Length);
  Cookie = Get64(msg, 8);
  CookieMask = Get64(msg, 16);
  TableId = Get8(msg, 24);
  Command = Get8(msg, 25);
  IdleTimeout = Get16(msg, 26);
  HardTimeout = Get16(msg, 28);
  Priority = Get16(msg, 30);
  BufferId = Get32(msg, 32);
  OutPort = Get32(msg, 36);
  OutGroup = Get32(msg, 40);
  Flags = Get16(msg, 44);
  Importance = Get16(msg, 46);
  try {
    Match.UnmarshalBinary(msg.subspan(48));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal FlowMod's Match", e.Message(), data.subspan(48));
    throw;
  }
  size_t off = 48 + size_t(Match.Len());
  if (off > msg.size()) Fail("FlowMod's match padding runs past the message");
  // Each instruction advances the offset by its own Len until the message end; decoded
  // instructions are appended to any already held.
  while (off < msg.size()) {
    InstructionPtr instr;
    try {
      instr = DecodeInstr(msg.subspan(off));
    } catch (const errors::Error& e) {
      LogErrorData("Failed to decode FlowMod's instructions", e.Message(), msg.subspan(off));
      throw;
    }
    Instructions.push_back(instr);
    off += instr->Len();
  }
}

std::shared_ptr<FlowMod> NewFlowMod() {
  auto f = std::make_shared<FlowMod>();
  // Only the message type is set here; the length is filled in by MarshalBinary.
  f->Header = NewHeaderOfType(kTypeFlowMod);
  return f;
}

uint16_t FlowRemoved::Len() const { return static_cast<uint16_t>(24 + size_t(Match.Len()) + Stats.Len()); }

Bytes FlowRemoved::MarshalBinary() {
  Bytes match = Match.MarshalBinary();
  Bytes stats = Stats.MarshalBinary();
  size_t n = 24 + match.size() + stats.size();
  Header.Length = CheckLen16(n, "flow-removed");
  Bytes b(n);
  PutBytes(b, 0, Header.MarshalBinary());
  Put8(b, 8, TableId);
  Put8(b, 9, Reason);
  Put16(b, 10, Priority);
  Put16(b, 12, IdleTimeout);
  Put16(b, 14, HardTimeout);
  Put64(b, 16, Cookie);
  PutBytes(b, 24, match);
  PutBytes(b, 24 + match.size(), stats);
  return b;
}

void FlowRemoved::UnmarshalBinary(ByteView data) {
  Header.UnmarshalBinary(data);
  // Checked before any field is read, so the fixed fields at offsets 8 to 23 lie within data.
  if (Header.Length < 40 || data.size() < Header.Length) {
    Fail(fmt::format("FlowRemoved of length {} does not fit the {} bytes given", Header.Length, data.size()));
  }
  ByteView msg = data.first(Header.Length);
  TableId = Get8(msg, 8);
  Reason = Get8(msg, 9);
  Priority = Get16(msg, 10);
  IdleTimeout = Get16(msg, 12);
  HardTimeout = Get16(msg, 14);
  Cookie = Get64(msg, 16);
  try {
    Match.UnmarshalBinary(msg.subspan(24));
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal FlowRemoved's Match", e.Message(), msg.subspan(24));
    throw;
  }
  // The statistics block starts right after the match, at 24 plus the match's Len.
  ByteView rest = Tail(msg, 24 + size_t(Match.Len()));
  try {
    Stats.UnmarshalBinary(rest);
  } catch (const errors::Error& e) {
    LogErrorData("Failed to unmarshal FlowRemoved's Stats", e.Message(), rest);
    throw;
  }
}

std::shared_ptr<FlowRemoved> NewFlowRemoved() {
  auto f = std::make_shared<FlowRemoved>();
  f->Header = NewHeaderOfType(kTypeFlowRemoved);
  return f;
}

}  // namespace corvane::quarnel::openflow15
