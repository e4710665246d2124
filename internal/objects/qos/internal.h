// What the files of the QoS package share: parsing of other_config values
// and the mapping of the switch side's not-found errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/objects/qos/qos.h"

namespace corvane::objects::qos::detail {

// A decimal unsigned number of at most `max` (no sign, no spaces).
uint64_t ParseUint(std::string_view text, uint64_t max = UINT64_MAX);
// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
bool ParseBool(std::string_view text);
// A failed read as `Get` reports it: the switch side's QoS or QoS_Ingress
// not-found becomes ErrObjectNotFound, inside "get qos: ".
GetError FailGet(const errors::Error& cause);
std::string Decimal(uint64_t v);

}  // namespace corvane::objects::qos::detail
