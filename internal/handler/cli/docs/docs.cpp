/*
 * Generates the markdown command reference. collectCommands lists the tree depth first through
 * each available child that is not a help topic, and docPathFor maps each command path to a page
 * under the target directory. GenerateMarkdown makes every page's directory before writing any
 * page, and gives each page a link handler that turns links to other commands into paths relative
 * to that page. The generate command checks --dir in its persistent pre-run hook and passes the
 * checked value, with the whole root tree, to GenerateMarkdown.
 */
#include "internal/handler/cli/docs/docs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "internal/handler/cli/root.h"
#include "pkg/errors/error.h"

namespace corvane::handler::cli::docs {
namespace fs = std::filesystem;
namespace {

// The operating system's reason in the lower-case form the messages use.
std::string Reason(int err) {
  // Only the first letter is lowered: "No such file or directory" becomes "no such file or
  // directory".
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Makes the directory and its missing parents (mode 0755).
void MkdirAll(const fs::path& path) {
  struct stat st;
  // An existing path ends the recursion: a directory is accepted, and anything else fails with the
  // ENOTDIR reason.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw errors::New(fmt::format("mkdir {}: {}", path.string(), Reason(ENOTDIR)));
  }
  fs::path parent = path.parent_path();
  // Parents are made outermost first; the recursion stops at an empty parent or at one equal to
  // the path, such as "/". With only "out" present, "out/a/b" makes "out/a", then "out/a/b".
  if (!parent.empty() && parent != path) MkdirAll(parent);
  // EEXIST is let through, so a directory that appears between the stat and the mkdir still counts
  // as made.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw errors::New(fmt::format("mkdir {}: {}", path.string(), Reason(errno)));
  }
}

class generateCommand {
 public:
  command::CommandPtr NewCommand() {
    auto cmd = std::make_shared<command::Command>();
    cmd->use = "generate";
    cmd->short_help = "Generate CLI markdown documentation";
    cmd->example = fmt::format("  {} docs generate --dir ./docs", kProgramName);
    cmd->args = command::MaximumNArgs(0);
    cmd->annotations[kSkipClientInit] = "true";
    cmd->persistent_pre_run = [this](command::Command& c, const command::Args&) { validateFlags(c); };
    cmd->run = [this](command::Command&, const command::Args&) { GenerateMarkdown(RootCommand(), validated_.docsDir); };
    // Must be set before setFlags, which registers --dir through it.
    command_ = cmd.get();
    setFlags();
    return cmd;
  }

 private:
  void setFlags() {
    command_->Flags().StringVar(&flags_.dir, "dir", "", "Directory to generate markdown files");
    command_->MarkFlagRequired("dir");
  }

  void validateFlags(command::Command& c) {
    // An empty value counts as blank too, since find_first_not_of finds nothing in it.
    bool blank = flags_.dir.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    if (!c.Changed("dir") || blank) throw errors::New("dir is required");
    validated_.docsDir = flags_.dir;
  }

  command::Command* command_ = nullptr;
  struct {
    std::string dir;
  } flags_;
  struct {
    std::string docsDir;
  } validated_;
};

}  // namespace

void Register() {
  auto docs = std::make_shared<command::Command>();
  docs->use = "docs";
  docs->short_help = "Manage docs";
  docs->AddCommand(command::Own(std::make_shared<generateCommand>()));
  AddCommand(docs);
}

std::vector<command::Command*> availableChildren(command::Command& cmd) {
  std::vector<command::Command*> out;
  for (command::Command* c : cmd.Commands()) {
    if (c->IsAvailableCommand() && !c->IsAdditionalHelpTopicCommand()) out.push_back(c);
  }
  return out;
}

bool hasAvailableChildren(command::Command& cmd) { return !availableChildren(cmd).empty(); }

