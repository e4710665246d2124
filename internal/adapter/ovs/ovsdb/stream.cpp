/*
 * Splits received bytes into top-level JSON objects by tracking only string, escape and
 * bracket-depth state. That state persists across calls, so Next resumes where it stopped after
 * each Append.
 */
#include "internal/adapter/ovs/ovsdb/stream.h"

namespace corvane::adapter::ovs::ovsdb {

const errors::Error& ErrProtocol() {
  static const errors::Error e("ovsdb protocol error");
  return e;
}

void MessageStream::Append(const char* data, size_t size) {
  // Compaction shifts pos_ back by start_, so scanning resumes at the same byte: start_ 40 and
  // pos_ 55 become 0 and 15. It also moves the data under any view returned before.
  if (start_ > 0) {
    buf_.erase(0, start_);
    pos_ -= start_;
    start_ = 0;
  }
  buf_.append(data, size);
}

std::optional<std::string_view> MessageStream::Next() {
  while (pos_ < buf_.size()) {
    const char c = buf_[pos_++];
    if (in_string_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (depth_ == 0) {
      // Between messages only white space and the start of an object.
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        start_ = pos_;
        continue;
      }
      if (c != '{') {
        throw errors::Wrapf(ErrProtocol(), "byte 0x{:02x} outside a message", static_cast<unsigned char>(c));
      }
      depth_ = 1;
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      if (++depth_ > kMaxDepth) throw errors::Wrapf(ErrProtocol(), "message nested deeper than {} levels", kMaxDepth);
    } else if (c == '}' || c == ']') {
      if (--depth_ == 0) {
        std::string_view message(buf_.data() + start_, pos_ - start_);
        start_ = pos_;
        return message;
      }
    }
    // The bound counts from the message's first byte, so a message that never closes is refused
    // once it passes max_message_.
    if (pos_ - start_ > max_message_) {
      throw errors::Wrapf(ErrProtocol(), "message longer than {} bytes", max_message_);
    }
  }
  return std::nullopt;
}

}  // namespace corvane::adapter::ovs::ovsdb
