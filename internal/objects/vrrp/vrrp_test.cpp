// The VRRP object's logic against a keepalived client that records what it
// is asked and answers as told; the real manager and keepalived check the
// written instance in vrrp_system_test.cpp.
#include <gtest/gtest.h>

#include <map>

#include "internal/adapter/keepalived/errors.h"
#include "internal/adapter/keepalived/keepalived.h"
#include "internal/objects/objects.h"
#include "internal/objects/vrrp/vrrp.h"

namespace corvane::objects::vrrp {
namespace {

namespace ka = adapter::keepalived;

net::IP Ip(const char* t) { return net::ParseIP(t)->To4(); }

// Keeps instances in a map keyed by name and records each create and delete call before it can
// fail, so tests can check both refused calls and calls that went through.
class RecordingKeepalived : public ka::Client {
 public:
  void CreateInstance(const context::Context&, const ka::Instance& inst, bool replace) override {
    calls.push_back("create " + inst.Name);
    // A second create of the same name without replace is refused and leaves the stored instance
    // unchanged.
    if (instances.count(inst.Name) && !replace) throw ka::ErrInstanceAlreadyExists();
    instances[inst.Name] = inst;
  }
  void DeleteInstance(const context::Context&, const std::string& name) override {
    calls.push_back("delete " + name);
    // While fail_delete is set, each delete fails with a numbered message ("reload failed 1", then
    // 2, and so on), so a test can tell which failure it got back.
    if (fail_delete) throw errors::Error(fmt::format("reload failed {}", ++delete_failures));
    // erase returns 0 for an unknown name, which becomes the not-found error.
    if (!instances.erase(name)) throw ka::ErrInstanceNotFound();
  }
  ka::Instance GetInstanceConfig(const context::Context&, const std::string& name) override {
    auto it = instances.find(name);
    if (it == instances.end()) throw ka::ErrInstanceNotFound();
    return it->second;
  }
  // Every name reports the runtime state kMaster, whether or not it was created.
  ka::InstanceRuntime GetInstanceRuntime(const context::Context&, const std::string& name) override {
    ka::InstanceRuntime r;
    r.Name = name;
    r.State = ka::State::kMaster;
    return r;
  }
  ka::InstanceStats GetInstanceStats(const context::Context&, const std::string&, bool) override { return {}; }
  std::vector<std::shared_ptr<ka::Instance>> ListInstances(const context::Context&) override { return {}; }

  std::map<std::string, ka::Instance> instances;
  std::vector<std::string> calls;
  bool fail_delete = false;
  int delete_failures = 0;
};

class VrrpObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ka_ = std::make_shared<RecordingKeepalived>();
    // TearDown clears the installed client again, so it does not leak into VrrpNoManager, which
    // expects no client at all.
    ka::SetClient(ka_);
  }
  void TearDown() override { ka::SetClient(nullptr); }
  // The extra options go after the defaults, so WithPriority(150) turns the default 100 into 150.
  std::shared_ptr<Datalink> Make(std::vector<Option> extra = {}) {
    std::vector<Option> opts{WithInstanceName("vrrp1001"), WithInterfaceName("svi-0a1b2c"),
                             WithSourceAddress({Ip("192.0.2.2"), net::IPMask::CIDRMask(24, 32)}),
                             WithMasterAddress(Ip("192.0.2.1"), net::IPMask::CIDRMask(24, 32)),
                             WithPeers({Ip("192.0.2.3"), net::IP(), Ip("192.0.2.4")})};
    opts.insert(opts.end(), extra.begin(), extra.end());
    return New<Datalink>(ctx_, opts);
  }
  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<RecordingKeepalived> ka_;
};

