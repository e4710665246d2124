// Checks of the search domains, domain names and resolver options that the
// DNS settings use case takes from a request before it writes anything.
//
// Pure functions of their text: each throws errors::Error with the text
// that says what is wrong, and returns normally when the text is valid.
#pragma once

#include <string>
#include <string_view>

namespace corvane::resolver {

// A search domain, or a systemd-resolved routing domain ("~example.org",
// "~." for every name).
void ValidateSearchDomain(std::string_view text);
// A domain name, one trailing dot allowed, at most 253 bytes without it.
void ValidateDomainName(std::string_view text);
// One label: 1 to 63 bytes of ASCII letters, digits and inner hyphens.
void ValidateDNSLabel(std::string_view label);
// One resolv.conf option: "key" or "key:value" from the known keys.
void ValidateResolverOption(std::string_view text);

// Double-quoted text with quotes, backslashes and control characters
// escaped, as the error texts show names and values.
std::string Quote(std::string_view text);

}  // namespace corvane::resolver
