// The external network through the API against a real switch: created
// without an uplink (the widest MTU range, the default egress policy at the
// largest rate), read one and all ways, deleted back to the state before;
// the all-zero id taken as absent; every refusal of the create as one table
// (status, text, database and journal unchanged); the delete's refusals;
// the journal replayed with the database kept and emptied.
#include <gtest/gtest.h>

#include "internal/usecase/networks/external/external.h"
#include "tests/api/api_fixture.h"

namespace corvane::usecase::networks::external {
namespace {

using tests::api::StatusText;

class ExternalAPI : public tests::api::ApiTest {
 protected:
  void SetUp() override { StartAPI(); }

  // The id is copied from the response whatever the status.
  grpc::Status Create(const ::external::CreateRequest& req, std::string* id = nullptr) {
    ::external::CreateResponse resp;
    auto status = Networks().ExternalCreate(Call().get(), req, &resp);
    if (id) *id = resp.network_uuid();
    return status;
  }
  grpc::Status Delete(const std::string& id) {
    ::external::DeleteRequest req;
    req.set_network_uuid(id);
    ::external::DeleteResponse resp;
    return Networks().ExternalDelete(Call().get(), req, &resp);
  }
  grpc::Status Get(const std::string& id, ::network::GetResponse* resp) {
    ::external::GetRequest req;
    // An empty id leaves network_uuid unset, which the get treats as "list all".
    if (!id.empty()) req.set_network_uuid(id);
    return Networks().ExternalGet(Call().get(), req, resp);
  }
  // Bridges are named "ovs-" plus the id's first six characters, e.g. id "1a2b3c4d-…" gives
  // "ovs-1a2b3c".
  std::string Bridge(const std::string& id) { return "ovs-" + id.substr(0, 6); }
};

TEST_F(ExternalAPI, WithoutUplinkRoundTrip) {
  const std::string before = Dump();
  std::string id;
  ASSERT_TRUE(Create(::external::CreateRequest(), &id).ok());
  // 36 is the length of a UUID in its hyphenated text form.
  ASSERT_EQ(id.size(), 36u);
  const std::string br = Bridge(id);
  EXPECT_EQ(Vsctl({"list-br"}), br + "\n");
  // With no uplink, the bridge records the widest MTU range, 0 to 16384.
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:mtu"}), "\"16384\"\n");
  EXPECT_EQ(Vsctl({"get", "Bridge", br, "external_ids:min_mtu"}), "\"0\"\n");
  // The default egress policy at the largest rate: burst = rate x 1.5 / 8.
  const std::string qos = Vsctl({"--columns=other_config", "list", "QoS"});
  // The committed rate is UINT64_MAX, the largest rate.
  EXPECT_NE(qos.find("cir=\"18446744073709551615\""), std::string::npos) << qos;
  // Computed in doubles, UINT64_MAX rounds to 2^64, and 2^64 x 0.1875 = 3 x 2^60 =
  // 3458764513820540928, which truncates to itself.
  EXPECT_NE(qos.find("cbs=\"3458764513820540928\""), std::string::npos) << qos;
  EXPECT_NE(Journal().find(id), std::string::npos) << "the journal keeps the written-back id";

  ::network::GetResponse one, all, zero;
  ASSERT_TRUE(Get(id, &one).ok());
  ASSERT_EQ(one.network_size(), 1);
  EXPECT_EQ(one.network(0).external().summary().network_uuid(), id);
  EXPECT_EQ(one.network(0).external().mtu(), 16384u);
  ASSERT_TRUE(Get("", &all).ok());
  EXPECT_EQ(all.network_size(), 1);
  // The nil UUID behaves like an absent id and lists every external network.
  ASSERT_TRUE(Get("00000000-0000-0000-0000-000000000000", &zero).ok());
  EXPECT_EQ(zero.network_size(), 1) << "the nil UUID lists every external network";
  ::network::GetResponse missing;
  // An unknown id on the get fails with INTERNAL and a message that omits the id.
  EXPECT_EQ(StatusText(Get("0e0e0e0e-0000-4000-8000-000000000000", &missing)), "INTERNAL: network not found");

