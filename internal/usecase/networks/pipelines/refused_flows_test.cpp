// The flows the stock switch refuses cannot be checked by installing them,
// so their bytes are held against golden files: per configuration, every
// left-out flow's flow-mod (xid zeroed), in inventory order. The files are
// also decoded once by an independent OpenFlow dissector when one is
// installed. CORVANE_UPDATE_GOLDEN=1 rewrites the files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "internal/usecase/networks/pipelines/datalink_pipeline.h"
#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/stock_switch_test_util.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines {
namespace {

namespace fs = std::filesystem;
namespace of = quarnel::openflow15;
using FlowPtr = std::shared_ptr<vswitchd::FlowTableEntry>;

net::IP IP(const char* text) { return *net::ParseIP(text); }
net::IPNet Net(const char* cidr) { return net::ParseCIDR(cidr)->second; }
const uuid::UUID kNat = uuid::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The flows with the pipeline whose tables they point into.
struct Built {
  std::shared_ptr<void> pipeline;
  std::vector<FlowPtr> flows;
};

struct Golden {
  std::string file;
  size_t messages;  // the configuration's left-out flows
  std::function<Built()> build;
};

const std::vector<Golden>& Goldens() {
  static const std::vector<Golden> goldens = {
      {"default_l3_overlay.ofp", 4,
       [] {
         auto p = std::make_shared<defaults::Pipeline>(NewDefault());
         p->SetGateway(net::HardwareAddr({0x52, 0x54, 0x00, 0x12, 0x34, 0x56}));
         p->SetVNI(common::utils::NewUint24(5000));
         p->define();
         return Built{p, p->Flows()};
       }},
      {"datalink.ofp", 8,
       [] {
         auto p = std::make_shared<datalink::Pipeline>(NewDatalink());
         p->SetVrf(1001);
         p->define();
         return Built{p, p->Flows()};
       }},
      {"datalink_nat.ofp", 14,
       [] {
         auto p = std::make_shared<datalink::Pipeline>(NewDatalink());
         p->SetVrf(1001);
         p->define();
         std::vector<FlowPtr> out{p->NewGeneralFloatingFlow(kNat, Net("192.168.1.0/24"), 100)};
         auto add = [&](std::vector<FlowPtr> more) { out.insert(out.end(), more.begin(), more.end()); };
         add(p->NewPairsFloatingFLow(kNat, IP("203.0.113.5"), IP("192.168.1.5"), 100));
         out.push_back(p->NewGeneralLoadBalanceFlow(kNat, Net("192.168.1.0/24"), 100));
         add(p->NewPairsLoadBalanceFlow(kNat, 7, IP("203.0.113.7"), {IP("192.168.1.10"), IP("192.168.1.11")}, 100));
         add(p->NewMasqueradeFlow(kNat, Net("192.168.1.0/24"), 100, 7, IP("10.0.0.1"), IP("10.0.0.6")));
         return Built{p, out};
       }},
  };
  return goldens;
}

fs::path GoldenPath(const std::string& file) {
  return fs::path(CORVANE_SOURCE_DIR) / "internal/usecase/networks/pipelines/testdata/refused" / file;
}

// The left-out flows' flow-mods, one after the other.
std::vector<std::vector<uint8_t>> Messages(const std::vector<FlowPtr>& flows) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : flows) {
    if (!testing::HasRefusedPiece(*f)) continue;
    auto bytes = f->genFlowModMessage(of::kFlowModAdd)->MarshalBinary();
    std::fill(bytes.begin() + 4, bytes.begin() + 8, uint8_t(0));
    out.push_back(std::move(bytes));
  }
  return out;
}

std::vector<uint8_t> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RefusedFlows, BytesMatchTheGoldenFiles) {
  const bool update = std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr;
  for (const auto& g : Goldens()) {
    SCOPED_TRACE(g.file);
    const auto built = g.build();
    auto messages = Messages(built.flows);
    EXPECT_EQ(messages.size(), g.messages);
    std::vector<uint8_t> bytes;
    for (const auto& m : messages) bytes.insert(bytes.end(), m.begin(), m.end());
    if (update) {
      fs::create_directories(GoldenPath(g.file).parent_path());
      std::ofstream(GoldenPath(g.file), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 std::streamsize(bytes.size()));
    }
    const auto golden = Read(GoldenPath(g.file));
    ASSERT_FALSE(golden.empty()) << GoldenPath(g.file);
    EXPECT_EQ(testing::Hex(bytes), testing::Hex(golden));
  }
}

bool Installed(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
    if (fs::exists(std::string(dir) + tool)) return true;
  }
  return false;
}

