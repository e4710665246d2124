// The journal's text form: a JSON-like tree (what a request's proto3 JSON
// mapping parses into) written as YAML and read back.
//
// Numbers travel as doubles and are written in the shortest form that reads
// back to the same double, switching to exponent form from one million on
// and below 0.0001 (1500, 1e+06, 1.6777215e+07). A string that would read
// back as another kind of scalar is quoted. Reading turns integral numbers
// into integers, so that a 32-bit field takes 1.6777215e+07 exactly.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace YAML {
class Node;
}

namespace corvane::adapter::recovery {

// The column of an entry's "-" in the file the writer makes (package at 0,
// type at 4, operation at 8).
inline constexpr size_t kEntryColumn = 12;

// "1500", "1e+06", "1.6777215e+07", "0.5", "1e-05".
std::string FormatNumber(double value);
// Whether a plain scalar with this text would read as a number, a boolean or
// null.
bool LooksLikeOtherScalar(std::string_view text);

// Renders the tree as one YAML document (mapping keys sorted, indent 4). An
// empty object renders as the empty text.
std::string EncodeYAML(const nlohmann::json& tree);
// A list item at column `col` ("- " there, its mapping beside and below).
std::string EncodeEntry(const nlohmann::json& entry, size_t col);
// A mapping key as the writer writes it (quoted when it must be).
void AppendKey(std::string& out, const std::string& key);
// A scalar's value: quoted ones ("!" tag) and "!!str" are strings, plain
// ones are resolved (null, booleans, numbers, else strings). Throws for a
// number beyond what a double holds (1e400), which would otherwise read as
// infinity and be lost on the next rewrite.
nlohmann::json ResolveScalar(std::string text, std::string_view tag = "?");
// The tree of a YAML node: quoted scalars are strings, plain ones are
// resolved (null, booleans, numbers, else strings).
nlohmann::json NodeToJSON(const YAML::Node& node);

}  // namespace corvane::adapter::recovery
