// One fuzz input for the flow match: the first byte picks the form (text
// for the text parser, or the API's match message), the rest is the input.
// A match that is accepted must print, encode, copy, compare and normalise,
// and its printed form must parse back to the same match. A broken promise
// aborts; refused input returns quietly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::adapter::ovs::vswitchd::fuzz {

void CheckMatchInput(const uint8_t* data, size_t size);

}  // namespace corvane::adapter::ovs::vswitchd::fuzz
