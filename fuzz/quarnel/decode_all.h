// Runs one input through the codec's decoders; what decodes is encoded
// again and must decode to the same bytes. Bad input may only ever throw
// errors::Error; anything else (a crash, a sanitizer report, another
// exception, a round trip that changes the bytes) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::quarnel::fuzz {

void DecodeAll(const uint8_t* data, size_t size);

}  // namespace corvane::quarnel::fuzz
