// Runs one input through the OVSDB client's receive path, as bytes that the
// server (or anything that can reach a tcp: endpoint) sent: the framing,
// the shape checks, replies to pending requests, monitor updates into the
// cache and its indexes, echo answers. Bad input may only ever end in
// errors::Error (the connection would be dropped and resynced); anything
// else (a crash, a sanitizer report, another exception) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::adapter::ovs::ovsdb {

struct ConnectionFuzzer {
  static void Feed(const uint8_t* data, size_t size);
};

}  // namespace corvane::adapter::ovs::ovsdb
