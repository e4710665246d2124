// A real ovs-vswitchd answers our multipart requests on its management
// socket: every reply (and the port status it sends on its own) must decode
// and encode back to the switch's bytes, and hold what the switch has.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "pkg/quarnel/common/header.h"
#include "pkg/quarnel/openflow15/codec_testing.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/multipart_group_meter.h"
#include "pkg/quarnel/openflow15/nx_packet_in.h"
#include "pkg/quarnel/openflow15/nxt_message.h"
#include "pkg/quarnel/openflow15/openflow15.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::quarnel::openflow15 {
namespace {

using tests::harness::OvsHarness;

// A blocking Unix stream socket to the switch. fd_ stays -1 when socket() or connect() fails; ok()
// reports that, and the destructor closes only a live descriptor.
class Connection {
 public:
  explicit Connection(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    // fd_ is tested first because socket() can fail. On a failed connect the descriptor is closed
    // and reset so it is not closed again.
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Send(util::Message& m) { WriteAll(fd_, m.MarshalBinary()); }
  void SendRaw(const Bytes& b) { WriteAll(fd_, b); }
  // The next message, answering echo requests on the way; empty on time-out.
  Bytes Next() {
    // Reads the 8-byte header first, then the rest by the big-endian length in bytes 2 and 3. With
    // 0x00 0x10 the message is resized to 16 and 8 more bytes are read.
    for (;;) {
      Bytes msg(8);
      if (!ReadFull(fd_, msg.data(), 8)) return {};
      msg.resize(size_t(msg[2]) << 8 | msg[3]);
      // A length below 8 cannot hold a header, so it is treated like a failed read and gives an
      // empty result.
      if (msg.size() < 8 || !ReadFull(fd_, msg.data() + 8, msg.size() - 8)) return {};
      if (msg[1] != kTypeEchoRequest) return msg;
      // An echo reply is the request with its type byte changed, keeping the xid and payload.
      // Answering here keeps the switch from dropping the connection while the test waits for
      // something else.
      msg[1] = kTypeEchoReply;
      WriteAll(fd_, msg);
    }
  }

 private:
  int fd_ = -1;
};

// Decodes a message the switch sent and checks it encodes back unchanged.
util::MessagePtr DecodeExactly(const Bytes& wire) {
  // ErrorOf turns a thrown decode error into text, so a bad message fails the test with its hex
  // instead of ending it. Comparing hex strings makes any mismatch in the re-encoding readable. A
  // failed parse returns a null pointer.
  util::MessagePtr m;
  std::string error = util::ErrorOf([&] { m = Parse(wire); });
  EXPECT_EQ(error, "") << Hex(wire);
  if (m) {
    EXPECT_EQ(Hex(m->MarshalBinary()), Hex(wire)) << "type " << int(wire[1]);
  }
  return m;
}

// Sends the request and gathers the bodies of every reply of its xid.
std::vector<util::MessagePtr> Dump(Connection& c, uint16_t type, std::vector<util::MessagePtr> body = {}) {
  // Replies are matched to this request by xid; bodies from every reply are concatenated. The loop
  // stops at the first reply without kMultipartMore, or at a time-out.
  auto req = NewMpRequest(type);
  req->Body = std::move(body);
  c.Send(*req);
  std::vector<util::MessagePtr> bodies;
  for (;;) {
    Bytes wire = c.Next();
    if (wire.empty()) {
      ADD_FAILURE() << "no reply to multipart type " << type;
      return bodies;
    }
    // Bytes 4 to 7 hold the xid. Other traffic, such as a port status, is skipped here.
    if (util::Get32(wire, 4) != req->Header.Xid) continue;
    auto reply = std::dynamic_pointer_cast<MultipartReply>(DecodeExactly(wire));
    if (!reply) {
      ADD_FAILURE() << "multipart type " << type << " answered with message type " << int(wire[1]);
      return bodies;
    }
    EXPECT_EQ(reply->Type, type);
    bodies.insert(bodies.end(), reply->Body.begin(), reply->Body.end());
    if (!(reply->Flags & kMultipartMore)) return bodies;
  }
}

// A body of any other type fails the test and is dropped, so the counts checked later include only
// matching entries.
template <typename T>
std::vector<std::shared_ptr<T>> As(const std::vector<util::MessagePtr>& bodies) {
  std::vector<std::shared_ptr<T>> out;
  for (const auto& b : bodies) {
    auto t = std::dynamic_pointer_cast<T>(b);
    EXPECT_TRUE(t);
    if (t) out.push_back(t);
  }
  return out;
}

// Runs ovs-ofctl over OpenFlow 1.5 in the harness environment. A non-zero exit fails the test but
// its output is still returned.
std::string Ofctl(const OvsHarness& ovs, std::vector<std::string> args) {
  std::vector<std::string> argv = {"ovs-ofctl", "-O", "OpenFlow15"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = tests::harness::RunCommand(argv, ovs.Env());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(SwitchReplies, DecodeExactly) {
  CORVANE_REQUIRE_OVS(ovs);
  // With fail-mode=secure and p1 as an internal port, the dumps below can expect exactly the
  // flows, group and meter added here.
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure",
              "--", "add-port", "br0", "p1", "--", "set", "interface", "p1", "type=internal"});
  Ofctl(*ovs, {"add-flow", "br0", "table=0,priority=100,cookie=0x5,ip,nw_src=10.0.0.0/24,actions=resubmit(,4),output:1"});
  Ofctl(*ovs, {"add-flow", "br0", "table=4,priority=10,tcp,tp_dst=80,actions=ct(commit,zone=3),output:1"});
  Ofctl(*ovs, {"add-group", "br0", "group_id=7,type=select,bucket=weight:10,output:1,bucket=weight:20,output:2"});
  Ofctl(*ovs, {"add-meter", "br0", "meter=3,kbps,burst,band=type=drop,rate=1000,burst_size=100"});

  // The hello exchange must happen before any multipart request is sent.
  Connection c(ovs->Dir() + "/br0.mgmt");
  ASSERT_TRUE(c.ok());
  auto hello = common::NewHello(kVersion);
  c.Send(*hello);
  Bytes their_hello = c.Next();
  ASSERT_FALSE(their_hello.empty());
  DecodeExactly(their_hello);

  auto desc = As<DescStats>(Dump(c, kMultipartDesc));
  ASSERT_EQ(desc.size(), 1u);
  // SWDesc is a fixed, NUL-padded array; building a string from it stops at the first NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(desc[0]->SWDesc.data())).empty(), false);

  auto sel = std::make_shared<FlowStatsRequest>(NewFlowStatsRequest());
  // Table id 0xff asks for flows from all tables.
  sel->TableId = 0xff;
  auto flows = As<FlowDesc>(Dump(c, kMultipartFlowDesc, {sel}));
  ASSERT_EQ(flows.size(), 2u);
  std::map<uint8_t, std::shared_ptr<FlowDesc>> by_table;
  for (const auto& f : flows) by_table[f->TableId] = f;
  ASSERT_TRUE(by_table.count(0) && by_table.count(4));
  EXPECT_EQ(by_table[0]->Cookie, 0x5u);
  EXPECT_EQ(by_table[0]->Priority, 100);
  // The match "ip,nw_src=…" gives two fields: the Ethernet type and the IPv4 source.
  EXPECT_EQ(by_table[0]->Match.Fields.size(), 2u);
  EXPECT_FALSE(by_table[0]->Stats.Fields.empty());
  // ct(...) and output share one apply-actions, so the table 4 flow has a single instruction.
  EXPECT_EQ(by_table[4]->Instructions.size(), 1u);

  auto agg_sel = std::make_shared<AggregateStatsRequest>();
  agg_sel->TableId = 0xff;
  // OutPort and OutGroup of 0xffffffff mean any port and any group, so nothing is filtered out.
  agg_sel->OutPort = 0xffffffff;
  agg_sel->OutGroup = 0xffffffff;
  auto agg = As<AggregateStatsReply>(Dump(c, kMultipartAggregateStats, {agg_sel}));
  ASSERT_EQ(agg.size(), 1u);
  EXPECT_FALSE(agg[0]->Fields.empty());

  auto ports = As<Port>(Dump(c, kMultipartPortDesc, {NewPortMultipartRequest(0xffffffff)}));
  ASSERT_EQ(ports.size(), 2u);  // p1 and the bridge's own port
  bool saw_p1 = false;
  for (const auto& p : ports) {
    // Only the first two bytes of the padded name are compared.
    if (std::string(reinterpret_cast<const char*>(p->Name.data()), 2) == "p1") saw_p1 = true;
  }
  EXPECT_TRUE(saw_p1);

  auto port_sel = std::make_shared<PortMultipartRequst>();
  port_sel->PortNo = 0xffffffff;
  EXPECT_EQ(As<PortStats>(Dump(c, kMultipartPortStats, {port_sel})).size(), 2u);

  // The table features span several replies.
  auto features = As<TableFeatures>(Dump(c, kMultipartTableFeatures));
  ASSERT_GE(features.size(), 200u);
  EXPECT_EQ(features[0]->TableID, 0);
  EXPECT_FALSE(features[0]->Properties.empty());

  EXPECT_GE(As<TableStats>(Dump(c, kMultipartTableStats)).size(), 200u);
  EXPECT_GE(As<TableDesc>(Dump(c, kMultipartTableDesc)).size(), 200u);

  // Group id 0xfffffffc asks for all groups; meter id 0xffffffff below likewise asks for all
  // meters.
  auto groups = As<GroupDesc>(Dump(c, kMultipartGroupDesc, {NewGroupMultipartRequest(0xfffffffc)}));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->GroupId, 7u);
  EXPECT_EQ(groups[0]->Buckets.size(), 2u);
  EXPECT_EQ(As<GroupStats>(Dump(c, kMultipartGroupStats, {NewGroupMultipartRequest(0xfffffffc)})).size(), 1u);
  EXPECT_EQ(As<GroupFeatures>(Dump(c, kMultipartGroupFeatures)).size(), 1u);

