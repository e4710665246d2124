/*
 * Unit tests of the ethtool client over FakeTransport, which answers requests from the ifaces_ map
 * and records each one in sent_. Tests can therefore check both the decoded results and the exact
 * requests sent. They cover text cutting in driver info, the system error of a refused request,
 * the name-length limit, feature name and bit decoding, and the single set-features record Change
 * builds. They also cover channel text and protobuf forms, and a closed handle.
 */
#include "pkg/ethtool/ethtool.h"

#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>

#include "ethtool.pb.h"
#include "pkg/ethtool/fake_transport_test.h"
#include "pkg/syserr/syserr.h"

namespace corvane::ethtool {
namespace {

using testing::FakeInterface;
using testing::FakeTransport;
using testing::Sent;

class EthtoolTest : public ::testing::Test {
 protected:
  // Built on first use, so a test can fill ifaces_ first. The fake holds pointers to ifaces_ and
  // sent_, which are declared before et_ and so outlive it.
  Ethtool& Handle() {
    if (!et_) et_ = std::make_unique<Ethtool>(std::make_unique<FakeTransport>(&ifaces_, &sent_));
    return *et_;
  }
  // Command numbers of the recorded requests, in send order.
  std::vector<std::uint32_t> Cmds() const {
    std::vector<std::uint32_t> out;
    for (const auto& s : sent_) out.push_back(s.cmd);
    return out;
  }
  std::map<std::string, FakeInterface> ifaces_;
  std::vector<Sent> sent_;
  std::unique_ptr<Ethtool> et_;
};

template <std::size_t N>
void Put(char (&field)[N], std::string_view text) {
  // Copies at most N bytes and adds no terminator, so a text of N bytes fills the field with no
  // zero byte.
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

TEST_F(EthtoolTest, DriverInfoCutsTextsAtTheirFirstZeroAndTakesFullFieldsWhole) {
  auto& fi = ifaces_["eth0"];
  Put(fi.drvinfo.driver, "virtio_net");
  Put(fi.drvinfo.version, std::string(32, 'v'));  // fills the field: no terminator
  Put(fi.drvinfo.bus_info, "0000:00:03.0");
  fi.drvinfo.n_stats = 7;
  fi.drvinfo.regdump_len = 12;
  auto info = Handle().DriverInfo("eth0");
  EXPECT_EQ(info.Cmd, 3u);
  EXPECT_EQ(info.Driver, "virtio_net");
  EXPECT_EQ(info.Version, std::string(32, 'v'));
  // A field that was never written reads back as empty text.
  EXPECT_EQ(info.FwVersion, "");
  EXPECT_EQ(info.BusInfo, "0000:00:03.0");
  EXPECT_EQ(info.NStats, 7u);
  EXPECT_EQ(info.RegdumpLen, 12u);
  auto msg = info.Proto();
  EXPECT_EQ(msg.driver(), "virtio_net");
  EXPECT_EQ(msg.bus_info(), "0000:00:03.0");
}

TEST_F(EthtoolTest, KernelRefusalIsTheRequestsSystemError) {
  try {
    Handle().DriverInfo("nosuch0");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    auto* err = errors::As<syserr::Errno>(e);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Code(), ENODEV);
    // The message is the system error's text alone, with no prefix added by the client.
    EXPECT_EQ(e.Message(), "no such device");
  }
}

TEST_F(EthtoolTest, NamesLongerThanFifteenBytesAreRefusedBeforeAnyRequest) {
  // Indexing the map creates a blank entry, so the fake knows the name.
  ifaces_["fifteen-chars-x"];  // 15 bytes: the longest name the kernel has
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"fifteen-chars-x", true}, {"fifteen-chars-xy", false}, {std::string(40, 'e'), false}};
  for (const auto& c : cases) {
    sent_.clear();
    if (c.ok) {
      EXPECT_NO_THROW(Handle().GetChannels(c.name)) << c.name;
      EXPECT_EQ(sent_.size(), 1u);
      continue;
    }
    // The unary plus turns each captureless lambda into a plain function pointer, so all four
    // share one type in the braced list.
    for (auto call : {+[](Ethtool& e, const std::string& n) { e.DriverInfo(n); },
                      +[](Ethtool& e, const std::string& n) { e.GetFeatures(n); },
                      +[](Ethtool& e, const std::string& n) { e.Change(n, {{"rx-gro", false}}); },
                      +[](Ethtool& e, const std::string& n) { e.GetLinkSettings(n); }}) {
      try {
        call(Handle(), c.name);
        ADD_FAILURE() << c.name << " accepted";
      } catch (const errors::Error& e) {
        EXPECT_EQ(e.Message(), "invalid interface name \"" + c.name + "\": longer than 15 bytes");
      }
    }
    // None of the refused calls sent anything, including the name lookup that GetFeatures would
    // make.
    EXPECT_TRUE(sent_.empty()) << c.name;
  }
}

