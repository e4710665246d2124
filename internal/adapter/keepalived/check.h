// Runs keepalived's own configuration check (`keepalived -t -l -f FILE`)
// and captures what it says. The manager uses it to learn whether the
// installed keepalived knows a word; the tests use it as the independent
// reader of what the renderer writes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace corvane::adapter::keepalived {

struct CommandResult {
  int status = -1;     // exit status; -1 when killed or not run
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (searched in PATH) with its arguments; kills it after
// `timeout`. Throws errors::Error when the program cannot be started.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// `keepalived -t -l -f <main_file>`, run in the main file's directory.
CommandResult CheckConfigFile(const std::string& keepalived, const std::string& main_file);

// keepalived's version line ("Keepalived v2.2.7 (01/16,2022)"), or "".
std::string KeepalivedVersion(const std::string& keepalived);

// Whether the installed keepalived accepts "netlink_notify_msg" on a
// "use_vmac" line: checks a one-instance file in a private directory with
// and without the word. Only a file refused with the word and accepted
// without it says no; anything else (keepalived missing, both refused)
// says yes, so the word is left out only when it is known to break.
bool AcceptsNetlinkNotifyMsg(const std::string& keepalived);

}  // namespace corvane::adapter::keepalived
