/*
 * Converts records to and from OVSDB row JSON and checks a database model against a server schema.
 * Model builds row objects through GetColumn and fills itself through SetColumn. The codec
 * functions read and write single atoms, sets and maps in their RFC 7047 wire forms, and throw an
 * error naming the column for any other shape. DatabaseModel holds one prototype record per table,
 * checked in the constructor, and clones it for new records. It compares each record's columns
 * with the schema by reducing both sides to a shape plus a text, integer or boolean class.
 */
#include "internal/adapter/ovs/ovsdb/models/model.h"

#include <fmt/format.h>

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::ovsdb::models {

namespace errors = ::corvane::errors;

// ---- Model ----

Json Model::ToRow() const {
  // Every column except the row UUID is written, whether or not it was set.
  Json row = Json::object();
  for (const auto& c : Columns()) {
    if (c.type.shape == Shape::kRowUUID) continue;
    row[std::string(c.name)] = GetColumn(c.name);
  }
  return row;
}

// Exactly the named columns are written, in the caller's order, and _uuid is not skipped here when
// it is named.
Json Model::ToRow(std::span<const std::string> columns) const {
  Json row = Json::object();
  for (const auto& c : columns) row[c] = GetColumn(c);
  return row;
}

// Columns for which HasColumn is false are left out, so the row carries only the columns the
// record has set.
Json Model::ToRowSetColumns() const {
  Json row = Json::object();
  for (const auto& c : Columns()) {
    if (c.type.shape == Shape::kRowUUID || !HasColumn(c.name)) continue;
    row[std::string(c.name)] = GetColumn(c.name);
  }
  return row;
}

// Only the columns present in `row` are set; every other field keeps its current value.
void Model::FromRow(const Json& row) {
  if (!row.is_object()) throw errors::Errorf("{} row: expected a JSON object, got {}", Table(), row.dump());
  for (const auto& [column, value] : row.items()) SetColumn(column, value);
}

bool Model::HasColumnNamed(std::string_view column) const {
  for (const auto& c : Columns()) {
    if (c.name == column) return true;
  }
  return false;
}

// ---- codec ----
namespace codec {
namespace {

[[noreturn]] void FailAtom(std::string_view column, std::string_view want, const Json& j) {
  throw errors::Errorf("column {}: expected {}, got {}", column, want, j.dump());
}

// Accepts only the 8-4-4-4-12 layout: 36 characters, dashes at offsets 8, 13, 18 and 23, hex
// digits of either case everywhere else.
bool IsUUIDText(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Json EncodeAtom(const std::string& v, BaseType type) {
  // A uuid value becomes ["uuid", v] without checking the text; string and every other base type
  // stay a plain JSON string.
  if (type == BaseType::kUUID) return Json::array({"uuid", v});
  return v;
}
Json EncodeAtom(int64_t v, BaseType) { return v; }
Json EncodeAtom(bool v, BaseType) { return v; }

void DecodeAtom(const Json& j, BaseType type, std::string& out, std::string_view column) {
  // A reference must be exactly a two-element array tagged "uuid" whose text passes IsUUIDText;
  // `out` is left untouched on failure.
  if (type == BaseType::kUUID) {
    if (!j.is_array() || j.size() != 2 || j[0] != "uuid" || !j[1].is_string() ||
        !IsUUIDText(j[1].get_ref<const std::string&>())) {
      FailAtom(column, "a [\"uuid\", <uuid>] reference", j);
    }
    out = j[1].get<std::string>();
    return;
  }
  if (!j.is_string()) FailAtom(column, "a string", j);
  out = j.get<std::string>();
}

void DecodeAtom(const Json& j, BaseType, int64_t& out, std::string_view column) {
  // The JSON library may store a non-negative integer as unsigned, so such values are
  // range-checked: 9223372036854775807 fits, while 9223372036854775808 (2^63) is rejected rather
  // than wrapped to a negative number.
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) FailAtom(column, "a 64-bit signed integer", j);
    out = static_cast<int64_t>(u);
    return;
  }
  if (!j.is_number_integer()) FailAtom(column, "an integer", j);
  out = j.get<int64_t>();
}

void DecodeAtom(const Json& j, BaseType, bool& out, std::string_view column) {
  if (!j.is_boolean()) FailAtom(column, "a boolean", j);
  out = j.get<bool>();
}

void FailShape(std::string_view column, std::string_view what, const Json& j) { FailAtom(column, what, j); }

// Only a two-element array tagged "set" is unpacked. Anything else, including an untagged array,
// becomes a one-element set held in `storage`, so the returned reference can point into `storage`
// and is valid only while it lives. For example, "a" becomes ["a"].
const Json& SetElements(const Json& j, std::string_view column, Json& storage) {
  if (j.is_array() && j.size() == 2 && j[0] == "set") {
    if (!j[1].is_array()) FailAtom(column, "[\"set\", [...]]", j);
    return j[1];
  }
  // RFC 7047: a set of exactly one element may be given as the bare atom.
  storage = Json::array({j});
  return storage;
}

// Only the pair structure is checked here; the key and value atoms are left for the caller to
// decode.
const Json& MapPairs(const Json& j, std::string_view column) {
  if (!j.is_array() || j.size() != 2 || j[0] != "map" || !j[1].is_array()) {
    FailAtom(column, "[\"map\", [[key, value], ...]]", j);
  }
  for (const auto& pair : j[1]) {
    if (!pair.is_array() || pair.size() != 2) FailAtom(column, "[key, value] pairs", j);
  }
  return j[1];
}

}  // namespace codec

namespace detail {

void FailUnknownColumn(std::string_view table, std::string_view column) {
  throw errors::Errorf("table {} has no column {:?}", table, column);
}

void FailOtherTable(std::string_view op, std::string_view want, std::string_view got) {
  throw errors::Errorf("{}: a {} record was given a {} record", op, want, got);
}

}  // namespace detail

// ---- DatabaseModel ----

DatabaseModel::DatabaseModel(std::string name, std::map<std::string, std::unique_ptr<Model>> tables)
    : name_(std::move(name)), tables_(std::move(tables)) {
  // Each table must have a record whose first column is a kRowUUID _uuid and whose Table() equals
  // the map key, so later code can rely on all three.
  for (const auto& [table, record] : tables_) {
    if (!record) throw errors::Errorf("database model {}: table {} has no record", name_, table);
    auto columns = record->Columns();
    if (columns.empty() || columns.front().name != "_uuid" || columns.front().type.shape != Shape::kRowUUID) {
      throw errors::Errorf("database model {}: record of table {} has no _uuid text field", name_, table);
    }
    if (record->Table() != table) {
      throw errors::Errorf("database model {}: table {} is bound to a {} record", name_, table, record->Table());
    }
  }
}

// Returns null for an unknown table, while NewRecord turns the same case into an error.
const Model* DatabaseModel::Prototype(std::string_view table) const {
  auto it = tables_.find(std::string(table));
  return it == tables_.end() ? nullptr : it->second.get();
}

std::unique_ptr<Model> DatabaseModel::NewRecord(std::string_view table) const {
  const Model* prototype = Prototype(table);
  if (prototype == nullptr) throw errors::Errorf("database model {} has no table {:?}", name_, table);
  return prototype->CloneModel();
}

namespace {

// The field kinds tell text (strings and references) from integers and
// booleans; whether a text is a reference is the schema's business.
enum class Class { kText, kInteger, kBoolean, kOther };

Class ClassOf(BaseType t) {
  switch (t) {
    case BaseType::kString:
    case BaseType::kUUID:
      return Class::kText;
    case BaseType::kInteger:
      return Class::kInteger;
    case BaseType::kBoolean:
      return Class::kBoolean;
  }
  // Reached only for a BaseType value outside the four listed enumerators.
  return Class::kOther;
}

// Both schema forms are accepted: a bare type name such as "integer", or an object such as
// {"type": "integer", ...}.
std::optional<BaseType> BaseOf(const Json& base) {
  std::string name;
  if (base.is_string()) {
    name = base.get<std::string>();
  } else if (base.is_object() && base.contains("type") && base["type"].is_string()) {
    name = base["type"].get<std::string>();
  } else {
    return std::nullopt;
  }
  if (name == "string") return BaseType::kString;
  if (name == "integer") return BaseType::kInteger;
  if (name == "boolean") return BaseType::kBoolean;
  if (name == "uuid") return BaseType::kUUID;
  return std::nullopt;  // "real" has no record kind
}

std::string_view ClassName(BaseType t) {
  switch (ClassOf(t)) {
    case Class::kText:
      return "text";
    case Class::kInteger:
      return "integer";
    case Class::kBoolean:
      return "boolean";
    case Class::kOther:
      break;
  }
  return "?";
}

std::string KindName(const ColumnType& k) {
  switch (k.shape) {
    case Shape::kRowUUID:
      return "row uuid";
    case Shape::kScalar:
      return std::string(ClassName(k.key));
    case Shape::kOptional:
      return fmt::format("optional {}", ClassName(k.key));
    case Shape::kSet:
      return fmt::format("set of {}", ClassName(k.key));
    case Shape::kMap:
      return fmt::format("map of {} to {}", ClassName(k.key), ClassName(k.value));
  }
  return "?";
}

}  // namespace

// Collapses a schema column type to a shape and base types. A bare name is a scalar. A type with
// "value" is a map whatever its min and max. Otherwise min and max (each 1 by default, and a
// string max counts as unlimited) choose the shape: {"key":"string"} is a scalar,
// {"key":"uuid","min":0} is optional, {"key":"string","min":0,"max":"unlimited"} is a set.
ColumnType KindOfSchemaType(const Json& type) {
  auto fail = [&] { throw errors::Errorf("unreadable column type {}", type.dump()); };
  ColumnType kind;
  if (type.is_string()) {
    auto base = BaseOf(type);
    if (!base) fail();
    kind.shape = Shape::kScalar;
    kind.key = *base;
    return kind;
  }
  if (!type.is_object() || !type.contains("key")) fail();
  auto key = BaseOf(type["key"]);
  if (!key) fail();
  kind.key = *key;
  int64_t min = type.value("min", 1);
  bool unlimited = type.contains("max") && type["max"].is_string();
  int64_t max = unlimited ? INT64_MAX : type.value("max", int64_t{1});
  if (type.contains("value")) {
    auto value = BaseOf(type["value"]);
    if (!value) fail();
    kind.shape = Shape::kMap;
    kind.value = *value;
    return kind;
  }
  if (min == 1 && max == 1) {
    kind.shape = Shape::kScalar;
  } else if (min == 0 && max == 1) {
    kind.shape = Shape::kOptional;
  } else {
    kind.shape = Shape::kSet;
  }
  return kind;
}

// Gathers every problem instead of stopping at the first. Schema tables and columns that the model
// does not use are ignored. Types are compared by class, so a uuid schema column fits a string
// field and the reverse.
std::vector<std::string> DatabaseModel::Mismatches(const Json& schema) const {
  std::vector<std::string> out;
  if (!schema.is_object() || !schema.contains("tables") || !schema["tables"].is_object()) {
    out.push_back("schema has no tables");
    return out;
  }
  if (schema.value("name", std::string()) != name_) {
    out.push_back(fmt::format("database name is {:?}, expected {:?}", schema.value("name", std::string()), name_));
  }
  const auto& tables = schema["tables"];
  for (const auto& [table, record] : tables_) {
    if (!tables.contains(table)) {
      out.push_back(fmt::format("table {} is missing", table));
      continue;
    }
    const auto& columns = tables[table].value("columns", Json::object());
    for (const auto& c : record->Columns()) {
      if (c.type.shape == Shape::kRowUUID) continue;  // every table has _uuid
      if (!columns.contains(c.name)) {
        out.push_back(fmt::format("column {}.{} is missing", table, c.name));
        continue;
      }
      ColumnType have;
      try {
        // A column without "type" passes null, which KindOfSchemaType rejects; its error becomes
        // one more mismatch instead of ending the check.
        have = KindOfSchemaType(columns[std::string(c.name)].value("type", Json()));
      } catch (const errors::Error& e) {
        out.push_back(fmt::format("column {}.{}: {}", table, c.name, e.Message()));
        continue;
      }
      bool same = have.shape == c.type.shape && ClassOf(have.key) == ClassOf(c.type.key) &&
                  (have.shape != Shape::kMap || ClassOf(have.value) == ClassOf(c.type.value));
      if (!same) {
        out.push_back(fmt::format("column {}.{} is {} in the schema, the record holds {}", table, c.name,
                                  KindName(have), KindName(c.type)));
      }
    }
  }
  return out;
}

// Raises a single error that gives the mismatch count and joins all the messages with "; ".
void DatabaseModel::Validate(const Json& schema) const {
  auto mismatches = Mismatches(schema);
  if (mismatches.empty()) return;
  std::string list;
  for (const auto& m : mismatches) {
    if (!list.empty()) list += "; ";
    list += m;
  }
  throw errors::Errorf("database model {} does not fit the server's schema: {} mismatches: {}", name_,
                       mismatches.size(), list);
}

}  // namespace corvane::adapter::ovs::ovsdb::models