// Whether a flow-mod's match holds a field of the basic OXM class.
bool HasBasicField(const std::vector<uint8_t>& m) {
  const size_t match_len = size_t(m[50]) << 8 | m[51];
  for (size_t at = 52; at + 4 <= 48 + match_len;) {
    if ((m[at] << 8 | m[at + 1]) == 0x8000) return true;
    at += 4 + m[at + 3];
  }
  return false;
}

// Whether a flow-mod's actions hold an experimenter action of the vendor
// number 0x00002320 (the routing and set-UUID actions).
bool HasVendorAction(const std::vector<uint8_t>& m) {
  const size_t match_len = size_t(m[50]) << 8 | m[51];
  for (size_t at = 48 + (match_len + 7) / 8 * 8; at + 8 <= m.size();) {
    const size_t type = size_t(m[at]) << 8 | m[at + 1], len = size_t(m[at + 2]) << 8 | m[at + 3];
    if (len < 8) return false;
    if (type == 3 || type == 4) {  // write or apply actions
      for (size_t a = at + 8; a + 8 <= at + len;) {
        const size_t a_type = size_t(m[a]) << 8 | m[a + 1], a_len = size_t(m[a + 2]) << 8 | m[a + 3];
        if (a_type == 0xffff && m[a + 4] == 0 && m[a + 5] == 0 && m[a + 6] == 0x23 && m[a + 7] == 0x20) return true;
        if (a_len < 8) return false;
        a += a_len;
      }
    }
    at += len;
  }
  return false;
}

// The golden files through an independent OpenFlow dissector, one packet per
// message: each is a flow-mod add with the table, priority and cookie of its
// bytes, and its vendor actions are experimenter actions of the vendor's
// number where the dissector reaches them. Debian 12's dissector stops at the
// first field of the basic OXM class, so the actions of those messages stay
// unread; nothing here depends on how it marks that.
TEST(RefusedFlows, DissectorReadsTheGoldenFiles) {
  if (!Installed("tshark") || !Installed("text2pcap")) GTEST_SKIP() << "tshark is not installed";
  char dir_template[] = "/tmp/refused-flows-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};

  for (const auto& g : Goldens()) {
    SCOPED_TRACE(g.file);
    const auto golden = Read(GoldenPath(g.file));
    std::vector<std::vector<uint8_t>> messages;
    for (size_t at = 0; at + 4 <= golden.size();) {
      const size_t len = size_t(golden[at + 2]) << 8 | golden[at + 3];
      ASSERT_GE(len, 56u);
      messages.emplace_back(golden.begin() + long(at), golden.begin() + long(at + len));
      at += len;
    }
    ASSERT_EQ(messages.size(), g.messages);
    // A hex dump whose offset starts again at 0 for every message.
    {
      std::ofstream dump(dir / "dump.txt");
      for (const auto& m : messages) {
        for (size_t i = 0; i < m.size(); i += 16) {
          dump << fmt::format("{:06x}", i);
          for (size_t j = i; j < std::min(m.size(), i + 16); ++j) dump << fmt::format(" {:02x}", m[j]);
          dump << "\n";
        }
      }
    }
    auto pcap = tests::harness::RunCommand(
        {"text2pcap", "-q", "-T", "40000,6653", (dir / "dump.txt").string(), (dir / "dump.pcap").string()});
    ASSERT_EQ(pcap.status, 0) << pcap.err;
    auto decoded =
        tests::harness::RunCommand({"tshark", "-n", "-r", (dir / "dump.pcap").string(), "-V", "-O", "openflow_v6"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    if (std::getenv("CORVANE_SHOW_DISSECTION")) std::cout << decoded.out;

    std::vector<std::string> frames;
    for (size_t at = decoded.out.find("Frame "); at != std::string::npos;) {
      size_t next = decoded.out.find("\nFrame ", at);
      frames.push_back(decoded.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next == std::string::npos ? next : next + 1;
    }
    ASSERT_EQ(frames.size(), messages.size()) << decoded.out;
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& m = messages[i];
      const std::string& f = frames[i];
      uint64_t cookie = 0;
      for (int b = 8; b < 16; ++b) cookie = cookie << 8 | m[size_t(b)];
      for (const std::string& want :
           {std::string("Type: OFPT_FLOW_MOD (14)"), std::string("Command: OFPFC_ADD (0)"),
            fmt::format("Table ID: {}\n", m[24]), fmt::format("Priority: {}\n", m[30] << 8 | m[31]),
            fmt::format("Cookie: 0x{:016x}\n", cookie)}) {
        EXPECT_NE(f.find(want), std::string::npos) << want << "\n" << f;
      }
      // Whether the dissector marks a message malformed is its own affair
      // (releases differ); what it reads of the actions is checked where it
      // reaches them.
      if (!HasBasicField(m) && HasVendorAction(m)) {
        EXPECT_NE(f.find("Experimenter: 0x00002320"), std::string::npos) << f;
      }
    }
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines
