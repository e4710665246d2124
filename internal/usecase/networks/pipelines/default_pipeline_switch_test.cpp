// The default kind's system flows installed on a real switch: the switch
// takes every flow it can run, dumps them back as built, and packets take
// the paths the program means (ofproto/trace).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "internal/usecase/networks/pipelines/default_pipeline.h"
#include "internal/usecase/networks/pipelines/small_kinds.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::networks::pipelines::defaults {
namespace {

using tests::harness::OvsHarness;
using tests::harness::RunCommand;
namespace of = quarnel::openflow15;

// Appends v most significant byte first: 0x0000ffff becomes 00 00 ff ff.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// Builds an eight-byte header with no body: bytes 2-3 hold the length 8, and the last four hold
// the xid as Put32 writes it.
std::vector<uint8_t> Header(uint8_t type, uint32_t xid) {
  std::vector<uint8_t> b{6, type, 0, 8};
  Put32(b, xid);
  return b;
}

// Sends every flow as an add over the bridge's management socket, then a
// barrier; returns the switch's error replies as "type/code: flow text".
std::vector<std::string> Install(const std::string& socket_path, const std::vector<FlowPtr>& flows) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {"socket failed"};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
  // A failure to connect comes back as the only entry, so the caller's comparison with an empty
  // list fails and prints the socket path.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return {"connect failed: " + socket_path};
  }
  // The whole exchange goes into one buffer, written before any reply is read: a bodiless type-0
  // header, each flow's add message, then the barrier.
  std::vector<uint8_t> out = Header(0, 0);
  for (size_t i = 0; i < flows.size(); ++i) {
    auto mod = flows[i]->genFlowModMessage(of::kFlowModAdd);
    auto bytes = mod->MarshalBinary();
    // xid = index + 1, so that an error names its flow.
    bytes[4] = bytes[5] = 0;
    // Only the low two bytes carry the number: flow index 299 gets xid 300, which is bytes 0x01
    // and 0x2c.
    bytes[6] = uint8_t((i + 1) >> 8);
    bytes[7] = uint8_t(i + 1);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // Below 65535 flows, the barrier's xid 0xffff falls outside 1..flows.size(), so it never names a
  // flow. The switch answers it only after the adds sent before it, and that answer ends the read
  // loop.
  auto barrier = Header(20, 0xffff);
  out.insert(out.end(), barrier.begin(), barrier.end());
  std::vector<std::string> errors;
  // write may take only part of the buffer, so the loop resumes at the offset until every byte is
  // out; a zero or negative return ends the install as a failure.
  for (size_t off = 0; off < out.size();) {
    ssize_t n = write(fd, out.data() + off, out.size() - off);
    if (n <= 0) {
      close(fd);
      return {"write failed"};
    }
    off += size_t(n);
  }
  std::vector<uint8_t> in;
  bool done = false;
  while (!done) {
    pollfd p{fd, POLLIN, 0};
    // Waits up to 10 s for each piece of reply. A timeout is recorded as an entry rather than
    // thrown, so the errors that did arrive are still returned.
    if (poll(&p, 1, 10000) <= 0) {
      errors.push_back("no barrier reply");
      break;
    }
    uint8_t buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    in.insert(in.end(), buf, buf + n);
    // Consumes whole messages from the front of the buffer; the length sits in bytes 2-3, and a
    // message still short of it waits for the next read. Type 1 is reported with the type and code
    // from bytes 8-11 plus the flow its xid names, or "?" for any other xid. Type 21 ends the
    // loop.
    while (in.size() >= 8) {
      size_t len = size_t(in[2]) << 8 | in[3];
      if (len < 8 || in.size() < len) break;
      uint32_t xid = uint32_t(in[4]) << 24 | uint32_t(in[5]) << 16 | uint32_t(in[6]) << 8 | in[7];
      if (in[1] == 1) {
        std::string what = xid >= 1 && xid <= flows.size() ? flows[xid - 1]->String() : "?";
        errors.push_back(fmt::format("{}/{}: {}", in[8] << 8 | in[9], in[10] << 8 | in[11], what));
      } else if (in[1] == 21) {
        done = true;
      }
      in.erase(in.begin(), in.begin() + long(len));
    }
  }
  close(fd);
  return errors;
}

// Runs ovs-ofctl with OpenFlow 1.5 in the harness's environment and returns its standard output. A
// nonzero exit throws with the error text, so a failed del-flows or add-flow stops the test.
std::string Ofctl(const OvsHarness& ovs, std::vector<std::string> args) {
  std::vector<std::string> argv = {"ovs-ofctl", "-O", "OpenFlow15"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = RunCommand(argv, ovs.Env());
  if (r.status != 0) throw errors::Error("ovs-ofctl failed: " + r.err);
  return r.out;
}

// Asks br0 how a packet described by the flow string would travel through its tables; the tests
// then search the text for table lines and actions.
std::string Trace(const OvsHarness& ovs, const std::string& flow) { return ovs.Appctl({"ofproto/trace", "br0", flow}); }

// Keeps each line that contains needle, including a last line that has no trailing newline.
std::vector<std::string> Lines(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    start = end + 1;
  }
  return out;
}

// "cookie/table/priority" of one dump-flows line; the switch leaves out
// table 0 and priority 32768.
std::string Identity(const std::string& line) {
  // A field's value runs to the next comma or space. For "cookie=0x10, table=5, priority=200, arp"
  // the result is 0x10/5/200, and a line without table= or priority= gets 0 or 32768 for it.
  auto field = [&](const std::string& name, const std::string& absent) {
    size_t at = line.find(name + "=");
    if (at == std::string::npos) return absent;
    at += name.size() + 1;
    size_t end = line.find_first_of(", ", at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  return field("cookie", "0") + "/" + field("table", "0") + "/" + field("priority", "32768");
}

const net::HardwareAddr kGateway({0x52, 0x54, 0x00, 0x12, 0x34, 0x56});

class DefaultPipelineSwitch : public ::testing::Test {
 protected:
  // Skips the test when the harness cannot run a switch. In fail-mode=secure, packets move only
  // through installed flows. The two dummy ports get OpenFlow ports 1 and 2, which the traces use
  // as in_port=1 and the learned reg0 value 2.
  void SetUp() override {
    if (auto reason = OvsHarness::SkipReason()) GTEST_SKIP() << *reason;
    ovs_ = std::make_unique<OvsHarness>();
    ovs_->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure", "--",
                 "add-port", "br0", "p1", "--", "set", "interface", "p1", "type=dummy", "ofport_request=1", "--",
                 "add-port", "br0", "p2", "--", "set", "interface", "p2", "type=dummy", "ofport_request=2"});
  }
  // This is the bridge's management socket in the harness's run directory, where Install connects.
  std::string Socket() const { return ovs_->Dir() + "/br0.mgmt"; }
  std::unique_ptr<OvsHarness> ovs_;
};

