#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/match/check_match.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Arbitrary bytes make the message parser complain about every string
  // that is not UTF-8; a refused message is an ordinary outcome here.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::adapter::ovs::vswitchd::fuzz::CheckMatchInput(data, size);
  return 0;
}
