/*
 * libFuzzer entry: each input goes through the keepalived round-trip property.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/keepalived/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::adapter::keepalived::fuzz::RoundTrip(data, size);
  return 0;
}
