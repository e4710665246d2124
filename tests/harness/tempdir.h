// A temporary directory for a test, removed with everything in it, and the
// two file helpers that tests of file-writing code keep needing. Header only:
// any test includes it without linking the harness.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::tests::harness {

struct TmpDir {
  std::filesystem::path path;
  // `prefix` names the directory in /tmp after the test that made it.
  explicit TmpDir(const std::string& prefix = "corvane-test") {
    std::string t = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    path = ::mkdtemp(t.data());
  }
  ~TmpDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TmpDir(const TmpDir&) = delete;
  TmpDir& operator=(const TmpDir&) = delete;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The whole file; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace corvane::tests::harness
