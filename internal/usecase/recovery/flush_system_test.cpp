// The flush's view of a real switch database: what it finds and the deletes
// it runs for it, through delete use cases that record their requests.
#include <mutex>
#include <thread>

#include <google/protobuf/message.h>

#include <gtest/gtest.h>

#include "internal/usecase/recovery/flush_ovsdb.h"
#include "internal/usecase/recovery/register.h"
#include "internal/usecase/testing.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::usecase::recovery {
namespace {

using Ctx = context::Context;
using tests::harness::OvsHarness;

// Shared by every Recording instance and read by the test under the same lock once the flush has
// finished.
std::mutex mu;  // guards seen
std::vector<std::string> seen;

// Registered in place of each delete use case below, so the flush's deletes only append "name
// request" to seen and change nothing on the switch.
class Recording : public Entry, public HasSet {
 public:
  explicit Recording(std::string name) : name_(std::move(name)) {}
  std::string Type() const override { return name_; }
  void Set(std::any value) override {
    // A value that is not a message pointer is ignored; req_ then stays null and Run records the
    // name with a trailing space, as in "dhcp-relay-delete ".
    if (auto* m = std::any_cast<std::shared_ptr<Message>>(&value)) req_ = *m;
  }
  std::shared_ptr<Message> Run(const context::Context&) override {
    std::lock_guard l(mu);
    seen.push_back(name_ + " " + (req_ ? req_->ShortDebugString() : ""));
    // The dumper lookup fails here, and the want list carries no dumper delete after it.
    if (name_ == "dumper-get") throw errors::New("no dumper daemon");
    return nullptr;
  }

 private:
  std::string name_;
  std::shared_ptr<Message> req_;
};

// vsctl output ends in a newline; e.g. "abc\n" becomes "abc", so uuids match the request text in
// want.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(FlushOnASwitch, FindsWhatTheEngineMadeAndDeletesItInOrder) {
  CORVANE_REQUIRE_OVS(ovs);
  testing::EnsureInit();
  Register();
  // Each listed type gets a factory that builds a Recording named by the type and applies the
  // run's options to it.
  for (const auto* t : {&types::DumperGet(), &types::DeleteMirrorSpan(), &types::DeleteInterfaceStorage(),
                        &types::DetachInterfaceLibvirt(), &types::DeleteInterfaceLibvirt(), &types::DeleteNetworkL2(),
                        &types::DeleteNetworkStorage(), &types::DeleteNetworkExternal(), &types::DeleteNetworkMgmt(),
                        &types::DhcpRelayDelete(), &types::DhcpServerDelete(), &types::ResolverDnsServiceFlushConfig(),
                        &types::DeleteQosEgress(), &types::DeleteQosIngress(), &types::FirewallLoggingCollectorDelete()}) {
    std::string name = t->GetName();
    usecase::Register(*t, [name](const Ctx&, const std::vector<Option>& options) -> std::shared_ptr<UseCase> {
      auto uc = std::make_shared<Recording>(name);
      for (const auto& o : options) o(*uc);
      return uc;
    });
  }

  // Each network bridge carries its network id, overlay and type in external_ids; the ids e1, n2
  // and s1 reappear as network_uuid in want.
  auto net = [&](const char* br, const char* network, const char* overlay) {
    ovs->Vsctl({"add-br", br, "--", "set", "Bridge", br, std::string("external_ids:network=") + network,
                std::string("external_ids:overlay=") + overlay, "external_ids:type=vlan"});
  };
  net("br-ext", "e1", "external");
  net("br-l2", "n2", "l2");
  net("br-st", "s1", "storage");
  net("br-mg", "m1", "mgmt");
  // An untagged bridge: nothing in want deletes it.
  ovs->Vsctl({"add-br", "br-plain"});
  // Only st0 is expected as a storage interface delete; the patch and bare ports get no delete in
  // want.
  ovs->Vsctl({"add-port", "br-st", "st0", "--", "set", "Interface", "st0", "type=internal", "--", "set", "Port", "st0",
              "external_ids:type=internal"});
  ovs->Vsctl({"add-port", "br-st", "patch0", "--", "set", "Port", "patch0", "external_ids:type=patch"});
  ovs->Vsctl({"add-port", "br-st", "bare0"});
  // The libvirt-tagged port yields both a detach and a delete with its Port uuid.
  ovs->Vsctl({"add-port", "br-l2", "vm0", "--", "set", "Port", "vm0", "external_ids:type=libvirt"});
  std::string st0 = Trim(ovs->Vsctl({"get", "Port", "st0", "_uuid"}));
  std::string vm0 = Trim(ovs->Vsctl({"get", "Port", "vm0", "_uuid"}));
  std::string qos = Trim(ovs->Vsctl({"create", "QoS", "type=linux-htb"}));
  // Of the three QoS rows only the first one, kept by vm0, appears in want.
  ovs->Vsctl({"create", "QoS", "type=linux-htb", "other_config:default=true"});
  ovs->Vsctl({"create", "QoS", "type=linux-hfsc"});
  ovs->Vsctl({"set", "Port", "vm0", "qos=" + qos});  // keeps the row alive
  // The Mirror is created and added to br-l2 in one transaction; its uuid is the command's output.
  std::string mirror = Trim(ovs->Vsctl({"--", "--id=@m", "create", "Mirror", "name=m0", "external_ids:type=span",
                                        "--", "add", "Bridge", "br-l2", "mirrors", "@m"}));

  auto client = adapter::ovs::ovsdb::Client::NewClient(Ctx::Background(), ovs->DbEndpoint());
  client->Monitor(Ctx::Background());
  // Waits up to 100 times 20 ms for the monitored cache to hold all five bridges before the flush
  // reads it.
  for (int i = 0; i < 100 && client->ListBridges(Ctx::Background()).size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The flush reads through this client until the source is reset, which happens before the client
  // closes.
  SetFlushSource(std::make_shared<OvsdbFlushSource>(*client));
  // A soft flush: no mgmt delete is expected although br-mg exists.
  auto request = NewRequest("engine.FlushRequest", {{"soft", true}});
  usecase::Run(Ctx::Background(), types::Flush(), {WithValue(request)});
  SetFlushSource(nullptr);
  client->Close();

  std::vector<std::string> want = {
      "dumper-get all: true",
      "delete-mirror-span id: \"" + mirror + "\"",
      "delete-interface-storage id: \"" + st0 + "\"",
      "detach-interface-libvirt id: \"" + vm0 + "\"",
      "delete-interface-libvirt id: \"" + vm0 + "\"",
      "delete-network-l2 network_uuid: \"n2\"",
      "delete-network-storage network_uuid: \"s1\"",
      "delete-network-external network_uuid: \"e1\"",
      "dhcp-relay-delete ",
      "dhcp-server-delete ",
      "resolver-dns-service-flush-config ",
      "delete-qos-egress qos_egress_uuid: \"" + qos + "\" force: true",
  };
  std::lock_guard l(mu);
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace corvane::usecase::recovery
