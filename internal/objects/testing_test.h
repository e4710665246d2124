// Test helpers of the object packages: a process-wide switch client on a
// harness switch, and a bridge stand-in for objects that only record who
// uses them.
#pragma once

#include <memory>
#include <string>

#include "internal/adapter/ovs/client.h"
#include "internal/objects/interfaces.h"
#include "tests/harness/ovs_harness.h"

namespace corvane::objects::testing {

// Publishes the facade's client on `ovs` for the life of the object.
class FacadeClient {
 public:
  explicit FacadeClient(const tests::harness::OvsHarness& ovs, bool netdev = false) {
    std::vector<adapter::ovs::Option> options{
        adapter::ovs::WithDatabaseEndpoint(std::make_shared<const std::string>(ovs.DbEndpoint())),
        adapter::ovs::WithRunningDirectory(std::make_shared<const std::string>(ovs.Dir())),
        adapter::ovs::WithSnapshotDirectory(ovs.Dir()), adapter::ovs::WithLogger(log::Disabled())};
    if (netdev) options.push_back(adapter::ovs::WithNetdevDatapathForTests(true));
    adapter::ovs::New(ctx_, options);
  }
  ~FacadeClient() {
    try {
      adapter::ovs::Del(ctx_);
    } catch (const errors::Error&) {
    }
  }
  FacadeClient(const FacadeClient&) = delete;
  FacadeClient& operator=(const FacadeClient&) = delete;

 private:
  context::Context ctx_ = context::Context::Background();
};

// A bridge that is nothing but its identifier.
class StubSwitch : public objects::Switch {
 public:
  explicit StubSwitch(uuid::UUID id = uuid::UUID::New()) : id_(id) {}
  void AddInterface(std::shared_ptr<objects::Interface>) override {}
  void Attach(const context::Context&, std::shared_ptr<objects::Interface>, bool) override {}
  void Create(const context::Context&, bool) override {}
  void DelInterface(std::shared_ptr<objects::Interface>) override {}
  void Delete(const context::Context&, bool) override {}
  void Detach(const context::Context&, std::shared_ptr<objects::Interface>) override {}
  std::map<uuid::UUID, std::shared_ptr<objects::Interface>> GetInterfaces() const override { return {}; }
  std::string GetName() const override { return "stub"; }
  bool IsDPDK() const override { return false; }
  std::shared_ptr<objects::Network> OverlayNetwork() const override { return nullptr; }
  ProtoMessage Proto() const override { return nullptr; }
  void SetVrf(std::shared_ptr<objects::Vrf>) override {}
  uuid::UUID SwitchID() const override { return id_; }
  std::string Type() const override { return "stub"; }
  std::shared_ptr<objects::Vrf> Vrf() const override { return nullptr; }

 private:
  uuid::UUID id_;
};

}  // namespace corvane::objects::testing
