// Value helpers of the command-line client: ordering of prefixes, display
// capitalisation and number lists typed on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/net/ip.h"

namespace corvane::common::utils {

// -1 when a sorts first, 0 on a tie, 1 when b sorts first: ascending by
// address (IPv4 compared in its IPv4-mapped form), and for one address the
// longer prefix first (a mask that is not canonical counts as /0). An absent
// address (not the same as 0.0.0.0) sorts before any address.
int IPNetCompare(const net::IPNet& a, const net::IPNet& b);

// The first byte upper-cased, the rest lower-cased: EXTERNAL -> External.
std::string Title(std::string_view text);

// The most numbers one list may expand to. VLAN lists, the callers' use,
// never come near it; a larger range is refused instead of being built.
inline constexpr size_t kMaxParsedNumbers = 65536;

// Reads "10-20,100" into 10, 11, ..., 20, 100 (order kept, duplicates kept).
// Throws errors::Error: "invalid number: %s", "invalid range start: %s",
// "invalid range end: %s", "invalid range: start should be less than end
// [a b]", or, when the list would hold more than kMaxParsedNumbers numbers,
// "invalid range: %s has more than 65536 numbers" (or "too many numbers").
std::vector<uint32_t> ParseStringToUint32(std::string_view text);

}  // namespace corvane::common::utils
