// A stand-in for BIRD's control socket in unit tests: accepts connections on
// a unix socket in a temporary directory, reads one command line and answers
// with canned text, then closes (or stays silent, to test time-outs).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::adapter::bird::testing {

class FakeBird {
 public:
  // `reply` is sent after the command line arrives; `hold` keeps the
  // connection open afterwards instead of closing it.
  explicit FakeBird(std::string reply, bool hold = false) : reply_(std::move(reply)), hold_(hold) { Start(); }
  // One reply for each command; any other command gets an empty reply.
  explicit FakeBird(std::map<std::string, std::string> replies, bool hold = false)
      : replies_(std::move(replies)), hold_(hold) {
    Start();
  }
  ~FakeBird() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  const std::string& Path() const { return path_; }
  std::string LastCommand() {
    std::lock_guard<std::mutex> l(mu_);
    return last_;
  }

 private:
  void Start() {
    char tmpl[] = "/tmp/corvane-fakebird.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/bird.ctl";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof(a.sun_path) - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  void Serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char ch;
      while (::read(c, &ch, 1) == 1 && ch != '\n') got.push_back(ch);
      {
        std::lock_guard<std::mutex> l(mu_);
        last_ = got;
      }
      const std::string& reply = replies_.empty() ? reply_ : Reply(got);
      (void)!::write(c, reply.data(), reply.size());
      if (hold_) {
        while (!stop_ && ::read(c, &ch, 1) > 0) {
        }
      }
      ::close(c);
    }
  }
  const std::string& Reply(const std::string& command) const {
    static const std::string none;
    auto it = replies_.find(command);
    return it == replies_.end() ? none : it->second;
  }
  std::string reply_;
  std::map<std::string, std::string> replies_;
  bool hold_;
  std::string dir_, path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards last_
  std::string last_;
  std::thread thread_;
};

}  // namespace corvane::adapter::bird::testing
