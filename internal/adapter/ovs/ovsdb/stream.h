// The framing of an OVSDB stream: JSON-RPC messages are JSON objects written
// back to back with nothing between them but white space. MessageStream cuts
// the received bytes into messages without parsing them, scanning each byte
// once however the messages are split across reads, and refuses a stream
// that can only be garbage: a byte outside an object, nesting deeper than
// any OVSDB message needs, or one message larger than the bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace corvane::adapter::ovs::ovsdb {

// A malformed message or stream: the connection is dropped and resynced.
const errors::Error& ErrProtocol();

class MessageStream {
 public:
  // Monitor updates of the schema's deepest columns (a map of sets inside
  // a row inside a table inside the params) stay below 16 levels.
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxMessage = size_t{64} << 20;

  explicit MessageStream(size_t max_message = kMaxMessage) : max_message_(max_message) {}

  void Append(const char* data, size_t size);
  // The next complete message, valid until the next Append; nothing while
  // the message is incomplete. Throws ErrProtocol() on a broken stream,
  // after which the stream must not be used again.
  std::optional<std::string_view> Next();
  // Bytes held that belong to no returned message.
  size_t Buffered() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  size_t start_ = 0;  // first byte of the message being scanned
  size_t pos_ = 0;    // next byte to scan
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  size_t max_message_;
};

}  // namespace corvane::adapter::ovs::ovsdb