  ASSERT_TRUE(Delete(id).ok());
  EXPECT_EQ(Vsctl({"list-br"}), "");
  EXPECT_EQ(Journal().find(id), std::string::npos);
  EXPECT_EQ(Dump(), before) << "the delete left the database as it found it";
  // A second delete of the same id is refused, and this time the message names the id.
  EXPECT_EQ(StatusText(Delete(id)), "INTERNAL: network " + id + " not found");
}

// The all-zero id is no id: two such creates make two networks, and
// neither's failure could take the other down.
TEST_F(ExternalAPI, AllZeroIdIsTakenAsAbsent) {
  ::external::CreateRequest req;
  req.set_id("00000000-0000-0000-0000-000000000000");
  std::string a, b;
  ASSERT_TRUE(Create(req, &a).ok());
  auto second = Create(req, &b);
  ASSERT_TRUE(second.ok()) << StatusText(second);
  EXPECT_NE(a, "00000000-0000-0000-0000-000000000000");
  EXPECT_NE(a, b);
  // Each "list-br" line is "ovs-" plus six characters and a newline (11 characters), so two
  // bridges give 22.
  EXPECT_EQ(Vsctl({"list-br"}).size(), 2 * std::string("ovs-123456\n").size());
  EXPECT_NE(Journal().find(a), std::string::npos);
  EXPECT_NE(Journal().find(b), std::string::npos);
}

TEST_F(ExternalAPI, RefusedCreatesChangeNothing) {
  std::string other;
  ASSERT_TRUE(Create(::external::CreateRequest(), &other).ok());
  const std::string before = Dump(), journal = Journal();
  // A well-formed UUID that names no network or policy.
  const std::string absent = "0e0e0e0e-0000-4000-8000-000000000001";
  struct Case {
    std::string what;
    std::function<void(::external::CreateRequest&)> make;
    std::string status;  // "" when only the code is compared
    // Cases that set no code expect INTERNAL.
    grpc::StatusCode code = grpc::INTERNAL;
  } cases[] = {
      {"bad id", [](auto& r) { r.set_id("not-a-uuid"); }, ""},
      {"empty device", [](auto& r) { r.set_device(""); }, "INTERNAL: device name must be specified"},
      {"bond without devices", [](auto& r) { r.mutable_bond(); },
       "INTERNAL: bond requires at least 1 devices"},
      {"bad bond MAC",
       [](auto& r) {
         // A member is added so the bond is not refused as empty, and the MAC check is what fails.
         r.mutable_bond()->add_devices("eth9");
         r.mutable_bond()->set_mac("zz");
       },
       "INTERNAL: failed to parse MAC address: address zz: invalid MAC address"},
      {"short rebalance",
       [](auto& r) {
         r.mutable_bond()->add_devices("eth9");
         r.mutable_bond()->mutable_config()->set_mode("balance-slb");
         // 999 is one below the 1000 ms minimum.
         r.mutable_bond()->mutable_config()->set_rebalance_interval(999);
       },
       "INTERNAL: rebalance interval must be at least 1000 ms"},
      {"bad LACP interval",
       [](auto& r) {
         r.mutable_bond()->add_devices("eth9");
         r.mutable_bond()->mutable_config()->set_mode("balance-tcp");
         r.mutable_bond()->mutable_config()->mutable_lacp_params()->set_lacp_interval("medium");
       },
       "INTERNAL: invalid LACP interval \"medium\""},
      {"bad ingress id", [](auto& r) { r.set_qos_ingress_uuid("nope"); },
       "INTERNAL: invalid ingress QoS policy UUID: nope"},
      {"bad egress id", [](auto& r) { r.set_qos_egress_uuid("nope"); },
       "INTERNAL: invalid egress QoS policy UUID: nope"},
      {"duplicate", [&](auto& r) { r.set_id(other); }, "ALREADY_EXISTS: already exists: external " + other,
       grpc::ALREADY_EXISTS},
      {"DPDK off", [](auto& r) { r.set_dpdk(true); },
       "INVALID_ARGUMENT: DPDK mode is not enabled: request has not been validated", grpc::INVALID_ARGUMENT},
      {"no such device", [](auto& r) { r.set_device("nosuchnic0"); }, ""},
      {"no such bond member", [](auto& r) { r.mutable_bond()->add_devices("nosuchnic0"); },
       "INTERNAL: failed to find device nosuchnic0"},
      {"no such ingress policy", [&](auto& r) { r.set_qos_ingress_uuid(absent); },
       "INTERNAL: invalid ingress QoS policy: " + absent},
      {"no such egress policy", [&](auto& r) { r.set_qos_egress_uuid(absent); },
       "INTERNAL: invalid egress QoS policy: " + absent},
      {"another network's default policy", [&](auto& r) { r.set_qos_egress_uuid(other); },
       "INTERNAL: can not apply predefined egress QoS policy: " + other},
  };
  // Each case starts from a fresh request. The status code is always compared, and the text only
  // when one is given. The database and journal must match the snapshot taken after `other` was
  // created.
  for (const auto& c : cases) {
    ::external::CreateRequest req;
    c.make(req);
    auto status = Create(req);
    EXPECT_EQ(status.error_code(), c.code) << c.what << ": " << StatusText(status);
    if (!c.status.empty()) {
      EXPECT_EQ(StatusText(status), c.status) << c.what;
    }
    EXPECT_EQ(Dump(), before) << c.what;
    EXPECT_EQ(Journal(), journal) << c.what;
  }
  // The delete's refusals.
  EXPECT_EQ(Delete("bad").error_code(), grpc::INTERNAL);
  // A deletion of an absent network reports its id as not found.
  EXPECT_EQ(StatusText(Delete(absent)), "INTERNAL: network " + absent + " not found");
}

TEST_F(ExternalAPI, ReplayKeepsOrRebuildsTheNetwork) {
  std::string id;
  ASSERT_TRUE(Create(::external::CreateRequest(), &id).ok());
  const std::string dump = Dump();
  // Replaying over the untouched database must leave the dump unchanged.
  ReplayExpectingOnlyUnbuiltParts();
  EXPECT_EQ(Dump(), dump) << "a replay over the kept database adds nothing";
  // Removing the bridge and every QoS row forces the replay to rebuild both from the journal.
  Vsctl({"del-br", Bridge(id)});
  Vsctl({"--all", "destroy", "QoS"});
  ReplayExpectingOnlyUnbuiltParts();
  EXPECT_EQ(Vsctl({"list-br"}), Bridge(id) + "\n");
  // The rebuilt bridge gets back the same 16384 MTU as the original create.
  EXPECT_EQ(Vsctl({"get", "Bridge", Bridge(id), "external_ids:mtu"}), "\"16384\"\n");
  ::network::GetResponse got;
  ASSERT_TRUE(Get(id, &got).ok());
}

}  // namespace
}  // namespace corvane::usecase::networks::external
