// Messages produced by Open vSwitch decoded by us: ovs-ofctl talks to a tiny
// switch on a unix socket, which answers with our own encodings and keeps
// every message ovs-ofctl sent; each must decode and encode back unchanged.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/quarnel/openflow15/bundles.h"
#include "pkg/quarnel/openflow15/codec_testing.h"
#include "pkg/quarnel/openflow15/fields.h"
#include "pkg/quarnel/openflow15/flowmod.h"
#include "pkg/quarnel/openflow15/multipart.h"
#include "pkg/quarnel/openflow15/multipart_flow.h"
#include "pkg/quarnel/openflow15/nxt_message.h"
#include "pkg/quarnel/openflow15/port.h"
#include "pkg/quarnel/openflow15/table.h"
#include "pkg/quarnel/util/testing.h"

namespace corvane::quarnel::openflow15 {
namespace {

using util::FromHex;

// One switch on a unix socket: answers the handshake, barriers, bundle
// controls and multipart requests, and keeps every message it reads.
class FakeSwitch {
 public:
  // If socket, bind or listen fails, ok_ stays false and no thread is started. snprintf cuts a
  // path longer than sun_path down to fit.
  explicit FakeSwitch(std::string path) : path_(std::move(path)) {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path_.c_str());
    ok_ = listen_fd_ >= 0 && bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
          listen(listen_fd_, 4) == 0;
    // The thread starts only after setup has succeeded.
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~FakeSwitch() {
    // Run checks stop_ only between poll timeouts and connections, so join returns once any
    // connection being served has closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // The listening socket is closed after the thread has ended. The socket file goes when
    // TearDown removes the directory.
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  bool ok() const { return ok_; }
  std::vector<Bytes> Received() {
    // The list is returned as a copy under the lock, because Serve appends to it from the switch
    // thread.
    std::lock_guard lock(mu_);
    return received_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    received_.clear();
  }
  // The flow descriptions a flow dump is answered with.
  std::vector<util::MessagePtr> flows;
  // The TLV table a TLV table request is answered with.
  std::shared_ptr<TLVTableReply> tlv_table = std::make_shared<TLVTableReply>();

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 100 ms timeout lets the loop see stop_ even when no client connects.
      if (poll(&p, 1, 100) <= 0) continue;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      // Connections are served one at a time, each until its peer closes or sends a bad header.
      Serve(fd);
      close(fd);
    }
  }

  void Serve(int fd) {
    for (;;) {
      Bytes msg(8);
      // Every message begins with the 8-byte header; its big-endian length at bytes 2 and 3 gives
      // the rest.
      if (!ReadFull(fd, msg.data(), 8)) return;
      size_t len = size_t(msg[2]) << 8 | msg[3];
      // A length below 8 cannot hold the header, and `len - 8` would wrap, so the connection is
      // dropped.
      if (len < 8) return;
      msg.resize(len);
      if (!ReadFull(fd, msg.data() + 8, len - 8)) return;
      {
        std::lock_guard lock(mu_);
        // Messages are stored before they are answered, so requests that get no answer still show
        // up in Received.
        received_.push_back(msg);
      }
      for (const Bytes& answer : Answer(msg)) WriteAll(fd, answer);
    }
  }

