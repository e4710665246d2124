// The property the keepalived reader's fuzz target checks, shared with the
// replay of saved cases in the unit tests: any bytes either fail to read
// or read into records; records that validate render to text that reads
// back into equal records. A broken property aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::adapter::keepalived::fuzz {

void RoundTrip(const uint8_t* data, size_t size);

}  // namespace corvane::adapter::keepalived::fuzz
