// Typed records of the switch database and what all of them share.
//
// Every table of the extended Open_vSwitch schema has one record class
// (generated from columns.txt into records.h), with one private field per
// column and, per column, Get/Has/Set accessors. A record tells an absent
// optional value, set or map from a present empty one: Equals and Matches
// depend on the difference. Records are plain values; copying a record
// copies everything in it.
//
// Model is the handle through which the OVSDB client treats a record of
// any table: clone, compare, match, and read or write a column in its
// RFC 7047 JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::adapter::ovs::ovsdb::models {

using Json = nlohmann::json;

template <typename T>
using Optional = std::optional<T>;
// Absent, or present with elements in the order they were stored.
template <typename T>
using Set = std::optional<std::vector<T>>;
// Absent, or present (possibly empty).
template <typename K, typename V>
using Map = std::optional<std::map<K, V>>;

// The atomic types of the schema that records use. A reference is kUUID on
// the wire and UUID text in the record.
enum class BaseType { kString, kInteger, kBoolean, kUUID };

// How many values a column holds, as the record stores it.
enum class Shape {
  kRowUUID,   // the row's own _uuid
  kScalar,    // exactly one value
  kOptional,  // zero or one value
  kSet,       // any number of values
  kMap,       // key/value pairs
};

struct ColumnType {
  Shape shape = Shape::kScalar;
  BaseType key = BaseType::kString;
  BaseType value = BaseType::kString;  // maps only
  std::string_view ref_table;          // references only (of the value for maps)
};

struct ColumnInfo {
  std::string_view name;   // database column
  std::string_view field;  // record field, as in GetName/HasName/SetName
  ColumnType type;
};

class Model {
 public:
  virtual ~Model() = default;

  virtual std::string_view Table() const = 0;
  // _uuid first, then the other columns in alphabetical order.
  virtual std::span<const ColumnInfo> Columns() const = 0;
  virtual const std::string& GetUUID() const = 0;

  virtual std::unique_ptr<Model> CloneModel() const = 0;
  // The destination must be a record of the same table.
  virtual void CloneModelInto(Model& destination) const = 0;
  virtual bool EqualsModel(const Model& other) const = 0;
  virtual bool MatchesModel(const Model& pattern) const = 0;

  // A column in RFC 7047 form ("_uuid" included). Absent optional values,
  // sets and maps encode as the empty set or map. Throws errors::Error for
  // a column the table does not have.
  virtual Json GetColumn(std::string_view column) const = 0;
  // Stores a column from its RFC 7047 form. Sets and maps become present
  // (possibly empty); an empty optional becomes absent. Throws errors::Error
  // naming the column when the value does not have the column's type.
  virtual void SetColumn(std::string_view column, const Json& value) = 0;
  // The column's Has accessor.
  virtual bool HasColumn(std::string_view column) const = 0;

  // The row object of an insert or update: every column but _uuid.
  Json ToRow() const;
  // Only the given columns.
  Json ToRow(std::span<const std::string> columns) const;
  // Only the columns whose Has is true, _uuid left out.
  Json ToRowSetColumns() const;
  // Stores every column the row object holds ("_uuid" included); columns
  // it does not hold keep their values. Unknown columns are an error.
  void FromRow(const Json& row);

  // Whether the table has this column.
  bool HasColumnNamed(std::string_view column) const;
};

// ---- RFC 7047 value encoding, used by the generated records ----
namespace codec {

Json EncodeAtom(const std::string& v, BaseType type);
Json EncodeAtom(int64_t v, BaseType type);
Json EncodeAtom(bool v, BaseType type);
void DecodeAtom(const Json& j, BaseType type, std::string& out, std::string_view column);
void DecodeAtom(const Json& j, BaseType type, int64_t& out, std::string_view column);
void DecodeAtom(const Json& j, BaseType type, bool& out, std::string_view column);

// The elements of a set value: a bare atom is a set of one.
const Json& SetElements(const Json& j, std::string_view column, Json& storage);
const Json& MapPairs(const Json& j, std::string_view column);

template <typename T>
Json Encode(const T& v, BaseType type) {
  return EncodeAtom(v, type);
}
template <typename T>
Json Encode(const std::optional<T>& v, BaseType type) {
  if (!v) return Json::array({"set", Json::array()});
  return EncodeAtom(*v, type);
}
template <typename T>
Json Encode(const Set<T>& v, BaseType type) {
  Json elements = Json::array();
  if (v) {
    for (const auto& e : *v) elements.push_back(EncodeAtom(e, type));
  }
  return Json::array({"set", std::move(elements)});
}
template <typename K, typename V>
Json Encode(const Map<K, V>& v, BaseType key_type, BaseType value_type) {
  Json pairs = Json::array();
  if (v) {
    for (const auto& [k, x] : *v) pairs.push_back(Json::array({EncodeAtom(k, key_type), EncodeAtom(x, value_type)}));
  }
  return Json::array({"map", std::move(pairs)});
}

template <typename T>
void Decode(const Json& j, BaseType type, T& out, std::string_view column) {
  DecodeAtom(j, type, out, column);
}
void FailShape(std::string_view column, std::string_view what, const Json& j);
template <typename T>
void Decode(const Json& j, BaseType type, std::optional<T>& out, std::string_view column) {
  Json storage;
  const Json& elements = SetElements(j, column, storage);
  if (elements.empty()) {
    out.reset();
    return;
  }
  if (elements.size() > 1) FailShape(column, "at most one value", j);
  T v{};
  DecodeAtom(elements[0], type, v, column);
  out = std::move(v);
}
template <typename T>
void Decode(const Json& j, BaseType type, Set<T>& out, std::string_view column) {
  Json storage;
  const Json& elements = SetElements(j, column, storage);
  std::vector<T> values;
  values.reserve(elements.size());
  for (const auto& e : elements) {
    T v{};
    DecodeAtom(e, type, v, column);
    values.push_back(std::move(v));
  }
  out = std::move(values);
}
template <typename K, typename V>
void Decode(const Json& j, BaseType key_type, BaseType value_type, Map<K, V>& out, std::string_view column) {
  std::map<K, V> values;
  for (const auto& pair : MapPairs(j, column)) {
    K k{};
    V v{};
    DecodeAtom(pair[0], key_type, k, column);
    DecodeAtom(pair[1], value_type, v, column);
    values.insert_or_assign(std::move(k), std::move(v));
  }
  out = std::move(values);
}

}  // namespace codec

