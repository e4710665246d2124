// VLAN networks through the API on an external network whose uplink is a
// veth end standing in for a NIC, in the test's own network namespace:
// the external network's MTU range and default policy from the NIC, L2 and
// storage networks on its trunk, the refusals (used VLANs, a second storage
// network, the external delete while VLANs are in use), the rollback of a
// create whose uplink is gone, concurrent creates on one uplink, and the
// deletes back to the state before (the NIC's MTU back to 1500).
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "internal/objects/config.h"
#include "internal/usecase/shape/stage_hook.h"
#include "tests/api/api_fixture.h"

namespace corvane::usecase::networks::l2 {
namespace {

using tests::api::StatusText;

class VlanNetworksAPI : public tests::api::ApiTest {
 protected:
  void SetUp() override {
    StartAPI(/*kernel_links=*/true);
    if (IsSkipped() || HasFatalFailure()) return;
    previous_ = objects::SetTestingSettings({.NetdevDatapath = true, .VethAsNIC = true});
    ASSERT_EQ(Sh("ip link add nic0 type veth peer name nic0p && ip link set nic0p up && echo ok"), "ok\n");
    ::external::CreateRequest req;
    req.set_device("nic0");
    ::external::CreateResponse resp;
    auto status = Networks().ExternalCreate(Call().get(), req, &resp);
    ASSERT_TRUE(status.ok()) << StatusText(status);
    ext_ = resp.network_uuid();
    ext_br_ = "ovs-" + ext_.substr(0, 6);
  }
  void TearDown() override {
    objects::SetTestingSettings(previous_);
    ApiTest::TearDown();
  }

  grpc::Status L2(const std::vector<uint32_t>& vlans, std::string* id = nullptr) {
    ::l2::CreateRequest req;
    req.set_external_uuid(ext_);
    for (auto v : vlans) req.add_vlans(v);
    ::l2::CreateResponse resp;
    auto status = Networks().L2Create(Call().get(), req, &resp);
    if (id) *id = resp.network_uuid();
    return status;
  }
  grpc::Status DeleteL2(const std::string& id) {
    ::l2::DeleteRequest req;
    req.set_network_uuid(id);
    ::l2::DeleteResponse resp;
    return Networks().L2Delete(Call().get(), req, &resp);
  }
  grpc::Status Storage(const std::vector<uint32_t>& vlans, std::string* id = nullptr) {
    ::storage::CreateRequest req;
    req.set_external_uuid(ext_);
    for (auto v : vlans) req.add_vlans(v);
    ::storage::CreateResponse resp;
    auto status = Networks().StorageCreate(Call().get(), req, &resp);
    if (id) *id = resp.network_uuid();
    return status;
  }
  std::string Trunks() { return Vsctl({"get", "Port", "nic0", "trunks"}); }

  std::string ext_, ext_br_;
  objects::TestingConfig previous_;
};

TEST_F(VlanNetworksAPI, ExternalOnAVethTakesItsRangeAndRate) {
  EXPECT_EQ(Vsctl({"get", "Bridge", ext_br_, "external_ids:mtu"}), "\"16384\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", ext_br_, "external_ids:min_mtu"}), "\"68\"\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_br_}), "nic0\n");
  EXPECT_NE(Sh("ip link show nic0").find("mtu 16384"), std::string::npos) << Sh("ip link show nic0");
  const std::string qos = Vsctl({"--columns=other_config", "list", "QoS"});
  EXPECT_NE(qos.find("cir=\"10000000000\""), std::string::npos) << qos;
  EXPECT_NE(qos.find("cbs=\"1875000000\""), std::string::npos) << qos;

