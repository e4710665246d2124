// Line reading shared by the hosts and resolv.conf managers: a line ends at
// a line feed, a carriage return before it is dropped, and a line longer
// than 64 KiB is a read error (the file is then not taken at all).
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// Every name and value is written as one word of a line of a file that
// other programs read (hosts, resolv.conf, the resolved drop-in): a line
// break would add records, name servers or sections of the caller's
// choosing, a blank would split the word, a NUL ends the text early and
// "#" starts a comment. Returns what the word holds of these ("a line
// break", ...), nullopt for a word that may be written.
std::optional<std::string> ForbiddenInWord(std::string_view word);

}  // namespace corvane::resolver::detail
