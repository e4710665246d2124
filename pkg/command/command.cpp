/*
 * Implements the command tree: the argument rules, parent and child links, merged flag sets, usage
 * and help texts, and the run path. ExecuteC on the root first adds the default help and
 * completion commands, then gives every command a help flag. Find walks the words down the tree by
 * name or alias, and Execute then parses flags and runs the root's initialisers and the hooks in
 * order. A local guard runs the finalisers on exit. Failures travel as errors::Error exceptions,
 * while HelpRequested makes ExecuteC print help and report success.
 */
#include "pkg/command/command.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace corvane::command {
namespace {

// Smallest column width for names in the Available Commands list; a longer sibling name widens it
// (see NamePadding).
constexpr int kMinNamePadding = 11;

std::string TrimRightSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

std::string Rpad(const std::string& s, int pad) {
  std::string out = s;
  // Only pads; a longer string is returned whole, never cut.
  if (static_cast<int>(out.size()) < pad) out.append(pad - out.size(), ' ');
  return out;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edit distance kept in two rows: prev holds the finished row and is swapped in after each pass,
// so the answer ends in prev. Example: "stat" against "start" gives 1 (one insertion).
size_t Levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// A flag with a no-option default value can stand alone, so it never consumes the next word.
bool HasNoOptDefVal(std::string_view name, FlagSet& fs) {
  const Flag* f = fs.Lookup(name);
  return f != nullptr && !f->no_opt_def_value.empty();
}

bool ShortHasNoOptDefVal(std::string_view name, FlagSet& fs) {
  if (name.empty()) return false;
  const Flag* f = fs.ShorthandLookup(name[0]);
  return f != nullptr && !f->no_opt_def_value.empty();
}

// Whether `s` is a flag whose value is the next word.
bool TakesNextWord(const std::string& s, FlagSet& flags) {
  // With '=' the value is inside the word itself.
  if (s.find('=') != std::string::npos) return false;
  if (StartsWith(s, "--")) return !HasNoOptDefVal(std::string_view(s).substr(2), flags);
  // Only a lone short flag such as "-p" takes the next word; "-p80" and grouped "-abc" carry their
  // values inline.
  return StartsWith(s, "-") && s.size() == 2 && !ShortHasNoOptDefVal(std::string_view(s).substr(1), flags);
}

// The words of `args` that are not flags or flag values.
Args StripFlags(const Args& args, FlagSet flags) {
  Args commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Words after "--" are positional arguments, never subcommand names.
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      // The next word is the flag's value; a value that would be the last
      // word ends the search.
      if (args.size() - i - 1 <= 1) break;
      ++i;
      continue;
    }
    // Empty words and words starting with '-' are not collected.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// `args` without the first occurrence of the word `x` that is not a flag value.
Args ArgsMinusFirstX(const Args& args, const std::string& x, FlagSet flags) {
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (TakesNextWord(s, flags)) {
      // Skips the flag's value, so a value equal to x is not the word removed.
      ++pos;
      continue;
    }
    if (!StartsWith(s, "-") && s == x) {
      // Builds a copy without the word at pos; the input is left as it is.
      Args ret(args.begin(), args.begin() + pos);
      ret.insert(ret.end(), args.begin() + pos + 1, args.end());
      return ret;
    }
  }
  return args;
}

std::string JoinQuotedSet(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out + "]";
}

}  // namespace

// ---- argument rules ----