TEST_F(VrrpObject, TheInstanceItWrites) {
  auto v = Make();
  // Priority and Vrid both default to 100 in VrrpAttrs.
  EXPECT_EQ(v->GetPriority(), 100);
  EXPECT_EQ(v->Attrs().Vrid, 100);
  auto notify = std::make_shared<ka::NotifyConfig>();
  notify->Master = ka::NotifyScript{"/etc/bird/router/x/notify.sh", "bird", "bird"};
  v = Make({WithNotifyConfig(notify), WithPriority(150)});
  v->Create(ctx_, false);
  // A successful create sets the object's state to 1, without reading back the runtime.
  EXPECT_EQ(v->GetState(), 1);
  const ka::Instance& i = ka_->instances.at("vrrp1001");
  const std::string text = i.String();
  EXPECT_NE(text.find("virtual_ipaddress {\n        192.0.2.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("unicast_src_ip 192.0.2.2"), std::string::npos) << text;
  ASSERT_TRUE(i.Unicast);
  ASSERT_EQ(i.Unicast->Peers.size(), 2u) << "the absent peer is skipped";
  EXPECT_EQ(i.Priority, 150);
  EXPECT_EQ(i.VirtualRouterID, 100);
  EXPECT_TRUE(i.Notify);
  // Cleared scripts: the next create writes none.
  auto cleared = Make({WithNotifyConfig(nullptr)});
  cleared->Create(ctx_, true);
  EXPECT_FALSE(ka_->instances.at("vrrp1001").Notify);
  // No peers: a unicast source and no peers.
  auto lone = New<Datalink>(ctx_, {WithInstanceName("vrrp7"), WithSourceAddress({Ip("10.0.0.2"), {}})});
  // Even with no peers listed, a source address alone still produces a unicast block, with an
  // empty peer list.
  EXPECT_TRUE(lone->Instance().Unicast->Peers.empty());
}

TEST_F(VrrpObject, FailuresAndReadBack) {
  Make()->Create(ctx_, false);
  try {
    Make()->Create(ctx_, false);
    FAIL();
  } catch (const errors::Error& e) {
    // The kind "create vrrp" wraps the client's "keepalived: instance already exists".
    EXPECT_EQ(e.Message(), "create vrrp: keepalived: instance already exists");
  }
  // Read back: the configuration and the runtime state; the interface given
  // stays when keepalived names none.
  ka_->instances.at("vrrp1001").Interface = "";
  ka_->instances.at("vrrp1001").VirtualRouterID = 300;
  auto back = Get<Datalink>(ctx_, {WithInstanceName("vrrp1001"), WithInterfaceName("given")});
  ASSERT_TRUE(back);
  // The read-back state comes from the runtime the client reports (kMaster), not the 1 that a
  // create sets.
  EXPECT_EQ(back->GetState(), 2);
  EXPECT_EQ(back->Attrs().InterfaceName, "given");
  // Vrid is a uint8_t, so the stored 300 is truncated to 300 & 0xff = 44.
  EXPECT_EQ(back->Attrs().Vrid, 300 & 0xff);
  EXPECT_EQ(back->GetMasterIP()->String(), "192.0.2.1");
  EXPECT_EQ(back->Attrs().Peers.size(), 2u);

  auto missing = New<Datalink>(ctx_, {WithInstanceName("vrrp9")});
  try {
    missing->Get(ctx_);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "get vrrp: not found");
    EXPECT_TRUE(errors::Is(e, objects::ErrObjectNotFound()));
  }
  // The generic Get returns null for an instance that is missing instead of throwing.
  EXPECT_FALSE(Get<Datalink>(ctx_, {WithInstanceName("vrrp9")}));
  try {
    missing->Delete(ctx_, true);
    FAIL() << "force does not hide a missing instance";
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "delete vrrp: keepalived: instance not found");
  }
}

TEST_F(VrrpObject, ReadBackObjectsRollBackOnce) {
  Make()->Create(ctx_, false);
  auto back = Get<Datalink>(ctx_, {WithInstanceName("vrrp1001")});
  ASSERT_TRUE(back);
  ka_->fail_delete = true;
  ka_->calls.clear();
  try {
    back->Delete(ctx_, false);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "delete vrrp: reload failed 1") << "the first failure is the result";
  }
  // The failed delete runs the rollback hook that Get set, which deletes a second time; that
  // second attempt fails with "reload failed 2", but the caller receives the first error.
  EXPECT_EQ(ka_->calls, (std::vector<std::string>{"delete vrrp1001", "delete vrrp1001"}));
  // A new object only reports.
  ka_->calls.clear();
  EXPECT_THROW(Make()->Delete(ctx_, false), errors::Error);
  // An object made with New has no hook, so its failed delete makes only the one call.
  EXPECT_EQ(ka_->calls.size(), 1u);
  // A read-back object whose create is refused deletes the instance.
  ka_->fail_delete = false;
  ka_->calls.clear();
  // The instance still exists and replace is false, so the create is refused, and the hook removes
  // the instance.
  EXPECT_THROW(back->Create(ctx_, false), errors::Error);
  EXPECT_EQ(ka_->calls, (std::vector<std::string>{"create vrrp1001", "delete vrrp1001"}));
}

// No fixture is used here, so no client is installed.
TEST(VrrpNoManager, EveryCallSaysSo) {
  auto v = New<Datalink>(context::Context::Background(), {WithInstanceName("vrrp1")});
  try {
    v->Create(context::Context::Background(), true);
    FAIL();
  } catch (const errors::Error& e) {
    EXPECT_EQ(e.Message(), "create vrrp: keepalived: manager not initialized");
  }
}

}  // namespace
}  // namespace corvane::objects::vrrp