TEST_F(EthtoolTest, EmptyFeatureSetNeedsNoFeaturesRequest) {
  ifaces_["lo"];
  EXPECT_TRUE(Handle().GetFeatures("lo").empty());
  EXPECT_TRUE(Handle().GetFeaturesWithState("lo").empty());
  // Each call sends one string-set count request (0x37) and stops there, because the set is empty.
  EXPECT_EQ(Cmds(), (std::vector<std::uint32_t>{0x37, 0x37}));
}

TEST_F(EthtoolTest, FeatureCountLimit) {
  auto& fi = ifaces_["big0"];
  // 32768 names, all empty except the last. The limit itself is accepted, and the empty names are
  // dropped.
  fi.feature_names.assign(32768, "");
  fi.feature_names[32767] = "last-feature";
  EXPECT_EQ(Handle().GetFeatureNames("big0"), (std::map<std::string, std::uint32_t>{{"last-feature", 32767}}));
  // The fake now reports one more than the limit in its count reply.
  fi.reported_count = 32769;
  sent_.clear();
  try {
    Handle().GetFeatureNames("big0");
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "ethtool currently doesn't support more than 32768 entries, received 32769");
  }
  EXPECT_EQ(Cmds(), (std::vector<std::uint32_t>{0x37}));  // no strings request
}

TEST_F(EthtoolTest, FeatureBitsComeFromTheirBlock) {
  auto& fi = ifaces_["eth0"];
  for (int i = 0; i < 40; ++i) fi.feature_names.push_back("f" + std::to_string(i));
  // 40 names, less the duplicate and the empty one, leave 38 entries.
  fi.feature_names[0] = "dup";
  fi.feature_names[5] = "dup";  // a repeated name keeps the later index
  fi.feature_names[7] = "";     // empty names are passed over
  // index 33: bit 1 of block 1; available, requested, active, never-changed
  fi.blocks[1] = {0x2, 0x0, 0x2, 0x2};
  // Index 5, the kept "dup", is bit 0x20 of block 0, set in every word except never-changed.
  fi.blocks[0] = {0x20, 0x20, 0x20, 0};
  const auto names = Handle().GetFeatureNames("eth0");
  EXPECT_EQ(names.at("dup"), 5u);
  EXPECT_EQ(names.count(""), 0u);
  EXPECT_EQ(names.size(), 38u);

  const auto active = Handle().GetFeatures("eth0");
  EXPECT_TRUE(active.at("f33"));
  EXPECT_TRUE(active.at("dup"));
  // f32 is bit 0x1 of block 1, which is clear in that block's active word 0x2.
  EXPECT_FALSE(active.at("f32"));
  EXPECT_FALSE(active.at("f1"));
  const auto state = Handle().GetFeaturesWithState("eth0");
  EXPECT_EQ(state.at("f33"), (FeatureState{true, false, true, true}));
  EXPECT_EQ(state.at("f34"), (FeatureState{}));
}

TEST_F(EthtoolTest, ChangeSetsOnlyTheNamedFeaturesInOneRequest) {
  auto& fi = ifaces_["veth0"];
  for (int i = 0; i < 40; ++i) fi.feature_names.push_back("f" + std::to_string(i));
  fi.feature_names[12] = "rx-gro";
  fi.feature_names[35] = "tx-checksumming";

  auto sfeatures = [&] {
    std::vector<const Sent*> out;
    for (const auto& s : sent_) {
      // 0x3b picks the set-features requests out from the name requests.
      if (s.cmd == 0x3b) out.push_back(&s);
    }
    return out;
  };
  // rx-gro at index 12 is bit 1 << 12 of block 0, and tx-checksumming at index 35 is bit 1 << 3 of
  // block 1. The 40 names need 2 words.
  Handle().Change("veth0", {{"rx-gro", false}, {"tx-checksumming", true}});
  auto sent = sfeatures();
  ASSERT_EQ(sent.size(), 1u);
  records::SFeatures rec;
  std::memcpy(&rec, sent[0]->record.data(), sizeof rec);
  EXPECT_EQ(rec.size, 2u);
  EXPECT_EQ(rec.features[0].valid, 1u << 12);
  EXPECT_EQ(rec.features[0].requested, 0u);
  EXPECT_EQ(rec.features[1].valid, 1u << 3);
  EXPECT_EQ(rec.features[1].requested, 1u << 3);
  for (std::size_t b = 2; b < records::kFeatureBlocks; ++b) ASSERT_EQ(rec.features[b].valid, 0u);

  sent_.clear();
  try {
    Handle().Change("veth0", {{"rx-gro", false}, {"no-such\"feature", true}});
    FAIL() << "no error";
  } catch (const errors::Error& e) {
    // Quote escapes the inner double quote in the message.
    EXPECT_EQ(e.Message(), "unsupported feature \"no-such\\\"feature\"");
  }
  // The failed Change sent no set-features record.
  EXPECT_TRUE(sfeatures().empty());

  sent_.clear();
  Handle().Change("veth0", {});  // still sent, changing nothing
  ASSERT_EQ(sfeatures().size(), 1u);
}

