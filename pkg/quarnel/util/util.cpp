/*
 * Implements the codec's byte helpers and its process-wide log. Buffer reads advance a cursor over
 * owned bytes, and the Put writers check bounds before writing into an array the caller sized;
 * failures go through Fail as thrown errors::Error. The log keeps one sink behind a mutex plus
 * atomic flags, so a record is dropped cheaply while no sink is bound; SetLogSink replaces sink
 * and verbosity together.
 */
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "pkg/quarnel/util/log.h"
#include "pkg/quarnel/util/message.h"
#include "pkg/quarnel/util/wire.h"

namespace corvane::quarnel::util {

Bytes Buffer::Next(size_t n) {
  // Over-asking is clamped: with 3 unread bytes, Next(5) returns 3 and leaves Size() at 0.
  n = std::min(n, Size());
  Bytes out(data_.begin() + pos_, data_.begin() + pos_ + n);
  pos_ += n;
  return out;
}

bool Buffer::ReadByte(uint8_t& out) {
  if (Size() == 0) return false;
  out = data_[pos_++];
  return true;
}

void Buffer::Truncate(size_t n) {
  // n counts from the cursor: with pos_ 2 and 10 bytes, Truncate(3) keeps 5; n at or above Size()
  // changes nothing.
  if (n < Size()) data_.resize(pos_ + n);
}

std::shared_ptr<Buffer> NewBuffer(Bytes data) { return std::make_shared<Buffer>(std::move(data)); }

size_t PayloadSize(const MessagePtr& m) {
  if (!m) return 0;
  // A Buffer's Len() wraps, so 70000 unread bytes would report 4464; Size() gives the true count.
  if (auto buf = std::dynamic_pointer_cast<Buffer>(m)) return buf->Size();
  return m->Len();
}

void FailShort(std::string_view type_name) {
  Fail(fmt::format("the []byte is too short to unmarshal a full {} message", type_name));
}

void FailOutOfRange(size_t offset, size_t width, size_t size) {
  Fail(fmt::format("data too short: need {} bytes at offset {}, have {}", width, offset, size));
}

namespace {
void CheckPut(const Bytes& b, size_t off, size_t width) {
  // Compared as size - off, so off + width cannot overflow; size 4, off 3, width 2 fails since 1 <
  // 2.
  if (off > b.size() || b.size() - off < width) {
    Fail(fmt::format("encode overflow: {} bytes at offset {} of {}", width, off, b.size()));
  }
}
}  // namespace

void Put8(Bytes& b, size_t off, uint8_t v) {
  CheckPut(b, off, 1);
  b[off] = v;
}
void Put16(Bytes& b, size_t off, uint16_t v) {
  CheckPut(b, off, 2);
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}
void Put32(Bytes& b, size_t off, uint32_t v) {
  CheckPut(b, off, 4);
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (24 - 8 * i));
}
void Put64(Bytes& b, size_t off, uint64_t v) {
  CheckPut(b, off, 8);
  for (int i = 0; i < 8; ++i) b[off + i] = uint8_t(v >> (56 - 8 * i));
}
void Put32LE(Bytes& b, size_t off, uint32_t v) {
  CheckPut(b, off, 4);
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
size_t PutBytes(Bytes& b, size_t off, ByteView src) {
  // Never fails: a source longer than the room left is cut, and an offset at or past the end
  // copies nothing.
  if (off >= b.size()) return 0;
  size_t n = std::min(src.size(), b.size() - off);
  std::copy_n(src.begin(), n, b.begin() + off);
  return n;
}

uint16_t CheckLen16(size_t size, std::string_view what) {
  // 65535 passes; 65536 fails.
  if (size > 0xffff) Fail(fmt::format("{} of {} bytes does not fit a 16-bit length", what, size));
  return static_cast<uint16_t>(size);
}

std::string Hex(ByteView data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

namespace {
std::mutex sink_mu;  // guards sink
LogSink sink;
std::atomic<bool> has_sink{false};
std::atomic<int> verbosity_level{0};

// The sink is copied under the lock and called outside it, so a sink that logs or rebinds the sink
// does not deadlock on the non-recursive mutex.
void Emit(LogRecord record) {
  if (!has_sink.load(std::memory_order_relaxed)) return;
  LogSink copy;
  {
    std::lock_guard lock(sink_mu);
    copy = sink;
  }
  if (copy) copy(record);
}
}  // namespace

void SetLogSink(LogSink s, int verbosity) {
  std::lock_guard lock(sink_mu);
  // A null sink clears the flag, so every emitter returns before building a record.
  has_sink.store(static_cast<bool>(s));
  sink = std::move(s);
  verbosity_level.store(verbosity);
}

bool LogEnabled(int verbosity) {
  // With verbosity 2 bound, levels 0 to 2 are enabled and 3 is not; nothing is enabled without a
  // sink.
  return has_sink.load(std::memory_order_relaxed) && verbosity_level.load(std::memory_order_relaxed) >= verbosity;
}

void LogError(std::string_view message, const std::string& error,
              std::vector<std::pair<std::string, std::string>> values) {
  if (!has_sink.load(std::memory_order_relaxed)) return;
  Emit(LogRecord{LogLevel::kError, 0, std::string(message), error, std::move(values)});
}

void LogErrorData(std::string_view message, const std::string& error, ByteView data) {
  // Checked before Hex so unlogged data is never formatted.
  if (!has_sink.load(std::memory_order_relaxed)) return;
  Emit(LogRecord{LogLevel::kError, 0, std::string(message), error, {{"data", Hex(data)}}});
}

void LogWarning(std::string_view message) {
  // No early check here: Emit tests the flag itself.
  Emit(LogRecord{LogLevel::kWarning, 0, std::string(message), {}, {}});
}

void LogInfo(int verbosity, std::string_view message, std::vector<std::pair<std::string, std::string>> values) {
  if (!LogEnabled(verbosity)) return;
  Emit(LogRecord{LogLevel::kInfo, verbosity, std::string(message), {}, std::move(values)});
}

}  // namespace corvane::quarnel::util
