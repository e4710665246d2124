// `docs generate`: the command reference as a tree of markdown pages.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pkg/command/command.h"

namespace corvane::handler::cli::docs {

// Adds `docs` and `docs generate` under the root.
void Register();

// Writes one page a documented command under `dir`: commands with children
// as <words...>/index.md, leaves as <words...>.md, the root as index.md;
// links between pages are relative. Throws errors::Error on the first
// file-system failure.
void GenerateMarkdown(command::Command& root, const std::filesystem::path& dir);

std::vector<command::Command*> collectCommands(command::Command& cmd);
std::vector<command::Command*> availableChildren(command::Command& cmd);
bool hasAvailableChildren(command::Command& cmd);
std::filesystem::path docPathFor(command::Command& cmd, command::Command& root, const std::filesystem::path& dir);
std::function<std::string(const std::string&)> docLinkHandler(
    command::Command& cmd, const std::map<std::string, std::filesystem::path>& paths);

}  // namespace corvane::handler::cli::docs
