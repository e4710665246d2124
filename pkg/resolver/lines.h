// Line reading shared by the hosts and resolv.conf managers: a line ends at
// a line feed, a carriage return before it is dropped, and a line longer
// than 64 KiB is a read error (the file is then not taken at all).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane::resolver::detail {

// nullopt when the file does not exist; throws atomicfile::SysError on any
// other open or read failure, errors::Error for a line that is too long.
std::optional<std::vector<std::string>> ReadLines(const std::string& path);
// Text with white space at both ends removed.
std::string Trim(std::string_view s);
// Split at runs of white space.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace corvane::resolver::detail