  ::external::DeleteRequest del;
  del.set_network_uuid(ext_);
  ::external::DeleteResponse resp;
  ASSERT_TRUE(Networks().ExternalDelete(Call().get(), del, &resp).ok());
  EXPECT_EQ(Vsctl({"list-br"}), "");
  EXPECT_EQ(Vsctl({"--columns=_uuid", "list", "QoS"}), "");
  EXPECT_NE(Sh("ip link show nic0").find("mtu 1500"), std::string::npos) << "the NIC's MTU was not put back";
}

TEST_F(VlanNetworksAPI, L2RoundTripRefusalsAndDelete) {
  const std::string before = Dump();
  std::string id;
  ASSERT_TRUE(L2({10, 20}, &id).ok());
  const std::string up = "uplink-" + ext_.substr(0, 6) + "-" + id.substr(0, 6);
  const std::string down = "downlink-" + ext_.substr(0, 6) + "-" + id.substr(0, 6);
  EXPECT_EQ(Trunks(), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Port", up, "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Port", down, "trunks"}), "[10, 20]\n");
  EXPECT_EQ(Vsctl({"get", "Interface", up, "options:peer"}), down + "\n");
  const std::string flows = Flows("ovs-" + id.substr(0, 6));
  EXPECT_FALSE(flows.empty());
  const std::string journal = Journal();
  EXPECT_NE(journal.find(id), std::string::npos);
  EXPECT_NE(journal.find("mtu: 1500"), std::string::npos) << journal;

  EXPECT_EQ(StatusText(L2({20, 30})), "INTERNAL: vlans [20] are not available to use");
  EXPECT_EQ(StatusText(L2({4096})), "INTERNAL: invalid vlanid: 4096");
  EXPECT_EQ(StatusText(L2({})), "INTERNAL: no vlan specified");
  ::external::DeleteRequest del;
  del.set_network_uuid(ext_);
  ::external::DeleteResponse resp;
  EXPECT_EQ(StatusText(Networks().ExternalDelete(Call().get(), del, &resp)),
            "INTERNAL: external network " + ext_ + " has used vlans [10 20]");

  ::l2::GetRequest get;
  get.set_network_uuid(id);
  ::network::GetResponse got;
  ASSERT_TRUE(Networks().L2Get(Call().get(), get, &got).ok());
  ASSERT_EQ(got.network_size(), 1);
  EXPECT_EQ(got.network(0).l2().external_uuid(), ext_);

  ASSERT_TRUE(DeleteL2(id).ok());
  EXPECT_EQ(Trunks(), "[]\n");
  EXPECT_EQ(Dump(), before) << "the delete left the database as it found it";
  EXPECT_EQ(Journal().find(id), std::string::npos);
}

// The uplink port gone before run: the trunk write fails, the bridge and
// its patches are undone, nothing is journalled.
TEST_F(VlanNetworksAPI, L2CreateUndoneWhenTheUplinkWent) {
  const std::string before = Dump(), journal = Journal();
  shape::ScopedStageHook cut(types::CreateNetworkL2(), "run", [this](const context::Context&) {
    Vsctl({"del-port", ext_br_, "nic0"});
  });
  auto status = L2({10});
  EXPECT_EQ(status.error_code(), grpc::INTERNAL) << StatusText(status);
  EXPECT_EQ(Vsctl({"list-br"}), ext_br_ + "\n");
  EXPECT_EQ(Vsctl({"list-ports", ext_br_}), "") << "a patch stayed";
  EXPECT_EQ(Journal(), journal);
}

TEST_F(VlanNetworksAPI, StorageOncePerExternalNetwork) {
  std::string id;
  ASSERT_TRUE(Storage({30}, &id).ok());
  EXPECT_EQ(Vsctl({"get", "Bridge", "ovs-" + id.substr(0, 6), "external_ids:overlay"}), "storage\n");
  EXPECT_EQ(Trunks(), "[30]\n");
  EXPECT_EQ(StatusText(Storage({31})),
            "INVALID_ARGUMENT: request has not been validated: only one storage network can be attach to external "
            "network");
  ::storage::DeleteRequest del;
  del.set_network_uuid(id);
  ::storage::DeleteResponse resp;
  ASSERT_TRUE(Networks().StorageDelete(Call().get(), del, &resp).ok());
  EXPECT_EQ(Trunks(), "[]\n");
}

// Concurrent creates on one uplink serialise on its key: every VLAN lands
// on the trunk, one VLAN asked twice is given once, one storage network.
TEST_F(VlanNetworksAPI, ConcurrentCreatesOnOneUplink) {
  std::vector<std::future<grpc::Status>> runs;
  for (uint32_t v = 100; v < 116; ++v) runs.push_back(std::async(std::launch::async, [this, v] { return L2({v}); }));
  for (auto& r : runs) EXPECT_TRUE(r.get().ok());
  EXPECT_EQ(Trunks(), "[100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115]\n");

  auto a = std::async(std::launch::async, [this] { return L2({200}); });
  auto b = std::async(std::launch::async, [this] { return L2({200}); });
  EXPECT_EQ(a.get().ok() + b.get().ok(), 1) << "one VLAN given twice";

  auto s1 = std::async(std::launch::async, [this] { return Storage({300}); });
  auto s2 = std::async(std::launch::async, [this] { return Storage({301}); });
  EXPECT_EQ(s1.get().ok() + s2.get().ok(), 1) << "two storage networks on one external network";
}

}  // namespace
}  // namespace corvane::usecase::networks::l2
