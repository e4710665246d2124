// Command-line flags: typed values, the flag set of one command, and the
// listing that help pages print.
//
// The texts (flag listings, parse errors, number errors) are part of the
// command line's contract and are kept byte for byte: scripts and the
// generated reference pages depend on them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/strconv/quote.h"

namespace corvane::command {

// A flag's typed value holder. Set throws errors::Error with the reason
// (for example `strconv.ParseUint: parsing "x": invalid syntax`).
class Value {
 public:
  virtual ~Value() = default;
  virtual void Set(const std::string& text) = 0;
  // The type word of the listing ("string", "uint32", ...; "bool" prints none).
  virtual std::string Type() const = 0;
  // The current value as text; taken once at declaration as the default.
  virtual std::string String() const = 0;
  // Whether the given default text is the zero value of the type (a zero
  // default is not shown in listings).
  virtual bool IsZeroDefault(const std::string& def) const = 0;
};

struct Flag {
  std::string name;
  std::string shorthand;  // one character or empty
  std::string usage;
  std::string def_value;
  // The value taken when the flag is given without one ("true" for bools).
  std::string no_opt_def_value;
  std::unique_ptr<Value> value;
  bool changed = false;
  bool hidden = false;
  std::string deprecated;
  // "required" marks a required flag; flag groups are kept by the command.
  bool required = false;
};

using FlagPtr = std::shared_ptr<Flag>;

class FlagSet {
 public:
  // Declarations; every one registers a flag whose value lives in *p and
  // whose default is the given value. A shorthand is one letter or empty.
  Flag& StringVar(std::string* p, std::string_view name, std::string def, std::string_view usage,
                  std::string_view shorthand = "");
  Flag& BoolVar(bool* p, std::string_view name, bool def, std::string_view usage,
                std::string_view shorthand = "");
  Flag& Uint8Var(uint8_t* p, std::string_view name, uint8_t def, std::string_view usage,
                 std::string_view shorthand = "");
  Flag& Uint16Var(uint16_t* p, std::string_view name, uint16_t def, std::string_view usage,
                  std::string_view shorthand = "");
  Flag& Uint32Var(uint32_t* p, std::string_view name, uint32_t def, std::string_view usage,
                  std::string_view shorthand = "");
  Flag& Uint64Var(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage,
                  std::string_view shorthand = "");
  Flag& IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage,
               std::string_view shorthand = "");
  // Comma-separated (CSV) text lists; repeating the flag appends.
  Flag& StringSliceVar(std::vector<std::string>* p, std::string_view name,
                       std::vector<std::string> def, std::string_view usage,
                       std::string_view shorthand = "");
  // Comma-separated decimal lists; repeating the flag appends.
  Flag& UintSliceVar(std::vector<uint64_t>* p, std::string_view name, std::vector<uint64_t> def,
                     std::string_view usage, std::string_view shorthand = "");
  // An IPv4 or IPv6 address kept in its canonical text form; empty means none
  // (an empty or blank value is taken and leaves it unset).
  Flag& IPVar(std::string* p, std::string_view name, std::string def, std::string_view usage,
              std::string_view shorthand = "");
  Flag& Int16Var(int16_t* p, std::string_view name, int16_t def, std::string_view usage,
                 std::string_view shorthand = "");
  Flag& Int32Var(int32_t* p, std::string_view name, int32_t def, std::string_view usage,
                 std::string_view shorthand = "");
  // One item a use; commas do not split.
  Flag& StringArrayVar(std::vector<std::string>* p, std::string_view name, std::vector<std::string> def,
                       std::string_view usage, std::string_view shorthand = "");
  // Comma-separated addresses (quote characters dropped, blanks trimmed),
  // kept in canonical text; repeating the flag appends; an empty value
  // gives an empty list.
  Flag& IPSliceVar(std::vector<std::string>* p, std::string_view name, std::vector<std::string> def,
                   std::string_view usage, std::string_view shorthand = "");
  // "address/length", kept as the network's canonical text ("10.1.0.0/16");
  // empty means none.
  Flag& IPNetVar(std::string* p, std::string_view name, std::string def, std::string_view usage,
                 std::string_view shorthand = "");
  // Any value type.
  Flag& Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage,
            std::string_view shorthand = "");

  // Adds a flag declared elsewhere (shared: Changed is seen by both sets).
  void AddFlag(const FlagPtr& flag);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;
  // Whether the flag was given on the command line (whatever its value).
  bool Changed(std::string_view name) const;
  // Sets a flag by name as if given on the command line.
  void Set(std::string_view name, const std::string& value);

  // All flags sorted by name.
  std::vector<FlagPtr> Sorted() const;
  const std::vector<FlagPtr>& InOrder() const { return flags_; }
  bool HasAvailableFlags() const;
  bool Empty() const { return flags_.empty(); }

  // The aligned listing, one line a visible flag, each ending in "\n".
  std::string FlagUsages() const;

 private:
  std::vector<FlagPtr> flags_;
  std::map<std::string, FlagPtr, std::less<>> by_name_;
  std::map<char, FlagPtr> by_shorthand_;
};

// Reads an unsigned number the way the flag values do: base from the prefix
// (0x, 0o, 0b, a leading 0 for octal, otherwise decimal; single underscores
// between digits allowed) when base is 0, else the given base. At most
// `bits` bits. Throws errors::Error:
//   strconv.ParseUint: parsing "<text>": invalid syntax | value out of range
uint64_t ParseUint(std::string_view text, int base, int bits);
// The same for signed numbers ("strconv.ParseInt: ...").
int64_t ParseInt(std::string_view text, int base, int bits);
// "true"/"false" and their short forms ("strconv.ParseBool: ...").
bool ParseBool(std::string_view text);
// A double-quoted text with escapes, as command-line messages quote words.
using ::corvane::strconv::Quote;
// Parses an IPv4 or IPv6 address; nullopt when it is not one. The result is
// the address in canonical text form (IPv4-mapped addresses as IPv4).
std::optional<std::string> ParseIP(std::string_view text);

// Parses "address/length"; the network (host bits cleared) in canonical text,
// or nullopt.
std::optional<std::string> ParseIPNet(std::string_view text);

}  // namespace corvane::command
