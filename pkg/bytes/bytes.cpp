/*
 * Copies the UUID and toggles the lowest bit of its last byte (index 15).
 */
#include "pkg/bytes/bytes.h"

namespace corvane::bytes {

uuid::UUID Flip(const uuid::UUID& id) {
  uuid::UUID out = id;
  out.bytes()[15] ^= 1;
  return out;
}

}  // namespace corvane::bytes
