/*
 * libFuzzer entry: each input is fed to the OVSDB receive path.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/ovsdb/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::adapter::ovs::ovsdb::ConnectionFuzzer::Feed(data, size);
  return 0;
}