  std::vector<Bytes> Answer(const Bytes& msg) {
    // The request's xid is copied into each reply through with_xid.
    uint32_t xid = util::Get32(msg, 4);
    auto with_xid = [xid](Bytes b) {
      util::Put32(b, 4, xid);
      return b;
    };
    switch (msg[1]) {
      // The Hello goes out with xid 0, not the request's xid.
      case kTypeHello: return {FromHex("06000008 00000000")};
      case kTypeEchoRequest: return {with_xid(FromHex("06030008 00000000"))};
      case kTypeFeaturesRequest:
        return {with_xid(FromHex("06060020 00000000 0000000000000001 00000100 04000000 00000047 00000000"))};
      case kTypeGetConfigRequest: return {with_xid(FromHex("0608000c 00000000 0000ffff"))};
      case kTypeBarrierRequest: return {with_xid(FromHex("06150008 00000000"))};
      case kTypeBundleControl: {
        auto ctrl = std::dynamic_pointer_cast<BundleCtrl>(Parse(msg));
        // A message that does not parse as a bundle control gets no answer.
        if (!ctrl) return {};
        // Each control is answered with the same message whose type code is one higher. The first
        // control sent is an open request.
        ctrl->Type = static_cast<uint16_t>(ctrl->Type + 1);
        return {ctrl->MarshalBinary()};
      }
      case kTypeMultipartRequest: {
        MultipartRequest req;
        // The whole message is decoded, header included, before the reply is built.
        req.UnmarshalBinary(msg);
        MultipartReply reply;
        reply.Header = NewHeaderOfType(kTypeMultipartReply);
        reply.Header.Xid = xid;
        reply.Type = req.Type;
        // The flow dump is answered with whatever the test put in `flows`.
        if (req.Type == kMultipartFlowDesc) reply.Body = flows;
        if (req.Type == kMultipartPortDesc) {
          // Port 1, named "p1", with a fixed hardware address. mod-port resolves "p1" through this
          // reply, and the test then expects this port number and address in the PortMod.
          auto port = std::make_shared<Port>(NewPort(1));
          port->HWAddr = FromHex("0a0000000001");
          const std::string name = "p1";
          std::copy(name.begin(), name.end(), port->Name.begin());
          reply.Body = {port};
        }
        // Only a table-features request with an empty body is answered with four tables. Any other
        // multipart type gets a reply of the same type with an empty body.
        if (req.Type == kMultipartTableFeatures && req.Body.empty()) {
          for (uint8_t t = 0; t < 4; ++t) reply.Body.push_back(CompleteTableFeatures(t, 4));
        }
        if (req.Type == kMultipartTableDesc) {
          auto desc = std::make_shared<TableDesc>();
          desc->TableId = 0;
          reply.Body = {desc};
        }
        return {reply.MarshalBinary()};
      }
      case kTypeExperimenter: {
        // The TLV table request (Nicira subtype 25) is answered with our
        // table reply.
        if (util::Get32(msg, 8) != kNiciraExperimenterId || util::Get32(msg, 12) != 25) return {};
        VendorHeader reply;
        reply.Header = NewHeaderOfType(kTypeExperimenter);
        reply.Header.Xid = xid;
        reply.Vendor = kNiciraExperimenterId;
        reply.ExperimenterType = kNxtTlvTableReply;
        reply.VendorData = tlv_table;
        return {reply.MarshalBinary()};
      }
      default: return {};
    }
  }

  std::string path_;
  int listen_fd_ = -1;
  bool ok_ = false;
  // Atomic because the destructor sets it on the test thread while Run reads it on the switch
  // thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards received_ only. `flows` and `tlv_table` are set by the test before ovs-ofctl runs, and
  // the switch thread reads them without this lock.
  std::mutex mu_;
  std::vector<Bytes> received_;
};

class OfctlSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without ovs-ofctl on the host the whole test is skipped, not failed.
    if (!HaveOfctl()) GTEST_SKIP() << "ovs-ofctl (openvswitch-common) is not installed";
    // A fresh directory per test keeps the socket path unique. mkdtemp replaces the XXXXXX in
    // place.
    char tmpl[] = "/tmp/quarnel-switch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sw_ = std::make_unique<FakeSwitch>(dir_ + "/switch.sock");
    // A switch that could not bind or listen fails the test here, before ovs-ofctl runs.
    ASSERT_TRUE(sw_->ok());
  }
  void TearDown() override {
    // The switch is destroyed first, so its thread has stopped before the directory and socket
    // file are removed.
    sw_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs ovs-ofctl against the switch; returns its output.
  std::string Ofctl(const std::string& args) {
    // `timeout 20` limits each run, and stderr is merged in so that failures show up in the
    // returned output.
    return RunCommand("timeout 20 ovs-ofctl -O OpenFlow15 " + args + " 2>&1");
  }
  std::string Target() const { return "unix:" + dir_ + "/switch.sock"; }

  // Every message received decodes and encodes back to its bytes; returns
  // the decoded values.
  std::vector<util::MessagePtr> DecodeAll() {
    std::vector<util::MessagePtr> out;
    // A message that fails to parse fails the test and is printed in hex. One that parses must
    // re-encode to the same bytes.
    for (const Bytes& b : sw_->Received()) {
      util::MessagePtr m;
      std::string error = util::ErrorOf([&] { m = Parse(b); });
      EXPECT_EQ(error, "") << Hex(b);
      if (!m) continue;
      EXPECT_EQ(Hex(m->MarshalBinary()), Hex(b)) << "type " << int(b[1]);
      out.push_back(m);
    }
    return out;
  }

  std::string dir_;
  std::unique_ptr<FakeSwitch> sw_;
};