  auto meters = As<MeterDesc>(Dump(c, kMultipartMeterDesc, {NewMeterMultipartRequest(0xffffffff)}));
  ASSERT_EQ(meters.size(), 1u);
  EXPECT_EQ(meters[0]->MeterId, 3u);
  EXPECT_EQ(meters[0]->Bands.size(), 1u);
  EXPECT_EQ(As<MeterStats>(Dump(c, kMultipartMeterStats, {NewMeterMultipartRequest(0xffffffff)})).size(), 1u);
  EXPECT_EQ(As<MeterFeatures>(Dump(c, kMultipartMeterFeatures)).size(), 1u);

  // A port added now is announced with a port status (a service connection
  // gets asynchronous messages once it asks for packet-ins).
  auto config = NewSetConfig();
  config->MissSendLen = 128;
  c.Send(*config);
  ovs->Vsctl({"add-port", "br0", "p2", "--", "set", "interface", "p2", "type=internal"});
  std::shared_ptr<PortStatus> status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Next() can return empty on a time-out, so the loop keeps reading until the deadline and
  // ignores messages of other types.
  while (!status && std::chrono::steady_clock::now() < deadline) {
    Bytes wire = c.Next();
    if (wire.empty()) continue;
    if (wire[1] == kTypePortStatus) status = std::dynamic_pointer_cast<PortStatus>(DecodeExactly(wire));
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Reason, 0);  // added
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(status->Desc.Name.data()), 2), "p2");
}