std::vector<command::Command*> collectCommands(command::Command& cmd) {
  // Pre-order: each command comes before its subtrees, so the root is always first.
  std::vector<command::Command*> out{&cmd};
  for (command::Command* c : availableChildren(cmd)) {
    auto sub = collectCommands(*c);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

fs::path docPathFor(command::Command& cmd, command::Command& root, const fs::path& dir) {
  std::vector<std::string> words;
  std::string path = cmd.CommandPath();
  // Splits the command path on single spaces; for the last word sp is npos, and npos - start is
  // still large enough that substr takes the rest.
  for (size_t start = 0;;) {
    size_t sp = path.find(' ', start);
    words.push_back(path.substr(start, sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  // The first word is the program name and is skipped below. The leaf "corvctl network blackhole
  // show" gets <dir>/network/blackhole/show.md, "corvctl network blackhole", which has children,
  // gets <dir>/network/blackhole/index.md, and a leaf "corvctl x" gets <dir>/x.md.
  if (&cmd == &root || words.size() == 1) return (dir / "index.md").lexically_normal();
  fs::path out = dir;
  if (hasAvailableChildren(cmd)) {
    for (size_t i = 1; i < words.size(); ++i) out /= words[i];
    out /= "index.md";
  } else {
    for (size_t i = 1; i + 1 < words.size(); ++i) out /= words[i];
    // The file name comes from Name(), while the directories come from the path words between the
    // first and the last.
    out /= cmd.Name() + ".md";
  }
  return out.lexically_normal();
}

std::function<std::string(const std::string&)> docLinkHandler(command::Command& cmd,
                                                               const std::map<std::string, fs::path>& paths) {
  fs::path page_dir;
  if (auto it = paths.find(cmd.CommandPath()); it != paths.end()) page_dir = it->second.parent_path();
  return [paths, page_dir](const std::string& name) -> std::string {
    // Turns a link target such as "corvctl_network_blackhole.md" back into the command path
    // "corvctl network blackhole": it cuts at the last dot (or keeps the whole name when there is
    // none), then underscores become spaces.
    std::string path = name.substr(0, name.rfind('.'));
    std::replace(path.begin(), path.end(), '_', ' ');
    auto it = paths.find(path);
    // A target that names no documented command is returned unchanged.
    if (it == paths.end()) return name;
    fs::path base = page_dir.empty() ? fs::path(".") : page_dir;
    // From page <dir>/network/index.md, the target <dir>/network/blackhole/show.md becomes
    // "blackhole/show.md"; a page missing from the map is taken to sit in ".".
    fs::path rel = it->second.lexically_relative(base);
    // lexically_relative yields empty when no relative path can be formed, and then the bare file
    // name is used.
    if (rel.empty()) return it->second.filename().generic_string();
    return rel.generic_string();
  };
}

void GenerateMarkdown(command::Command& root, const fs::path& dir) {
  std::vector<command::Command*> commands = collectCommands(root);
  std::map<std::string, fs::path> paths;
  for (command::Command* c : commands) paths[c->CommandPath()] = docPathFor(*c, root, dir);
  // Every directory exists before the first page is opened, so a failure to make one leaves no
  // page written.
  for (const auto& [name, page] : paths) {
    fs::path parent = page.parent_path();
    if (!parent.empty()) MkdirAll(parent);
  }
  for (command::Command* c : commands) {
    const fs::path& page = paths[c->CommandPath()];
    // Each page is truncated and rewritten on every run.
    std::ofstream out(page, std::ios::trunc);
    if (!out) throw errors::New(fmt::format("open {}: {}", page.string(), Reason(errno)));
    command::GenMarkdownCustom(*c, out, docLinkHandler(*c, paths));
    out.close();
    // Write failures surface at close; when errno holds nothing, EIO gives the message a reason.
    if (!out) throw errors::New(fmt::format("write {}: {}", page.string(), Reason(errno ? errno : EIO)));
  }
}

}  // namespace corvane::handler::cli::docs
