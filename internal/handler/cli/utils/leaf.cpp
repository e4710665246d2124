/*
 * Implements the non-template parts of the leaf records. Values binds one storage slot per FlagRow
 * to the command's flag set and answers typed reads by flag name; NewRecord assembles a command
 * and its Values from a leaf's texts, flags and flag groups. The UUID and failure helpers turn
 * parse and call errors into the leaf's error messages. A read of a name never declared throws
 * logic_error instead of returning a default.
 */
#include "internal/handler/cli/utils/leaf.h"

#include <stdexcept>

#include "internal/handler/cli/utils/values.h"

namespace corvane::handler::cli::utils {

void Values::Declare(command::Command& cmd, const FlagRow& row) {
  // The slot lives on the heap and the flag parser keeps a pointer into it; moving the unique_ptr
  // into slots_ keeps that address valid.
  auto slot = std::make_unique<Slot>();
  slot->kind = row.kind;
  command::FlagSet& fs = cmd.Flags();
  command::Flag* flag = nullptr;
  switch (row.kind) {
    case FlagKind::kString:
      flag = &fs.StringVar(&slot->text, row.name, row.def, row.usage, row.shorthand);
      break;
    case FlagKind::kBool:
      // Only the exact text "true" gives a true default; "1" or "True" give false.
      flag = &fs.BoolVar(&slot->flag, row.name, row.def == "true", row.usage, row.shorthand);
      break;
    case FlagKind::kUint16:
      // An empty def means 0; any other text goes through std::stoul, which throws on non-numeric
      // text such as "abc".
      flag = &fs.Uint16Var(&slot->u16, row.name, static_cast<uint16_t>(std::stoul(row.def.empty() ? "0" : row.def)),
                           row.usage, row.shorthand);
      break;
    case FlagKind::kUint32:
      flag = &fs.Uint32Var(&slot->u32, row.name, static_cast<uint32_t>(std::stoul(row.def.empty() ? "0" : row.def)),
                           row.usage, row.shorthand);
      break;
    case FlagKind::kInt32:
      flag = &fs.Int32Var(&slot->i32, row.name, static_cast<int32_t>(std::stol(row.def.empty() ? "0" : row.def)),
                          row.usage, row.shorthand);
      break;
    case FlagKind::kStrings:
      // The list kinds ignore row.def and always start empty.
      flag = &fs.StringSliceVar(&slot->list, row.name, {}, row.usage, row.shorthand);
      break;
    case FlagKind::kStringArray:
      flag = &fs.StringArrayVar(&slot->list, row.name, {}, row.usage, row.shorthand);
      break;
    case FlagKind::kIP:
      flag = &fs.IPVar(&slot->text, row.name, row.def, row.usage, row.shorthand);
      break;
    case FlagKind::kIPs:
      flag = &fs.IPSliceVar(&slot->list, row.name, {}, row.usage, row.shorthand);
      break;
    case FlagKind::kIPNet:
      flag = &fs.IPNetVar(&slot->text, row.name, row.def, row.usage, row.shorthand);
      break;
  }
  flag->hidden = row.hidden;
  if (row.required) cmd.MarkFlagRequired(row.name);
  slots_[row.name] = std::move(slot);
}

const Values::Slot& Values::At(const std::string& name) const {
  auto it = slots_.find(name);
  // Reading a name no FlagRow declared is a programming error, reported as logic_error, never a
  // user-facing error.
  if (it == slots_.end()) throw std::logic_error("leaf reads an undeclared flag: " + name);
  return *it->second;
}

const std::string& Values::Text(const std::string& name) const { return At(name).text; }
bool Values::Bool(const std::string& name) const { return At(name).flag; }

uint64_t Values::Uint(const std::string& name) const {
  const Slot& s = At(name);
  // A kUint16 slot answers from u16; every other kind answers from u32, which Declare binds only
  // for kUint32.
  return s.kind == FlagKind::kUint16 ? s.u16 : s.u32;
}

// Reads i32 for any kind; only kInt32 rows bind it.
int64_t Values::Int(const std::string& name) const { return At(name).i32; }
const std::vector<std::string>& Values::List(const std::string& name) const { return At(name).list; }

command::CommandPtr Group(std::string use, std::string short_help, std::vector<command::CommandPtr> children) {
  auto cmd = std::make_shared<command::Command>();
  cmd->use = std::move(use);
  cmd->short_help = std::move(short_help);
  for (auto& child : children) cmd->AddCommand(std::move(child));
  return cmd;
}

Record NewRecord(const std::string& use, const std::string& short_help, const std::string& long_help,
                 const std::string& example, const command::ArgsRule& args, const std::vector<FlagRow>& flags,
                 const FlagGroups& groups, bool silence_usage) {
  Record rec{std::make_shared<command::Command>(), std::make_shared<Values>()};
  command::Command& c = *rec.cmd;
  c.use = use;
  c.short_help = short_help;
  c.long_help = long_help;
  c.example = example;
  c.args = args;
  c.silence_usage = silence_usage;
  // Flags are declared before the group rules, which refer to them by name.
  for (const FlagRow& row : flags) rec.values->Declare(c, row);
  for (const auto& g : groups.one_required) c.MarkFlagsOneRequired(g);
  for (const auto& g : groups.exclusive) c.MarkFlagsMutuallyExclusive(g);
  return rec;
}

errors::Error CallFailure(const std::string& format, const errors::Error& cause) {
  std::string text = format;
  // Only the first {} is filled: "failed to delete network: {}" with cause "not found" gives
  // "failed to delete network: not found". With no {} the cause is dropped and the text stands
  // alone; the pieces go in as arguments, so any other braces stay literal.
  size_t at = text.find("{}");
  if (at == std::string::npos) return errors::New(text);
  return errors::Errorf("{}{}{}", text.substr(0, at), cause, text.substr(at + 2));
}

void TooManyArguments() { throw errors::New("too many arguments"); }

std::string CanonicalID(const Input& in, const std::string& flag) {
  try {
    // Returns the parsed UUID's String form, not the text as typed; a parse failure becomes
    // "invalid UUID format: " plus the parser's error.
    return ParseUUID(in.Text(flag)).String();
  } catch (const errors::Error& e) {
    throw errors::Errorf("invalid UUID format: {}", e);
  }
}

std::string IdOrNew(const Input& in, const std::string& flag, const std::string& message) {
  const std::string& id = in.Text(flag);
  // An empty flag gets a generated UUID; a given one is checked and returned as typed.
  if (id.empty()) return NewUUID();
  RequireUUID(id, message);
  return id;
}

void RequireUUID(const std::string& text, const std::string& message) {
  try {
    ParseUUID(text);
  } catch (const errors::Error&) {
    // message is a runtime format whose {} receives the rejected text; the parser's own reason is
    // not included.
    throw errors::New(fmt::format(fmt::runtime(message), text));
  }
}

void OptionalUUID(const Input& in, const std::string& flag, const std::string& message) {
  if (!in.Text(flag).empty()) RequireUUID(in.Text(flag), message);
}

}  // namespace corvane::handler::cli::utils