template <typename T>
std::vector<std::shared_ptr<T>> OfKind(const std::vector<util::MessagePtr>& msgs) {
  // Filters the messages by dynamic type and drops the rest.
  std::vector<std::shared_ptr<T>> out;
  for (const auto& m : msgs) {
    if (auto t = std::dynamic_pointer_cast<T>(m)) out.push_back(t);
  }
  return out;
}

TEST_F(OfctlSession, BundledFlowAdditions) {
  std::string flows = dir_ + "/flows.txt";
  // Three flows, one per line, for add-flows to read from the file.
  std::ofstream(flows) << "table=0,priority=100,ip,nw_src=10.0.0.0/24,actions=resubmit(,4),output:2\n"
                          "table=1,cookie=0x99,tcp,tp_dst=80,actions=ct(commit,zone=5),goto_table:3\n"
                          "table=2,priority=5,in_port=3,dl_vlan=100,actions=strip_vlan,set_field:00:11:22:33:44:55->eth_dst,output:1\n";
  std::string out = Ofctl("--bundle add-flows " + Target() + " " + flows);
  auto msgs = DecodeAll();
  auto adds = OfKind<BndleAdd>(msgs);
  // With --bundle, each flow arrives as its own bundle add message, so there must be three.
  ASSERT_EQ(adds.size(), 3u) << out;
  auto first = std::dynamic_pointer_cast<FlowMod>(adds[0]->Message);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Priority, 100);
  // The `ip` and `nw_src` parts of the first flow become two match fields.
  EXPECT_EQ(first->Match.Fields.size(), 2u);
  // The resubmit and output actions share a single apply-actions instruction.
  EXPECT_EQ(first->Instructions.size(), 1u);
  auto second = std::dynamic_pointer_cast<FlowMod>(adds[1]->Message);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Cookie, 0x99u);
  EXPECT_EQ(second->TableId, 1);
  // The ct action and goto_table give two instructions.
  EXPECT_EQ(second->Instructions.size(), 2u);
  auto ctrls = OfKind<BundleCtrl>(msgs);
  // At least the open and commit controls go around the adds.
  ASSERT_GE(ctrls.size(), 2u);
  EXPECT_EQ(ctrls.front()->Type, kBundleOpenRequest);
}

TEST_F(OfctlSession, DumpsAndModifications) {
  // The dump is answered with our flow descriptions, which ovs-ofctl prints.
  auto desc = std::make_shared<FlowDesc>(NewFlowDesc());
  desc->TableId = 2;
  desc->Priority = 9;
  desc->Cookie = 0x7;
  desc->Match.AddField(NewInPortField(3));
  desc->Stats.AddField(NewTimeStat(0, 12));
  auto apply = NewInstrApplyActions();
  apply->AddAction(NewActionOutput(4), false);
  desc->AddInstruction(apply);
  sw_->flows = {desc};
  std::string dump = Ofctl("dump-flows " + Target() + " table=2,in_port=3");
  // The duration comes from the 12 passed to NewTimeStat, and the cookie and table from the desc
  // fields.
  EXPECT_NE(dump.find("cookie=0x7, duration=12s, table=2"), std::string::npos) << dump;
  EXPECT_NE(dump.find("priority=9,in_port=3 actions=output:4"), std::string::npos) << dump;
  auto msgs = DecodeAll();
  auto requests = OfKind<MultipartRequest>(msgs);
  // Only flow-description requests are kept; ovs-ofctl sends other requests in the same session.
  std::erase_if(requests, [](const auto& r) { return r->Type != kMultipartFlowDesc; });
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0]->Body.size(), 1u);
  auto sel = std::dynamic_pointer_cast<FlowStatsRequest>(requests[0]->Body[0]);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->TableId, 2);
  // The selection `in_port=3` arrives as one match field, and `table=2` as the request's table id.
  EXPECT_EQ(sel->Match.Fields.size(), 1u);

  // Messages from the earlier commands are dropped, so the counts below cover only the commands
  // that follow.
  sw_->Clear();
  std::string more = Ofctl("dump-tables-desc " + Target()) + Ofctl("dump-ports-desc " + Target()) +
                     Ofctl("dump-tables " + Target()) + Ofctl("dump-group-stats " + Target()) +
                     Ofctl("dump-meters " + Target()) + Ofctl("mod-port " + Target() + " p1 down") +
                     Ofctl("mod-table " + Target() + " 1 evict") + Ofctl("dump-aggregate " + Target());
  // "p1" can only appear if ovs-ofctl printed the port description this switch sent.
  EXPECT_NE(more.find("p1"), std::string::npos) << more;
  msgs = DecodeAll();
  std::set<uint16_t> types;
  for (const auto& r : OfKind<MultipartRequest>(msgs)) types.insert(r->Type);
  // Each dump command must have produced a multipart request of its type.
  for (uint16_t want : {kMultipartTableDesc, kMultipartPortDesc, kMultipartTableStats, kMultipartGroupStats,
                        kMultipartMeterDesc, kMultipartAggregateStats}) {
    EXPECT_TRUE(types.count(want)) << "multipart type " << want << "\n" << more;
  }
  auto port_mods = OfKind<PortMod>(msgs);
  ASSERT_EQ(port_mods.size(), 1u) << more;
  // mod-port turned "p1" into port 1 and copied the hardware address from the port-description
  // reply.
  EXPECT_EQ(port_mods[0]->PortNo, 1u);
  EXPECT_EQ(Hex(port_mods[0]->HWAddr), "0a0000000001");
  // The `down` request shows up as bit 0 set in both Config and Mask.
  EXPECT_EQ(port_mods[0]->Config & port_mods[0]->Mask & 1, 1u);
  auto table_mods = OfKind<TableMod>(msgs);
  ASSERT_EQ(table_mods.size(), 1u) << more;
  EXPECT_EQ(table_mods[0]->TableId, 1);
}


