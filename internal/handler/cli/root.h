// The root of corvctl: the command tree, its global flags, and the run that
// turns a failure into exit status 1.
#pragma once

#include <string>
#include <string_view>

#include "pkg/command/command.h"

namespace corvane::handler::cli {

// The program's name as help examples write it.
inline constexpr const char* kProgramName = "corvctl";
// A command annotated with this key set to "true" runs without the engine.
inline constexpr const char* kSkipClientInit = "cli.skipClientInit";

// The root command record; built on first use with the global flags and the
// version command.
command::Command& RootCommand();
// Hangs command trees under the root.
void AddCommand(command::CommandPtr cmd);

// The host and port as the flags, the environment (CORVANE_HOST,
// CORVANE_PORT; an empty variable counts as unset) and the defaults give
// them, in that order of precedence.
std::string ConfiguredHost();
// Throws errors::Error when the port is not a number from 1 to 65535.
uint16_t ConfiguredPort();

// Runs the command line; returns on success, ends the process with status 1
// on failure.
void Execute(int argc, char** argv);

// Whether the command the arguments name needs the engine connection.
bool shouldInitClient(const command::Args& args);

// Ends the process at once with `code`, after flushing standard output and
// standard error.
[[noreturn]] void Exit(int code);

// "None" for the empty text, else the text.
std::string WrapEmptyString(std::string_view text);

}  // namespace corvane::handler::cli
