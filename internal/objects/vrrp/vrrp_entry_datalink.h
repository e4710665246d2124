// The VRRP instance of a datalink network as a keepalived instance: Create
// writes it through the keepalived manager (replacing an unequal one when
// asked), Delete removes it, Get reads its configuration and runtime state
// back by instance name.
#pragma once

#include "internal/objects/vrrp/vrrp_types.h"

namespace corvane::objects::vrrp {

class Datalink : public Entry {
 public:
  std::string Type() const override { return "datalink"; }
  void Create(const context::Context& ctx, bool replace) override;
  void Delete(const context::Context& ctx, bool force) override;
  void Get(const context::Context& ctx);
  // After a failed create or delete of a read-back object: delete the
  // instance once, without a rollback of its own.
  void rollback(const context::Context& ctx, const errors::Error& err) override;

  // The keepalived record Create writes.
  adapter::keepalived::Instance Instance() const;

 private:
  log::Logger log() const;
  bool in_rollback_ = false;
};

}  // namespace corvane::objects::vrrp
