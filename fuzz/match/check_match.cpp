/*
 * Checks one fuzz input against the flow match: the parity of the first byte picks text parsing or
 * decoding an openflow match message from the rest, and input that either path refuses returns
 * quietly. An accepted match is encoded, copied, compared, deep-copied and converted to proto,
 * then normalised. The normalised match is printed and parsed back, and the result must equal it
 * and encode to the same bytes. Any broken promise prints the finding and aborts.
 */
#include "fuzz/match/check_match.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "firewall/openflow.pb.h"
#include "internal/adapter/ovs/vswitchd/match.h"

namespace corvane::adapter::ovs::vswitchd::fuzz {

namespace {

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "match finding: %s: %s\n", what, detail.c_str());
  std::abort();
}

Bytes Encode(const FlowMatch& m, const char* what) {
  try {
    return m.MarshalMessage().MarshalBinary();
  } catch (const errors::Error& e) {
    // Whatever was accepted must be encodable as it stands.
    Finding(what, m.String() + ": " + e.Message());
  }
}

void Exercise(FlowMatch m) {
  Encode(m, "accepted match does not encode");
  FlowMatch copy = m;
  if (!copy.Equals(&m)) Finding("copy differs", m.String());
  (void)m.DeepCopy();
  // Proto conversion may refuse a match with errors::Error; only a crash or another exception
  // would count.
  try {
    (void)m.Proto();
  } catch (const errors::Error&) {
  }

  // The engine normalises what it parses before using it; the printed form
  // of a normalised match must read back as that match.
  (void)m.Normalize();
  std::string text = m.String();
  Bytes wire = Encode(m, "normalised match does not encode");
  FlowMatch back;
  try {
    back.Parse(text);
  } catch (const errors::Error& e) {
    Finding("printed match does not parse", text + ": " + e.Message());
  }
  if (!back.Equals(&m)) {
    Finding("printed match parses to another match", text + " -> " + back.String());
  }
  // Comparing the wire bytes as well as Equals means the two must also agree once encoded.
  if (Encode(back, "parsed print does not encode") != wire) Finding("encodings differ", text);
}

}  // namespace

void CheckMatchInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  FlowMatch m;
  // Even first bytes select the text form and odd ones the message form; the size check above
  // guarantees that data[0] exists.
  if (data[0] % 2 == 0) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
      m.Parse(text);
    } catch (const errors::Error&) {
      return;
    }
  } else {
    openflow::Match message;
    if (!message.ParseFromArray(data + 1, int(size - 1))) return;
    try {
      m.FromProto(&message);
    } catch (const errors::Error&) {
      return;
    }
  }
  Exercise(std::move(m));
}

}  // namespace corvane::adapter::ovs::vswitchd::fuzz
