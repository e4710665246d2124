// Quoting of text for messages and printed values, as the API's first
// implementation printed them: double quotes, backslash escapes for quotes,
// backslashes and control characters; other bytes as they are. Every package
// that names a value in an error or a listing quotes it here, so the same
// value reads the same everywhere.
#pragma once

#include <string>
#include <string_view>

namespace corvane::strconv {

// "a\"b\n" for a"b<newline>; \a \b \f \n \r \t \v by name, other control
// bytes and DEL as \xNN.
std::string Quote(std::string_view text);

}  // namespace corvane::strconv
