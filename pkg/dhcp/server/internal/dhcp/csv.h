// The CSV form of lease.csv: comma-separated fields, line-feed line ends,
// a field quoted (inner quotes doubled) only when it needs to be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::dhcp::server::dhcp::csv {

std::string Write(const std::vector<std::vector<std::string>>& rows);
// Every record of the text; empty lines are skipped. Throws errors::Error
// for an unterminated quote or a record whose field count differs from the
// first record's.
std::vector<std::vector<std::string>> Read(std::string_view text);

}  // namespace corvane::dhcp::server::dhcp::csv
