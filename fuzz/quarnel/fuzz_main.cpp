/*
 * libFuzzer entry: each input runs through the codec's decoders.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/quarnel/decode_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::quarnel::fuzz::DecodeAll(data, size);
  return 0;
}