// ---- per-kind copy, equality and match, used by the generated records ----
namespace column {

template <typename T>
std::optional<T> Copy(const std::optional<T>& v) {
  return v;
}

template <typename T>
bool Equal(const std::optional<T>& a, const std::optional<T>& b) {
  return a == b;  // both absent, or both present and equal
}
template <typename K, typename V>
bool Equal(const Map<K, V>& a, const Map<K, V>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (const auto& [k, v] : *a) {
    auto it = b->find(k);
    if (it == b->end() || !(it->second == v)) return false;
  }
  return true;
}

// Optional value: an absent pattern matches anything, else the row must hold
// the same value.
template <typename T>
bool Match(const std::optional<T>& row, const std::optional<T>& pattern) {
  if (!pattern) return true;
  return row && *row == *pattern;
}
// Set: every pattern element must occur in the row (in any order); a row
// with fewer elements than the pattern never matches.
template <typename T>
bool Match(const Set<T>& row, const Set<T>& pattern) {
  if (!pattern) return true;
  if (!row || row->size() < pattern->size()) return false;
  std::unordered_set<T> have(row->begin(), row->end());
  for (const auto& e : *pattern) {
    if (!have.contains(e)) return false;
  }
  return true;
}
// Map: every pattern entry must be in the row with an equal value.
template <typename K, typename V>
bool Match(const Map<K, V>& row, const Map<K, V>& pattern) {
  if (!pattern) return true;
  if (!row || row->size() < pattern->size()) return false;
  for (const auto& [k, v] : *pattern) {
    auto it = row->find(k);
    if (it == row->end() || !(it->second == v)) return false;
  }
  return true;
}

// Plain values in a pattern: the empty text and 0 match anything; a boolean
// is always compared.
inline bool MatchPlain(const std::string& row, const std::string& pattern) {
  return pattern.empty() || row == pattern;
}
inline bool MatchPlain(int64_t row, int64_t pattern) { return pattern == 0 || row == pattern; }
inline bool MatchPlain(bool row, bool pattern) { return row == pattern; }

}  // namespace column

namespace detail {

// How a generated record reads, writes and tests one of its columns.
template <typename R>
struct ColumnOps {
  std::string_view name;
  Json (*get)(const R&);
  void (*set)(R&, const Json&);
  bool (*has)(const R&);
};

[[noreturn]] void FailUnknownColumn(std::string_view table, std::string_view column);
[[noreturn]] void FailOtherTable(std::string_view op, std::string_view want, std::string_view got);

template <typename R, size_t N>
const ColumnOps<R>& FindColumn(const ColumnOps<R> (&ops)[N], std::string_view table, std::string_view column) {
  for (const auto& op : ops) {
    if (op.name == column) return op;
  }
  FailUnknownColumn(table, column);
}

// The record a model handle holds, which must be of R's table.
template <typename R, typename M>
auto& SameTable(M& model, std::string_view op) {
  using Target = std::conditional_t<std::is_const_v<M>, const R, R>;
  auto* record = dynamic_cast<Target*>(&model);
  if (record == nullptr) FailOtherTable(op, R::kTable, model.Table());
  return *record;
}

}  // namespace detail

// ---- the database model ----

// Binds table names to the records that stand for them, and checks them
// against a server's schema.
class DatabaseModel {
 public:
  // Throws errors::Error when an entry is missing or has no _uuid text
  // column.
  DatabaseModel(std::string name, std::map<std::string, std::unique_ptr<Model>> tables);

  const std::string& Name() const { return name_; }
  const std::map<std::string, std::unique_ptr<Model>>& Tables() const { return tables_; }
  // The empty record bound to the table, or nullptr.
  const Model* Prototype(std::string_view table) const;
  // A new empty record of the table; throws errors::Error for an unknown one.
  std::unique_ptr<Model> NewRecord(std::string_view table) const;

  // Every mismatch between the model and a schema in RFC 7047 form: the
  // database name, a missing table or column, a column of another kind.
  std::vector<std::string> Mismatches(const Json& schema) const;
  // Throws errors::Error listing the mismatches, if any.
  void Validate(const Json& schema) const;

 private:
  std::string name_;
  std::map<std::string, std::unique_ptr<Model>> tables_;
};

// The model of the extended Open_vSwitch database: all 23 tables, each bound
// to a new empty record.
DatabaseModel FullDatabaseModel();

// The kind a schema column type gives (shape and base types), or a text
// saying why it cannot be read.
ColumnType KindOfSchemaType(const Json& type);

}  // namespace corvane::adapter::ovs::ovsdb::models
