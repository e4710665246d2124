// Runs a piece of a test in a private mount namespace, so that it may bind
// temporary files over fixed host paths (/etc/hosts, /etc/resolv.conf, ...)
// without touching the machine or the tests that run beside it.
//
// The function runs in a forked child that unshares its mount namespace and
// makes every mount private; what it returns (or the text of what it threw)
// comes back to the parent, where the test asserts on it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvane::tests::harness {

struct MountNsResult {
  bool ok = false;     // the function returned (did not throw or die)
  std::string output;  // its result, or the exception text
};

// Null with `why` filled when this process is not root: the caller skips
// with that reason. As root, a namespace that cannot be made is a failed
// result (ok false, the system's reason), never a skip.
std::optional<MountNsResult> RunInMountNamespace(const std::function<std::string()>& fn, std::string* why);

// Inside the namespace: bind `source` over `target` (file or directory);
// throws std::runtime_error naming both on failure.
void BindMount(const std::string& source, const std::string& target);
// Inside the namespace: a tmpfs of `bytes` at `target`.
void MountTmpfs(const std::string& target, size_t bytes);
// Runs a shell command, returns its standard output; throws on a failed
// start. The exit status goes to *status when given.
std::string Shell(const std::string& command, int* status = nullptr);

}  // namespace corvane::tests::harness
