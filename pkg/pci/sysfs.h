// Small sysfs helpers of the PCI packages: resolving links, listing
// directories, reading attribute lines and writing attributes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::pci::sysfs {

// The path with every symbolic link followed, or nothing when it cannot be
// resolved.
std::optional<std::string> Resolve(const std::string& path);
// The components of a path split at "/".
std::vector<std::string> Split(std::string_view path);
// Entry names of a directory in name order, or nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> List(const std::string& dir);
// The first line of a file, white space trimmed at both ends; nothing when
// the file cannot be opened or read. An empty file gives "".
std::optional<std::string> ReadLine(const std::string& path);
// Writes the whole text to an existing attribute (never created), truncating
// it: 0, or the system error number.
int WriteFile(const std::string& path, std::string_view text);
// True for a name the kernel could give an interface: 1 to 15 bytes, no "/",
// no white space, not "." or "..". Anything else never joins a sysfs path.
bool IsInterfaceName(std::string_view name);
std::string TrimSpace(std::string_view text);

}  // namespace corvane::pci::sysfs
