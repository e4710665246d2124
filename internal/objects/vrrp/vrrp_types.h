// The VRRP object of a datalink network: the base record and its attributes,
// the error kinds and the failure handling shared by the kinds. The only
// kind is Datalink (vrrp_entry_datalink.h); the factories are in vrrp.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/adapter/keepalived/types.h"
#include "internal/objects/interfaces.h"
#include "pkg/errors/error.h"
#include "pkg/log/logger.h"
#include "pkg/net/ip.h"

namespace corvane::objects::vrrp {

struct VrrpAttrs {
  uint8_t Vrid = 100;
  uint8_t Priority = 100;
  std::string InterfaceName;
  std::string InstanceName;
  net::IP SourceIP = net::IP::V4(0, 0, 0, 0);
  net::IP MasterIP = net::IP::V4(0, 0, 0, 0);
  std::optional<net::IPMask> MasterMask;
  std::vector<net::IP> Peers;
  uint8_t State = 0;
  std::shared_ptr<adapter::keepalived::NotifyConfig> notifyConfig;
};

// "create vrrp", "delete vrrp", "get vrrp": the kinds a failure is wrapped
// in ("create vrrp: <cause>"); errors::Is finds both kind and cause.
const errors::Error& ErrCreateVrrp();
const errors::Error& ErrDeleteVrrp();
const errors::Error& ErrGetVrrp();

class Entry : public objects::Vrrp {
 public:
  using Rollback = std::function<void(const context::Context&, const errors::Error&)>;

  Entry() = default;
  VrrpAttrs& Attrs() { return attrs_; }
  const VrrpAttrs& Attrs() const { return attrs_; }
  void Create(const context::Context&, bool) override {}
  void Delete(const context::Context&, bool) override {}
  std::optional<net::IP> GetMasterIP() const override { return attrs_.MasterIP; }
  uint8_t GetPriority() const override { return attrs_.Priority; }
  uint8_t GetState() const override { return attrs_.State; }
  std::string Type() const override { return ""; }
  virtual void Update(const context::Context&, const std::shared_ptr<objects::Vrrp>&) {}
  // Undoes a failed operation; the base does nothing.
  virtual void rollback(const context::Context&, const errors::Error&) {}

  // The hook a failure calls (set by the generic Get only).
  void SetRollbackHook(Rollback hook) { rollback_hook_ = std::move(hook); }

 protected:
  // Wraps `cause` in `kind`, runs the rollback hook once, and throws.
  [[noreturn]] void fail(const context::Context& ctx, const errors::Error& kind, const errors::Error& cause);

  VrrpAttrs attrs_;
  Rollback rollback_hook_;
};

}  // namespace corvane::objects::vrrp
