// The writer behind every logger: one record goes to all of its outputs.
//
// An output name is one of
//   "/dev/stdout", "/dev/stderr"   the process's standard streams (exact names);
//   A.B.C.D or A.B.C.D:PORT        a UDP receiver, one datagram per record
//                                  (port 514 when none is given);
//   anything else                  a file path, appended to and rotated when it
//                                  reaches the size limit: N.01 is the newest
//                                  old file, N.<kept> the oldest.
// An output that cannot be opened is replaced by standard error.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::log {

inline constexpr int64_t kDefaultMaxSize = 1'000'000;
inline constexpr int kDefaultMaxNumber = 7;
inline constexpr int kMaxOldFiles = 100;
inline constexpr std::string_view kStdout = "/dev/stdout";
inline constexpr std::string_view kStderr = "/dev/stderr";

enum class OutputKind { kBuiltin, kRemote, kFile };

// How an output name is treated (built-in names first, then the remote
// pattern, then a file path).
OutputKind ClassifyOutput(std::string_view name);
// The host:port a remote output name sends to (":514" added when it names no port).
std::string RemoteAddress(std::string_view name);

class RotateFile {
 public:
  RotateFile(const std::vector<std::string>& names, int64_t max_size, int max_number);
  ~RotateFile();
  RotateFile(const RotateFile&) = delete;
  RotateFile& operator=(const RotateFile&) = delete;

  // Writes one record to every output; returns its length. Every output
  // is tried even when an earlier one fails; the first failure is thrown
  // (errors::Error) after all were tried.
  size_t Write(std::string_view record);

  // Closes the UDP sockets and files; the standard streams stay open.
  void Close();

  // What the outputs became (for inspection).
  std::vector<std::string> Builtins() const;
  size_t Connections() const;
  std::vector<std::string> Files() const;
  int64_t MaxSize() const { return max_size_; }
  int MaxNumber() const { return max_number_; }

 private:
  struct File {
    int fd = -1;
    std::string name;  // as opened; absolute after the first rotation
  };
  enum class RotateResult { kOk, kKeepOld, kLost };

  RotateResult Rotate(File& f, std::string* err);
  void ShiftOldFiles(const std::string& live) const;
  void AddStderr();

  mutable std::mutex mu_;  // guards every member below: one record at a time
  int64_t max_size_;
  int max_number_;
  std::vector<int> connections_;             // connected UDP sockets
  std::vector<File> files_;                  // file outputs in name order
  std::map<std::string, int> builtins_;      // standard stream name -> fd
};

}  // namespace corvane::log
