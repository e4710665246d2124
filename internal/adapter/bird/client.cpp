#include "internal/adapter/bird/client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

namespace corvane::adapter::bird {

std::string_view LineEntryView(std::string_view line);

namespace {

using Clock = context::Clock;
constexpr auto kDefaultTimeout = std::chrono::seconds(10);
constexpr int64_t kConfigureAccepted[] = {3, 4, 5, 6};

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string Errno(int err) { return std::strerror(err); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Response Failure(Response r, std::string message) {
  r.Code = kLocalFailureCode;
  r.Message = std::move(message);
  return r;
}

// Waits until fd is ready for `events`, the deadline passes or ctx ends.
// Returns an empty string when ready, else the failure's text.
std::string WaitFd(const context::Context& ctx, int fd, short events, Clock::time_point deadline,
                   std::string_view op) {
  for (;;) {
    if (auto err = ctx.Err()) return err->Message();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fmt::format("{}: i/o timeout", op);
    pollfd p[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fmt::format("{}: {}", op, Errno(errno));
    }
    if (p[1].revents != 0) continue;  // the context ended: reported above
    if (p[0].revents != 0) return {};
  }
}

// Dial of step 1: a non-blocking unix stream connection within `deadline`.
int Dial(const context::Context& ctx, const std::string& path, Clock::time_point deadline,
         std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    *error = fmt::format("dial unix {}: socket path too long", path);
    return -1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *error = fmt::format("dial unix {}: socket: {}", path, Errno(errno));
      return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    int err = errno;
    ::close(fd);
    // A full listen backlog answers EAGAIN on unix sockets: try again until
    // the dial time-out, as a stream dialer would.
    if (err != EAGAIN) {
      *error = fmt::format("dial unix {}: connect: {}", path, Errno(err));
      return -1;
    }
    if (auto e = ctx.Err()) {
      *error = fmt::format("dial unix {}: {}", path, e->Message());
      return -1;
    }
    if (Clock::now() >= deadline) {
      *error = fmt::format("dial unix {}: i/o timeout", path);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Step 3 of the exchange: the deadline of the whole connection.
Clock::time_point SetDeadline(const context::Context& ctx) {
  if (auto d = ctx.Deadline()) return *d;
  return Clock::now() + kDefaultTimeout;
}

std::string WriteAll(const context::Context& ctx, int fd, const std::string& data,
                     Clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (auto e = WaitFd(ctx, fd, POLLOUT, deadline, "write"); !e.empty()) return e;
      continue;
    }
    return fmt::format("write: {}", Errno(errno));
  }
  return {};
}

// readResponse: line by line until an accepted or an error code, the end of
// the stream, or a read failure.
Response ReadResponse(const context::Context& ctx, int fd, std::span<const int64_t> accepted,
                      Clock::time_point deadline, const Client::LineSink* sink) {
  Response r;
  // Large replies (a table of many routes) come as fast as we drain the
  // socket: read in big chunks straight into the buffer, and keep the
  // per-line work to appending.
  constexpr size_t kChunk = 256 * 1024;
  std::string buf;
  size_t start = 0;  // first byte of the current, unfinished line
  size_t scanned = 0;  // bytes already searched for a line feed
  bool eof = false;
  // Records one line; true when the reply ends with it.
  auto handle = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sink != nullptr) {
      (*sink)(line);
    } else {
      r.Raw.append(line);
      r.Raw.push_back('\n');
    }
    auto code = LineCode(line);
    if (code) {
      r.Code = *code;
      r.Message.assign(Trim(line.substr(4)));
    }
    if (sink == nullptr && !line.empty()) r.Lines.emplace_back(LineEntryView(line));
    r.Complete = code && (r.IsSuccess(accepted) || *code >= 8000);
    return r.Complete;
  };
  for (;;) {
    for (;;) {
      size_t nl = buf.find('\n', scanned);
      if (nl == std::string::npos) {
        scanned = buf.size();
        break;
      }
      if (nl - start > kMaxLine) return Failure(std::move(r), "read: reply line too long");
      std::string_view line(buf.data() + start, nl - start);
      start = scanned = nl + 1;
      if (handle(line)) return r;
    }
    if (buf.size() - start > kMaxLine) return Failure(std::move(r), "read: reply line too long");
    if (eof) {
      if (start < buf.size()) handle(std::string_view(buf).substr(start));
      return r;
    }
    if (start > 0) {
      buf.erase(0, start);
      scanned -= start;
      start = 0;
    }
    size_t old = buf.size();
    buf.resize(old + kChunk);
    ssize_t n = ::recv(fd, buf.data() + old, kChunk, 0);
    buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n == 0) {
      eof = true;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // A context that ends mid-reply ends the exchange with its own error:
      // nothing more that BIRD sends could change the outcome.
      if (auto e = WaitFd(ctx, fd, POLLIN, deadline, "read"); !e.empty()) {
        return Failure(std::move(r), e);
      }
      continue;
    }
    return Failure(std::move(r), fmt::format("read: {}", Errno(errno)));
  }
}

}  // namespace