ArgsRule NoArgs() {
  // Only the first argument is reported, quoted, together with the command's full path.
  return [](Command& cmd, const Args& args) {
    if (!args.empty()) {
      throw errors::Error(fmt::format("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath())));
    }
  };
}
ArgsRule ArbitraryArgs() {
  return [](Command&, const Args&) {};
}
ArgsRule MinimumNArgs(int n) {
  return [n](Command&, const Args& args) {
    if (static_cast<int>(args.size()) < n) {
      throw errors::Error(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
  };
}
ArgsRule MaximumNArgs(int n) {
  return [n](Command&, const Args& args) {
    if (static_cast<int>(args.size()) > n) {
      throw errors::Error(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    }
  };
}
ArgsRule ExactArgs(int n) {
  return [n](Command&, const Args& args) {
    if (static_cast<int>(args.size()) != n) {
      throw errors::Error(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
  };
}
ArgsRule RangeArgs(int min, int max) {
  return [min, max](Command&, const Args& args) {
    int n = static_cast<int>(args.size());
    if (n < min || n > max) {
      throw errors::Error(fmt::format("accepts between {} and {} arg(s), received {}", min, max, n));
    }
  };
}

// ---- tree ----

void Command::AddCommand(CommandPtr child) {
  // Only direct self-adoption is refused. The child's parent link is set and the cached longest
  // child name that NamePadding reads is widened.
  if (child.get() == this) throw std::logic_error("command can't be a child of itself");
  child->parent_ = this;
  max_child_name_len_ = std::max(max_child_name_len_, child->Name().size());
  children_.push_back(std::move(child));
}

void Command::RemoveCommand(const Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const CommandPtr& c) { return c.get() == child; });
  if (it == children_.end()) return;
  (*it)->parent_ = nullptr;
  children_.erase(it);
  // Recomputed from the remaining children, since the removed one may have been the longest.
  max_child_name_len_ = 0;
  for (const auto& c : children_) max_child_name_len_ = std::max(max_child_name_len_, c->Name().size());
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // stable_sort keeps insertion order among children with equal names.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

// The name is the use line up to its first space; a use line with no space is the whole name.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  // Recursive from the root down, e.g. root "app" with child "engine" gives "app engine".
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() {
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + use : use;
  // Appends " [flags]" once, and only when some flag can appear and the use line lacks it.
  if (AllFlags().HasAvailableFlags() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// The help command is recognised by pointer through the parent's help_command_, not by its name.
bool Command::IsHelpCommand() const { return parent_ != nullptr && parent_->help_command_ == this; }

bool Command::IsAvailableCommand() const {
  if (!deprecated.empty() || hidden) return false;
  if (IsHelpCommand()) return false;
  // A command with neither a run hook nor available children is a help topic, not an available
  // command.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const CommandPtr& c) { return c->IsAvailableCommand(); });
}

bool Command::IsAdditionalHelpTopicCommand() const {
  // Recursive: a topic is not runnable, not hidden or deprecated, and every child is a topic too;
  // with no children all_of yields true.
  if (Runnable() || !deprecated.empty() || hidden) return false;
  return std::all_of(children_.begin(), children_.end(),
                     [](const CommandPtr& c) { return c->IsAdditionalHelpTopicCommand(); });
}

// Each parent is visited before its children, which follow in Commands() name order.
void VisitAll(Command& cmd, const std::function<void(Command&)>& fn) {
  fn(cmd);
  for (Command* c : cmd.Commands()) VisitAll(*c, fn);
}

// ---- flags ----

void Command::InitDefaultHelpFlag() {
  // Only this command's own sets are checked, and the shorthand -h is taken only when no own flag
  // claims it.
  if (local_.Lookup("help") != nullptr || persistent_.Lookup("help") != nullptr) return;
  local_.BoolVar(&help_flag_value_, "help", false, "help for " + Name(),
                 local_.ShorthandLookup('h') == nullptr ? "h" : "");
}

FlagSet Command::LocalFlags() {
  FlagSet out;
  // Local flags are added before persistent ones.
  for (const auto& f : local_.InOrder()) out.AddFlag(f);
  for (const auto& f : persistent_.InOrder()) out.AddFlag(f);
  return out;
}

FlagSet Command::InheritedFlags() {
  FlagSet out;
  // Walks from the parent up to the root; a name this command defines itself shadows the
  // ancestor's flag.
  for (Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_.InOrder()) {
      if (local_.Lookup(f->name) == nullptr && persistent_.Lookup(f->name) == nullptr) out.AddFlag(f);
    }
  }
  return out;
}

FlagSet Command::AllFlags() {
  FlagSet out = LocalFlags();
  FlagSet inherited = InheritedFlags();
  for (const auto& f : inherited.InOrder()) {
    // An inherited flag whose shorthand letter an own flag already uses is dropped entirely, not
    // just its shorthand.
    if (!f->shorthand.empty() && out.ShorthandLookup(f->shorthand[0]) != nullptr) continue;
    out.AddFlag(f);
  }
  return out;
}

// The merged set is rebuilt on every call.
Flag* Command::LookupFlag(std::string_view name) { return AllFlags().Lookup(name); }

bool Command::Changed(std::string_view name) {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->changed;
}

void Command::MarkFlagRequired(std::string_view name) {
  Flag* f = LookupFlag(name);
  if (f == nullptr) throw std::logic_error("no such flag -" + std::string(name));
  // ValidateRequiredFlags later refuses to run while a flag marked here is unchanged.
  f->required = true;
}

void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  for (const auto& n : names) {
    // Every name must exist when the group is declared; the group itself is only checked by
    // ValidateFlagGroups at run time.
    if (LookupFlag(n) == nullptr) throw std::logic_error("no such flag -" + n);
  }
  groups_.exclusive.push_back(std::move(names));
}

void Command::MarkFlagsRequiredTogether(std::vector<std::string> names) {
  for (const auto& n : names) {
    if (LookupFlag(n) == nullptr) throw std::logic_error("no such flag -" + n);
  }
  groups_.together.push_back(std::move(names));
}

void Command::MarkFlagsOneRequired(std::vector<std::string> names) {
  for (const auto& n : names) {
    if (LookupFlag(n) == nullptr) throw std::logic_error("no such flag -" + n);
  }
  groups_.one_required.push_back(std::move(names));
}

// ---- texts ----

int Command::NamePadding() const {
  // Uses the parent's longest child name when it reaches 11, else 11. Example: siblings up to 14
  // characters give 14, so the short help texts line up.
  if (parent_ == nullptr || kMinNamePadding > static_cast<int>(parent_->max_child_name_len_)) return kMinNamePadding;
  return static_cast<int>(parent_->max_child_name_len_);
}

std::string Command::UsageString() {
  std::string s = "Usage:";
  // A command can show both lines: its own use line when runnable, and the [command] form when it
  // has visible children.
  if (Runnable()) s += "\n  " + UseLine();
  if (HasAvailableSubCommands()) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + Name();
    for (const auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (HasAvailableSubCommands()) {
    s += "\n\nAvailable Commands:";
    for (Command* c : Commands()) {
      // The help command is listed by name even though IsAvailableCommand excludes it.
      if (c->IsAvailableCommand() || c->Name() == "help") {
        s += "\n  " + Rpad(c->Name(), c->NamePadding()) + " " + c->short_help;
      }
    }
  }
  FlagSet local = LocalFlags();
  if (local.HasAvailableFlags()) s += "\n\nFlags:\n" + TrimRightSpace(local.FlagUsages());
  FlagSet inherited = InheritedFlags();
  if (inherited.HasAvailableFlags()) s += "\n\nGlobal Flags:\n" + TrimRightSpace(inherited.FlagUsages());
  bool help_topics = std::any_of(children_.begin(), children_.end(),
                                 [](const CommandPtr& c) { return c->IsAdditionalHelpTopicCommand(); });
  if (help_topics) {
    s += "\n\nAdditional help topics:";
    for (Command* c : Commands()) {
      // Rpad with 0 leaves the path unpadded.
      if (c->IsAdditionalHelpTopicCommand()) s += "\n  " + Rpad(c->CommandPath(), 0) + " " + c->short_help;
    }
  }
  if (HasAvailableSubCommands()) {
    s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

std::string Command::HelpString() {
  std::string s;
  // Long help wins over short help; trailing whitespace is trimmed before the blank line is added.
  std::string text = TrimRightSpace(long_help.empty() ? short_help : long_help);
  if (!text.empty()) s += text + "\n\n";
  // A command with no run hook and no children prints only its text, without usage.
  if (Runnable() || HasSubCommands()) s += UsageString();
  return s;
}

std::ostream& Command::OutOrStdout() {
  // Uses the stream set on this command or its nearest ancestor, falling back to std::cout;
  // ErrOrStderr and InOrStdin search the same way.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return std::cin;
}

// ---- running ----

std::string Command::FindSuggestions(const std::string& arg) const {
  std::vector<std::string> suggestions;
  for (Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    // Suggests names within edit distance 2 or starting with the typed word, compared
    // case-insensitively. Example: "stauts" is 2 edits from "status".
    bool by_distance = Levenshtein(Lowered(arg), Lowered(c->Name())) <= 2;
    bool by_prefix = StartsWith(Lowered(c->Name()), Lowered(arg));
    if (by_distance || by_prefix) suggestions.push_back(c->Name());
  }
  if (suggestions.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& s : suggestions) out += "\t" + s + "\n";
  return out;
}

Command::Found Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  while (true) {
    // Flags and their values are skipped with the current command's merged flags, so the first
    // remaining word picks the next child.
    Args words = StripFlags(rest, c->AllFlags());
    if (words.empty()) break;
    Command* next = nullptr;
    for (const auto& child : c->children_) {
      // Matches by name or alias; the first matching child in insertion order wins.
      if (child->Name() == words[0] ||
          std::find(child->aliases.begin(), child->aliases.end(), words[0]) != child->aliases.end()) {
        next = child.get();
        break;
      }
    }
    if (next == nullptr) break;
    // Removes only that word, so flags and their values stay in place for ParseFlags.
    rest = ArgsMinusFirstX(rest, words[0], c->AllFlags());
    c = next;
  }
  Found found{c, rest, std::nullopt};
  // Only a root with children and no argument rule reports an unknown word; a deeper command
  // receives leftover words as positional arguments.
  if (!c->args && c->HasSubCommands() && !c->HasParent()) {
    Args words = StripFlags(rest, c->AllFlags());
    if (!words.empty()) {
      found.err = errors::Error(fmt::format("unknown command {} for {}{}", Quote(words[0]), Quote(c->CommandPath()),
                                            c->FindSuggestions(words[0])));
    }
  }
  return found;
}

Args Command::ParseFlags(const Args& in) {
  FlagSet flags = AllFlags();
  Args positional;
  auto set = [&](Flag& f, const std::string& value) {
    try {
      f.value->Set(value);
      f.changed = true;
    } catch (const errors::Error& e) {
      std::string name = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
      throw errors::Error(fmt::format("invalid argument {} for {} flag: {}", Quote(value), Quote(name), e.Message()));
    }
  };
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& s = in[i];
    // A lone "-" and any word not starting with '-' are positional.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        // Everything after "--" is positional, even words that start with '-'.
        positional.insert(positional.end(), in.begin() + i + 1, in.end());
        break;
      }
      std::string name = s.substr(2);
      // Refuses words such as "---x" and "--=x".
      if (name[0] == '-' || name[0] == '=') throw errors::Error("bad flag syntax: " + s);
      std::optional<std::string> value;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* f = flags.Lookup(name);
      if (f == nullptr) {
        // Without a registered help flag, --help still asks for help instead of failing.
        if (name == "help") throw HelpRequested{};
        throw errors::Error("unknown flag: --" + name);
      }
      if (!value) {
        // A flag with a no-option default never takes the next word; another value must be given
        // as "--name=value".
        if (!f->no_opt_def_value.empty()) {
          value = f->no_opt_def_value;
        } else if (i + 1 < in.size()) {
          // The next word becomes the value even when it starts with '-'.
          value = in[++i];
        } else {
          throw errors::Error("flag needs an argument: " + s);
        }
      }
      set(*f, *value);
      continue;
    }
    // One or more shorthands: -h, -abc, -p 80, -p80, -p=80.
    std::string shorthands = s.substr(1);
    while (!shorthands.empty()) {
      char c = shorthands[0];
      Flag* f = flags.ShorthandLookup(c);
      if (f == nullptr) {
        if (c == 'h') throw HelpRequested{};
        throw errors::Error(fmt::format("unknown shorthand flag: '{}' in -{}", c, shorthands));
      }
      std::string value;
      std::string rest = shorthands.substr(1);
      // Traces: "-p=80" gives "80" here, and "-p80" takes "80" in the third branch. In "-vp 80",
      // if v has a no-option default, v gets it with "p" left over, and p then takes the next word
      // "80".
      if (shorthands.size() > 2 && shorthands[1] == '=') {
        value = shorthands.substr(2);
        rest.clear();
      } else if (!f->no_opt_def_value.empty()) {
        value = f->no_opt_def_value;
      } else if (shorthands.size() > 1) {
        value = shorthands.substr(1);
        rest.clear();
      } else if (i + 1 < in.size()) {
        value = in[++i];
      } else {
        throw errors::Error(fmt::format("flag needs an argument: '{}' in -{}", c, shorthands));
      }
      set(*f, value);
      // Continues with the letters left after a flag that used its no-option default.
      shorthands = rest;
    }
  }
  return positional;
}

void Command::ValidateRequiredFlags() {
  std::vector<std::string> missing;
  // Collects every required but unchanged flag, so one message names them all, e.g. required
  // flag(s) "a", "b" not set.
  for (const auto& f : AllFlags().Sorted()) {
    if (f->required && !f->changed) missing.push_back(f->name);
  }
  if (missing.empty()) return;
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) names += (i ? "\", \"" : "") + missing[i];
  throw errors::Error("required flag(s) \"" + names + "\" not set");
}

void Command::ValidateFlagGroups() {
  auto key = [](const std::vector<std::string>& g) {
    std::string k;
    for (size_t i = 0; i < g.size(); ++i) k += (i ? " " : "") + g[i];
    return k;
  };
  auto split = [&](const std::vector<std::string>& g, std::vector<std::string>& set, std::vector<std::string>& unset) {
    // Changed resolves each name through the merged flags, and both lists are sorted so messages
    // name flags alphabetically.
    for (const auto& n : g) (Changed(n) ? set : unset).push_back(n);
    std::sort(set.begin(), set.end());
    std::sort(unset.begin(), unset.end());
  };
  // Groups are keyed by their space-joined names, so a group declared twice is checked once. The
  // map order and the kind order (together, one required, exclusive) decide which failure is
  // reported first.
  std::map<std::string, std::vector<std::string>> together, one, exclusive;
  for (const auto& g : groups_.together) together[key(g)] = g;
  for (const auto& g : groups_.one_required) one[key(g)] = g;
  for (const auto& g : groups_.exclusive) exclusive[key(g)] = g;
  for (const auto& [k, g] : together) {
    std::vector<std::string> set, unset;
    split(g, set, unset);
    // Fails when some but not all of the group are set; none set is accepted.
    if (!set.empty() && !unset.empty()) {
      throw errors::Error(fmt::format("if any flags in the group [{}] are set they must all be set; missing {}", k,
                                      JoinQuotedSet(unset)));
    }
  }
  for (const auto& [k, g] : one) {
    std::vector<std::string> set, unset;
    split(g, set, unset);
    if (set.empty()) throw errors::Error(fmt::format("at least one of the flags in the group [{}] is required", k));
  }
  for (const auto& [k, g] : exclusive) {
    std::vector<std::string> set, unset;
    split(g, set, unset);
    // Example: in group [a b c] with a and c set, the error lists [a c].
    if (set.size() > 1) {
      throw errors::Error(fmt::format("if any flags in the group [{}] are set none of the others can be; {} were all set",
                                      k, JoinQuotedSet(set)));
    }
  }
}

void Command::Execute(const Args& argv) {
  // Flags are parsed first, so a bad flag or --help ends the run before any initialiser.
  Args rest = ParseFlags(argv);
  // A command without a run hook shows its help, which ExecuteC treats as success.
  if (help_flag_value_ || !Runnable()) throw HelpRequested{};

  Command* root = Root();
  for (auto& fn : root->initializers_) fn();
  // Built after the initialisers, so a throwing initialiser skips the finalisers. Once built, it
  // runs them on every way out, including an exception from a hook or a check.
  struct Finalize {
    Command* root;
    ~Finalize() {
      for (auto& fn : root->finalizers_) {
        try {
          fn();
        } catch (...) {
          // A clean-up failure must not hide the command's own outcome.
        }
      }
    }
  } finalize{root};

  // The argument rule runs before any pre-run hook; an empty rule is not called.
  if (this->args) this->args(*this, rest);
  // Only the nearest persistent pre-run hook, searching up from this command, runs, and it
  // receives this command rather than its owner.
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_pre_run) {
      p->persistent_pre_run(*this, rest);
      break;
    }
  }
  if (pre_run) pre_run(*this, rest);
  // The checks come after the pre-run hooks, so those hooks run even when a check then fails.
  ValidateRequiredFlags();
  ValidateFlagGroups();
  run(*this, rest);
  if (post_run) post_run(*this, rest);
  for (Command* p = this; p != nullptr; p = p->parent_) {
    if (p->persistent_post_run) {
      p->persistent_post_run(*this, rest);
      break;
    }
  }
}

Command::Result Command::ExecuteC(const Args& args) {
  // The default commands are added before VisitAll, so they get a help flag too. Each step skips
  // what is already present, so calling ExecuteC again adds nothing twice.
  InitDefaultHelpCmd();
  InitDefaultCompletionCmd();
  VisitAll(*this, [](Command& c) { c.InitDefaultHelpFlag(); });

  Found found = Find(args);
  if (found.err) {
    Command* c = found.cmd != nullptr ? found.cmd : this;
    if (!c->silence_errors && !silence_errors) {
      // Either the found command's or the root's silence_errors setting suppresses the message.
      ErrOrStderr() << "Error: " << found.err->Message() << "\n";
      ErrOrStderr() << "Run '" << c->CommandPath() << " --help' for usage.\n";
    }
    return {c, found.err};
  }
  Command* cmd = found.cmd;
  std::optional<errors::Error> err;
  try {
    cmd->Execute(found.args);
  } catch (const HelpRequested&) {
    cmd->OutOrStdout() << cmd->HelpString();
    // Help output counts as success: the result carries no error.
    return {cmd, std::nullopt};
  } catch (const errors::Error& e) {
    err = e;
  } catch (...) {
    // Any other exception is converted with errors::FromException, so the result always holds an
    // errors::Error.
    err = errors::FromException(std::current_exception());
  }
  if (err) {
    if (!cmd->silence_errors && !silence_errors) ErrOrStderr() << "Error: " << err->Message() << "\n";
    // Usage follows the message on the error stream unless either level sets silence_usage.
    if (!cmd->silence_usage && !silence_usage) ErrOrStderr() << cmd->UsageString() << "\n";
  }
  return {cmd, err};
}

void Command::InitDefaultHelpCmd() {
  // Only a command with children gets a help command, and help_command_ makes sure it is added
  // once.
  if (!HasSubCommands() || help_command_ != nullptr) return;
  auto help = std::make_shared<Command>();
  help->use = "help [command]";
  help->short_help = "Help about any command";
  help->long_help = "Help provides help for any command in the application.\nSimply type " + Name() +
                    " help [path to command] for full details.";
  help->run = [](Command& self, const Args& args) {
    Command* root = self.Root();
    // Resolves the words after "help" from the root, e.g. "app help cfg set" finds the set command
    // under cfg.
    Found found = root->Find(args);
    if (found.cmd == nullptr || found.err) {
      std::string topics = "[";
      // Example: the words a and b print Unknown help topic [`a` `b`].
      for (size_t i = 0; i < args.size(); ++i) topics += (i ? " `" : "`") + args[i] + "`";
      self.ErrOrStderr() << "Unknown help topic " << topics << "]\n" << root->UsageString();
      return;
    }
    // Makes sure the target has its help flag before its help text lists its flags.
    found.cmd->InitDefaultHelpFlag();
    self.OutOrStdout() << found.cmd->HelpString();
  };
  help_command_ = help.get();
  AddCommand(std::move(help));
}

void Command::InitDefaultCompletionCmd() {
  if (!HasSubCommands()) return;
  for (const auto& c : children_) {
    // A child already named completion wins, and no default is added.
    if (c->Name() == "completion") return;
  }
  const std::string name = Name();
  auto completion = std::make_shared<Command>();
  completion->use = "completion";
  completion->short_help = "Generate the autocompletion script for the specified shell";
  completion->long_help = "Generate the autocompletion script for " + name +
                          " for the specified shell.\n"
                          "See each sub-command's help for details on how to use the generated script.\n";
  completion->args = NoArgs();

  auto bash = std::make_shared<Command>();
  bash->use = "bash";
  bash->short_help = "Generate the autocompletion script for bash";
  bash->long_help = "Generate the autocompletion script for the bash shell.\n\n"
                    "To load completions in your current shell session:\n\n"
                    "\tsource <(" + name + " completion bash)\n\n"
                    "To load completions for every new session, execute once:\n\n"
                    "\t" + name + " completion bash > /etc/bash_completion.d/" + name + "\n\n"
                    "You will need to start a new shell for this setup to take effect.\n";
  bash->args = NoArgs();
  // Writes the script for the whole tree, starting at the root, to this command's output stream.
  bash->run = [](Command& self, const Args&) { self.Root()->GenBashCompletion(self.OutOrStdout()); };
  completion->AddCommand(std::move(bash));
  AddCommand(std::move(completion));
}

}  // namespace corvane::command
