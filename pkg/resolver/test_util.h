// Temporary directories and file helpers of the resolver tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::resolver::testing {

struct TmpDir {
  std::filesystem::path path;
  TmpDir() {
    std::string t = (std::filesystem::temp_directory_path() / "resolver.XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TmpDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string Slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::string& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace corvane::resolver::testing
