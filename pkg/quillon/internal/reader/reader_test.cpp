/*
 * Tests record decoding, directory listing and the reader loop on real FIFOs in a temporary
 * directory. Records are built by Record, the inverse of the reader's word swap, written through
 * FIFOs, and read back from the process-wide reader ring. Each test runs Start in its own scope
 * and cancels and waits for that scope in TearDown, so no reader task outlives a test.
 */
#include "pkg/quillon/internal/reader/reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/quillon/internal/log/log.h"

namespace corvane::quillon::internal::reader {
namespace {

using namespace std::chrono_literals;

TEST(UnmarshalLogRecord, SwapsEachWordOfTheUUIDsKeepsTheTime) {
  uint8_t rec[40];
  // UUID bytes are 1 to 32, so every byte shows where the swap moved it.
  for (int i = 0; i < 32; ++i) rec[i] = static_cast<uint8_t>(i + 1);
  uint64_t t = 0x1122334455667788ull;
  std::memcpy(rec + 32, &t, 8);
  auto r = UnmarshalLogRecord(rec);
  // Each 4-byte word reversed: bytes 01 02 03 04 read as 04030201, and so on through 0d..10 as
  // 100f0e0d.
  EXPECT_EQ(r.UUID.String(), "04030201-0807-0605-0c0b-0a09100f0e0d");
  EXPECT_EQ(r.BridgeUUID.String(), "14131211-1817-1615-1c1b-1a1920" "1f1e1d");
  EXPECT_EQ(r.Timestamp, t);
  try {
    UnmarshalLogRecord(std::span<const uint8_t>(rec, 39));
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_STREQ(e.what(), "invalid log record: expected 40 bytes, got 39");
  }
}

// The record a datapath writes for (rule, bridge, time).
std::vector<uint8_t> Record(const uuid::UUID& rule, const uuid::UUID& bridge, uint64_t t) {
  std::vector<uint8_t> out(40);
  for (int k = 0; k < 16; ++k) {
    out[4 * (k / 4) + 3 - (k % 4)] = rule.bytes()[k];
    out[16 + 4 * (k / 4) + 3 - (k % 4)] = bridge.bytes()[k];
  }
  std::memcpy(out.data() + 32, &t, 8);
  return out;
}

struct ReaderTest : ::testing::Test {
  std::string dir;
  Context scope = NewContext(context::Context::Background());
  void SetUp() override {
    log::Init({"/dev/null"});
    char tmpl[] = "/tmp/quillon-reader-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The 100 ms look period lets a file created during a test be found well within Drain's 5 s
    // limit.
    SetOptions({dir, 100ms});
    // The reader ring is shared by the whole process, so records left by an earlier test are
    // drained first.
    while (ringbuf::ReaderDequeue()) {
    }
  }
  void TearDown() override {
    scope.Cancel();
    scope.Wait();
    std::filesystem::remove_all(dir);
  }
  // Polls the ring until want records arrive or 5 s pass, and returns what it has, possibly fewer
  // than want.
  std::vector<ringbuf::LogRecord> Drain(size_t want) {
    std::vector<ringbuf::LogRecord> got;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      if (auto r = ringbuf::ReaderDequeue()) {
        got.push_back(*r);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return got;
  }
};

TEST_F(ReaderTest, ReadsFIFOsDropsShortWritesAndPicksUpNewFiles) {
  ASSERT_EQ(::mkfifo((dir + "/quillrec0").c_str(), 0600), 0);
  // Does not match the quillrec pattern, so no poller opens it.
  std::ofstream(dir + "/unrelated") << "x";
  scope.Go([this] { Start(scope); });
  scope.Go([this] { Start(scope); });  // a second start returns at once
  // Opening a FIFO for writing blocks until the reader has opened it for reading, so the writes
  // below reach an open poller.
  int w0 = ::open((dir + "/quillrec0").c_str(), O_WRONLY);  // waits for the reader
  ASSERT_GE(w0, 0);
  auto rule = uuid::UUID::New(), bridge = uuid::UUID::New();
  auto before = ringbuf::Stats().reader_total.load();
  auto rec = Record(rule, bridge, 7);
  ASSERT_EQ(::write(w0, rec.data(), 40), 40);
  ASSERT_EQ(::write(w0, rec.data(), 13), 13);  // a short write: not a record
  // Gives the poller time to read the 13 bytes by themselves and drop them, instead of reading
  // them together with the next record.
  std::this_thread::sleep_for(50ms);
  rec = Record(rule, bridge, 8);
  ASSERT_EQ(::write(w0, rec.data(), 40), 40);
  auto got = Drain(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].UUID, rule);
  EXPECT_EQ(got[0].BridgeUUID, bridge);
  EXPECT_EQ(got[0].Timestamp, 7u);
  EXPECT_EQ(got[1].Timestamp, 8u);
  // Only the two full records count toward reader_total; the short write does not.
  EXPECT_EQ(ringbuf::Stats().reader_total.load() - before, 2u);

  // A file that appears later gets its own poller.
  ASSERT_EQ(::mkfifo((dir + "/quillrec1").c_str(), 0600), 0);
  // Blocks until a later look opens quillrec1 and starts its poller.
  int w1 = ::open((dir + "/quillrec1").c_str(), O_WRONLY);
  ASSERT_GE(w1, 0);
  rec = Record(rule, bridge, 9);
  ASSERT_EQ(::write(w1, rec.data(), 40), 40);
  got = Drain(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Timestamp, 9u);
  ::close(w0);
  ::close(w1);
}

TEST_F(ReaderTest, StopWhileLookingEndsTheReader) {
  // With no relay file every look logs an error and returns, and Start keeps looping until its
  // scope ends.
  scope.Go([this] { Start(scope); });  // no relay file: keeps looking
  std::this_thread::sleep_for(150ms);
  Stop();
  auto t0 = std::chrono::steady_clock::now();
  scope.Wait();
  // Stop only cancels; the Start task must see the cancellation and return well within 1 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST(ListDir, ListsFilesNotDirectories) {
  char tmpl[] = "/tmp/quillon-list-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/a") << "";
  std::filesystem::create_directory(dir + "/sub");
  std::ofstream(dir + "/sub/b") << "";
  auto flat = ListDir(dir, false);
  EXPECT_EQ(flat, std::vector<std::string>{dir + "/a"});
  // The recursive listing adds sub/b, and the directory sub itself is never listed.
  EXPECT_EQ(ListDir(dir, true).size(), 2u);
  EXPECT_THROW(ListDir(dir + "/missing", false), errors::Error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::quillon::internal::reader
