/*
 * Supplies the version banner from preprocessor macros, with fallbacks when a macro is unset.
 * Revision cuts the commit to seven characters and appends the branch unless it is HEAD. BuildTime
 * turns a decimal seconds value into local date text; when that value is empty, it uses the
 * executable's modification time. Detail formats all of this together with the compiler version
 * and machine architecture.
 */
#include "pkg/version/version.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#ifndef CORVANE_APP
#define CORVANE_APP "corvane"
#endif
#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0.1.0-1"
#endif
#ifndef CORVANE_GIT_COMMIT
#define CORVANE_GIT_COMMIT ""
#endif
#ifndef CORVANE_GIT_BRANCH
#define CORVANE_GIT_BRANCH "HEAD"
#endif
#ifndef CORVANE_BUILD_DATE
#define CORVANE_BUILD_DATE ""
#endif
#ifndef CORVANE_BUILD_USER
#define CORVANE_BUILD_USER ""
#endif
#ifndef CORVANE_BUILD_HOST
#define CORVANE_BUILD_HOST ""
#endif

namespace corvane::version {

std::string App() { return CORVANE_APP; }
std::string Version() { return CORVANE_VERSION; }

std::string Revision(const std::string& commit, const std::string& branch) {
  // Example: commit 1a2b3c4d5e6f with branch main gives 1a2b3c4@main; a commit of seven characters
  // or fewer is kept whole.
  std::string rev = commit.size() > 7 ? commit.substr(0, 7) : commit;
  if (branch != "HEAD") rev += "@" + branch;
  return rev;
}

std::string BuildTime(const std::string& build_date) {
  std::string date = build_date;
  if (date.empty()) {
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept free for the NUL written below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    struct stat st {};
    if (n > 0) {
      path[n] = '\0';
      if (stat(path, &st) == 0) date = std::to_string(st.st_mtim.tv_sec);
    }
  }
  bool zero_time = date.empty();
  long long secs = 0;
  if (!zero_time) {
    errno = 0;
    char* end = nullptr;
    secs = std::strtoll(date.c_str(), &end, 10);
    // Text with no digits or with trailing characters falls back to zero seconds, which prints as
    // the epoch.
    if (end == date.c_str() || *end != '\0') secs = 0;  // not a decimal number
  }
  if (zero_time) return "Mon Jan  1 00:00:00 UTC 0001";
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Z %Y", &tm);
  return buf;
}

std::string Detail() {
  utsname u{};
  uname(&u);
  std::string arch = u.machine;
  if (arch == "x86_64") arch = "amd64";
  if (arch == "aarch64") arch = "arm64";
  return fmt::format(
      "{}\n  Version:   \t{}\n  Branch:   \t{}\n  Revision:  \t{}\n  Built By:  \t{}@{} \n  Build Date:\t{}\n  "
      "C++ compiler:\tGCC {}.{}.{} (linux/{})",
      CORVANE_APP, CORVANE_VERSION, CORVANE_GIT_BRANCH, Revision(CORVANE_GIT_COMMIT, CORVANE_GIT_BRANCH),
      CORVANE_BUILD_USER, CORVANE_BUILD_HOST, BuildTime(CORVANE_BUILD_DATE), __GNUC__, __GNUC_MINOR__,
      __GNUC_PATCHLEVEL__, arch);
}

}  // namespace corvane::version
