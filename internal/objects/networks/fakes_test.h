// Test fakes of the network package: an interface that records the calls
// it gets and fails the ones it is told to.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "internal/objects/interfaces.h"

namespace corvane::objects::networks::testing {

using Ctx = context::Context;

// An interface that records its calls and fails the ones it is told to.
class TrailInterface : public objects::Interface {
 public:
  // The trail may be null; several fakes can share one trail, so it records the order of calls
  // across them.
  TrailInterface(std::string name, std::vector<std::string>* trail) : name_(std::move(name)), trail_(trail) {}
  // Step names that throw, such as "attach" or "delete!".
  std::set<std::string> fail;
  std::string kind = "trail";

  void Attach(const Ctx&, bool) override { step("attach"); }
  void Create(const Ctx&, bool) override { step("create"); }
  // A forced delete is recorded as "delete!" so tests can tell it from a plain one, and it fails
  // only when "delete!" is in fail.
  void Delete(const Ctx&, bool force) override { step(force ? "delete!" : "delete"); }
  void Detach(const Ctx&) override { step("detach"); }
  void Disable(const Ctx&) override { step("disable"); }
  void DisableIPv6() override {}
  void Enable(const Ctx&) override { step("enable"); }
  std::optional<net::IPNet> GetAddress() const override { return std::nullopt; }
  std::string GetName() const override { return name_; }
  std::shared_ptr<objects::Vrf> GetVrf() const override { return nullptr; }
  std::shared_ptr<objects::Vrrp> GetVrrp() const override { return nullptr; }
  uuid::UUID ID() const override { return id_; }
  uuid::UUID InterfaceID() const override { return id_; }
  uint16_t MTU() const override { return 0; }
  ProtoMessage Proto() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSEgress() const override { return nullptr; }
  std::shared_ptr<objects::QoS> QoSIngress() const override { return nullptr; }
  void SetSwitch(std::shared_ptr<objects::Switch>) override {}
  std::string Type() const override { return kind; }
  std::shared_ptr<objects::Vlan> Vlan() const override { return nullptr; }

 private:
  // The step is recorded before it can throw, so a failing call still shows in the trail. The
  // error's message is the step name plus " failed".
  void step(const std::string& what) {
    if (trail_) trail_->push_back(what);
    if (fail.contains(what)) throw errors::Error(what + " failed");
  }
  std::string name_;
  std::vector<std::string>* trail_;
  // A fresh id per fake, returned by both ID and InterfaceID.
  uuid::UUID id_ = uuid::UUID::New();
};
// Behaves exactly like TrailInterface but is a separate dynamic type.
class OtherInterface : public TrailInterface {
 public:
  using TrailInterface::TrailInterface;
};

}  // namespace corvane::objects::networks::testing