// Channels aggregates list ifName, then the RX, TX, Other and Combined maximums, then the current
// counts in the same order.
TEST(ChannelsTest, TextShowsZeroAsNotAvailableExceptCombined) {
  struct Case {
    Channels ch;
    std::string want;
  } cases[] = {
      {{"tap0", 0, 0, 0, 0, 0, 0, 0, 0},
       "\nChannel parameters for tap0:\nPre-set maximums:\nRX:       n/a\nTX:       n/a\nOther:    n/a\n"
       "Combined: 0\nCurrent hardware settings:\nRX:       n/a\nTX:       n/a\nOther:    n/a\nCombined: 0\n"},
      {{"eth1", 4, 4, 1, 63, 2, 3, 1, 8},
       "\nChannel parameters for eth1:\nPre-set maximums:\nRX:       4\nTX:       4\nOther:    1\n"
       "Combined: 63\nCurrent hardware settings:\nRX:       2\nTX:       3\nOther:    1\nCombined: 8\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ch.String(), c.want);
}

TEST(ChannelsTest, ProtoCarriesBothCountSetsAlways) {
  Channels zero;
  auto msg = zero.Proto();
  EXPECT_TRUE(msg.has_pre_set_max());
  EXPECT_TRUE(msg.has_current());
  EXPECT_FALSE(msg.multi_queue());

  // With only the combined counts at 1, multi_queue stays false. The second case, with a combined
  // maximum of 2, sets it.
  Channels one{"t", 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(one.Proto().multi_queue());
  Channels two{"t", 1, 2, 3, 2, 4, 5, 6, 1};
  msg = two.Proto();
  EXPECT_TRUE(msg.multi_queue());
  EXPECT_EQ(msg.pre_set_max().rx(), 1u);
  EXPECT_EQ(msg.pre_set_max().tx(), 2u);
  EXPECT_EQ(msg.pre_set_max().other(), 3u);
  EXPECT_EQ(msg.pre_set_max().combined(), 2u);
  EXPECT_EQ(msg.current().rx(), 4u);
  EXPECT_EQ(msg.current().tx(), 5u);
  EXPECT_EQ(msg.current().other(), 6u);
  EXPECT_EQ(msg.current().combined(), 1u);
}

TEST(EthtoolProtoTest, JsonNamesAreTheProtobufDefaults) {
  DrvInfo info;
  info.Driver = "ixgbe";
  info.FwVersion = "0x800003df";
  info.BusInfo = "0000:3b:00.0";
  Channels ch{"eth0", 0, 0, 0, 8, 0, 0, 0, 4};
  std::string a, b;
  // Default print options leave out zero and empty fields and use lowerCamelCase names, so only
  // the set values appear.
  google::protobuf::util::JsonPrintOptions opts;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(info.Proto(), &a, opts).ok());
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(ch.Proto(), &b, opts).ok());
  EXPECT_EQ(a, R"({"driver":"ixgbe","fwVersion":"0x800003df","busInfo":"0000:3b:00.0"})");
  EXPECT_EQ(b, R"({"multiQueue":true,"preSetMax":{"combined":8},"current":{"combined":4}})");
}

TEST_F(EthtoolTest, ChannelsAreReadForTheGivenName) {
  // The eight values after the leading 0 are read in record order, maximums first, so RxMax is 1
  // and CombinedCount is 8.
  ifaces_["tap0"].channels = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  auto ch = Handle().GetChannels("tap0");
  EXPECT_EQ(ch.ifName, "tap0");
  EXPECT_EQ(ch.RxMax, 1u);
  EXPECT_EQ(ch.CombinedMax, 4u);
  EXPECT_EQ(ch.RxCount, 5u);
  EXPECT_EQ(ch.CombinedCount, 8u);
}

TEST_F(EthtoolTest, ClosedHandleFails) {
  ifaces_["eth0"];
  // Close drops the transport, so the next request throws EBADF as an error.
  Handle().Close();
  EXPECT_THROW(Handle().DriverInfo("eth0"), errors::Error);
}

}  // namespace
}  // namespace corvane::ethtool
