// Client of BIRD's control socket: one command per fresh connection.
//
// ExecuteCommand sends one line and reads BIRD's numbered reply lines until a
// line with an accepted or an error code (8000 and above). Configure and
// HealthCheck are the two finished commands the router objects and the
// engine's BIRD application use; the readers in bgp/, bfd/ and static/ build
// on Show, which applies their shared convention (5 s, code 0, error text =
// BIRD's message). Nothing lives between calls, so any number of commands may
// run at once from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace corvane::adapter::bird {

// Not a BIRD code: the exchange itself failed (connect, write, read, deadline).
inline constexpr int64_t kLocalFailureCode = 10000;
inline constexpr const char* kDefaultSocket = "/var/run/bird/bird.ctl";
// Longest reply line we accept; a longer one is a read error.
inline constexpr size_t kMaxLine = 64 * 1024;

struct Response {
  std::string Command;
  int64_t Code = 0;  // last coded line, kLocalFailureCode after a local failure
  std::string Raw;   // every recorded line, each followed by '\n'
  std::string Message;
  std::vector<std::string> Lines;  // one entry per non-empty recorded line
  // The reply ended on its final line (an accepted or an error code), not
  // on the end of the stream: only then is it BIRD's whole answer.
  bool Complete = false;

  bool IsSuccess(std::span<const int64_t> codes) const;
  bool IsSuccess(std::initializer_list<int64_t> codes) const {
    return IsSuccess(std::span<const int64_t>(codes.begin(), codes.size()));
  }
  // BIRD's error codes or a local failure.
  bool IsFailure() const { return Code >= 8000 && Code <= kLocalFailureCode; }
};

// The code of a reply line: its first four characters read as a (signed)
// decimal integer; nullopt for a shorter line or a continuation line.
std::optional<int64_t> LineCode(std::string_view line);
// The Lines entry of a non-empty line: a coded-looking line (five characters
// or more, first a digit) loses its code and separator and is trimmed; any
// other line stays as read.
std::string LineEntry(std::string_view line);
// The text a reader works on: LineEntry, trimmed of white space (a view
// into `line`).
std::string_view LineText(std::string_view line);

// Names are spliced into BIRD commands, where a line feed would start a second
// command: only BIRD symbol names ([A-Za-z_][A-Za-z0-9_]*) are accepted.
bool IsSymbol(std::string_view name);
// Throws ErrInvalidName() naming `what` when `name` is not a symbol.
void CheckSymbol(std::string_view what, std::string_view name);
const errors::Error& ErrInvalidName();

class Client {
 public:
  using LineSink = std::function<void(std::string_view line)>;

  explicit Client(std::string socket_path = kDefaultSocket);

  // Never throws for a failed exchange: the Response then carries
  // kLocalFailureCode and the failure's text in Message.
  Response ExecuteCommand(const context::Context& ctx, std::string_view command,
                          std::span<const int64_t> accepted) const;
  Response ExecuteCommand(const context::Context& ctx, std::string_view command,
                          std::initializer_list<int64_t> accepted) const {
    return ExecuteCommand(ctx, command, std::span<const int64_t>(accepted.begin(), accepted.size()));
  }
  Response ExecuteCommand(const context::Context& ctx, std::string_view command, std::span<const int64_t> accepted,
                          const LineSink* sink) const;

  // Makes BIRD re-read its configuration; throws with BIRD's text unless
  // BIRD answered with an accepted code (3 to 6).
  void Configure(const context::Context& ctx) const;
  // Succeeds exactly when BIRD answers "show status" with code 1000.
  void HealthCheck(const context::Context& ctx) const;

  // The readers' convention: a 5 s time-out under ctx, only code 0
  // accepted, and an error whose text is exactly Message on a failure code.
  // A reply cut off before its final line (BIRD stopped mid-listing) is an
  // error too, never a shorter listing.
  Response Show(const context::Context& ctx, std::string_view command) const;
  // The same, handing each reply line (as read, without its line feed) to
  // `sink` instead of keeping it in Raw and Lines: a reader parses a table
  // of many routes as it arrives, without a copy of the whole reply.
  Response Show(const context::Context& ctx, std::string_view command, const LineSink& sink) const;

  const std::string& SocketPath() const { return socket_path_; }

 private:
  std::string socket_path_;
};

}  // namespace corvane::adapter::bird