TEST_F(OfctlSession, TlvTableMessages) {
  // Both mappings arrive in one TLV table modification, in the order given on the command line.
  std::string out = Ofctl("add-tlv-map " + Target() +
                          " '{class=0xffff,type=3,len=8}->tun_metadata2,{class=0x0102,type=0x80,len=4}->tun_metadata5'");
  auto mods = OfKind<VendorHeader>(DecodeAll());
  ASSERT_EQ(mods.size(), 1u) << out;
  EXPECT_EQ(mods[0]->ExperimenterType, kNxtTlvTableMod);
  auto mod = std::dynamic_pointer_cast<TLVTableMod>(mods[0]->VendorData);
  ASSERT_TRUE(mod);
  EXPECT_EQ(mod->Command, 0);  // add
  ASSERT_EQ(mod->TlvMaps.size(), 2u);
  EXPECT_EQ(mod->TlvMaps[0]->OptClass, 0xffff);
  EXPECT_EQ(mod->TlvMaps[0]->OptType, 3);
  EXPECT_EQ(mod->TlvMaps[0]->OptLength, 8);
  EXPECT_EQ(mod->TlvMaps[0]->Index, 2);
  EXPECT_EQ(mod->TlvMaps[1]->OptClass, 0x0102);
  EXPECT_EQ(mod->TlvMaps[1]->Index, 5);

  sw_->Clear();
  // del-tlv-map with no mappings sends a modification with command 2 and an empty list.
  out = Ofctl("del-tlv-map " + Target());
  mods = OfKind<VendorHeader>(DecodeAll());
  ASSERT_EQ(mods.size(), 1u) << out;
  mod = std::dynamic_pointer_cast<TLVTableMod>(mods[0]->VendorData);
  ASSERT_TRUE(mod);
  EXPECT_EQ(mod->Command, 2);  // clear
  EXPECT_TRUE(mod->TlvMaps.empty());

  // ovs-ofctl prints our table reply.
  sw_->tlv_table->MaxSpace = 256;
  // The table contents are set before dump-tlv-map runs, and the switch thread reads them when the
  // subtype 25 request comes in.
  sw_->tlv_table->MaxFields = 64;
  auto map = std::make_shared<TLVTableMap>();
  map->OptClass = 0xffff;
  map->OptType = 3;
  map->OptLength = 8;
  map->Index = 2;
  sw_->tlv_table->TlvMaps = {map};
  out = Ofctl("dump-tlv-map " + Target());
  // Each piece must appear in what ovs-ofctl printed from the reply: the reply name, both limits
  // and the mapped field.
  for (const char* part : {"NXT_TLV_TABLE_REPLY", "max option space=256", "max fields=64", "tun_metadata2"}) {
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  }
}

}  // namespace
}  // namespace corvane::quarnel::openflow15
