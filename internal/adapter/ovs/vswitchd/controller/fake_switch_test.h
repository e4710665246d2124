// A small switch with the real protocol on a Unix socket of its own, for
// the connection's tests: it answers HELLO, barriers, echo requests and
// bundle control the way ovs-vswitchd does, and lets a test change that.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/adapter/ovs/vswitchd/controller/ofmessage.h"

namespace corvane::adapter::ovs::vswitchd::controller::testing {

inline Bytes Frame(uint8_t type, uint32_t xid, Bytes body = {}, uint8_t version = 6) {
  Bytes b{version, type, 0, 0, uint8_t(xid >> 24), uint8_t(xid >> 16), uint8_t(xid >> 8), uint8_t(xid)};
  for (uint8_t x : body) b.push_back(x);
  b[2] = uint8_t(b.size() >> 8);
  b[3] = uint8_t(b.size());
  return b;
}

inline uint32_t Xid(const Bytes& f) { return GetRawMessageXID(f); }
inline uint32_t U32(const Bytes& f, size_t at) {
  return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}
inline uint16_t U16(const Bytes& f, size_t at) { return uint16_t(f[at] << 8 | f[at + 1]); }

// An ERROR message of (type, code) whose data is `request`.
inline Bytes ErrorFrame(uint32_t xid, uint16_t type, uint16_t code, const Bytes& request) {
  Bytes body{uint8_t(type >> 8), uint8_t(type), uint8_t(code >> 8), uint8_t(code)};
  body.insert(body.end(), request.begin(), request.end());
  return Frame(1, xid, body);
}

class FakeSwitch {
 public:
  // Returns true when it handled the frame itself; otherwise the default
  // answers apply.
  using Handler = std::function<bool(FakeSwitch&, const Bytes& frame)>;

  explicit FakeSwitch(Handler handler = nullptr, uint8_t hello_version = 6)
      : handler_(std::move(handler)), hello_version_(hello_version) {
    char tmpl[] = "/tmp/corvane-fakeof.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/br0.mgmt";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listen_fd_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSwitch() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    Drop();
    thread_.join();
    ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& path() const { return path_; }

  void Send(const Bytes& frame) {
    std::lock_guard lock(write_mu_);
    if (conn_fd_ >= 0) (void)!::send(conn_fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  // Closes the connection, as a dying switch does.
  void Drop() {
    std::lock_guard lock(write_mu_);
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
  }
  std::vector<Bytes> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Waits until a frame of `type` has arrived; returns it.
  Bytes WaitFor(uint8_t type) {
    std::unique_lock lock(mu_);
    Bytes out;
    cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (auto& f : received_)
        if (f[1] == type) {
          out = f;
          return true;
        }
      return false;
    });
    return out;
  }

 private:
  void Serve() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(write_mu_);
      conn_fd_ = fd;
    }
    Bytes pending;
    uint8_t buf[65536];
    while (!stop_) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      pending.insert(pending.end(), buf, buf + n);
      while (pending.size() >= 8) {
        size_t len = size_t(pending[2]) << 8 | pending[3];
        if (pending.size() < len) break;
        Bytes f(pending.begin(), pending.begin() + long(len));
        pending.erase(pending.begin(), pending.begin() + long(len));
        {
          std::lock_guard lock(mu_);
          received_.push_back(f);
        }
        cv_.notify_all();
        if (handler_ && handler_(*this, f)) continue;
        Default(f);
      }
    }
    std::lock_guard lock(write_mu_);
    ::close(fd);
    conn_fd_ = -1;
  }

  void Default(const Bytes& f) {
    switch (f[1]) {
      case 0: Send(Frame(0, Xid(f), {0, 1, 0, 8, 0, 0, 0, 0x42}, hello_version_)); break;
      case 2: Send(Frame(3, Xid(f))); break;
      case 20: Send(Frame(21, Xid(f))); break;
      case 33: {  // bundle control: the reply type is the request's plus one
        Bytes body(f.begin() + 8, f.begin() + 16);
        body[5] = uint8_t(body[5] + 1);
        Send(Frame(33, Xid(f), body));
        break;
      }
      default: break;
    }
  }

  Handler handler_;
  uint8_t hello_version_;
  std::string dir_, path_;
  int listen_fd_ = -1;
  std::mutex write_mu_;  // guards conn_fd_ and writes to it
  int conn_fd_ = -1;
  std::mutex mu_;  // guards received_
  std::condition_variable cv_;
  std::vector<Bytes> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace corvane::adapter::ovs::vswitchd::controller::testing
