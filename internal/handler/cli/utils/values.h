// Values as the command trees read and print them: the UUID, hardware
// address and prefix parsers with the failure texts users see, and the
// default text of lists, truth values and quoted words.
//
// Every command tree (network, interface, dhcp, router, ...) reads its
// arguments and prints its replies through these, so one spelling of
// "[a b]" or "invalid UUID length: 0" holds across the tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "pkg/uuid/uuid.h"

namespace corvane::handler::cli::utils {

// Reads 8-4-4-4-12 hexadecimal digits, the same in braces or behind
// "urn:uuid:", or 32 hexadecimal digits. Throws errors::Error with
// "invalid UUID length: %d", "invalid UUID format" or
// "invalid urn prefix: %q".
uuid::UUID ParseUUID(std::string_view text);
// A new random UUID in its 36-character lower-case form.
std::string NewUUID();

// Reads a 6-, 8- or 20-octet address written with colons, hyphens or dotted
// groups of four hexadecimal digits; gives lower-case octets joined by
// colons. Throws errors::Error "address %s: invalid MAC address".
std::string ParseHardwareAddr(std::string_view text);

// Reads "address/length"; gives the address as typed (host bits kept) in
// canonical text, a slash and the length. Throws errors::Error
// "invalid CIDR address: %s".
std::string ParseCIDRAddress(std::string_view text);
// Whether the text is an IPv4 or IPv6 address.
bool IsIP(std::string_view text);

// %t
inline const char* Bool(bool v) { return v ? "true" : "false"; }
// %q: the text in double quotes with Go-style escapes.
std::string Quoted(std::string_view text);

// %v of a list: the items' texts separated by one blank in square brackets,
// "[]" when empty.
template <typename List>
std::string ListText(const List& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}
// The same items separated by a comma and a blank ("[10, 20]").
template <typename List>
std::string CommaListText(const List& items) {
  return fmt::format("[{}]", fmt::join(items, ", "));
}

// The text of an enumeration value: its name, or its number when the value
// has no name. `Name` is the generated <Enum>_Name function.
template <typename Enum, typename NameFn>
std::string EnumText(Enum value, NameFn name) {
  const std::string& n = name(value);
  return n.empty() ? std::to_string(static_cast<int>(value)) : n;
}

// Splits at every comma; items are kept as typed (blanks and empty items
// stay). An empty text gives an empty list.
std::vector<std::string> SplitCommas(std::string_view text);

}  // namespace corvane::handler::cli::utils
