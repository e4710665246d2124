// Process id operations for pid files.
#pragma once

#include <string>

namespace corvane::process {

// Whether a process with this id exists. Asks the kernel without delivering
// a signal; no such process and no permission both count as not alive.
bool CheckPid(int pid);
// Whether the process runs the same executable as the caller, so that a pid
// reused by an unrelated program is not taken for ours.
bool SameProgram(int pid);
// Writes the caller's own id as decimal text (no line end) to `path`,
// created with mode 0644 or truncated. Throws errors::Error.
void WritePid(const std::string& path);

}  // namespace corvane::process
