// Frames through a default bridge made by the facade, on the stock switch:
// what leaves each port for each VLAN mode of its Port row (frames in with
// netdev-dummy/receive, out read from the dummy ports' tx_pcap files), and a
// learned entry that survives a restart of the switch daemon as the entry it
// was, so that the address can move afterwards.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/facade_test_util.h"

namespace corvane::usecase::networks::pipelines {
namespace {

// The frames of the classic little-endian pcap file a dummy port writes.
std::vector<std::string> PcapFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> frames;
  auto le32 = [&](size_t at) {
    auto b = [&](size_t i) { return uint32_t(uint8_t(file[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  };
  if (file.size() < 24 || le32(0) != 0xa1b2c3d4) return frames;
  for (size_t at = 24; at + 16 <= file.size();) {
    size_t caplen = le32(at + 8);
    if (at + 16 + caplen > file.size()) break;
    frames.push_back(file.substr(at + 16, caplen));
    at += 16 + caplen;
  }
  return frames;
}

// What one port sent of one test frame: nothing, untagged, or the VLAN of
// its 802.1Q tag.
std::string Seen(const std::vector<std::string>& frames, const std::string& payload_mark) {
  for (const auto& f : frames) {
    if (f.find(payload_mark) == std::string::npos || f.size() < 14) continue;
    if (uint8_t(f[12]) == 0x81 && uint8_t(f[13]) == 0x00) {
      return "vlan " + std::to_string((uint16_t(uint8_t(f[14])) << 8 | uint8_t(f[15])) & 0x0fff);
    }
    return "untagged";
  }
  return "nothing";
}

adapter::ovs::PipelinePtr NewDefaultPipeline() {
  auto p = NewDefault();
  p.SetID(uuid::UUID::New());
  return std::make_shared<defaults::Pipeline>(std::move(p));
}

// A learned entry's action: the port number into reg0's low 16 bits.
std::string Points(int64_t ofport) { return fmt::format("set_field:0x{:x}/0xffff->reg0", ofport); }

std::string MacHex(int n) { return fmt::format("0200000000{:02x}", n); }

// A broadcast frame of EtherType 0x88b5 from host `n`, with an optional
// 802.1Q tag, carrying `mark` as its payload.
std::string Frame(int n, std::optional<uint16_t> vlan, const std::string& mark) {
  std::string hex = "ffffffffffff" + MacHex(n);
  if (vlan) hex += fmt::format("8100{:04x}", *vlan);
  hex += "88b5";
  for (unsigned char c : mark) hex += fmt::format("{:02x}", c);
  return hex;
}

class PortTraffic : public testing::FacadeTest {
 protected:
  // A dummy port whose sent frames go to "<dir>/<name>.pcap", with the VLAN
  // columns as the interface objects write them for each mode.
  void AddPort(adapter::ovs::Switch& sw, const std::string& name, const std::string& mode) {
    adapter::ovs::Port port;
    port.SetUUID(uuid::UUID::New().String()).SetName(name);
    if (mode == "access") {
      port.SetVLANMode(std::string("access")).SetTag(100).SetTrunks(std::vector<int64_t>{});
    } else if (mode == "native-untagged") {
      port.SetVLANMode(std::string("native-untagged")).SetTag(100).SetTrunks(std::vector<int64_t>{100});
    } else if (mode == "native-tagged") {
      port.SetVLANMode(std::string("native-tagged")).SetTag(100).SetTrunks(std::vector<int64_t>{});
    } else if (mode == "trunk") {
      port.SetVLANMode(std::string("trunk")).SetTrunks(std::vector<int64_t>{100});
    }
    adapter::ovs::Interface iface;
    iface.SetUUID(uuid::UUID::New().String()).SetName(name).SetType("dummy");
    iface.SetOptions(std::map<std::string, std::string>{{"tx_pcap", Pcap(name)}});
    std::vector<adapter::ovs::Interface> ifaces{iface};
    sw.AddPort(ctx_, false, port, ifaces);
    ASSERT_TRUE(ifaces[0].GetOfport());
    ofports_[name] = *ifaces[0].GetOfport();
  }
  std::string Pcap(const std::string& port) const { return ovs_->Dir() + "/" + port + ".pcap"; }

  // Injects the frame on `in` and returns what each of `ports` sent of it,
  // once `expect_some` of them have sent it (or after a short wait when
  // none should).
  std::map<std::string, std::string> Send(const std::string& in, const std::string& frame_hex,
                                          const std::string& mark, const std::vector<std::string>& ports,
                                          size_t expect_some) {
    ovs_->Appctl({"netdev-dummy/receive", in, frame_hex});
    std::map<std::string, std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(expect_some ? 10 : 1);
    for (;;) {
      size_t sent = 0;
      for (const auto& p : ports) {
        seen[p] = Seen(PcapFrames(Pcap(p)), mark);
        if (seen[p] != "nothing") ++sent;
      }
      if ((expect_some && sent >= expect_some) || std::chrono::steady_clock::now() > deadline) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::map<std::string, int64_t> ofports_;
};

// Every mode against every other: a frame of the network's VLAN enters
// tagged or untagged as its port's mode has it, and leaves each other port
// tagged or untagged as that port's mode has it. An access port drops what
// a guest tagged with another VLAN.
TEST_F(PortTraffic, EachVlanModeCarriesTheNetworksFrames) {
  auto sw = MakeSwitch("br0", NewDefaultPipeline());
  sw->Create(ctx_, false);
  const std::vector<std::string> ports{"acc1", "acc2", "nu", "nt", "tr"};
  const std::map<std::string, std::string> modes{
      {"acc1", "access"}, {"acc2", "access"}, {"nu", "native-untagged"}, {"nt", "native-tagged"}, {"tr", "trunk"}};
  for (const auto& p : ports) AddPort(*sw, p, modes.at(p));
  ASSERT_FALSE(HasFatalFailure());

  // What a port sends of the network's VLAN, by its mode.
  const std::map<std::string, std::string> out{{"access", "untagged"},
                                               {"native-untagged", "untagged"},
                                               {"native-tagged", "vlan 100"},
                                               {"trunk", "vlan 100"}};
  // Whether a port's guest sends the network's VLAN tagged, by its mode.
  const std::map<std::string, bool> tagged_in{
      {"access", false}, {"native-untagged", false}, {"native-tagged", true}, {"trunk", true}};
  int host = 1;
  for (const auto& in : ports) {
    SCOPED_TRACE("in on " + in);
    const std::string mark = "from-" + in;
    auto vlan = tagged_in.at(modes.at(in)) ? std::optional<uint16_t>(100) : std::nullopt;
    auto seen = Send(in, Frame(host++, vlan, mark), mark, ports, ports.size() - 1);
    for (const auto& p : ports) {
      EXPECT_EQ(seen[p], p == in ? "nothing" : out.at(modes.at(p))) << p;
    }
  }

  // Another VLAN from an access port's guest goes nowhere.
  auto seen = Send("acc1", Frame(9, 200, "vlan-200"), "vlan-200", ports, 0);
  for (const auto& p : ports) EXPECT_EQ(seen[p], "nothing") << p;
}

// The switch learns an untagged frame's source with the VLAN field masked
// 0x0000/0x1fff. After a restart the snapshot brings that entry back as it
// was, so when the address moves to another port the switch's next
// learning replaces it: one entry, pointing at the new port.
TEST_F(PortTraffic, ALearnedEntryRestoredFromTheSnapshotMovesWithItsAddress) {
  auto sw = MakeSwitch("br0", NewDefaultPipeline());
  sw->Create(ctx_, false);
  for (const auto& p : {"p1", "p2", "p3"}) AddPort(*sw, p, "plain");
  ASSERT_FALSE(HasFatalFailure());
  const std::string host = "02:00:00:00:00:07";
  auto entries = [&] {
    auto dump = Ofctl({"--no-stats", "--no-names", "dump-flows", "br0", "table=243"});
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
      if (line.find("dl_dst=" + host) != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  auto learn_on = [&](const std::string& port, const std::string& mark) {
    ovs_->Appctl({"netdev-dummy/receive", port, Frame(7, std::nullopt, mark)});
    const std::string want = Points(ofports_[port]);
    for (int i = 0; i < 100; ++i) {
      auto now = entries();
      for (const auto& l : now) {
        if (l.find(want) != std::string::npos) return now;
      }
      usleep(50000);
    }
    return entries();
  };

  auto learned = learn_on("p2", "first");
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_NE(learned[0].find("vlan_tci=0x0000/0x1fff"), std::string::npos) << learned[0];
  vswitchd::FlowList none;
  sw->AddFlows(ctx_, &none);  // a change: the snapshot now holds the entry

  ovs_->KillSwitch();
  ovs_->StartSwitch();
  // As the engine creates a bridge again: its pipeline rebuilt from the row.
  auto again = MakeSwitch("br0", adapter::ovs::buildPipeline(sw->GetPipeline()->Model()));
  again->Create(ctx_, true);
  auto restored = entries();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_NE(restored[0].find("vlan_tci=0x0000/0x1fff"), std::string::npos) << restored[0];

  auto moved = learn_on("p3", "second");
  ASSERT_EQ(moved.size(), 1u) << ::testing::PrintToString(moved);
  EXPECT_NE(moved[0].find(Points(ofports_["p3"])), std::string::npos) << moved[0];
  // A frame for the host finds the new port: its rules are the ones judged.
  auto trace = ovs_->Appctl({"ofproto/trace", "br0",
                             fmt::format("in_port={},dl_src={},dl_dst={},dl_type=0x88b5", ofports_["p1"],
                                         "02:00:00:00:00:01", host)});
  EXPECT_NE(trace.find(fmt::format("reg0=0x{:x}", ofports_["p3"])), std::string::npos) << trace;
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines
