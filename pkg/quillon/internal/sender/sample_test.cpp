/*
 * Checks the sample encoding byte for byte, along with its size bookkeeping. The offsets follow
 * from a 20-byte bridge header (UUID, record total) and a 20-byte rule header (UUID, entry total
 * with the sampling bit), so with one bridge and one rule the entries start at byte 40.
 */
#include "pkg/quillon/internal/sender/sample.h"

#include <gtest/gtest.h>

namespace corvane::quillon::internal::sender {
namespace {

const auto kBridge = uuid::UUID::Parse("b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf");
const auto kRule = uuid::UUID::Parse("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
const uint64_t kTime = 0x0102030405060708ull;  // 72623859790382856 ns

std::vector<uint8_t> Bytes(const uuid::UUID& u) { return {u.bytes().begin(), u.bytes().end()}; }
void Append(std::vector<uint8_t>& v, std::initializer_list<uint8_t> b) { v.insert(v.end(), b); }

TEST(Sample, OneRecordWithoutSampling) {
  Sample s(0);
  s.AddTimestamp(kTime, kRule, kBridge);
  auto want = Bytes(kBridge);
  Append(want, {0, 0, 0, 1});
  auto r = Bytes(kRule);
  want.insert(want.end(), r.begin(), r.end());
  // Rule total 1 without the sampling bit, then the 8-byte big-endian timestamp: 20 + 20 + 8 = 48
  // bytes.
  Append(want, {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(s.Size(), 48u);
  EXPECT_EQ(s.MarshalBinary(), want);
}

TEST(Sample, OneRecordWithSampling) {
  Sample s(5);
  s.AddTimestamp(kTime, kRule, kBridge);
  // Sampling 5 has one digit, so the timestamp is cut to whole milliseconds before it is stored.
  uint64_t cut = kTime / 1000000 * 1000000;
  auto want = Bytes(kBridge);
  Append(want, {0, 0, 0, 1});
  auto r = Bytes(kRule);
  want.insert(want.end(), r.begin(), r.end());
  // 0x80 is the sampling flag in the top bit of the rule total; the entry then ends with a 2-byte
  // count, giving 50 bytes.
  Append(want, {0x80, 0, 0, 1});
  for (int i = 0; i < 8; ++i) want.push_back(static_cast<uint8_t>(cut >> (56 - 8 * i)));
  Append(want, {0, 1});
  EXPECT_EQ(s.Size(), 50u);
  EXPECT_EQ(s.MarshalBinary(), want);
}

TEST(Sample, MergesWithinOneUnitOnly) {
  struct Case {
    uint64_t sampling;
    std::vector<uint64_t> times;
    std::vector<uint16_t> counts;  // per entry
  };
  const uint64_t ms = 1000000;
  // Each case lists the times added for one rule and the expected count of each entry; without
  // sampling the counts are not written, so only the entry total is checked.
  const Case cases[] = {
      {5, {10 * ms + 1, 10 * ms + 2, 10 * ms + 999999}, {3}},
      {5, {10 * ms, 12 * ms}, {1, 1}},
      {5, {12 * ms, 10 * ms, 12 * ms}, {1, 1, 1}},  // out of order: a new entry each
      {50, {100 * ms, 105 * ms, 110 * ms}, {2, 1}},  // 10 ms units
      {0, {5, 5, 5}, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    Sample s(c.sampling);
    for (auto t : c.times) s.AddTimestamp(t, kRule, kBridge);
    auto b = s.MarshalBinary();
    ASSERT_EQ(b.size(), s.Size());
    // Bytes 19 and 39 are the low bytes of the bridge and rule totals; every case stays below 256.
    EXPECT_EQ(b[19], c.times.size()) << "bridge total counts records";
    EXPECT_EQ(b[39], c.counts.size()) << "rule header counts entries";
    size_t entry = c.sampling ? 10 : 8;
    ASSERT_EQ(b.size(), 40 + entry * c.counts.size());
    for (size_t i = 0; i < c.counts.size() && c.sampling; ++i) {
      // The count follows the 8-byte timestamp of entry i.
      size_t at = 40 + i * entry + 8;
      EXPECT_EQ((b[at] << 8) | b[at + 1], c.counts[i]) << "entry " << i;
    }
  }
}

TEST(Sample, CountCapsAndOpensANewEntry) {
  Sample s(5);
  // All 65536 records fall in one millisecond, so only the 16-bit cap splits them: entry one fills
  // bytes 40 to 49 with its count at 48, and entry two's count sits at 58.
  for (int i = 0; i < 65536; ++i) s.AddTimestamp(7 * 1000000, kRule, kBridge);
  auto b = s.MarshalBinary();
  EXPECT_EQ(b[39], 2) << "65535 merged, the next in a new entry";
  EXPECT_EQ((b[48] << 8) | b[49], 65535);
  EXPECT_EQ((b[58] << 8) | b[59], 1);
}

TEST(Sample, TwoBridgesAndSizeGrowth) {
  Sample s(0);
  s.AddTimestamp(1, kRule, kBridge);
  EXPECT_EQ(s.Size(), 48u);
  s.AddTimestamp(2, kRule, kBridge);
  // Another nanosecond without sampling gets its own 8-byte entry; a new bridge then costs 20 + 20
  // + 8 = 48 more.
  EXPECT_EQ(s.Size(), 56u);
  auto other = uuid::UUID::New();
  s.AddTimestamp(3, kRule, other);
  EXPECT_EQ(s.Size(), 104u);
  EXPECT_EQ(s.Total(), 3u);
  EXPECT_EQ(s.MarshalBinary().size(), 104u);
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_TRUE(s.MarshalBinary().empty());
}

TEST(Sample, ReduceAccuracyUnits) {
  const std::pair<uint64_t, uint64_t> cases[] = {{1, 1000000},     {9, 1000000},       {10, 10000000},
                                                 {999, 100000000}, {1000, 1000000000}, {10000, 10000000000}};
  for (auto [sampling, unit] : cases) {
    Sample s(sampling);
    // One below the next multiple still rounds down to 3 * unit.
    EXPECT_EQ(s.reduceAccuracy(3 * unit + unit - 1), 3 * unit) << sampling;
  }
}

}  // namespace
}  // namespace corvane::quillon::internal::sender
