// The property the keepalived reader's fuzz target checks, shared with the
// replay of saved cases in the unit tests: any bytes either fail to read or
// read into records. Records that validate render to text that reads back;
// from there on the text is a fixed point (rendering what was read gives
// the same text) and a second reading equals the first. (Values that are
// stored as read but never written, such as "version -1" or an explicit
// 0.0.0.0, make the very first reading differ from its rendering by
// design: the check starts at our own text.) And records built in code
// that validate read back from their rendering equal to themselves. A
// broken property aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::adapter::keepalived::fuzz {

void RoundTrip(const uint8_t* data, size_t size);
// The other direction: the bytes as the values of an instance built in code;
// one that validates reads back from its rendering equal to itself.
void BuiltRoundTrip(const uint8_t* data, size_t size);

}  // namespace corvane::adapter::keepalived::fuzz
