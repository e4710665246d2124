// Helpers shared by the logger's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::log::testing {

// A temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the directory
    // with owner-only access.
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-log-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions are restored first so a directory a test left read-only can still be
    // emptied; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Joins a name onto the directory, e.g. dir / "x.log".
  std::string operator/(std::string_view name) const { return (std::filesystem::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace corvane::log::testing
