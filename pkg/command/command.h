// A tree of commands with flags, help pages, usage texts and hooks.
//
// Each command has a use line, help texts, flags (local ones and persistent
// ones that its descendants inherit), a rule for its positional arguments and
// optional hooks. Running the tree finds the command that the arguments name,
// parses its flags and runs, in this order: initialisers of the root, the
// argument rule, the nearest persistent pre-run hook, the pre-run hook, the
// required-flag and flag-group checks, the run hook, the post-run hook, the
// nearest persistent post-run hook, then the root's finalisers. A command
// without a run hook, or one given --help, prints its help instead.
//
// Hooks report failure by throwing errors::Error.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/command/flag.h"
#include "pkg/errors/error.h"

namespace corvane::command {

class Command;
using CommandPtr = std::shared_ptr<Command>;
using Args = std::vector<std::string>;
using Hook = std::function<void(Command&, const Args&)>;
// A positional-argument rule; throws errors::Error to refuse.
using ArgsRule = std::function<void(Command&, const Args&)>;

// Refuses every argument: unknown command "x" for "path".
ArgsRule NoArgs();
ArgsRule ArbitraryArgs();
ArgsRule MinimumNArgs(int n);
ArgsRule MaximumNArgs(int n);
ArgsRule ExactArgs(int n);
ArgsRule RangeArgs(int min, int max);

class Command : public std::enable_shared_from_this<Command> {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The use line: the name first, then argument words ("flush", "help [command]").
  std::string use;
  std::vector<std::string> aliases;
  std::string short_help;
  std::string long_help;
  std::string example;
  std::map<std::string, std::string> annotations;
  bool hidden = false;
  std::string deprecated;
  // Errors are not printed by the parser (the caller prints them).
  bool silence_errors = false;
  // The usage text is not printed when this command fails.
  bool silence_usage = false;
  // Reference pages carry no generation stamp.
  bool disable_auto_gen_tag = false;
  // Empty: any arguments of a leaf, unknown-command checking for the root.
  ArgsRule args;

  Hook persistent_pre_run;
  Hook pre_run;
  Hook run;
  Hook post_run;
  Hook persistent_post_run;

  // Keeps an object alive for as long as the command (the record whose
  // methods the hooks call).
  void Keep(std::shared_ptr<void> owner) { owners_.push_back(std::move(owner)); }

  // ---- tree ----
  void AddCommand(CommandPtr child);
  void RemoveCommand(const Command* child);
  // Children sorted by name.
  std::vector<Command*> Commands() const;
  Command* Parent() const { return parent_; }
  bool HasParent() const { return parent_ != nullptr; }
  Command* Root();
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine();
  bool Runnable() const { return static_cast<bool>(run); }
  // Not hidden, not deprecated, not the help command, and runnable or with
  // an available child.
  bool IsAvailableCommand() const;
  bool IsAdditionalHelpTopicCommand() const;
  bool IsHelpCommand() const;

  // ---- flags ----
  // Flags of this command only.
  FlagSet& Flags() { return local_; }
  // Flags of this command that its descendants inherit.
  FlagSet& PersistentFlags() { return persistent_; }
  // Own flags (local and persistent) and the help flag.
  FlagSet LocalFlags();
  // Persistent flags of the ancestors that this command does not shadow.
  FlagSet InheritedFlags();
  // Local, persistent and inherited flags: what the command line may hold.
  FlagSet AllFlags();
  Flag* LookupFlag(std::string_view name);
  // Whether the flag (own or inherited) was given on the command line.
  bool Changed(std::string_view name);
  void MarkFlagRequired(std::string_view name);
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names);
  void MarkFlagsRequiredTogether(std::vector<std::string> names);
  void MarkFlagsOneRequired(std::vector<std::string> names);
  void InitDefaultHelpFlag();

  // ---- texts ----
  std::string UsageString();
  std::string HelpString();
  int NamePadding() const;

  // ---- output ----
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& OutOrStdout();
  std::ostream& ErrOrStderr();
  std::istream& InOrStdin();

  // ---- running ----
  // Runs on the root only, before and after every command that runs.
  void OnInitialize(std::function<void()> fn) { initializers_.push_back(std::move(fn)); }
  void OnFinalize(std::function<void()> fn) { finalizers_.push_back(std::move(fn)); }

  // The command that `args` (without the program name) names, and the
  // arguments left for it. Refuses an unknown word under the root.
  struct Found {
    Command* cmd = nullptr;
    Args args;
    std::optional<errors::Error> err;
  };
  Found Find(const Args& args);

  struct Result {
    Command* cmd = nullptr;
    std::optional<errors::Error> err;
  };
  // Runs the tree (call on the root) with the given arguments.
  Result ExecuteC(const Args& args);

  // Adds the help command and the shell completion command to the root
  // when it has children; running the tree does this itself.
  void InitDefaultHelpCmd();
  void InitDefaultCompletionCmd();

  // Writes a bash completion script for the tree below this (root) command.
  void GenBashCompletion(std::ostream& out);

  struct FlagGroups {
    std::vector<std::vector<std::string>> exclusive, together, one_required;
  };

 private:
  struct HelpRequested {};
  // Parses the flags and runs the hooks; throws errors::Error or HelpRequested.
  void Execute(const Args& args);
  Args ParseFlags(const Args& args);
  void ValidateRequiredFlags();
  void ValidateFlagGroups();
  std::string FindSuggestions(const std::string& arg) const;

  Command* parent_ = nullptr;
  std::vector<CommandPtr> children_;
  size_t max_child_name_len_ = 0;
  FlagSet local_;
  FlagSet persistent_;
  bool help_flag_value_ = false;
  FlagGroups groups_;
  Command* help_command_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  std::vector<std::function<void()>> initializers_;
  std::vector<std::function<void()>> finalizers_;
  std::vector<std::shared_ptr<void>> owners_;
};

// The command record of a command object (a class whose NewCommand() builds
// the record and binds its hooks to the object); the record keeps the
// object alive.
template <typename T>
CommandPtr Own(std::shared_ptr<T> object) {
  CommandPtr cmd = object->NewCommand();
  cmd->Keep(object);
  return cmd;
}

// Walks a command and all of its descendants, parents first.
void VisitAll(Command& cmd, const std::function<void(Command&)>& fn);

// Writes the markdown reference page of one command; `link` turns the page
// name of a linked command ("corvctl_engine.md") into the link to write.
void GenMarkdownCustom(Command& cmd, std::ostream& out, const std::function<std::string(const std::string&)>& link);

}  // namespace corvane::command