bool Response::IsSuccess(std::span<const int64_t> codes) const {
  return std::find(codes.begin(), codes.end(), Code) != codes.end();
}

std::optional<int64_t> LineCode(std::string_view line) {
  if (line.size() < 4) return std::nullopt;
  std::string_view s = line.substr(0, 4);
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

std::string_view LineEntryView(std::string_view line) {
  if (line.size() >= 5 && line[0] >= '0' && line[0] <= '9') return Trim(line.substr(5));
  return line;
}

std::string LineEntry(std::string_view line) { return std::string(LineEntryView(line)); }

std::string_view LineText(std::string_view line) { return Trim(LineEntryView(line)); }

bool IsSymbol(std::string_view name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

const errors::Error& ErrInvalidName() {
  static const errors::Error e("invalid BIRD name");
  return e;
}

void CheckSymbol(std::string_view what, std::string_view name) {
  if (!IsSymbol(name)) throw errors::Wrapf(ErrInvalidName(), "{} {:?}: not a BIRD symbol name", what, name);
}

Client::Client(std::string socket_path) : socket_path_(std::move(socket_path)) {}

Response Client::ExecuteCommand(const context::Context& ctx, std::string_view command,
                                std::span<const int64_t> accepted) const {
  return ExecuteCommand(ctx, command, accepted, nullptr);
}

Response Client::ExecuteCommand(const context::Context& ctx, std::string_view command,
                                std::span<const int64_t> accepted, const LineSink* sink) const {
  Response r;
  r.Command = std::string(command);
  // One command a line: a line break inside would smuggle a second one in.
  if (command.find_first_of("\r\n") != std::string_view::npos) {
    return Failure(std::move(r), "command contains a line break");
  }
  auto deadline = SetDeadline(ctx);
  std::string error;
  int raw = Dial(ctx, socket_path_, deadline, &error);
  if (raw < 0) return Failure(std::move(r), error);
  Fd fd(raw);
  std::string line = r.Command + "\n";
  if (auto e = WriteAll(ctx, fd.get(), line, deadline); !e.empty()) return Failure(std::move(r), e);
  Response out = ReadResponse(ctx, fd.get(), accepted, deadline, sink);
  out.Command = std::move(r.Command);
  return out;
}

void Client::Configure(const context::Context& ctx) const {
  auto [cctx, cancel] = context::WithTimeout(ctx, std::chrono::seconds(1));
  context::CancelGuard guard(cancel);
  Response r = ExecuteCommand(cctx, "configure", kConfigureAccepted);
  // Only an accepted answer means BIRD took the files: a reply that ended on
  // its banner or any other code did not reconfigure anything.
  if (!r.IsSuccess(kConfigureAccepted)) {
    if (r.Message.empty()) throw errors::New(fmt::format("configure: no answer from BIRD (code {})", r.Code));
    throw errors::New(r.Message);
  }
}

void Client::HealthCheck(const context::Context& ctx) const {
  Response r = ExecuteCommand(ctx, "show status", {1000});
  if (r.Code != 1000) throw errors::New(r.Message);
}

Response Client::Show(const context::Context& ctx, std::string_view command) const {
  return Show(ctx, command, LineSink());
}

Response Client::Show(const context::Context& ctx, std::string_view command, const LineSink& sink) const {
  auto [cctx, cancel] = context::WithTimeout(ctx, std::chrono::seconds(5));
  context::CancelGuard guard(cancel);
  static constexpr int64_t kAccepted[] = {0};
  Response r = ExecuteCommand(cctx, command, kAccepted, sink ? &sink : nullptr);
  if (r.IsFailure()) throw errors::New(r.Message);
  // The stream ended before BIRD's closing line (BIRD stopped or restarted
  // mid-reply): what was read is part of a listing, never the listing.
  if (!r.Complete || !r.IsSuccess(kAccepted)) throw errors::Errorf("{:?}: BIRD's reply ended before its final line", r.Command);
  return r;
}

}  // namespace corvane::adapter::bird
