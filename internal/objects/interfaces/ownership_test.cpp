// Who owns whom between a bridge object and its ports: a network's bridge
// owns the ports of its tables and such a port sees the bridge weakly; a
// bridge that does not hold the port, or that is no network's, is owned by
// the port. One request's objects are then freed when the request drops its
// network, and a caller keeping a lone port of a bridge of no network (a
// patch peer on an external bridge) keeps that bridge.
#include <gtest/gtest.h>

#include "internal/objects/interfaces/interface_options.h"
#include "internal/objects/interfaces/kinds.h"
#include "internal/objects/interfaces/vm.h"
#include "internal/objects/switches/fakes_test.h"
#include "internal/objects/switches/switches.h"

namespace corvane::objects::interfaces {
namespace {

using switches::testing::FakeNetwork;
const Ctx kCtx = Ctx::Background();

// A network's bridge (named for the network): the network owns it.
std::shared_ptr<switches::OvS> NetworkBridge(const std::shared_ptr<FakeNetwork>& net) {
  return switches::New<switches::OvS>(kCtx, {switches::WithNetwork(net)});
}

// Every way a port gets into a bridge's tables: the port's option, the
// bridge's option, the SVI (the port named like the bridge), a VM
// interface's tap.
TEST(Ownership, ANetworksBridgeAndItsPortsAreFreedWithTheNetwork) {
  std::weak_ptr<objects::Network> network;
  std::weak_ptr<objects::Switch> bridge;
  std::vector<std::weak_ptr<objects::Interface>> ports;
  {
    auto net = std::make_shared<FakeNetwork>();
    network = net;
    auto sw = NetworkBridge(net);
    bridge = sw;
    auto port = New<Internal>(kCtx, {WithName("bvi-000001"), WithSwitch(sw)});
    auto svi = New<Internal>(kCtx, {WithName(sw->GetName()), WithSwitch(sw)});
    auto given = New<Internal>(kCtx, {WithName("bvi-000002")});
    switches::WithInterface(given)(*sw);
    auto vm = NewLibvirt(kCtx, NewTapWithName(kCtx, "vm-bbbbbb", {WithSwitch(sw)}), uuid::UUID::New());
    ports = {port, svi, given, vm->GetTap()};

    EXPECT_EQ(sw->GetInterfaces().size(), 3u);
    EXPECT_EQ(sw->SVI(), svi);
    for (const auto& p : {port, svi, given}) EXPECT_EQ(p->Attrs().Switch, sw);
    EXPECT_EQ(vm->GetTap()->Attrs().Switch, sw);
  }
  EXPECT_TRUE(network.expired());
  EXPECT_TRUE(bridge.expired());
  for (size_t i = 0; i < ports.size(); ++i) EXPECT_TRUE(ports[i].expired()) << "port " << i;
}

// A patch peer made on an external bridge that nothing else keeps, as the
// create use cases do: the peer keeps its bridge for the pair's create and
// delete, and both go with the peer.
TEST(Ownership, APortOwnsABridgeOfNoNetwork) {
  std::weak_ptr<objects::Switch> bridge;
  auto peer = New<Patch>(kCtx, {WithName("downlink-aaaaaa-bbbbbb")});
  {
    auto sw = switches::New<switches::OvS>(kCtx, {switches::WithName("ovs-bbbbbb")});
    bridge = sw;
    ApplyOptions(*peer, {WithSwitch(sw)});
  }
  ASSERT_TRUE(peer->Attrs().Switch);
  EXPECT_EQ(peer->Attrs().Switch->GetName(), "ovs-bbbbbb");

  // Given without a table (SetSwitch), a network's bridge is owned too.
  auto net = std::make_shared<FakeNetwork>();
  std::weak_ptr<objects::Switch> given;
  std::string name;
  {
    auto sw = NetworkBridge(net);
    name = sw->GetName();
    given = sw;
    net->sw.reset();
    peer->SetSwitch(sw);
  }
  ASSERT_TRUE(peer->Attrs().Switch);
  EXPECT_EQ(peer->Attrs().Switch->GetName(), name);
  EXPECT_TRUE(bridge.expired());
  peer.reset();
  EXPECT_TRUE(given.expired());
}

// A bridge of no network and a port in its table, however the pair was
// made (the port's option, the bridge's option, the SVI, a patch pair on
// two such bridges): once the caller drops both, both are freed.
TEST(Ownership, ABridgeOfNoNetworkAndItsPortsGoWhenDropped) {
  std::vector<std::weak_ptr<objects::Switch>> bridges;
  std::vector<std::weak_ptr<objects::Interface>> ports;
  {
    auto a = switches::New<switches::OvS>(kCtx, {switches::WithName("ovs-aaaaaa")});
    auto b = switches::New<switches::OvS>(kCtx, {switches::WithName("ovs-bbbbbb")});
    auto down = New<Patch>(kCtx, {WithName("downlink-aaaaaa-bbbbbb"), WithSwitch(a)});
    auto up = New<Patch>(kCtx, {WithName("uplink-bbbbbb-aaaaaa"), WithSwitch(b), WithPeer(down)});
    auto given = New<Internal>(kCtx, {WithName("bvi-000006")});
    switches::WithInterface(given)(*a);
    auto svi = New<Internal>(kCtx, {WithName("ovs-aaaaaa"), WithSwitch(a)});
    bridges = {a, b};
    ports = {down, up, given, svi};
    // The tables still show them while they live.
    EXPECT_EQ(a->GetInterfaces().size(), 2u);
    EXPECT_EQ(a->SVI(), svi);
    EXPECT_EQ(b->GetInterfaces().size(), 1u);
    EXPECT_EQ(down->Attrs().Switch, a);
  }
  for (size_t i = 0; i < bridges.size(); ++i) EXPECT_TRUE(bridges[i].expired()) << "bridge " << i;
  for (size_t i = 0; i < ports.size(); ++i) EXPECT_TRUE(ports[i].expired()) << "port " << i;

  // A bridge that becomes a network's takes the ports it saw as its own.
  auto net = std::make_shared<FakeNetwork>();
  std::weak_ptr<Internal> port;
  std::weak_ptr<objects::Switch> bridge;
  {
    auto sw = switches::New<switches::OvS>(kCtx, {switches::WithName("ovs-cccccc")});
    auto p = New<Internal>(kCtx, {WithName("bvi-000007"), WithSwitch(sw)});
    switches::WithNetwork(net)(*sw);
    port = p;
    bridge = sw;
  }
  ASSERT_FALSE(port.expired());
  EXPECT_EQ(port.lock()->Attrs().Switch, bridge.lock());
  EXPECT_FALSE(port.lock()->Attrs().Switch.Owns());
  net.reset();
  EXPECT_TRUE(bridge.expired());
  EXPECT_TRUE(port.expired());
}

// Dropped from its bridge's table, or replaced there under its identifier,
// a port owns the bridge again; one kept past the bridge that held it kept
// nothing of it.
TEST(Ownership, APortDroppedOrReplacedByItsBridgeOwnsItAgain) {
  auto net = std::make_shared<FakeNetwork>();
  std::weak_ptr<objects::Switch> bridge;
  const auto id = uuid::UUID::New();
  auto dropped = New<Internal>(kCtx, {WithName("bvi-000003")});
  auto replaced = New<Internal>(kCtx, {WithID(id), WithName("bvi-000004")});
  auto stays = New<Internal>(kCtx, {WithName("bvi-000005")});
  std::string name;
  {
    auto sw = NetworkBridge(net);
    name = sw->GetName();
    bridge = sw;
    for (const auto& p : {dropped, replaced, stays}) ApplyOptions(*p, {WithSwitch(sw)});
    sw->DelInterface(dropped);
    auto second = New<Internal>(kCtx, {WithID(id), WithName("bvi-000004"), WithSwitch(sw)});
    EXPECT_EQ(sw->GetInterfaces().size(), 2u);
  }
  net.reset();  // the network goes: the two ports it no longer holds keep the bridge
  ASSERT_TRUE(dropped->Attrs().Switch);
  ASSERT_TRUE(replaced->Attrs().Switch);
  EXPECT_EQ(dropped->Attrs().Switch->GetName(), name);
  EXPECT_EQ(stays->Attrs().Switch, dropped->Attrs().Switch.lock());
  dropped.reset();
  replaced.reset();
  EXPECT_TRUE(bridge.expired());
  EXPECT_FALSE(stays->Attrs().Switch);
}

}  // namespace
}  // namespace corvane::objects::interfaces