TEST_F(DefaultPipelineSwitch, InstallsEverySystemFlowAndDumpsItBack) {
  struct Case {
    std::string name;
    std::function<void(Pipeline&)> setup;
    size_t refused;  // flows the stock switch cannot run (output to the no-learn normal port)
  };
  // Only the l3 overlay case, with gateway and VNI together, builds flows naming NORMAL_NO_LEARN:
  // four of them, all in table 253.
  const std::vector<Case> cases = {
      {"l2", [](Pipeline&) {}, 0},
      {"l2 overlay", [](Pipeline& p) { p.SetVNI(common::utils::NewUint24(5000)); p.SetCtZone(100); }, 0},
      {"l3", [](Pipeline& p) { p.SetGateway(kGateway); p.SetCtMark(42); }, 0},
      {"l3 overlay",
       [](Pipeline& p) {
         p.SetGateway(kGateway);
         p.SetVNI(common::utils::NewUint24(5000));
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty bridge, so the dump holds only that case's flows.
    Ofctl(*ovs_, {"del-flows", "br0"});
    auto p = NewDefault();
    c.setup(p);
    p.define();
    std::vector<FlowPtr> accepted, refused;
    // Flows are sorted by their text; refused ones are kept out of the install so that the
    // switch's error list can be expected empty.
    for (const auto& f : p.Flows()) {
      bool no_learn = f->String().find("NORMAL_NO_LEARN") != std::string::npos;
      (no_learn ? refused : accepted).push_back(f);
    }
    EXPECT_EQ(refused.size(), c.refused);
    for (const auto& f : refused) EXPECT_EQ(f->GetTable()->Index(), 253);
    EXPECT_EQ(Install(Socket(), accepted), std::vector<std::string>{});
    std::string dump = Ofctl(*ovs_, {"--no-stats", "dump-flows", "br0"});
    // Every flow back in its table under its priority and system cookie.
    std::multiset<std::string> built, dumped;
    // Both sides are multisets of cookie/table/priority because several flows can share one
    // identity. The cookie is printed in hex with 0x so that it compares equal to the dump's form.
    for (const auto& f : accepted) {
      built.insert(fmt::format("{:#x}/{}/{}", f->Cookie(), f->GetTable()->Index(), f->Priority()));
    }
    // Only lines containing cookie= are flow lines of the dump.
    for (const auto& l : Lines(dump, "cookie=")) dumped.insert(Identity(l));
    EXPECT_EQ(dumped, built) << dump;
  }
}

TEST_F(DefaultPipelineSwitch, PacketPaths) {
  auto p = NewDefault();
  p.SetGateway(kGateway);
  p.SetCtMark(42);
  p.define();
  // With a gateway, ct mark 42 and no VNI, no flow names NORMAL_NO_LEARN, so every flow is
  // installed.
  ASSERT_EQ(Install(Socket(), p.Flows()), std::vector<std::string>{});
  std::string dump = Ofctl(*ovs_, {"--no-stats", "dump-flows", "br0"});
  // The learn and the commit as the switch reads them.
  EXPECT_NE(dump.find("learn(table=243,idle_timeout=300,delete_learned,cookie=0xffffffff8000,"
                      "NXM_OF_VLAN_TCI[0..12],NXM_OF_ETH_DST[]=NXM_OF_ETH_SRC[],"
                      "load:NXM_OF_IN_PORT[]->NXM_NX_REG0[0..15])"),
            std::string::npos)
      << dump;
  // 0x2a is the ct mark 42 set above. The learn's idle_timeout 300 is the default learning time of
  // five minutes.
  EXPECT_NE(dump.find("ct(commit,table=70,zone=NXM_NX_REG2[0..15],exec(move:NXM_OF_IN_PORT[]->NXM_NX_CT_LABEL[0..15],"
                      "move:NXM_NX_REG0[0..15]->NXM_NX_CT_LABEL[16..31],set_field:0x2a->ct_mark))"),
            std::string::npos)
      << dump;

  // DSCP 60 is lowered to 55 and leaves through queue 1.
  auto dscp = Trace(*ovs_, "in_port=1,ip,dl_src=02:00:00:00:00:01,dl_dst=02:00:00:00:00:02,nw_tos=240");
  // nw_tos 240 is DSCP 60 (240 / 4). The trace must show it rewritten to 55 before table 253's
  // priority-3 flow sets queue 1.
  EXPECT_NE(dscp.find("set_field:55->ip_dscp"), std::string::npos) << dscp;
  EXPECT_NE(dscp.find("253. reg1=0x30/0x38, priority 3"), std::string::npos) << dscp;
  EXPECT_NE(dscp.find("set_queue:1"), std::string::npos) << dscp;

  // ARP to the gateway is rewritten to broadcast.
  auto arp = Trace(*ovs_, "in_port=1,arp,dl_src=02:00:00:00:00:01,dl_dst=52:54:00:12:34:56");
  // The destination is kGateway's address, so the trace must show the destination rewritten to
  // broadcast.
  EXPECT_NE(arp.find("set_field:ff:ff:ff:ff:ff:ff->eth_dst"), std::string::npos) << arp;

  // An IPv4 packet to an unknown destination is not tracked but passes the
  // domain egress and network access chains.
  auto flood = Trace(*ovs_, "in_port=1,ip,dl_src=02:00:00:00:00:01,dl_dst=02:00:00:00:00:09,nw_dst=10.0.0.9");
  // Each "priority 0" line names a table the packet left through its lowest flow. NORMAL on a line
  // of its own is the final output, and no ct( anywhere means the packet never went to conntrack.
  EXPECT_NE(flood.find("80. priority 0"), std::string::npos) << flood;
  EXPECT_NE(flood.find("107. priority 0"), std::string::npos) << flood;
  EXPECT_NE(flood.find("253. priority 0"), std::string::npos) << flood;
  EXPECT_NE(flood.find("\n    NORMAL"), std::string::npos) << flood;
  EXPECT_EQ(flood.find("ct("), std::string::npos) << flood;

  // A source the switch has seen is learned into FORWARDING; traffic to it
  // finds its port in reg0 and is tracked and committed with the mark.
  ovs_->Appctl({"netdev-dummy/receive", "p2",
                "eth(src=02:00:00:00:00:02,dst=02:00:00:00:00:01),eth_type(0x0800),"
                "ipv4(src=10.0.0.2,dst=10.0.0.1,proto=17,tos=0,ttl=64,frag=no),udp(src=1,dst=2)"});
  // The frame injected on p2 from 02:00:00:00:00:02 lets the table-30 learn write a FORWARDING
  // flow for that address. Table 243 is re-read up to 50 times, 100 ms apart (about five seconds),
  // until any flow appears.
  std::string learned;
  for (int i = 0; i < 50 && learned.find("cookie=") == std::string::npos; ++i) {
    if (i > 0) usleep(100000);  // the switch learns in its packet handler, a moment later
    learned = Ofctl(*ovs_, {"--no-stats", "dump-flows", "br0", "table=243"});
  }
  // The learned flow must load 2, p2's OpenFlow port, into reg0 and carry the learn's cookie and
  // idle timeout.
  EXPECT_NE(learned.find("cookie=0xffffffff8000, table=243, idle_timeout=300, vlan_tci=0x0000/0x1fff,dl_dst=02:00:00:00:00:02 "
                          "actions=set_field:0x2/0xffff->reg0"), std::string::npos)
      << learned;
  // A packet to the learned address gets reg0 = 2 and goes through conntrack before table 60.
  auto known = Trace(*ovs_, "in_port=1,ip,dl_src=02:00:00:00:00:01,dl_dst=02:00:00:00:00:02,nw_dst=10.0.0.2");
  EXPECT_NE(known.find("load:0x2->NXM_NX_REG0[0..15]"), std::string::npos) << known;
  EXPECT_NE(known.find("ct(table=60,zone=NXM_NX_REG2[0..15])"), std::string::npos) << known;

  // A network drop rule in the access chain stops it.
  Ofctl(*ovs_, {"add-flow", "br0", "table=100,priority=100,ip,nw_dst=10.0.0.9,actions=drop"});
  auto dropped = Trace(*ovs_, "in_port=1,ip,dl_src=02:00:00:00:00:01,dl_dst=02:00:00:00:00:09,nw_dst=10.0.0.9");
  EXPECT_EQ(dropped.find("\n    NORMAL"), std::string::npos) << dropped;
  EXPECT_NE(dropped.find("Datapath actions: drop"), std::string::npos) << dropped;
}

TEST_F(DefaultPipelineSwitch, SmallKindsQueueByDscpClassOrDrop) {
  struct Case {
    std::string name;
    SmallPipeline pipeline;
    std::vector<std::pair<std::string, std::string>> traces;  // packet -> expected text
  };
  const std::string ip = "in_port=1,ip,dl_src=02:00:00:00:00:01,dl_dst=02:00:00:00:00:02,";
  // nw_tos holds the DSCP shifted left two bits: 184 is DSCP 46, 224 is 56, 128 is 32 and 192 is
  // 48.
  std::vector<Case> cases = {
      {"external", NewExternal(),
       {{ip + "nw_tos=184", "set_queue:1"}, {ip + "nw_tos=224", "set_queue:2"}, {ip + "nw_tos=128", "set_queue:0"},
        {"in_port=1,arp", "set_queue:0"}}},
      {"storage", NewStorage(), {{ip + "nw_tos=192", "set_queue:1"}, {ip + "nw_tos=0", "set_queue:0"}}},
      {"blackhole", NewBlackhole(), {{ip + "nw_tos=0", "Datapath actions: drop"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ofctl(*ovs_, {"del-flows", "br0"});
    c.pipeline.define();
    EXPECT_EQ(Install(Socket(), c.pipeline.Flows()), std::vector<std::string>{});
    std::string dump = Ofctl(*ovs_, {"--no-stats", "dump-flows", "br0"});
    // Every flow of a small kind is installed, and each flow must show up as its own line in the
    // dump.
    EXPECT_EQ(Lines(dump, "cookie=").size(), c.pipeline.Flows().size()) << dump;
    // Each listed packet's trace must contain its expected queue or drop text.
    for (const auto& [packet, want] : c.traces) {
      auto trace = Trace(*ovs_, packet);
      EXPECT_NE(trace.find(want), std::string::npos) << packet << "\n" << trace;
    }
  }
}

}  // namespace
}  // namespace corvane::usecase::networks::pipelines::defaults
