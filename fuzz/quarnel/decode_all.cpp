/*
 * Decodes one fuzz input with one of thirteen decoders for OpenFlow 1.5 messages, actions,
 * instructions, matches and packet types, chosen by the first byte modulo 13. Most cases encode
 * what decoded, decode that encoding and encode again, and require both encodings to match.
 * errors::Error during decoding is the expected refusal and is swallowed at the top. An encoder
 * that throws ends only that round trip. Changed bytes print both hex forms and abort.
 */
#include "fuzz/quarnel/decode_all.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/instruction.h"
#include "pkg/quarnel/openflow15/nx_action.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/property.h"
#include "pkg/quarnel/protocol/ipv6.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::fuzz {

using util::ByteView;
using util::Bytes;
namespace of = openflow15;

namespace {

[[noreturn]] void Finding(const char* what, const Bytes& first, const Bytes& second) {
  std::fprintf(stderr, "round trip changed the bytes of %s:\n  %s\n  %s\n", what, util::Hex(first).c_str(),
               util::Hex(second).c_str());
  std::abort();
}

// Encodes what decoded, decodes that again with `decode` and checks the
// second encoding equals the first.
template <typename Decode, typename Encode>
void RoundTrip(const char* what, Decode decode, Encode encode) {
  // The first encoding is the reference, and the second comes from decoding it and encoding again,
  // so the check starts from the codec's own output; the raw input itself is never compared.
  Bytes first;
  try {
    first = encode();
  } catch (const errors::Error&) {
    return;  // an encoder may refuse what it cannot write consistently
  }
  Bytes second = decode(first);
  if (first != second) Finding(what, first, second);
}

// Decodes the whole span as one action list, from offset 0 to its end, and writes the list back
// out; the same function yields the first encoding and serves as the round trip's decoder.
Bytes ActionsOf(ByteView data) {
  std::vector<of::ActionPtr> actions;
  of::DecodeActionList(data, 0, data.size(), "fuzz", actions);
  return of::MarshalActions(actions);
}

// Decodes instructions one after another, advancing by each one's own Len(), and concatenates
// their encodings.
Bytes InstructionsOf(ByteView data) {
  Bytes out;
  size_t off = 0;
  while (off < data.size()) {
    auto instr = of::DecodeInstr(data.subspan(off));
    Bytes b = instr->MarshalBinary();
    out.insert(out.end(), b.begin(), b.end());
    off += instr->Len();
  }
  return out;
}

// Generic decoder for the round trip: decode into a fresh value and encode it.
template <typename T>
Bytes Reencode(ByteView data) {
  T value;
  value.UnmarshalBinary(data);
  return value.MarshalBinary();
}

// Any byte maps to a case; for example 13 and 26 both give 0 and pick the match.
void Run(uint8_t selector, ByteView data) {
  switch (selector % 13) {
    case 0: {
      of::Match m;
      m.UnmarshalBinary(data);
      RoundTrip("match", Reencode<of::Match>, [&] { return m.MarshalBinary(); });
      break;
    }
    case 1: {
      // For lists the first encoding is computed here, so the encoder lambda only returns it.
      Bytes again = ActionsOf(data);
      RoundTrip("action list", ActionsOf, [&] { return again; });
      break;
    }
    case 2: {
      Bytes again = InstructionsOf(data);
      RoundTrip("instructions", InstructionsOf, [&] { return again; });
      break;
    }
    case 3: {
      protocol::Ethernet eth;
      eth.UnmarshalBinary(data);
      (void)eth.Len();
      RoundTrip("ethernet frame", Reencode<protocol::Ethernet>, [&] { return eth.MarshalBinary(); });
      break;
    }
    case 4: {
      common::Hello hello;
      hello.UnmarshalBinary(data);
      RoundTrip("hello", Reencode<common::Hello>, [&] { return hello.MarshalBinary(); });
      break;
    }
    case 5: {
      if (data.size() < 4) return;
      of::MatchField f;
      f.UnmarshalBinary(data);
      RoundTrip("match field", Reencode<of::MatchField>, [&] { return f.MarshalBinary(); });
      break;
    }
    case 6: {
      protocol::IPv6 v6;
      v6.UnmarshalBinary(data);
      (void)v6.Len();
      RoundTrip("IPv6 packet", Reencode<protocol::IPv6>, [&] { return v6.MarshalBinary(); });
      break;
    }
    case 7: {
      auto a = of::DecodeAction(data);
      RoundTrip("action", [](ByteView b) { return of::DecodeAction(b)->MarshalBinary(); },
                [&] { return a->MarshalBinary(); });
      break;
    }
    case 8: {
      // Controller status properties, and experimenter properties below, are only decoded and
      // encoded again, with no comparison.
      auto p = of::DecodeController2Prop(data);
      p->MarshalBinary();
      break;
    }
    case 9: {
      of::PropExperimenter p;
      p.UnmarshalBinary(data);
      p.MarshalBinary();
      break;
    }
    case 10: {
      of::OxmId id;
      id.UnmarshalBinary(data);
      RoundTrip("oxm id", Reencode<of::OxmId>, [&] { return id.MarshalBinary(); });
      break;
    }
    case 11: {
      protocol::ARP arp;
      // An ARP refusal is caught here so that the same bytes still reach the MLDv2 report decoder.
      try {
        arp.UnmarshalBinary(data);
        RoundTrip("ARP packet", Reencode<protocol::ARP>, [&] { return arp.MarshalBinary(); });
      } catch (const errors::Error&) {
      }
      protocol::MLDv2Report report;
      report.UnmarshalBinary(data);
      RoundTrip("MLDv2 report", Reencode<protocol::MLDv2Report>, [&] { return report.MarshalBinary(); });
      break;
    }
    case 12: {
      // The message parser: what it decodes must encode again.
      auto msg = of::Parse(data);
      RoundTrip("message", [](ByteView b) { return of::Parse(b)->MarshalBinary(); }, [&] { return msg->MarshalBinary(); });
      break;
    }
  }
}

}  // namespace

void DecodeAll(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte picks the decoder; the rest is its input, copied so that
  // a read past the end is caught exactly.
  Bytes input(data + 1, data + size);
  // Only errors::Error is caught; any other exception escapes to the fuzzer and counts as a
  // finding.
  try {
    Run(data[0], input);
  } catch (const errors::Error&) {
    // Refused input: the expected way to fail.
  }
}

}  // namespace corvane::quarnel::fuzz