// Messages the switch builds on its own: an error, packet-ins in both
// formats (with user data and a paused pipeline), a flow removed.
TEST(SwitchReplies, AsynchronousMessagesDecodeExactly) {
  CORVANE_REQUIRE_OVS(ovs);
  ovs->Vsctl({"add-br", "br0", "--", "set", "bridge", "br0", "protocols=OpenFlow15", "fail-mode=secure"});
  Connection c(ovs->Dir() + "/br0.mgmt");
  ASSERT_TRUE(c.ok());
  auto hello = common::NewHello(kVersion);
  c.Send(*hello);
  DecodeExactly(c.Next());
  auto config = NewSetConfig();
  // A miss send length of 0xffff lets packet-ins carry the whole frame.
  config->MissSendLen = 0xffff;
  c.Send(*config);

  // Returns the first message of the given type and throws away everything before it; gives empty
  // after 10 seconds.
  auto wait_for = [&](uint8_t type) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      Bytes wire = c.Next();
      if (!wire.empty() && wire[1] == type) return wire;
    }
    return Bytes{};
  };

  // A message type nobody knows: the switch answers with an error.
  c.SendRaw(Bytes{kVersion, 40, 0, 8, 0, 0, 0, 9});
  Bytes error = wait_for(kTypeError);
  ASSERT_FALSE(error.empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<ErrorMsg>(DecodeExactly(error)));

  // A captured UDP datagram to port 5353, sent into table 0.
  const std::string frame =
      "068e3ba1d325e23328e1876a080045000021765e40004011b0590a0900010a090002a67814e9000d143368656c6c6f";
  // A packet-out from LOCAL with actions=table runs the frame through the pipeline from table 0,
  // where the flow below matches it.
  auto inject = [&] {
    Ofctl(*ovs, {"packet-out", "br0", "in_port=LOCAL packet=" + frame + " actions=table"});
  };
  Ofctl(*ovs, {"add-flow", "br0", "table=0,priority=10,udp,tp_dst=5353,actions=controller(max_len=200)"});
  inject();
  Bytes packet_in = wait_for(kTypePacketIn);
  ASSERT_FALSE(packet_in.empty());
  DecodeExactly(packet_in);

  // A Nicira set-packet-in-format with value 2; the test then expects the next packet-in to come
  // as an experimenter message holding a PacketIn2.
  auto format = std::make_shared<VendorHeader>();
  format->Header = NewHeaderOfType(kTypeExperimenter);
  format->Vendor = kNiciraExperimenterId;
  format->ExperimenterType = kNxtSetPacketInFormat;
  auto spif = std::make_shared<PacketInFormat>();
  spif->Spif = 2;
  format->VendorData = spif;
  c.Send(*format);
  // userdata adds the Userdata property and pause adds the Continuation property that the loop
  // below looks for.
  Ofctl(*ovs, {"mod-flows", "br0", "table=0,udp,tp_dst=5353,actions=controller(userdata=01.02.03,pause),output:1"});
  inject();
  Bytes packet_in2 = wait_for(kTypeExperimenter);
  ASSERT_FALSE(packet_in2.empty());
  auto vendor = std::dynamic_pointer_cast<VendorHeader>(DecodeExactly(packet_in2));
  ASSERT_TRUE(vendor);
  auto pin2 = std::dynamic_pointer_cast<PacketIn2>(vendor->VendorData);
  ASSERT_TRUE(pin2);
  bool userdata = false, continuation = false;
  for (const auto& p : pin2->Props) {
    userdata |= bool(std::dynamic_pointer_cast<PacketIn2PropUserdata>(p));
    continuation |= bool(std::dynamic_pointer_cast<PacketIn2PropContinuation>(p));
  }
  EXPECT_TRUE(userdata);
  EXPECT_TRUE(continuation);

  // hard_timeout=1 with send_flow_rem makes the switch send a flow removed about a second later,
  // without any traffic matching the flow.
  Ofctl(*ovs, {"add-flow", "br0", "table=1,priority=5,hard_timeout=1,send_flow_rem,dl_type=0x88b5,actions=drop"});
  Bytes removed = wait_for(kTypeFlowRemoved);
  ASSERT_FALSE(removed.empty());
  DecodeExactly(removed);
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
